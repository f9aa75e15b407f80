// Zone set-up from the early node map: ranges, spans and holes, the fallback list, the
// start-up lines, watermarks and reserves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/init.h>
#include <quorv/vmstat.h>
#include <cstring>

namespace {

// One row of the table: the ranges in add go in one by one, then remove is taken out, and the map
// must hold the entries of expect in that order. Pairs are a start and an end one past the last
// frame, which is why {100, 200} and {200, 300} touch and merge.
struct range_case {
	const char *what;
	std::vector<std::pair<unsigned long, unsigned long>> add;
	std::pair<unsigned long, unsigned long> remove;  // {0, 0}: none
	std::vector<std::pair<unsigned long, unsigned long>> expect;
};

TEST(early_node_map, RangesMergeSplitAndSqueeze)
{
	const range_case cases[] = {
		{"touching ranges merge", {{100, 200}, {200, 300}}, {0, 0}, {{100, 300}}},
		{"an overlap extends the end", {{100, 200}, {150, 250}}, {0, 0}, {{100, 250}}},
		{"an overlap extends the start", {{100, 200}, {50, 120}}, {0, 0}, {{50, 200}}},
		{"a covering range keeps both ends", {{100, 200}, {50, 300}}, {0, 0}, {{50, 300}}},
		{"a contained range changes nothing", {{100, 200}, {120, 130}}, {0, 0}, {{100, 200}}},
		{"an empty range is ignored", {{100, 200}, {300, 300}}, {0, 0}, {{100, 200}}},
		{"removing the middle splits", {{100, 200}}, {150, 160}, {{100, 150}, {160, 200}}},
		{"removing a whole first entry squeezes it out", {{100, 200}, {300, 400}}, {90, 210}, {{300, 400}}},
		{"removing the head moves the start", {{100, 200}}, {50, 120}, {{120, 200}}},
	};
	for (const auto &c : cases) {
		// The map is one global array, so entries left by the row before would merge with or be
		// counted among this row's.
		remove_all_active_ranges();
		for (auto [s, e] : c.add)
			add_active_range(0, s, e);
		// Only the end is tested: {0, 0} makes no call, while a removal that starts at frame 0
		// would still run.
		if (c.remove.second)
			remove_active_range(0, c.remove.first, c.remove.second);
		// This assertion ends the test on a mismatch, because the loop below indexes the map by
		// the expected count and would otherwise compare stale entries.
		ASSERT_EQ(nr_nodemap_entries, (int)c.expect.size()) << c.what;
		for (size_t i = 0; i < c.expect.size(); i++) {
			EXPECT_EQ(early_node_map[i].start_pfn, c.expect[i].first) << c.what;
			EXPECT_EQ(early_node_map[i].end_pfn, c.expect[i].second) << c.what;
		}
	}
	remove_all_active_ranges();
}

TEST(early_node_map, FullMapTruncatesWithItsMessage)
{
	remove_all_active_ranges();
	// Each range leaves a gap of five frames before the next (0-5, 10-15, ...), so none merge and
	// each needs an entry of its own. The last one finds the map full.
	for (unsigned long i = 0; i < MAX_ACTIVE_REGIONS + 1; i++)
		add_active_range(0, i * 10, i * 10 + 5);
	EXPECT_EQ(nr_nodemap_entries, MAX_ACTIVE_REGIONS);
	EXPECT_NE(host_log().find("<2>More than 256 memory regions, truncating"), std::string::npos);
	remove_all_active_ranges();
}

TEST(zones, LayoutFromTheNodeMapWithAHole)
{
	// Offsets count from base_pfn(). Normal covers 256 to 768, so the 64-frame hole at 300 lies
	// wholly inside it.
	fake_machine::build({.dma = 256, .normal = 512, .high = 256, .hole_start = 300, .hole_end = 364});
	unsigned long b = fake_machine::base_pfn();
	zone *dma = fake_machine::zone_of(ZONE_DMA), *normal = fake_machine::zone_of(ZONE_NORMAL);
	zone *high = fake_machine::zone_of(ZONE_HIGHMEM), *movable = fake_machine::zone_of(ZONE_MOVABLE);

	EXPECT_EQ(dma->zone_start_pfn, b);
	EXPECT_EQ(normal->zone_start_pfn, b + 256);
	EXPECT_EQ(high->zone_start_pfn, b + 768);
	// The span runs from the first frame to the last with the hole included: 768 - 256 = 512. Only
	// the present count loses the hole.
	EXPECT_EQ(normal->spanned_pages, 512u);
	// Present: span less the hole and the pages the zone's descriptors take.
	EXPECT_EQ(normal->present_pages, 512u - 64 - (512 * sizeof(page) + 4095) / 4096);
	EXPECT_EQ(movable->spanned_pages, 0u);
	EXPECT_EQ(zone_movable_pfn[0], 0u);
	EXPECT_EQ(contig_page_data.nr_zones, 3);
	EXPECT_STREQ(normal->name, "Normal");

	// Every frame's descriptor knows its zone; hole frames stay reserved.
	EXPECT_EQ(page_zonenum(fake_machine::frame(255)), ZONE_DMA);
	// Frame 256 is the first of Normal and the neighbour of the DMA frame checked above, so a
	// boundary that is off by one shows here.
	EXPECT_EQ(page_zonenum(fake_machine::frame(256)), ZONE_NORMAL);
	EXPECT_EQ(page_zonenum(fake_machine::frame(900)), ZONE_HIGHMEM);
	// Frame 310 has no memory behind it, yet its descriptor exists. It must look like a page in
	// use, so that the allocator never hands it out.
	EXPECT_TRUE(PageReserved(fake_machine::frame(310)));
	EXPECT_EQ(page_count(fake_machine::frame(310)), 1);

	// The fallback list: populated zones, highest first.
	zonelist *zl = &contig_page_data.node_zonelists[0];
	EXPECT_EQ(zl->_zonerefs[0].zone, high);
	EXPECT_EQ(zl->_zonerefs[1].zone, normal);
	EXPECT_EQ(zl->_zonerefs[2].zone, dma);
	// A null zone ends the list. The empty Movable zone has no entry, so the end comes right after
	// the three populated zones.
	EXPECT_EQ(zl->_zonerefs[3].zone, nullptr);

	char line[128];
	std::string log = host_log();
	EXPECT_NE(log.find("Zone PFN ranges:\n"), std::string::npos);
	// The width of ten includes the 0x prefix, leaving eight digits. The lines are composed here
	// because they depend on the base frame.
	snprintf(line, sizeof(line), "  DMA      %#010lx -> %#010lx\n", b, b + 256);
	EXPECT_NE(log.find(line), std::string::npos) << log;
	snprintf(line, sizeof(line), "  HighMem  %#010lx -> %#010lx\n", b + 768, b + 1024);
	EXPECT_NE(log.find(line), std::string::npos) << log;
	// The hole cuts the 1024 frames into two entries, b to b + 300 and b + 364 to b + 1024.
	EXPECT_NE(log.find("early_node_map[2] active PFN ranges\n"), std::string::npos);
	snprintf(line, sizeof(line), "Initializing HighMem for node 0 (%08lx:%08lx)\n", b + 768, b + 1024);
	EXPECT_NE(log.find(line), std::string::npos) << log;
	snprintf(line, sizeof(line), "Built 1 zonelists in Zone order, mobility grouping off.  Total pages: %lu\n",
		 vm_total_pages);
	EXPECT_NE(log.find(line), std::string::npos) << log;
	EXPECT_EQ(totalhigh_pages, 256u);
	// Only the hole is missing from the free count: 1024 - 64 = 960. The descriptor pages taken
	// off present_pages are not taken off here.
	EXPECT_EQ(global_page_state(NR_FREE_PAGES) + 0, 1024u - 64);
}

TEST(zones, MobilityGroupingNeedsFiveBlocksOfPages)
{
	// 2560 is five blocks of 512 pages. This machine has 4096 frames and stays above that after
	// its descriptors; the 2048 frames of the second one cannot reach it.
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	EXPECT_GE(vm_total_pages, 2560u);
	EXPECT_EQ(page_group_by_mobility_disabled, 0);
	EXPECT_NE(host_log().find("mobility grouping on."), std::string::npos);
	fake_machine::build({.dma = 1024, .normal = 1024, .high = 0});
	EXPECT_EQ(page_group_by_mobility_disabled, 1);
}

TEST(zones, KernelcoreCarvesAMovableZoneFromTheTop)
{
	char arg[] = "1M";
	remove_all_active_ranges();
	fake_layout l = {.dma = 256, .normal = 768, .high = 0};
	// The option is read before the machine is built; build() clears it, so set it after.
	fake_machine::build(l, false);
	required_kernelcore = 0;
	ASSERT_EQ(do_early_param((char *)"kernelcore", arg), 0);
	EXPECT_EQ(required_kernelcore, 256u);
	unsigned long b = fake_machine::base_pfn();
	// build() has already set up this node, so it is wiped for free_area_init_nodes() to start
	// from a blank one.
	memset(&contig_page_data, 0, sizeof(contig_page_data));
	// Each value is where a zone ends. HighMem ends where Normal does and is therefore empty.
	unsigned long max_zone_pfns[MAX_NR_ZONES] = {b + 256, b + 1024, b + 1024, 0};
	free_area_init_nodes(max_zone_pfns);
	// 256 kernel pages: all of DMA; the Movable zone starts in Normal, rounded up to 1024.
	EXPECT_EQ(zone_movable_pfn[0], b + 1024);
	EXPECT_EQ(movable_zone, ZONE_NORMAL);
	required_kernelcore = 0;
}

TEST(watermarks, MinimumSplitByZoneSizeAndHighMemoryClamped)
{
	fake_machine::build({.dma = 256, .normal = 512, .high = 256});
	init_per_zone_wmark_min();
	zone *dma = fake_machine::zone_of(ZONE_DMA), *normal = fake_machine::zone_of(ZONE_NORMAL);
	zone *high = fake_machine::zone_of(ZONE_HIGHMEM);
	unsigned long lowmem = dma->present_pages + normal->present_pages;
	// With 768 low pages this would be the root of 768 * 4 * 16 = 49152, or 221 KiB. The
	// descriptors make the real figure a little smaller.
	EXPECT_EQ(min_free_kbytes, (int)int_sqrt(lowmem * 4 * 16));
	EXPECT_EQ(min_wmark_pages(normal), (min_free_kbytes / 4) * normal->present_pages / lowmem);
	EXPECT_EQ(low_wmark_pages(normal), min_wmark_pages(normal) + min_wmark_pages(normal) / 4);
	EXPECT_EQ(min_wmark_pages(high), 32u) << "high memory: present/1024, at least 32";
	// Lowmem reserves: Normal protects itself from HighMem requests by HighMem's size / 32.
	EXPECT_EQ(normal->lowmem_reserve[ZONE_HIGHMEM], high->present_pages / 32);
	EXPECT_EQ(dma->lowmem_reserve[ZONE_NORMAL], normal->present_pages / 256);
	EXPECT_EQ(dma->lowmem_reserve[ZONE_DMA], 0u);

	// The ratio is a divisor, so 0 must be replaced before the reserves are computed.
	sysctl_lowmem_reserve_ratio[0] = 0;
	setup_per_zone_lowmem_reserve();
	EXPECT_EQ(sysctl_lowmem_reserve_ratio[0], 1) << "a ratio of 0 is stored back as 1";
}

TEST(watermarks, ReserveBlockTakesAMovableBlock)
{
	fake_machine::build({.dma = 1024, .normal = 2048, .high = 0});
	ASSERT_EQ(page_group_by_mobility_disabled, 0);
	// 2048 KiB is 512 pages. Normal holds about two thirds of memory, so its share is near 341
	// pages, which rounds up to one block of 512.
	min_free_kbytes = 2048;
	setup_per_zone_wmarks();
	zone *normal = fake_machine::zone_of(ZONE_NORMAL);
	int reserves = 0;
	// Normal starts at 1024 and ends at 3072, so the first frame of each of its four blocks is
	// looked at.
	for (unsigned long rel = 1024; rel < 3072; rel += 512)
		reserves += get_pageblock_flags_group(fake_machine::frame(rel), 0, 2) == MIGRATE_RESERVE;
	EXPECT_EQ(reserves, 1) << "min " << min_wmark_pages(normal) << " pages needs one block";
	EXPECT_EQ(fake_machine::blocks_on_list(normal, 10, MIGRATE_RESERVE), 1u) << "its free block went along";
}

}  // namespace
