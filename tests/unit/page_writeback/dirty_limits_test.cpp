// The dirty limits: the global thresholds from the tunables and dirtyable memory, the
// device's share and its ratios, and the tunables' paired resets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host_kernel.h"

#include <quorv/backing-dev.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

#include "writeback_fixture.h"

// The shared handlers of the tunables tree, over a host string: a write parses one number
// and checks it against the entry's range.
namespace {
// Type T must be the real type behind data, extra1 and extra2, since all three are read or written
// through it. The value is stored only after both bounds have passed, so a refused write leaves
// the setting as it was. Nothing here touches a paired setting, and a read returns 0 without
// filling the buffer.
template <typename T>
int host_handler(ctl_table *t, int write, void __user *buffer)
{
	if (!write)
		return 0;
	char *end;
	long long v = strtoll((const char *)buffer, &end, 10);
	// No digits were consumed, as with an empty or non-numeric string. Text after a number is
	// ignored: "12x" stores 12.
	if (end == (const char *)buffer)
		return -EINVAL;
	// A null bound means no limit on that side. Both comparisons are made in long long, before the
	// value is narrowed to T.
	if (t->extra1 && v < (long long)*(T *)t->extra1)
		return -EINVAL;
	if (t->extra2 && v > (long long)*(T *)t->extra2)
		return -EINVAL;
	*(T *)t->data = (T)v;
	return 0;
}
}  // namespace

extern "C" int proc_dointvec(ctl_table *t, int write, void __user *buffer, size_t *, loff_t *)
{
	return host_handler<int>(t, write, buffer);
}
extern "C" int proc_dointvec_minmax(ctl_table *t, int write, void __user *buffer, size_t *, loff_t *)
{
	return host_handler<int>(t, write, buffer);
}
extern "C" int proc_doulongvec_minmax(ctl_table *t, int write, void __user *buffer, size_t *, loff_t *)
{
	return host_handler<unsigned long>(t, write, buffer);
}

namespace {

// Adds to the fixture the state that these tests bend and the base class does not put back: the
// free page count and the current task's priority and flags.
class dirty_limits : public writeback_fixture {
protected:
	// Makes the dirtyable memory exactly pages (free pages, no reclaimable ones).
	static void set_dirtyable(unsigned long pages)
	{
		// determine_dirtyable_memory() adds one page to its count, so 10000 pages need a counter
		// of 9999.
		vm_stat[NR_FREE_PAGES].counter = (int)(pages - 1);
	}
	void SetUp() override
	{
		writeback_fixture::SetUp();
		// Read after the base set-up, which builds the machine anew, so that the saved count
		// belongs to this test's machine.
		saved_free = vm_stat[NR_FREE_PAGES].counter;
		saved_prio = current->prio;
		saved_flags = current->flags;
	}
	void TearDown() override
	{
		// Put back before the base class releases its pages, so that their return is added to the
		// real count and not overwritten.
		vm_stat[NR_FREE_PAGES].counter = saved_free;
		current->prio = saved_prio;
		current->flags = saved_flags;
		writeback_fixture::TearDown();
	}
	static ctl_table *entry(const char *name)
	{
		// An entry with a null procname ends the table. An unknown name fails the test and gives
		// null, which write() does not check, so names must exist in the table.
		for (ctl_table *t = vm_dirty_sysctls; t->procname; t++)
			if (!strcmp(t->procname, name))
				return t;
		ADD_FAILURE() << name;
		return nullptr;
	}
	static int write(const char *name, const char *value)
	{
		ctl_table *t = entry(name);
		size_t len = strlen(value);
		loff_t pos = 0;
		// The call goes through the entry's own handler, so the reset of the paired setting runs
		// as well as the parsing.
		return t->proc_handler(t, 1, (void __user *)value, &len, &pos);
	}

	int saved_free = 0;
	int saved_prio = 0;
	unsigned saved_flags = 0;
};

TEST_F(dirty_limits, GlobalThresholds)
{
	// A byte setting other than 0 takes the place of its ratio and is rounded up to whole pages:
	// 8193 bytes become 3 pages. A background limit that reaches the dirty limit becomes half of
	// it: 50 percent of 10000 is 5000, above 2000, so 1000 is expected.
	struct {
		const char *name;
		int ratio;
		unsigned long bytes;
		int bg_ratio;
		unsigned long bg_bytes;
		unsigned long background, dirty;
	} cases[] = {
		{"defaults", 20, 0, 10, 0, 1000, 2000},
		{"ratio below the 5 percent floor", 1, 0, 1, 0, 100, 500},
		{"dirty_bytes of two pages", 0, 8192, 10, 0, 1, 2},
		{"dirty_bytes rounds up", 0, 8193, 10, 0, 1, 3},
		{"background_bytes rounds up", 20, 0, 0, 4097, 2, 2000},
		{"background at the dirty limit is halved", 20, 0, 20, 0, 1000, 2000},
		{"background above the dirty limit is halved", 20, 0, 50, 0, 1000, 2000},
	};
	set_dirtyable(10000);
	ASSERT_EQ(determine_dirtyable_memory(), 10000u);
	for (const auto &c : cases) {
		// All four settings are written for every row, so nothing carries over from the one
		// before.
		vm_dirty_ratio = c.ratio;
		vm_dirty_bytes = c.bytes;
		dirty_background_ratio = c.bg_ratio;
		dirty_background_bytes = c.bg_bytes;
		unsigned long background, dirty;
		// Without a device no share is computed, so both device arguments may be null.
		get_dirty_limits(&background, &dirty, nullptr, nullptr);
		EXPECT_EQ(background, c.background) << c.name;
		EXPECT_EQ(dirty, c.dirty) << c.name;
	}
}

TEST_F(dirty_limits, RealTimeAndLessThrottledWritersGetAQuarterMore)
{
	set_dirtyable(10000);
	unsigned long background, dirty;
	// Priorities below 100 are real-time. Both limits rise by a quarter: 1000 + 250 and 2000 +
	// 500.
	current->prio = 50;
	get_dirty_limits(&background, &dirty, nullptr, nullptr);
	EXPECT_EQ(background, 1250u);
	EXPECT_EQ(dirty, 2500u);

	// The ordinary priority comes back first, so the flag alone has to bring the same quarter.
	current->prio = saved_prio;
	current->flags |= 0x00100000;
	get_dirty_limits(&background, &dirty, nullptr, nullptr);
	EXPECT_EQ(background, 1250u);
	EXPECT_EQ(dirty, 2500u);
}

TEST_F(dirty_limits, DirtyableMemoryIsNeverZero)
{
	vm_stat[NR_FREE_PAGES].counter = 0;
	EXPECT_EQ(determine_dirtyable_memory(), 1u);
}

TEST_F(dirty_limits, HighMemoryCountsOnlyWhenAllowed)
{
	zone *high = fake_machine::zone_of(ZONE_HIGHMEM);
	vm_stat[NR_FREE_PAGES].counter = 1000;
	high->vm_stat[NR_FREE_PAGES].counter = 300;
	// 1000 free pages less 300 in high memory, plus the one page that is always added.
	EXPECT_EQ(determine_dirtyable_memory(), 701u);
	vm_highmem_is_dirtyable = 1;
	EXPECT_EQ(determine_dirtyable_memory(), 1001u);
	// Set back by hand, since TearDown does not reset this global.
	vm_highmem_is_dirtyable = 0;
	// More high memory than the total (counters folded at different times) leaves 1 page.
	high->vm_stat[NR_FREE_PAGES].counter = 5000;
	EXPECT_EQ(determine_dirtyable_memory(), 1u);
	high->vm_stat[NR_FREE_PAGES].counter = 0;
}

TEST_F(dirty_limits, DeviceShareIsBoundedByItsRatios)
{
	set_dirtyable(10000);
	unsigned long background, dirty, bdi_dirty;

	// A device that has completed no write-out holds only its own minimum.
	ASSERT_EQ(bdi_set_min_ratio(&bdi, 10), 0);
	// With no completions the proportional part is 0, which leaves the minimum: 10 percent of
	// 2000.
	get_dirty_limits(&background, &dirty, &bdi_dirty, &bdi);
	EXPECT_EQ(bdi_dirty, 200u);

	// All completions are its own: the whole limit, capped by max_ratio.
	for (int i = 0; i < 4096; i++)
		bdi_writeout_inc(&bdi);
	get_dirty_limits(&background, &dirty, &bdi_dirty, &bdi);
	// The proportion of completions is an estimate, so a band is checked and not an exact share.
	EXPECT_GT(bdi_dirty, 1900u);
	EXPECT_LE(bdi_dirty, 2000u);
	ASSERT_EQ(bdi_set_max_ratio(&bdi, 50), 0);
	get_dirty_limits(&background, &dirty, &bdi_dirty, &bdi);
	EXPECT_EQ(bdi_dirty, 1000u);

	// With max_ratio 0 nothing beyond the minimum: min_ratio may not exceed it either.
	ASSERT_EQ(bdi_set_min_ratio(&bdi, 0), 0);
	// The minimum had to drop to 0 first, because a maximum below the device's minimum is refused.
	ASSERT_EQ(bdi_set_max_ratio(&bdi, 0), 0);
	get_dirty_limits(&background, &dirty, &bdi_dirty, &bdi);
	EXPECT_EQ(bdi_dirty, 0u);
}

TEST_F(dirty_limits, TheTaskThatDirtiedMostGetsUpToAnEighthLessRoom)
{
	set_dirtyable(10000);
	for (int i = 0; i < 4096; i++)
		bdi_writeout_inc(&bdi);
	unsigned long background, dirty, light, heavy;
	// Measured before the task has dirtied anything, as the yardstick for heavy.
	get_dirty_limits(&background, &dirty, &light, &bdi);
	for (int i = 0; i < 4096; i++)
		__prop_inc_single(&vm_dirties, &current->dirties);
	get_dirty_limits(&background, &dirty, &heavy, &bdi);
	EXPECT_LT(heavy, light);
	EXPECT_GE(heavy, light - light / 8);
}

TEST_F(dirty_limits, DeviceShareIsClippedToWhatTheGlobalLimitHasLeft)
{
	set_dirtyable(10000);
	// The completions entitle the device to nearly the whole limit, so it is the clipping that
	// decides the result.
	for (int i = 0; i < 4096; i++)
		bdi_writeout_inc(&bdi);
	// 1900 pages dirty elsewhere leave 100 of the 2000-page limit, plus the device's own 30.
	vm_stat[NR_FILE_DIRTY].counter = 1900;
	percpu_counter_set(&bdi.bdi_stat[BDI_RECLAIMABLE], 20);
	percpu_counter_set(&bdi.bdi_stat[BDI_WRITEBACK], 10);
	unsigned long background, dirty, bdi_dirty;
	get_dirty_limits(&background, &dirty, &bdi_dirty, &bdi);
	EXPECT_EQ(bdi_dirty, 130u);
	vm_stat[NR_FILE_DIRTY].counter = 0;
	percpu_counter_set(&bdi.bdi_stat[BDI_RECLAIMABLE], 0);
	percpu_counter_set(&bdi.bdi_stat[BDI_WRITEBACK], 0);
}

TEST_F(dirty_limits, DeviceRatioRules)
{
	backing_dev_info other = {};
	init_test_bdi(&other);
	// The steps build on each other and must stay in order. The minimums of all devices share one
	// sum that must stay below 100: with 40 on the first device, 60 on the second is refused and
	// 59 accepted. A refused step changes nothing.
	struct {
		const char *name;
		backing_dev_info *dev;
		bool max;
		unsigned value;
		int result;
	} steps[] = {
		{"min within max", &bdi, false, 40, 0},
		{"second device's min", &other, false, 50, 0},
		{"sum would reach 100", &other, false, 60, -EINVAL},
		{"sum just below 100", &other, false, 59, 0},
		{"max above 100", &bdi, true, 101, -EINVAL},
		{"max below min", &bdi, true, 39, -EINVAL},
		{"max at min", &bdi, true, 40, 0},
		{"min above max", &bdi, false, 41, -EINVAL},
		{"lowering a min frees room", &bdi, false, 0, 0},
		{"now fits", &other, false, 99, 0},
	};
	for (const auto &s : steps) {
		int r = s.max ? bdi_set_max_ratio(s.dev, s.value) : bdi_set_min_ratio(s.dev, s.value);
		EXPECT_EQ(r, s.result) << s.name;
	}
	EXPECT_EQ(bdi.max_ratio, 40u);
	// The cap is kept as a fraction of 128 in whole numbers: 40 * 128 / 100 = 51.
	EXPECT_EQ(bdi.max_prop_frac, 40u * 128 / 100);
	EXPECT_EQ(other.min_ratio, 99u);
	ASSERT_EQ(bdi_set_min_ratio(&other, 0), 0);
	destroy_test_bdi(&other);
}

TEST_F(dirty_limits, WritingOneSettingOfAPairResetsTheOther)
{
	EXPECT_EQ(write("dirty_bytes", "8192"), 0);
	EXPECT_EQ(vm_dirty_bytes, 8192u);
	EXPECT_EQ(vm_dirty_ratio, 0);

	// The same value again changes nothing, so the ratio is not reset.
	vm_dirty_ratio = 20;
	// The ratio was set behind the handler's back, so both settings are non-zero here; only a
	// changed value triggers the reset.
	EXPECT_EQ(write("dirty_bytes", "8192"), 0);
	EXPECT_EQ(vm_dirty_ratio, 20);

	EXPECT_EQ(write("dirty_ratio", "30"), 0);
	EXPECT_EQ(vm_dirty_ratio, 30);
	EXPECT_EQ(vm_dirty_bytes, 0u);

	// A refused write resets nothing.
	EXPECT_EQ(write("dirty_bytes", "4096"), -EINVAL);
	EXPECT_EQ(vm_dirty_ratio, 30);
	EXPECT_EQ(write("dirty_ratio", "101"), -EINVAL);
	EXPECT_EQ(vm_dirty_ratio, 30);

	EXPECT_EQ(write("dirty_background_bytes", "65536"), 0);
	EXPECT_EQ(dirty_background_ratio, 0);
	EXPECT_EQ(write("dirty_background_ratio", "7"), 0);
	EXPECT_EQ(dirty_background_bytes, 0u);
	// Zero lies below the entry's range, so it cannot be used to switch the byte setting off;
	// writing the ratio does that.
	EXPECT_EQ(write("dirty_background_bytes", "0"), -EINVAL);
	EXPECT_EQ(dirty_background_ratio, 7);
}

TEST_F(dirty_limits, RatelimitFollowsMemoryAndCpus)
{
	unsigned long saved = vm_total_pages;
	unsigned cpus = num_online_cpus();
	// The limit is total pages / (CPUs * 32), held between 16 and 1024. The CPU count cancels out,
	// so the quotients are 10, 100 and 5000 on any host.
	for (auto [pages, expect] : {std::pair{cpus * 32UL * 10, 16UL}, {cpus * 32UL * 100, 100UL},
				      {cpus * 32UL * 5000, 1024UL}}) {
		vm_total_pages = pages;
		writeback_set_ratelimit();
		EXPECT_EQ(ratelimit_pages, expect) << pages;
	}
	vm_total_pages = saved;
	// ratelimit_pages is derived from the total, so restoring the total alone would leave the last
	// row's 1024 in force.
	writeback_set_ratelimit();
}

}  // namespace
