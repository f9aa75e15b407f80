// The kernel's heap sort beside the C library's qsort, on the same shuffled input.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <quorv/sort.h>

namespace {

// Sorts records of 4, 8 or 12 bytes by the unsigned key in their first four bytes. Each iteration
// restores the same shuffled input before sorting, and a flag picks which of the two sorts runs.
int cmp_u32(const void *a, const void *b)
{
	u32 x = *(const u32 *)a, y = *(const u32 *)b;
	// Comparing instead of subtracting keeps the sign right across the full range: 0 against
	// 0xffffffff gives -1, where a wrapped difference would give 1.
	return x < y ? -1 : x > y;
}

// 8-byte {key, value} entries, like an exception table.
int cmp_pair(const void *a, const void *b) { return cmp_u32(a, b); }

// Only the key is filled from the generator; the other bytes of a larger record stay zero. The
// fixed seed gives both sorts identical input.
template <size_t Size>
std::vector<u8> shuffled(size_t n)
{
	std::vector<u8> v(n * Size);
	u32 s = 2463534242u;
	for (size_t i = 0; i < n; i++) {
		s ^= s << 13, s ^= s >> 17, s ^= s << 5;
		memcpy(&v[i * Size], &s, 4);
	}
	return v;
}

template <size_t Size>
void run(benchmark::State &state, bool kernel)
{
	const auto input = shuffled<Size>(state.range(0));
	std::vector<u8> work(input.size());
	auto cmp = Size == 4 ? cmp_u32 : cmp_pair;
	for (auto _ : state) {
		// The previous pass left the array sorted, so it is refilled here; this copy is timed for
		// both sorts alike.
		memcpy(work.data(), input.data(), input.size());
		if (kernel)
			sort(work.data(), state.range(0), Size, cmp, nullptr);
		else
			qsort(work.data(), state.range(0), Size, cmp);
		benchmark::DoNotOptimize(work.data());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_sort_u32(benchmark::State &s) { run<4>(s, true); }
void BM_qsort_u32(benchmark::State &s) { run<4>(s, false); }
void BM_sort_pair(benchmark::State &s) { run<8>(s, true); }
void BM_qsort_pair(benchmark::State &s) { run<8>(s, false); }
void BM_sort_rec12(benchmark::State &s) { run<12>(s, true); }
void BM_qsort_rec12(benchmark::State &s) { run<12>(s, false); }

} // namespace

BENCHMARK(BM_sort_u32)->Arg(100)->Arg(4096)->Arg(262144);
BENCHMARK(BM_qsort_u32)->Arg(100)->Arg(4096)->Arg(262144);
BENCHMARK(BM_sort_pair)->Arg(100)->Arg(4096)->Arg(262144);
BENCHMARK(BM_qsort_pair)->Arg(100)->Arg(4096)->Arg(262144);
BENCHMARK(BM_sort_rec12)->Arg(4096);
BENCHMARK(BM_qsort_rec12)->Arg(4096);
BENCHMARK_MAIN();
