// The world of the dirty-page tests: the simulated machine's pages, one backing device that
// accounts dirty pages, and one mapping on it whose pages the test inserts.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fake_machine.h"

#include <quorv/backing-dev.h>
#include <quorv/cpu.h>
#include <quorv/fs.h>
#include <quorv/pagemap.h>
#include <quorv/radix-tree.h>
#include <quorv/sched.h>
#include <quorv/swap.h>
#include <quorv/writeback.h>

class writeback_fixture : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// Start-up code with a cache of its own: once per process.
		static bool initialised;
		if (!initialised)
			radix_tree_init();
		initialised = true;
	}

	static void init_test_bdi(backing_dev_info *b)
	{
		for (percpu_counter &c : b->bdi_stat)
			ASSERT_EQ(percpu_counter_init(&c, 0), 0);
		ASSERT_EQ(prop_local_init_percpu(&b->completions), 0);
		b->min_ratio = 0;
		b->max_ratio = 100;
		b->max_prop_frac = PROP_FRAC_BASE;
		b->dirty_exceeded = 0;
	}
	static void destroy_test_bdi(backing_dev_info *b)
	{
		bdi_set_min_ratio(b, 0);
		for (percpu_counter &c : b->bdi_stat)
			percpu_counter_destroy(&c);
		prop_local_destroy_percpu(&b->completions);
	}

	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 1536, .high = 0});
		// The dirty proportions live in per-CPU areas made afresh for each test, so the
		// start-up runs again; its CPU notifier must not be linked in twice.
		cpu_chain.head = nullptr;
		page_writeback_init();
		// Each test starts with a task that has dirtied nothing.
		(void)prop_local_init_single(&current->dirties);
		bdi = {};
		init_test_bdi(&bdi);
		mapping = {};
		INIT_RADIX_TREE(&mapping.page_tree, GFP_ATOMIC);
		spin_lock_init(&mapping.tree_lock);
		mapping.a_ops = &aops;
		mapping.backing_dev_info = &bdi;
	}
	void TearDown() override
	{
		for (page *pg : cached) {
			radix_tree_delete(&mapping.page_tree, pg->index);
			pg->mapping = nullptr;
			ClearPageDirty(pg);
			ClearPageWriteback(pg);
			ClearPageLocked(pg);
			put_page(pg);
		}
		cached.clear();
		lru_add_drain();
		destroy_test_bdi(&bdi);
		vm_dirty_ratio = 20;
		vm_dirty_bytes = 0;
		dirty_background_ratio = 10;
		dirty_background_bytes = 0;
		for (int i = NR_FILE_DIRTY; i <= NR_WRITEBACK; i++)
			vm_stat[i].counter = 0;
	}

	// A page of the mapping at index, present in its tree (the cache's reference is ours).
	page *add_page(pgoff_t index)
	{
		page *pg = alloc_pages(GFP_KERNEL, 0);
		EXPECT_NE(pg, nullptr);
		pg->mapping = &mapping;
		pg->index = index;
		SetPageUptodate(pg);
		EXPECT_EQ(radix_tree_insert(&mapping.page_tree, index, pg), 0);
		cached.push_back(pg);
		return pg;
	}
	bool tagged(pgoff_t index, int tag)
	{
		return radix_tree_tag_get(&mapping.page_tree, index, (unsigned)tag);
	}
	long bdi_count(bdi_stat_item item) { return (long)bdi_stat_sum(&bdi, item); }
	static long global_count(zone_stat_item item) { return fake_machine::zone_stat(item); }

	backing_dev_info bdi = {};
	address_space_operations aops = {};
	address_space mapping = {};
	std::vector<page *> cached;
};
