// What the hash benchmarks share: a pseudo-random input of the benchmark's length, the kernel's
// hash timed on it, and OpenSSL's timed on it once the two agree.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include <quorv/types.h>

namespace hash_bench {

inline std::vector<char> input(size_t n)
{
	std::vector<char> v(n);
	u32 s = 5;
	for (auto &b : v)
		b = (char)((s = s * 1103515245 + 12345) >> 16);
	return v;
}

// A hash of len bytes at p into out, Size bytes long.
using hash_fn = void (*)(const char *p, size_t len, unsigned char *out);

template <size_t Size>
void run(benchmark::State &state, hash_fn hash)
{
	auto buf = input(state.range(0));
	unsigned char md[Size];
	for (auto _ : state) {
		hash(buf.data(), buf.size(), md);
		benchmark::DoNotOptimize(md);
	}
	state.SetBytesProcessed(state.iterations() * buf.size());
}

template <size_t Size>
void run_openssl(benchmark::State &state, hash_fn kernel, hash_fn openssl)
{
	auto buf = input(state.range(0));
	unsigned char md[Size], mine[Size];
	kernel(buf.data(), buf.size(), mine);
	openssl(buf.data(), buf.size(), md);
	if (memcmp(md, mine, Size))
		state.SkipWithError("OpenSSL and the kernel disagree");
	for (auto _ : state) {
		openssl(buf.data(), buf.size(), md);
		benchmark::DoNotOptimize(md);
	}
	state.SetBytesProcessed(state.iterations() * buf.size());
}

}  // namespace hash_bench
