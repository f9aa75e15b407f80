// Hibernation's page-frame bitmaps on the simulated machine: the basic maps' marks, the walk
// over set frames in ascending order, frames no block covers, safe image pages, the no-save
// regions and the throughput line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "snapshot.h"

#include <quorv/errno.h>
#include <quorv/suspend.h>

namespace {

class hibernation_bitmap : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 512, .hole_start = 700, .hole_end = 760});
		allocated_unsafe_pages = 0;
	}
	unsigned long pfn(unsigned long rel) { return fake_machine::base_pfn() + rel; }
};

TEST_F(hibernation_bitmap, MarksExistOnlyWhileTheBasicMapsDo)
{
	page *pg = fake_machine::frame(600);
	swsusp_set_page_free(pg);
	swsusp_set_page_forbidden(pg);
	EXPECT_FALSE(swsusp_page_is_free(pg));
	EXPECT_FALSE(swsusp_page_is_forbidden(pg));

	ASSERT_EQ(create_basic_memory_bitmaps(), 0);
	EXPECT_FALSE(swsusp_page_is_free(pg));
	swsusp_set_page_free(pg);
	EXPECT_TRUE(swsusp_page_is_free(pg));
	EXPECT_FALSE(swsusp_page_is_forbidden(pg));
	swsusp_set_page_forbidden(pg);
	swsusp_unset_page_free(pg);
	EXPECT_FALSE(swsusp_page_is_free(pg));
	EXPECT_TRUE(swsusp_page_is_forbidden(pg));
	free_basic_memory_bitmaps();

	EXPECT_FALSE(swsusp_page_is_forbidden(pg));
	std::string log = host_log();
	EXPECT_NE(log.find("PM: Basic memory bitmaps created\n"), std::string::npos) << log;
	EXPECT_NE(log.find("PM: Basic memory bitmaps freed\n"), std::string::npos) << log;
}

TEST_F(hibernation_bitmap, WalkReturnsSetFramesInOrderThenRestarts)
{
	memory_bitmap bm;
	ASSERT_EQ(memory_bm_create(&bm, GFP_KERNEL, PG_ANY), 0);
	// Set out of order, across the zone boundaries and both ends of the machine.
	std::vector<unsigned long> set = {pfn(2047), pfn(0), pfn(1536), pfn(511), pfn(512), pfn(31), pfn(32)};
	for (unsigned long p : set)
		memory_bm_set_bit(&bm, p);
	memory_bm_clear_bit(&bm, pfn(31));
	EXPECT_TRUE(memory_bm_test_bit(&bm, pfn(32)));
	EXPECT_FALSE(memory_bm_test_bit(&bm, pfn(31)));

	memory_bm_position_restart(&bm);
	std::vector<unsigned long> walk;
	for (unsigned long p; (p = memory_bm_next_pfn(&bm)) != BM_END_OF_MAP;)
		walk.push_back(p);
	std::vector<unsigned long> want = {pfn(0), pfn(32), pfn(511), pfn(512), pfn(1536), pfn(2047)};
	EXPECT_EQ(walk, want);
	// The end put the position back at the start.
	EXPECT_EQ(memory_bm_next_pfn(&bm), pfn(0));
	memory_bm_free(&bm, PG_UNSAFE_CLEAR);
}

TEST_F(hibernation_bitmap, FramesOutsideTheZonesAreRefused)
{
	memory_bitmap bm;
	ASSERT_EQ(memory_bm_create(&bm, GFP_KERNEL, PG_ANY), 0);
	EXPECT_EQ(mem_bm_set_bit_check(&bm, pfn(2048)), -EFAULT);
	EXPECT_EQ(mem_bm_set_bit_check(&bm, pfn(0) + 100000), -EFAULT);
	if (pfn(0) > 0) {
		EXPECT_EQ(mem_bm_set_bit_check(&bm, pfn(0) - 1), -EFAULT);
	}
	// A refused frame leaves the position usable: a lookup after it still finds its frame.
	EXPECT_EQ(mem_bm_set_bit_check(&bm, pfn(100)), 0);
	memory_bm_position_restart(&bm);
	EXPECT_EQ(memory_bm_next_pfn(&bm), pfn(100));
	EXPECT_EQ(memory_bm_next_pfn(&bm), BM_END_OF_MAP);
	memory_bm_free(&bm, PG_UNSAFE_CLEAR);
}

TEST_F(hibernation_bitmap, SafePagesAvoidFramesTheImageWillOverwrite)
{
	ASSERT_EQ(create_basic_memory_bitmaps(), 0);
	// Frames marked free alone are ones a loaded image will overwrite.
	std::vector<void *> unsafe;
	for (int i = 0; i < 4; i++) {
		void *p = (void *)__get_free_page(GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		swsusp_set_page_free(virt_to_page(p));
		unsafe.push_back(p);
	}
	for (void *p : unsafe)
		free_page((unsigned long)p);

	void *safe = get_image_page(GFP_KERNEL, PG_SAFE);
	ASSERT_NE(safe, nullptr);
	for (void *p : unsafe)
		EXPECT_NE(safe, p);
	// The allocator hands back the frames just freed first: each was taken and set aside.
	EXPECT_EQ(allocated_unsafe_pages, unsafe.size());
	for (void *p : unsafe)
		EXPECT_TRUE(swsusp_page_is_forbidden(virt_to_page(p)));
	// The safe page carries both marks: it belongs to the hibernation code.
	EXPECT_TRUE(swsusp_page_is_free(virt_to_page(safe)));
	EXPECT_TRUE(swsusp_page_is_forbidden(virt_to_page(safe)));
	free_image_page(safe, PG_UNSAFE_CLEAR);
	EXPECT_FALSE(swsusp_page_is_forbidden(virt_to_page(safe)));
	free_basic_memory_bitmaps();
}

TEST_F(hibernation_bitmap, NosaveRegionsAreForbiddenAndAdjacentOnesJoin)
{
	__register_nosave_region(pfn(10), pfn(10), 1);  // empty: ignored
	__register_nosave_region(pfn(100), pfn(104), 1);
	__register_nosave_region(pfn(104), pfn(106), 1);  // extends the last
	ASSERT_EQ(create_basic_memory_bitmaps(), 0);
	for (unsigned long rel : {99UL, 100UL, 105UL, 106UL})
		EXPECT_EQ(swsusp_page_is_forbidden(fake_machine::frame(rel)), rel >= 100 && rel < 106) << rel;
	free_basic_memory_bitmaps();

	std::string log = host_log();
	char marked[96];
	snprintf(marked, sizeof(marked), "PM: Marking nosave pages: %016lx - %016lx\n", pfn(100) << PAGE_SHIFT,
		 pfn(106) << PAGE_SHIFT);
	EXPECT_NE(log.find(marked), std::string::npos) << log;
	// The empty range printed nothing; the other two one line each.
	size_t registered = 0;
	for (size_t at = 0; (at = log.find("Registered nosave memory", at)) != std::string::npos; at++)
		registered++;
	EXPECT_EQ(registered, 2u) << log;
}

TEST(hibernation_speed, ThroughputLine)
{
	struct {
		unsigned long long ns;
		unsigned int pages;
		const char *line;
	} cases[] = {
		{2500000000ULL, 25600, "<6>PM: Wrote 102400 kbytes in 2.50 seconds (40.96 MB/s)\n"},
		{0, 256, "<6>PM: Wrote 1024 kbytes in 0.01 seconds (102.40 MB/s)\n"},  // at least 1 cs
		{1000000000ULL, 1, "<6>PM: Wrote 4 kbytes in 1.00 seconds (0.00 MB/s)\n"},
	};
	for (const auto &c : cases) {
		host_log_clear();
		swsusp_show_speed(1000, 1000 + c.ns, c.pages, "Wrote");
		EXPECT_EQ(host_log(), c.line);
	}
}

// The progress line as a transfer prints it, page after page: the percentages it shows, in order.
std::vector<unsigned> progress_of(unsigned nr_pages)
{
	host_log_clear();
	for (unsigned done = 0; done < nr_pages; done++)
		swsusp_show_progress(done, nr_pages);
	std::vector<unsigned> shown;
	const std::string log = host_log();
	for (size_t at = 0; (at = log.find("\b\b\b\b", at)) != std::string::npos; at += 4)
		shown.push_back((unsigned)std::stoul(log.substr(at + 4)));
	return shown;
}

TEST(hibernation_progress, OnePercentAtATimeNeverPast100)
{
	struct {
		unsigned pages;
		size_t updates;
		unsigned last;
	} cases[] = {
		{350, 101, 100},   // 3 pages a hundredth, the last one 52
		{10000, 100, 99},  // 100 a hundredth: the last page starts the 99th
		{2345, 101, 100},  // 23 a hundredth, 45 in the last
		{50, 50, 49},      // under 100 pages: every page
	};
	for (const auto &c : cases) {
		std::vector<unsigned> shown = progress_of(c.pages);
		ASSERT_EQ(shown.size(), c.updates) << c.pages;
		EXPECT_EQ(shown.back(), c.last) << c.pages;
		for (size_t i = 0; i < shown.size(); i++)
			EXPECT_EQ(shown[i], i) << c.pages;
	}
}

}  // namespace
