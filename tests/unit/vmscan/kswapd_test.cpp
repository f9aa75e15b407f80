// The order kswapd balances a node for: a high order that a pass cannot meet and that frees
// too little is given up, and the next pass balances for single pages.
#include <gtest/gtest.h>

#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/shrinker.h>
#include <quorv/vmstat.h>

#include "../../../mm/vmscan_internal.h"

namespace {

unsigned long outruns()
{
	unsigned long ev[NR_VM_EVENT_ITEMS];
	all_vm_events(ev);
	return ev[PAGEOUTRUN];
}

void set_marks(zone *z, unsigned long mark)
{
	z->watermark[WMARK_MIN] = z->watermark[WMARK_LOW] = z->watermark[WMARK_HIGH] = mark;
}

// Takes every free page of the zone and gives back every other one: plenty of single pages,
// no free pair.
void fragment(zone *z)
{
	set_marks(z, 0);
	fake_machine::drain();
	std::vector<page *> taken;
	for (long n = fake_machine::zone_stat(NR_FREE_PAGES); n > 0; n--) {
		taken.push_back(alloc_page(GFP_KERNEL));
		ASSERT_NE(taken.back(), nullptr);
	}
	for (size_t i = 0; i < taken.size(); i += 2)
		__free_page(taken[i]);
	fake_machine::drain();
}

unsigned long first_run;

// A cache that gives something back for the first three passes (the zone is not marked
// unreclaimable meanwhile), so that a balancer stuck at one order ends all the same.
int frees_for_three_passes(int nr_to_scan, gfp_t)
{
	return nr_to_scan && outruns() - first_run < 3 ? 999 : 1000;
}

TEST(KswapdOrder, AHighOrderThatCannotBeMetFallsBackToSinglePages)
{
	struct {
		const char *what;
		int order;
		bool fragmented, cache;
		unsigned long passes;
	} cases[] = {
		{"single pages above the mark", 0, true, true, 1},
		{"whole free blocks meet order 3", 3, false, true, 1},
		{"no free pair: order 3 given up, order 0 met", 3, true, true, 2},
		{"an order larger than the zone is given up", 10, false, true, 2},
		// Nothing to free at all: the zone is marked unreclaimable and the pass ends there.
		{"an unreclaimable zone ends the pass at its order", 3, true, false, 1},
	};
	for (const auto &c : cases) {
		fake_machine::build({.dma = 0, .normal = 512, .high = 0});
		zone *z = fake_machine::zone_of(ZONE_NORMAL);
		if (c.fragmented)
			fragment(z);
		set_marks(z, 32);
		shrinker cache = {frees_for_three_passes, DEFAULT_SEEKS, {}, 0};
		if (c.cache) {
			ASSERT_EQ(register_shrinker(&cache), 0);
		}
		first_run = outruns();
		EXPECT_EQ(balance_pgdat(z->zone_pgdat, c.order), 0u) << c.what;
		EXPECT_EQ(outruns() - first_run, c.passes) << c.what;
		EXPECT_EQ(zone_is_all_unreclaimable(z), !c.cache) << c.what;
		if (c.cache)
			unregister_shrinker(&cache);
	}
}

}  // namespace
