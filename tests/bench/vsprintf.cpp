// The kernel's vsnprintf against the C library's snprintf on the same formats and values.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <quorv/sprintf.h>

namespace {

using snprintf_fn = int (*)(char *, size_t, const char *, ...);

// Feeds one formatting function at a time with eight rotating values per format, and registers a
// kernel and a C library benchmark for each. The runners take the function as a parameter, so both
// sides go through the same loop.
snprintf_fn libc_snprintf()
{
	return (snprintf_fn)dlsym(RTLD_DEFAULT, "snprintf");
}

// A spread of magnitudes so that no digit count dominates.
const int ints[8] = {7, -42, 1234, -56789, 987654, -2147483647, 31337, 100000};
// Runs from a single digit to the 20-digit maximum, with 4294967296 the first value that needs
// more than 32 bits.
const unsigned long long u64s[8] = {0, 18446744073709551615ULL, 1234567890123ULL, 42,
				    9876543210987654321ULL, 4294967296ULL, 99999ULL, 100000000000ULL};
const char *const strs[8] = {"eth0", "kworker/0:1", "", "a", "sda1", "/dev/console", "init",
			     "ksoftirqd/3"};

template <typename F>
void run_ints(benchmark::State &state, F f)
{
	char buf[64];
	unsigned i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(f(buf, sizeof(buf), "%d", ints[i++ & 7]));
		benchmark::ClobberMemory();
	}
}

template <typename F>
void run_u64(benchmark::State &state, F f)
{
	char buf[64];
	unsigned i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(f(buf, sizeof(buf), "%llu", u64s[i++ & 7]));
		benchmark::ClobberMemory();
	}
}

template <typename F>
void run_hex(benchmark::State &state, F f)
{
	char buf[64];
	unsigned i = 0;
	for (auto _ : state) {
		// Negative values become large unsigned ones, so -42 prints as ffffffd6, while 7 is padded
		// to 00000007.
		benchmark::DoNotOptimize(f(buf, sizeof(buf), "%08x", (unsigned)ints[i++ & 7]));
		benchmark::ClobberMemory();
	}
}

template <typename F>
void run_str(benchmark::State &state, F f)
{
	char buf[64];
	unsigned i = 0;
	for (auto _ : state) {
		// Each string is shorter than 16 characters, so the output is 17 characters long; the
		// empty one is all padding before the bar.
		benchmark::DoNotOptimize(f(buf, sizeof(buf), "%-16s|", strs[i++ & 7]));
		benchmark::ClobberMemory();
	}
}

template <typename F>
void run_mixed(benchmark::State &state, F f)
{
	// The line for k = 1 takes 77 characters on a 64-bit build, more than the 64 bytes the other
	// runners use.
	char buf[128];
	unsigned i = 0;
	for (auto _ : state) {
		unsigned k = i++ & 7;
		benchmark::DoNotOptimize(f(buf, sizeof(buf), "<6>%s[%d]: fault at %08lx size %llu (%c)\n",
					   strs[k], ints[k], (unsigned long)ints[k] * 4096ul, u64s[k],
					   'a' + (int)k));
		benchmark::ClobberMemory();
	}
}

// The name is pasted into both functions and selects the matching run_ template. The dlsym lookup
// happens before the timed loop starts.
#define BENCH_PAIR(name)                                                                      \
	void BM_kernel_##name(benchmark::State &state) { run_##name(state, snprintf); }         \
	void BM_libc_##name(benchmark::State &state) { run_##name(state, libc_snprintf()); }   \
	BENCHMARK(BM_kernel_##name);                                                           \
	BENCHMARK(BM_libc_##name)

BENCH_PAIR(ints);
BENCH_PAIR(u64);
BENCH_PAIR(hex);
BENCH_PAIR(str);
BENCH_PAIR(mixed);

}  // namespace

BENCHMARK_MAIN();
