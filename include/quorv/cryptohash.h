// Block transforms of the hash functions the kernel uses outside the crypto API: SHA-1 and the
// cut-down MD4 used for hashing.
#pragma once

#include <quorv/types.h>

#define SHA_DIGEST_WORDS 5
#define SHA_WORKSPACE_WORDS 80

extern "C" {
// Loads the SHA-1 initial state into digest[5].
void sha_init(u32 *digest);
// Compresses one 64-byte block into digest[5]; W[80] receives the message schedule (the
// caller clears it afterwards). Padding and the length are the caller's.
void sha_transform(u32 *digest, const char *data, u32 *W);

// Three MD4-style rounds over in[8], added into buf[4]; returns buf[1].
u32 half_md4_transform(u32 buf[4], const u32 in[8]);
}
