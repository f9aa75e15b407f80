// MD5 over a buffer: the kernel's synchronous-hash functions beside OpenSSL's MD5 on the same
// input.
#include "hash_bench.h"

#define OPENSSL_API_COMPAT 10101
#include <openssl/md5.h>

#include <quorv/crypto_hash.h>
#include <quorv/crypto_md5.h>

namespace {

// A descriptor with room for the MD5 state, as the shash interface lays it out.
struct md5_desc {
	alignas(8) unsigned char mem[sizeof(shash_desc) + sizeof(md5_ctx)];
	shash_desc *get() { return (shash_desc *)mem; }
};

void kernel_md5(const char *p, size_t len, unsigned char out[16])
{
	md5_desc d{};
	md5_init(d.get());
	md5_update(d.get(), (const u8 *)p, len);
	md5_final(d.get(), out);
}

void openssl_md5(const char *p, size_t len, unsigned char out[16]) { MD5((const unsigned char *)p, len, out); }

void BM_kernel_md5(benchmark::State &state) { hash_bench::run<16>(state, kernel_md5); }
void BM_openssl_MD5(benchmark::State &state) { hash_bench::run_openssl<16>(state, kernel_md5, openssl_md5); }

} // namespace

BENCHMARK(BM_kernel_md5)->Arg(64)->Arg(4096);
BENCHMARK(BM_openssl_MD5)->Arg(64)->Arg(4096);
BENCHMARK_MAIN();
