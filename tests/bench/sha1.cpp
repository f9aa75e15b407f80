// SHA-1 over a buffer: the kernel's block transform (padding done here, as its callers do)
// beside OpenSSL's SHA1 on the same input.
#include <benchmark/benchmark.h>

#include <cstring>
#include <openssl/sha.h>
#include <vector>

#include <quorv/cryptohash.h>

namespace {

std::vector<char> input(size_t n)
{
	std::vector<char> v(n);
	u32 s = 5;
	for (auto &b : v)
		b = (char)((s = s * 1103515245 + 12345) >> 16);
	return v;
}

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
	size_t tail_len = rest + 9 <= 64 ? 64 : 128;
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

void BM_sha_transform(benchmark::State &state)
{
	auto buf = input(state.range(0));
	unsigned char md[20];
	for (auto _ : state) {
		kernel_sha1(buf.data(), buf.size(), md);
		benchmark::DoNotOptimize(md);
	}
	state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_openssl_SHA1(benchmark::State &state)
{
	auto buf = input(state.range(0));
	unsigned char md[20], mine[20];
	kernel_sha1(buf.data(), buf.size(), mine);
	SHA1((const unsigned char *)buf.data(), buf.size(), md);
	if (memcmp(md, mine, 20))
		state.SkipWithError("OpenSSL and the kernel disagree");
	for (auto _ : state) {
		SHA1((const unsigned char *)buf.data(), buf.size(), md);
		benchmark::DoNotOptimize(md);
	}
	state.SetBytesProcessed(state.iterations() * buf.size());
}

} // namespace

BENCHMARK(BM_sha_transform)->Arg(64)->Arg(4096);
BENCHMARK(BM_openssl_SHA1)->Arg(64)->Arg(4096);
BENCHMARK_MAIN();
