// The per-CPU allocator: the first chunk moves the static per-CPU data and the segments,
// areas are zeroed on every CPU and reused after a free, new chunks are populated page by
// page only once, and illegal requests are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "paravirt_host.h"
#include "fake_machine.h"
#include "host_kernel.h"
#include "vmalloc_host.h"

#include <asm/desc.h>
#include <asm/stackprotector.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/vmstat.h>
#include <quorv/workqueue.h>

// The value is non-zero so that a copied area can be told from one that was merely zeroed.
DEFINE_PER_CPU(int, percpu_test_marker) = 7;

namespace {

constexpr int test_cpus = 4;

// A descriptor scatters its base: bits 0-15 sit in the top half of a, bits 16-23 in the low byte
// of b, bits 24-31 in the top byte of b. With a = 0x56780018 and b = 0x12000034 the parts 0x5678,
// 0x340000 and 0x12000000 join to 0x12345678.
unsigned long desc_base(const desc_struct &d) { return (d.a >> 16) | ((d.b & 0xff) << 16) | (d.b & 0xff000000); }

class percpu : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1536, .high = 0});
		for (int cpu = 0; cpu < test_cpus; cpu++)
			set_cpu_possible(cpu, true);
		nr_cpu_ids = test_cpus;
		// With the offsets still zero this names the section itself, the template for the copies,
		// so it must be written before the areas are set up.
		per_cpu(percpu_test_marker, 0) = 7;
		setup_per_cpu_areas();
	}
	void TearDown() override
	{
		// Back to the section itself before the boot memory goes away.
		memset(__per_cpu_offset, 0, sizeof(__per_cpu_offset));
		// CPU 0 stays possible, matching the nr_cpu_ids of 1 restored below.
		for (int cpu = 1; cpu < test_cpus; cpu++)
			set_cpu_possible(cpu, false);
		nr_cpu_ids = 1;
	}
	static unsigned long free_pages() { return global_page_state(NR_FREE_PAGES); }
};

TEST_F(percpu, FirstChunkCopiesStaticDataAndMovesTheSegments)
{
	EXPECT_NE(host_log().find("PERCPU: Embedded "), std::string::npos) << host_log();
	for (int cpu = 0; cpu < test_cpus; cpu++) {
		EXPECT_EQ(per_cpu(percpu_test_marker, cpu), 7) << cpu;
		EXPECT_NE(__per_cpu_offset[cpu], 0u);
	}
	per_cpu(percpu_test_marker, 2) = 9;
	EXPECT_EQ(per_cpu(percpu_test_marker, 1), 7) << "each CPU has its own copy";
	EXPECT_NE(&per_cpu(percpu_test_marker, 1), &per_cpu(percpu_test_marker, 2));

	const desc_struct *gdt = get_cpu_gdt_table(0);
	// A variable's link address plus this base must land in CPU 0's copy, so the base equals the
	// offset.
	EXPECT_EQ(desc_base(gdt[GDT_ENTRY_PERCPU]), __per_cpu_offset[0]);
	EXPECT_EQ(desc_base(gdt[GDT_ENTRY_STACK_CANARY]), (unsigned long)&per_cpu(stack_canary, 0));
	// The low half of the first word is the segment limit. 0x18 (24) covers the four canary bytes
	// that GCC reads at offset 20 on 32-bit x86.
	EXPECT_EQ(gdt[GDT_ENTRY_STACK_CANARY].a & 0xffff, 0x18u);
	EXPECT_EQ(host_cpu().gdtr.address, (unsigned long)get_cpu_gdt_table(0))
		<< "the boot CPU loads its own table and reloads its segments";
}

TEST_F(percpu, AreasAreZeroedOnEveryCpuAndReusedAfterFree)
{
	int *a = (int *)__alloc_percpu(sizeof(int) * 4, 4);
	ASSERT_NE(a, nullptr);
	for (int cpu = 0; cpu < test_cpus; cpu++) {
		// Index 3 is the last int of the 16 bytes, so the far end of the area is checked.
		EXPECT_EQ(per_cpu_ptr(a, cpu)[3], 0);
		// Each copy is dirtied with its own value, 100 to 103; without this the zero check after
		// the second allocation would prove nothing.
		per_cpu_ptr(a, cpu)[3] = cpu + 100;
	}
	EXPECT_EQ(per_cpu_ptr(a, 1)[3], 101);
	free_percpu(a);
	int *b = (int *)__alloc_percpu(sizeof(int) * 4, 4);
	EXPECT_EQ(b, a) << "the freed area is found again";
	for (int cpu = 0; cpu < test_cpus; cpu++)
		EXPECT_EQ(per_cpu_ptr(b, cpu)[3], 0) << "zeroed again on every CPU";

	// Alignment: a small area, then an aligned one, then the small one's neighbour.
	char *c = (char *)__alloc_percpu(2, 1);
	// The two-byte area may end at an offset that is not a multiple of 8, which the allocator then
	// has to skip over.
	long long *d = (long long *)__alloc_percpu(8, 8);
	ASSERT_TRUE(c && d);
	EXPECT_EQ((unsigned long)d % 8, 0u);
	EXPECT_GT((char *)d, c);
	free_percpu(c);
	free_percpu(d);
	free_percpu(b);
	free_percpu(nullptr);
}

TEST_F(percpu, NewChunkIsPopulatedPageByPageOnlyOnce)
{
	std::vector<void *> held;
	// The first chunk's dynamic area holds 20 KB; 64 KB needs a chunk of its own.
	unsigned long before = free_pages();
	size_t mapped = host_vm_mapped_pages();
	void *big = __alloc_percpu(PCPU_MIN_UNIT_SIZE, 8);
	ASSERT_NE(big, nullptr);
	size_t pages = host_vm_mapped_pages() - mapped;
	// 65536 bytes are 16 pages of 4096, so four CPUs need 64.
	EXPECT_EQ(pages, 16u * test_cpus) << "every page of the range, for every CPU";
	// Page counts gather in per-CPU differences first; folding CPU 0's into the global count makes
	// the next comparison exact.
	refresh_cpu_vm_stats(0);
	EXPECT_EQ(before - free_pages(), pages);
	free_percpu(big);

	// The count is taken again after the free, so a page mapped for the second request would show
	// up as a difference.
	mapped = host_vm_mapped_pages();
	void *again = __alloc_percpu(4096, 8);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(host_vm_mapped_pages(), mapped) << "pages already there are not allocated again";
	free_percpu(again);
}

TEST_F(percpu, OneWhollyFreeChunkIsKeptAndASecondIsGivenBack)
{
	const unsigned long chunk_pages = 16 * test_cpus;
	refresh_cpu_vm_stats(0);
	unsigned long before = free_pages();
	void *a = __alloc_percpu(PCPU_MIN_UNIT_SIZE, 8);
	// Each request fills a whole unit, so a and b cannot share a chunk.
	void *b = __alloc_percpu(PCPU_MIN_UNIT_SIZE, 8);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	free_percpu(a);
	// Chunks are given back from scheduled work, so the work must finish before the pages are
	// counted. Here 2 * 64 = 128 pages are still held; after b is freed, 64 are.
	flush_scheduled_work();
	refresh_cpu_vm_stats(0);
	EXPECT_EQ(before - free_pages(), 2 * chunk_pages) << "the only free chunk is the spare";

	free_percpu(b);
	flush_scheduled_work();
	refresh_cpu_vm_stats(0);
	EXPECT_EQ(before - free_pages(), chunk_pages) << "the second free chunk's pages are back";

	size_t mapped = host_vm_mapped_pages();
	void *c = __alloc_percpu(PCPU_MIN_UNIT_SIZE, 8);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(host_vm_mapped_pages(), mapped) << "the spare serves the next request as it is";
	// Writing the full unit on each CPU touches all of the spare's pages, so one that was no
	// longer mapped would fault here.
	for (int cpu = 0; cpu < test_cpus; cpu++)
		memset(per_cpu_ptr((char *)c, cpu), 0x5a, PCPU_MIN_UNIT_SIZE);
	free_percpu(c);
}

TEST_F(percpu, IllegalRequestsAreRefusedWithAWarning)
{
	int warnings = host_warnings();
	// Three separate limits are tried: an empty size, one byte more than a unit holds (65537), and
	// an alignment above the page size. Each must return null and add one warning.
	EXPECT_EQ(__alloc_percpu(0, 4), nullptr);
	EXPECT_EQ(__alloc_percpu(PCPU_MIN_UNIT_SIZE + 1, 4), nullptr);
	EXPECT_EQ(__alloc_percpu(16, 8192), nullptr);
	EXPECT_EQ(host_warnings(), warnings + 3);
	EXPECT_NE(host_log().find("illegal size (65537) or align (4) for percpu allocation"), std::string::npos);
}

TEST_F(percpu, ReservedRequestsWithoutAReservedChunkUseTheDynamicArea)
{
	void *p = __alloc_reserved_percpu(64, 8);
	EXPECT_NE(p, nullptr);
	// The area came from the dynamic part, so it is freed like an ordinary one.
	free_percpu(p);
}

}  // namespace
