// crc32_le beside zlib's crc32 over the same buffer. zlib seeds and inverts itself; the kernel
// routine is given the seed and inverted by the caller, as users of it do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>
#include <zlib.h>

#include <quorv/crc32.h>

namespace {

std::vector<unsigned char> input(size_t n)
{
	std::vector<unsigned char> v(n);
	u32 s = 99;
	for (auto &b : v)
		b = (unsigned char)((s = s * 1103515245 + 12345) >> 16);
	return v;
}

void BM_crc32_le(benchmark::State &state)
{
	auto buf = input(state.range(0));
	for (auto _ : state)
		benchmark::DoNotOptimize(~crc32_le(~0u, buf.data(), buf.size()));
	state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_zlib_crc32(benchmark::State &state)
{
	auto buf = input(state.range(0));
	if (crc32(0, buf.data(), buf.size()) != ~crc32_le(~0u, buf.data(), buf.size()))
		state.SkipWithError("zlib and the kernel disagree");
	for (auto _ : state)
		benchmark::DoNotOptimize(crc32(0, buf.data(), buf.size()));
	state.SetBytesProcessed(state.iterations() * buf.size());
}

void BM_crc32_be(benchmark::State &state)
{
	auto buf = input(state.range(0));
	for (auto _ : state)
		benchmark::DoNotOptimize(~crc32_be(~0u, buf.data(), buf.size()));
	state.SetBytesProcessed(state.iterations() * buf.size());
}

} // namespace

BENCHMARK(BM_crc32_le)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_zlib_crc32)->Arg(64)->Arg(1500)->Arg(65536);
BENCHMARK(BM_crc32_be)->Arg(1500);
BENCHMARK_MAIN();
