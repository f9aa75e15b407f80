// Reclaim leaves the dirty pages of a congested device alone, except when the reclaimer is the
// writer filling that device: its own pages would otherwise wait on a queue only it can feed.
#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/backing-dev.h>
#include <quorv/fs.h>
#include <quorv/pagemap.h>
#include <quorv/radix-tree.h>
#include <quorv/sched.h>
#include <quorv/swap.h>
#include <quorv/writeback.h>

namespace {

int pages_written;

// A device that completes each write at once.
int write_at_once(page *pg, writeback_control *)
{
	pages_written++;
	test_set_page_writeback(pg);
	unlock_page(pg);
	end_page_writeback(pg);
	return 0;
}

TEST(DirectReclaim, CongestedDeviceGetsWritesOnlyFromItsOwnWriter)
{
	static bool radix_ready;
	if (!radix_ready)
		radix_tree_init();
	radix_ready = true;
	for (bool own_writer : {false, true}) {
		SCOPED_TRACE(own_writer ? "reclaimer writes to the device" : "reclaimer writes elsewhere");
		fake_machine::build({.dma = 0, .normal = 512, .high = 0});
		backing_dev_info bdi = {};
		bdi.capabilities = BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB;
		set_bit(BDI_async_congested, &bdi.state);
		address_space_operations aops = {};
		aops.writepage = write_at_once;
		address_space mapping = {};
		INIT_RADIX_TREE(&mapping.page_tree, GFP_ATOMIC);
		spin_lock_init(&mapping.tree_lock);
		mapping.a_ops = &aops;
		mapping.backing_dev_info = &bdi;
		constexpr int nr_pages = 64;
		for (pgoff_t idx = 0; idx < nr_pages; idx++) {
			page *pg = alloc_pages(GFP_KERNEL, 0);
			ASSERT_NE(pg, nullptr);
			ASSERT_EQ(add_to_page_cache_lru(pg, &mapping, idx, GFP_KERNEL), 0);
			SetPageUptodate(pg);
			SetPageDirty(pg);
			unlock_page(pg);
			page_cache_release(pg);
		}
		lru_add_drain();
		pages_written = 0;
		current->backing_dev_info = own_writer ? &bdi : nullptr;
		zonelist *zl = &NODE_DATA(0)->node_zonelists[0];
		unsigned long freed = try_to_free_pages(zl, 0, GFP_KERNEL, nullptr);
		current->backing_dev_info = nullptr;
		if (own_writer) {
			EXPECT_GT(pages_written, 0);
			EXPECT_EQ(freed, (unsigned long)pages_written);
			EXPECT_EQ(mapping.nrpages, (unsigned long)(nr_pages - pages_written));
		} else {
			EXPECT_EQ(pages_written, 0);
			EXPECT_EQ(mapping.nrpages, (unsigned long)nr_pages);
		}
		// What is left goes back clean, off the LRU.
		for (pgoff_t idx = 0; idx < nr_pages; idx++) {
			page *pg = find_lock_page(&mapping, idx);
			if (!pg)
				continue;
			ClearPageDirty(pg);
			remove_from_page_cache(pg);
			unlock_page(pg);
			page_cache_release(pg);
			page_cache_release(pg);
		}
		lru_add_drain();
	}
}

}  // namespace
