// The balloon on the simulated machine: targets from the tool stack (KiB in memory/target) and
// from sysfs, pages given back to the simulated hypervisor in rounds and taken again, a
// populate Xen grants only in part, and targets the domain has no room for.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capable_host.h"
#include "domain_memory.h"
#include "fake_machine.h"
#include "../xen_store/store_fixture.h"
#include "sysfs_files_host.h"

#include <asm/xen/page.h>
#include <quorv/bootmem.h>
#include <quorv/sysdev.h>
#include <quorv/workqueue.h>
#include <quorv/xen/balloon.h>

namespace {

constexpr unsigned long ram_pages = fake_machine::max_pages;

class balloon : public xenstore {
protected:
	void SetUp() override
	{
		xenstore::SetUp();
		xen_domain_memory(store_world::start, list, ram_pages);
		saved_max_pfn = max_pfn;
		saved_max_low_pfn = max_low_pfn;
		max_pfn = max_low_pfn = fake_machine::base_pfn() + ram_pages;
		ASSERT_EQ(balloon_init(), 0);
		ASSERT_TRUE(wait_for([] { return watched("memory/target"); }));
		full = balloon_stats.current_pages;
		ASSERT_EQ(full, max_pfn);
	}
	void TearDown() override
	{
		// Everything back, so that no page of this machine stays on the balloon list.
		xensim::memory().populate_grant = -1;
		balloon_set_new_target(full);
		flush_scheduled_work();
		EXPECT_EQ(balloon_stats.balloon_low, 0u);
		del_timer_sync(&balloon_timer);
		unregister_xenbus_watch(&target_watch);
		max_pfn = saved_max_pfn;
		max_low_pfn = saved_max_low_pfn;
		store_world::start.mfn_list = 0;
		store_world::start.nr_pages = 0;
		xenstore::TearDown();
	}
	// Sets the target as the tool stack does and waits for the worker's rounds.
	void target_kib(unsigned long long kib)
	{
		xensim::set_memory_target(kib);
		ASSERT_TRUE(wait_for([kib] { return balloon_stats.target_pages == kib / 4; }));
		settle();  // the worker is queued once the watch's callback has returned
		flush_scheduled_work();
	}
	static kobject *sysdev() { return kset_find_obj(system_kset, "xen_memory"); }
	std::vector<unsigned long> list;
	unsigned long saved_max_pfn, saved_max_low_pfn, full;
};

TEST_F(balloon, GivesBackInRoundsOf1024AndTakesTheFramesAgain)
{
	unsigned long ram = totalram_pages;
	std::vector<unsigned long> frames = list;  // the p2m table is this list: keep its first state
	target_kib((full - 3000) * 4);
	EXPECT_EQ(xensim::memory().decrease_sizes, (std::vector<unsigned long>{1024, 1024, 952}));
	EXPECT_EQ(balloon_stats.current_pages, full - 3000);
	EXPECT_EQ(balloon_stats.balloon_low, 3000u);
	EXPECT_EQ(totalram_pages, ram - 3000);
	EXPECT_FALSE(timer_pending(&balloon_timer));
	// Each frame left the domain and its page has no frame behind it.
	unsigned long given = xensim::memory().released.front();
	EXPECT_EQ(xensim::sim().m2p.count(given), 0u);
	unsigned long pfn = (unsigned long)(std::find(frames.begin(), frames.end(), given) - frames.begin());
	ASSERT_LT(pfn, frames.size());
	EXPECT_EQ(get_phys_to_machine(pfn), INVALID_P2M_ENTRY);

	target_kib(full * 4);
	EXPECT_EQ(xensim::memory().populate_sizes, (std::vector<unsigned long>{1024, 1024, 952}));
	EXPECT_EQ(balloon_stats.current_pages, full);
	EXPECT_EQ(balloon_stats.balloon_low, 0u);
	EXPECT_EQ(totalram_pages, ram);
	unsigned long mfn = get_phys_to_machine(pfn);
	ASSERT_NE(mfn, INVALID_P2M_ENTRY);
	EXPECT_NE(mfn, given);
	ASSERT_EQ(xensim::sim().m2p.count(mfn), 1u);
	EXPECT_EQ(xensim::sim().m2p[mfn], pfn) << "a new frame, known to Xen as this page's";
}

TEST_F(balloon, APartialPopulateEndsTheRoundAndRetriesASecondLater)
{
	target_kib((full - 100) * 4);
	xensim::memory().populate_grant = 60;
	unsigned long now = jiffies;
	target_kib(full * 4);
	EXPECT_EQ(xensim::memory().populate_sizes, (std::vector<unsigned long>{100}));
	EXPECT_EQ(balloon_stats.current_pages, full - 40);
	EXPECT_EQ(balloon_stats.balloon_low, 40u);
	ASSERT_TRUE(timer_pending(&balloon_timer));
	EXPECT_GE(balloon_timer.expires, now + HZ);
}

TEST_F(balloon, TargetsAreClippedToTheRoomTheDomainHas)
{
	target_kib(3000);
	EXPECT_EQ(balloon_stats.target_pages, 750u) << "3000 KiB";
	ASSERT_LT(balloon_stats.current_pages, full) << "some pages were given back";
	// Asking for more than it ever had refills the balloon and stops there, with no retry.
	del_timer_sync(&balloon_timer);
	target_kib((full + 1000) * 4);
	EXPECT_EQ(balloon_stats.current_pages, full);
	EXPECT_EQ(balloon_stats.balloon_low, 0u);
	EXPECT_FALSE(timer_pending(&balloon_timer));
}

TEST_F(balloon, SysfsShowsAndSetsTheTarget)
{
	kobject *dev = sysdev();
	ASSERT_NE(dev, nullptr);
	kobject *dev0 = kset_find_obj(to_kset(dev), "xen_memory0");
	kobject_put(dev);
	ASSERT_NE(dev0, nullptr);
	EXPECT_EQ(host_sysfs_read(dev0, "target_kb"), std::to_string(full * 4) + "\n");
	EXPECT_EQ(host_sysfs_read(dev0, "target"), std::to_string((unsigned long long)full * 4096) + "\n");
	EXPECT_EQ(host_sysfs_read(dev0, "info/current_kb"), std::to_string(full * 4) + "\n");

	EXPECT_EQ(host_sysfs_write(dev0, "target", "512M"), 4);
	EXPECT_EQ(balloon_stats.target_pages, 131072u);
	char hex[32];
	snprintf(hex, sizeof(hex), "%#lx", full * 4);
	EXPECT_EQ(host_sysfs_write(dev0, "target_kb", hex), (long)strlen(hex));
	EXPECT_EQ(balloon_stats.target_pages, full) << "KiB in any base";
	host_set_capable(false);
	EXPECT_EQ(host_sysfs_write(dev0, "target_kb", "4096"), -EPERM);
	EXPECT_EQ(balloon_stats.target_pages, full);
	host_set_capable(true);
	flush_scheduled_work();
	kobject_put(dev0);
}

}  // namespace
