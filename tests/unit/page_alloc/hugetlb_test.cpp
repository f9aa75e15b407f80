// The huge-page pool over the buddy allocator of a small simulated machine: growth stops at
// the first failed allocation, a shrink below the pages in use leaves them as surplus that
// goes back to the buddy allocator when freed (as the node's meminfo lines show), and the
// tunables' text side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_machine.h"

#include <quorv/errno.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/sysctl.h>

namespace {

class hugetlb : public ::testing::Test {
protected:
	hstate *h = nullptr;
	ctl_table nr_entry{}, over_entry{};

	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1024, .high = 1024});
		if (!max_hstate)
			hugetlb_add_hstate(HUGETLB_PAGE_ORDER);
		h = default_hstate_ptr();
		// The previous machine's pages are gone with it: an empty pool.
		h->max_huge_pages = h->nr_huge_pages = h->free_huge_pages = 0;
		h->resv_huge_pages = h->surplus_huge_pages = h->nr_overcommit_huge_pages = 0;
		h->nr_huge_pages_node[0] = h->free_huge_pages_node[0] = h->surplus_huge_pages_node[0] = 0;
		INIT_LIST_HEAD(&h->hugepage_freelists[0]);
		nr_entry = {.procname = "nr_hugepages", .maxlen = sizeof(unsigned long), .mode = 0644,
			    .proc_handler = hugetlb_sysctl_handler};
		over_entry = {.procname = "nr_overcommit_hugepages", .maxlen = sizeof(unsigned long),
			      .mode = 0644, .proc_handler = hugetlb_overcommit_handler};
	}

	static int write(ctl_table *t, const char *text)
	{
		char buf[32];
		strncpy(buf, text, sizeof(buf));
		size_t len = strlen(text);
		loff_t pos = 0;
		return t->proc_handler(t, 1, (void __user *)buf, &len, &pos);
	}

	static std::string read(ctl_table *t)
	{
		char buf[32] = {};
		size_t len = sizeof(buf) - 1;
		loff_t pos = 0;
		if (t->proc_handler(t, 0, (void __user *)buf, &len, &pos))
			return "<error>";
		return std::string(buf, len);
	}

	// A page of the pool taken into use, as a fault would take it.
	page *take_one()
	{
		page *pg = container_of(h->hugepage_freelists[0].next, page, lru);
		list_del(&pg->lru);
		h->free_huge_pages--;
		h->free_huge_pages_node[0]--;
		set_page_count(pg, 1);
		return pg;
	}
};

TEST_F(hugetlb, GrowthStopsAtTheFirstFailureAndReportsWhatItGot)
{
	unsigned long in_use = fake_machine::pages_in_use();
	ASSERT_EQ(write(&nr_entry, "100"), 0);
	unsigned long got = h->nr_huge_pages;
	EXPECT_GT(got, 0u);
	EXPECT_LT(got, 100u);
	EXPECT_EQ(h->free_huge_pages, got);
	EXPECT_EQ(h->max_huge_pages, got);
	EXPECT_EQ(read(&nr_entry), std::to_string(got) + "\n");
	EXPECT_EQ(hugetlb_total_pages(), got * 512);
	page *pg = container_of(h->hugepage_freelists[0].next, page, lru);
	EXPECT_TRUE(PageHuge(pg));
	EXPECT_EQ(page_count(pg), 0) << "free pool pages hold no reference";

	ASSERT_EQ(write(&nr_entry, "0"), 0);
	EXPECT_EQ(h->nr_huge_pages, 0u);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use) << "every frame went back";
}

TEST_F(hugetlb, ShrinkBelowPagesInUseLeavesSurplusThatGoesBackWhenFreed)
{
	unsigned long in_use = fake_machine::pages_in_use();
	ASSERT_EQ(write(&nr_entry, "2"), 0);
	ASSERT_EQ(h->nr_huge_pages, 2u);
	page *pg = take_one();

	ASSERT_EQ(write(&nr_entry, "0"), 0);
	EXPECT_EQ(read(&nr_entry), "0\n");
	EXPECT_EQ(h->nr_huge_pages, 1u) << "the page in use stays";
	EXPECT_EQ(h->surplus_huge_pages, 1u);
	EXPECT_EQ(h->free_huge_pages, 0u);
	char node[256];
	int len = hugetlb_report_node_meminfo(0, node);
	EXPECT_EQ(std::string(node, len), "Node 0 HugePages_Total:     1\n"
					  "Node 0 HugePages_Free:      0\n"
					  "Node 0 HugePages_Surp:      1\n");

	put_page(pg);
	EXPECT_EQ(h->nr_huge_pages, 0u);
	EXPECT_EQ(h->surplus_huge_pages, 0u);
	EXPECT_EQ(h->free_huge_pages, 0u) << "surplus is not kept in the pool";
	EXPECT_EQ(fake_machine::pages_in_use(), in_use);

	// Growing again turns surplus back into persistent pages before allocating.
	ASSERT_EQ(write(&nr_entry, "1"), 0);
	pg = take_one();
	ASSERT_EQ(write(&nr_entry, "0"), 0);
	ASSERT_EQ(h->surplus_huge_pages, 1u);
	ASSERT_EQ(write(&nr_entry, "1"), 0);
	EXPECT_EQ(h->surplus_huge_pages, 0u);
	EXPECT_EQ(h->nr_huge_pages, 1u);
	put_page(pg);
	EXPECT_EQ(h->free_huge_pages, 1u) << "a persistent page returns to the pool";
	ASSERT_EQ(write(&nr_entry, "0"), 0);
}

TEST_F(hugetlb, TunablesRefuseGarbageAndKeepTheirValue)
{
	ASSERT_EQ(write(&nr_entry, "1"), 0);
	EXPECT_EQ(write(&nr_entry, "junk"), -EINVAL);
	EXPECT_EQ(h->nr_huge_pages, 1u) << "an unparsable write changes nothing";
	ASSERT_EQ(write(&nr_entry, "0"), 0);

	EXPECT_EQ(write(&over_entry, "7"), 0);
	EXPECT_EQ(h->nr_overcommit_huge_pages, 7u);
	EXPECT_EQ(read(&over_entry), "7\n");
	EXPECT_EQ(write(&over_entry, "x"), -EINVAL);
	EXPECT_EQ(h->nr_overcommit_huge_pages, 7u);
}

}  // namespace
