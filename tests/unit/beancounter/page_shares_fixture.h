// The page-shares fixture: three beancounters with an address space each, two pages and a
// small share hash table, so that chains hold several records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include <quorv/beancounter.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/workqueue.h>

constexpr u64 PAGE_UNITS = 0x1000000;

class PageSharesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		num_physpages = 0x8000;
		INIT_LIST_HEAD(&ub_list_head);
		ub_count = 0;
		ub_init_early();
		__ub_init_defaults(200);
		// A small hash table makes chains with several records.
		if (!pb_cachep)
			pb_cachep = kmem_cache_create("page_beancounter", sizeof(page_beancounter), 0, 0, nullptr);
		memset(hash, 0, sizeof(hash));
		pb_hash_table = hash;
		pb_hash_mask = 1;
		memset(mms, 0, sizeof(mms));
		for (int i = 0; i < 3; i++) {
			ubs[i] = get_beancounter_byuid(2000 + i, 1);
			ASSERT_NE(ubs[i], nullptr);
			mms[i].mm_ub = ubs[i];
		}
	}
	void TearDown() override
	{
		for (auto &p : pages)
			EXPECT_EQ(p.bc.page_pb, nullptr) << "a test left shares behind";
		for (user_beancounter *ub : ubs)
			put_beancounter(ub);
		flush_scheduled_work();
		rcu_barrier();
	}
	// Maps pages[n] into space i with a fresh record.
	void map(int i, int n = 0)
	{
		page_beancounter *pbc;
		ASSERT_EQ(pb_alloc(&pbc), 0);
		pb_add_ref(&pages[n], &mms[i], &pbc);
		pb_free(&pbc);
	}
	void unmap(int i, int n = 0) { pb_remove_ref(&pages[n], &mms[i]); }
	u64 held(int i) { return ubs[i]->ppriv.ubp_held_pages; }

	page pages[2]{};
	page_beancounter *hash[2];
	user_beancounter *ubs[3];
	mm_struct mms[3];
};
