// VM counters: per-CPU deltas folded at the threshold, the overstep of increments, folding a
// CPU's deltas and events, thresholds by CPU count.
#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/notifier.h>
#include <quorv/vmstat.h>

namespace {

// Compares a zone's shared counters with the deltas each CPU holds back. The build zeroes zone and
// global counters and the pending deltas, so tests can expect exact values for items the build
// itself does not touch. It leaves VM event counts and the online mask of other CPUs alone.
class vmstat : public ::testing::Test {
protected:
	void SetUp() override { fake_machine::build({.dma = 512, .normal = 512, .high = 0}); }
	zone *z() { return fake_machine::zone_of(ZONE_NORMAL); }
	long shared(zone_stat_item item) { return z()->vm_stat[item].counter; }
};

TEST_F(vmstat, IncrementsFoldWithAnOverstep)
{
	// A fixed threshold makes the arithmetic exact. Eight increments only reach it, and folding
	// needs the delta to go beyond it.
	z()->pageset[0].stat_threshold = 8;
	for (int i = 0; i < 8; i++)
		__inc_zone_state(z(), NR_FILE_DIRTY);
	EXPECT_EQ(shared(NR_FILE_DIRTY), 0);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), 0u);
	__inc_zone_state(z(), NR_FILE_DIRTY);  // delta 9 > 8: 9 + 4 folded, -4 left
	EXPECT_EQ(shared(NR_FILE_DIRTY), 13);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), 13u);
	EXPECT_EQ(z()->pageset[0].vm_stat_diff[NR_FILE_DIRTY], -4);

	for (int i = 0; i < 5; i++)
		__dec_zone_state(z(), NR_FILE_DIRTY);  // -9 < -8: -9 - 4 folded, +4 left
	EXPECT_EQ(shared(NR_FILE_DIRTY), 0);
	EXPECT_EQ(z()->pageset[0].vm_stat_diff[NR_FILE_DIRTY], 4);
	// Starting from +4, thirteen decrements reach -9, which folds -13 and leaves +4 again.
	for (int i = 0; i < 13; i++)
		__dec_zone_state(z(), NR_FILE_DIRTY);
	EXPECT_EQ(shared(NR_FILE_DIRTY), -13);
	EXPECT_EQ(global_page_state(NR_FILE_DIRTY), 0u) << "a negative counter reads as 0";
}

TEST_F(vmstat, DeltasFoldPastTheThresholdAndOnRefresh)
{
	z()->pageset[0].stat_threshold = 8;
	mod_zone_page_state(z(), NR_ANON_PAGES, 8);
	EXPECT_EQ(shared(NR_ANON_PAGES), 0);
	// Unlike single increments, this path folds the whole delta of 9 without overstepping and
	// leaves 0.
	mod_zone_page_state(z(), NR_ANON_PAGES, 1);
	EXPECT_EQ(shared(NR_ANON_PAGES), 9);
	EXPECT_EQ(z()->pageset[0].vm_stat_diff[NR_ANON_PAGES], 0);

	// A delta of -5 stays within the threshold, so only the refresh moves it: 9 - 5 = 4.
	mod_zone_page_state(z(), NR_ANON_PAGES, -5);
	refresh_cpu_vm_stats(0);
	EXPECT_EQ(shared(NR_ANON_PAGES), 4);
	EXPECT_EQ(global_page_state(NR_ANON_PAGES), 4u);
	EXPECT_EQ(z()->pageset[0].vm_stat_diff[NR_ANON_PAGES], 0);
}

TEST_F(vmstat, ThresholdsGrowWithOnlineCpusAndDriftMarkFollows)
{
	refresh_zone_stat_thresholds();
	EXPECT_EQ(z()->pageset[0].stat_threshold, 2) << "1 CPU, under 128 MB: 2 x 1 x 1";
	for (int cpu = 1; cpu < 4; cpu++)
		set_cpu_online(cpu, true);
	refresh_zone_stat_thresholds();
	EXPECT_EQ(z()->pageset[3].stat_threshold, 6) << "4 CPUs: 2 x fls(4) x 1";
	// Four CPUs can each hold back up to 6 pages, so the shared free count may be off by 24. The
	// mark lies that far above the high watermark.
	EXPECT_EQ(z()->percpu_drift_mark, high_wmark_pages(z()) + 4 * 6);
	for (int cpu = 1; cpu < 4; cpu++)
		set_cpu_online(cpu, false);
}

TEST_F(vmstat, DeadCpuDeltasAndEventsAreFoldedByTheHotplugNotifier)
{
	// Registers the notifier once per process; a second registration would put it on the chain
	// again.
	static bool registered = (page_alloc_init(), true);  // the chain outlives the tests
	(void)registered;
	set_cpu_online(2, true);
	// The high threshold keeps the 7 pages pending on CPU 2, so only the notifier can bring them
	// into the global count.
	z()->pageset[2].stat_threshold = 50;
	host_set_cpu(2);
	mod_zone_page_state(z(), NR_SHMEM, 7);
	count_vm_events(PGFAULT, 5);
	host_set_cpu(0);
	count_vm_event(PGFAULT);
	EXPECT_EQ(vm_events(PGFAULT), 6u);
	set_cpu_online(2, false);
	raw_notifier_call_chain(&cpu_chain, CPU_DEAD, (void *)2);
	EXPECT_EQ(global_page_state(NR_SHMEM), 7u);
	EXPECT_EQ(per_cpu(vm_event_states, 2).event[PGFAULT], 0u);
	EXPECT_EQ(vm_events(PGFAULT), 6u) << "the dead CPU's events moved to this one";
}

TEST_F(vmstat, AllocationsCountByZone)
{
	unsigned long before[NR_VM_EVENT_ITEMS];
	// Event counts carry over from earlier tests, so only differences are compared.
	all_vm_events(before);
	page *pg = alloc_pages(GFP_KERNEL, 2);
	__free_pages(pg, 2);
	pg = alloc_page(GFP_DMA);
	__free_page(pg);
	// Events count pages, not calls: the order-2 request adds 4, and the two frees add 4 + 1 = 5.
	EXPECT_EQ(vm_events(PGALLOC_NORMAL) - before[PGALLOC_NORMAL], 4u);
	EXPECT_EQ(vm_events(PGALLOC_DMA) - before[PGALLOC_DMA], 1u);
	EXPECT_EQ(vm_events(PGFREE) - before[PGFREE], 5u);
	EXPECT_STREQ(vmstat_text[NR_FILE_MAPPED], "nr_mapped");
	// The names of the zone counters come first in the table, so an event's name is found at its
	// own index plus their number.
	EXPECT_STREQ(vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)UNEVICTABLE_MLOCKFREED], "unevictable_pgs_mlockfreed");
}

}  // namespace
