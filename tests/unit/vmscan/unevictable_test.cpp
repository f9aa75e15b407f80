// The vm knob "scan_unevictable_pages": a nonzero write rescues the unevictable pages that may
// be reclaimed again; the value never sticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/swap.h>
#include <quorv/sysctl.h>
#include <quorv/vmstat.h>

namespace {

std::vector<page *> lru_list(zone *z, int l)
{
	std::vector<page *> v;
	for (list_head *p = z->lru[l].next; p != &z->lru[l]; p = p->next)
		v.push_back(list_entry(p, page, lru));
	return v;
}

std::string handle(int write, std::string text)
{
	ctl_table *knob = &vm_vmscan_sysctls[0];
	size_t len = text.size();
	loff_t pos = 0;
	EXPECT_EQ(knob->proc_handler(knob, write, text.data(), &len, &pos), 0);
	text.resize(len);
	return text;
}

TEST(ScanUnevictableKnob, NonzeroWriteRescuesEvictablePagesAndReadsZero)
{
	fake_machine::build({.dma = 0, .normal = 512, .high = 0});
	zone *z = fake_machine::zone_of(ZONE_NORMAL);
	page *pg = alloc_page(GFP_KERNEL);
	ASSERT_NE(pg, nullptr);
	// Not swap-backed: rescued as a file page.
	add_page_to_unevictable_list(pg);
	// The scan takes as many pages as the zone's folded count, as the periodic statistics work leaves it.
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		refresh_cpu_vm_stats(cpu);

	handle(1, "0");
	EXPECT_EQ(lru_list(z, LRU_UNEVICTABLE), std::vector<page *>{pg});
	handle(1, "1\n");
	EXPECT_TRUE(lru_list(z, LRU_UNEVICTABLE).empty());
	EXPECT_EQ(lru_list(z, LRU_INACTIVE_FILE), std::vector<page *>{pg});
	EXPECT_EQ(fake_machine::zone_stat(NR_UNEVICTABLE), 0);
	EXPECT_EQ(fake_machine::zone_stat(NR_INACTIVE_FILE), 1);
	EXPECT_EQ(handle(0, std::string(16, ' ')), "0\n");
	put_page(pg);
}

}  // namespace
