// kmalloc and kfree beside the C library's malloc and free and jemalloc's, in the same
// patterns: one block allocated and freed again, and batches of 64 allocated then freed.
// The kernel allocator runs over the real page allocator on a simulated machine, fully
// started; requests do not offer to sleep, since on the host that offer yields the thread
// where the kernel's would not.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "host_kernel.h"
#include "fake_machine.h"

#include <asm/irqflags.h>
#include <quorv/slab.h>
#include <quorv/smp.h>

// The program is linked with jemalloc, whose malloc and free take over; the C library's own
// stay reachable under their internal names.
extern "C" void *__libc_malloc(size_t size);
extern "C" void __libc_free(void *p);

namespace {

enum class allocator { kernel, libc, jemalloc };

template <size_t Size, allocator A>
__attribute__((always_inline)) inline void *get()
{
	if constexpr (A == allocator::kernel)
		return kmalloc(Size, GFP_ATOMIC);
	else if constexpr (A == allocator::libc)
		return __libc_malloc(Size);
	else
		return malloc(Size);
}

template <allocator A>
__attribute__((always_inline)) inline void put(void *p)
{
	if constexpr (A == allocator::kernel)
		kfree(p);
	else if constexpr (A == allocator::libc)
		__libc_free(p);
	else
		free(p);
}

template <size_t Size, allocator A>
void single(benchmark::State &state)
{
	for (auto _ : state) {
		void *p = get<Size, A>();
		benchmark::DoNotOptimize(p);
		put<A>(p);
	}
	state.SetItemsProcessed(state.iterations());
}

template <size_t Size, allocator A>
void batch64(benchmark::State &state)
{
	void *p[64];
	for (auto _ : state) {
		for (void *&slot : p)
			slot = get<Size, A>();
		benchmark::DoNotOptimize(p);
		for (void *slot : p)
			put<A>(slot);
	}
	state.SetItemsProcessed(state.iterations() * 64);
}

#define QUORV_KMALLOC_BENCH(size)                                                       \
	BENCHMARK(single<size, allocator::kernel>)->Name("kmalloc_single/" #size);      \
	BENCHMARK(single<size, allocator::libc>)->Name("libc_single/" #size);           \
	BENCHMARK(single<size, allocator::jemalloc>)->Name("jemalloc_single/" #size);   \
	BENCHMARK(batch64<size, allocator::kernel>)->Name("kmalloc_batch64/" #size);    \
	BENCHMARK(batch64<size, allocator::libc>)->Name("libc_batch64/" #size);         \
	BENCHMARK(batch64<size, allocator::jemalloc>)->Name("jemalloc_batch64/" #size)

QUORV_KMALLOC_BENCH(32);
QUORV_KMALLOC_BENCH(256);
QUORV_KMALLOC_BENCH(2048);

// The least a kmalloc and its kfree pay: interrupts off around this CPU's record, twice, as
// this build switches them (the native sites inline), with the CPU's number read inside.
void irq_off_pair(benchmark::State &state)
{
	for (auto _ : state) {
		for (int i = 0; i < 2; i++) {
			unsigned long flags;
			local_irq_save(flags);
			int cpu = smp_processor_id();
			benchmark::DoNotOptimize(cpu);
			local_irq_restore(flags);
		}
	}
}
BENCHMARK(irq_off_pair)->Name("irq_off_pair");

} // namespace

int main(int argc, char **argv)
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	gfp_allowed_mask = 0x7fffff;  // as after start-up
	kmem_cache_init();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
