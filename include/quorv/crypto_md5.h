// MD5 as a synchronous hash of the crypto API: its state between updates.
#pragma once

#include <quorv/types.h>

#define MD5_DIGEST_SIZE 16
#define MD5_HMAC_BLOCK_SIZE 64
#define MD5_BLOCK_WORDS 16
#define MD5_HASH_WORDS 4

extern "C" {
struct md5_ctx {
	u32 hash[MD5_HASH_WORDS];
	u32 block[MD5_BLOCK_WORDS];
	u64 byte_count;
};
static_assert(sizeof(md5_ctx) == 88);

struct shash_desc;
int md5_init(shash_desc *desc);
int md5_update(shash_desc *desc, const u8 *data, unsigned int len);
int md5_final(shash_desc *desc, u8 *out);
// One compression step over 16 little-endian message words.
void md5_transform(u32 *hash, const u32 *in);
int md5_mod_init(void);
void md5_mod_fini(void);
}
