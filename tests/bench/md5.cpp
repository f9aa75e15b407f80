// MD5 over a buffer: the kernel's synchronous-hash functions beside OpenSSL's MD5 on the same
// input.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#define OPENSSL_API_COMPAT 10101
#include <openssl/md5.h>

#include <quorv/crypto_hash.h>
#include <quorv/crypto_md5.h>

namespace {

std::vector<char> input(size_t n)
{
	std::vector<char> v(n);
	u32 s = 5;
	for (auto &b : v)
		b = (char)((s = s * 1103515245 + 12345) >> 16);
	return v;
}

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

void BM_kernel_md5(benchmark::State &state)
{
	auto buf = input(state.range(0));
	unsigned char md[16];
	for (auto _ : state) {
		kernel_md5(buf.data(), buf.size(), md);
		benchmark::DoNotOptimize(md);
	}
	state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_openssl_MD5(benchmark::State &state)
{
	auto buf = input(state.range(0));
	unsigned char md[16], mine[16];
	kernel_md5(buf.data(), buf.size(), mine);
	MD5((const unsigned char *)buf.data(), buf.size(), md);
	if (memcmp(md, mine, 16))
		state.SkipWithError("OpenSSL and the kernel disagree");
	for (auto _ : state) {
		MD5((const unsigned char *)buf.data(), buf.size(), md);
		benchmark::DoNotOptimize(md);
	}
	state.SetBytesProcessed(state.iterations() * buf.size());
}

} // namespace

BENCHMARK(BM_kernel_md5)->Arg(64)->Arg(4096);
BENCHMARK(BM_openssl_MD5)->Arg(64)->Arg(4096);
BENCHMARK_MAIN();
