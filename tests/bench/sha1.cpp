// SHA-1 over a buffer: the kernel's block transform (padding done here, as its callers do)
// beside OpenSSL's SHA1 on the same input.
#include <cstring>
#include <openssl/sha.h>

#include "hash_bench.h"

#include <quorv/cryptohash.h>

namespace {

// Hashes the whole 64-byte blocks in place, then builds the padded end of the message in a local
// buffer and hashes that too. The same function is handed to both benchmarks, the second pairing
// it with OpenSSL's.
void kernel_sha1(const char *p, size_t len, unsigned char out[20])
{
	u32 digest[SHA_DIGEST_WORDS], W[SHA_WORKSPACE_WORDS];
	sha_init(digest);
	size_t full = len / 64 * 64;
	for (size_t off = 0; off < full; off += 64)
		sha_transform(digest, p + off, W);
	char tail[128] = {};
	size_t rest = len - full;
	memcpy(tail, p + full, rest);
	tail[rest] = (char)0x80;
	// The 0x80 byte and the 8-byte length need 9 bytes: a remainder of 55 fits one block, 56 takes
	// two.
	size_t tail_len = rest + 9 <= 64 ? 64 : 128;
	// The length is stored in bits, big-endian: 64 bytes give 512, so the last two bytes are 2 and
	// 0.
	u64 bits = (u64)len * 8;
	for (int i = 0; i < 8; i++)
		tail[tail_len - 1 - i] = (char)(bits >> (8 * i));
	for (size_t off = 0; off < tail_len; off += 64)
		sha_transform(digest, tail + off, W);
	memset(W, 0, sizeof(W));
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 4; j++)
			out[4 * i + j] = (unsigned char)(digest[i] >> (24 - 8 * j));
}

void openssl_sha1(const char *p, size_t len, unsigned char out[20]) { SHA1((const unsigned char *)p, len, out); }

void BM_sha_transform(benchmark::State &state) { hash_bench::run<20>(state, kernel_sha1); }
void BM_openssl_SHA1(benchmark::State &state) { hash_bench::run_openssl<20>(state, kernel_sha1, openssl_sha1); }

} // namespace

BENCHMARK(BM_sha_transform)->Arg(64)->Arg(4096);
BENCHMARK(BM_openssl_SHA1)->Arg(64)->Arg(4096);
BENCHMARK_MAIN();
