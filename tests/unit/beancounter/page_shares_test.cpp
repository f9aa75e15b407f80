// Page shares: one page split between the beancounters whose address spaces map it, in
// halves, quarters and so on that always add up to one page, with the resident-page counts
// derived from them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "held_work_host.h"
#include "page_shares_fixture.h"

#include <quorv/beancounter.h>
#include <quorv/err.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/page-flags.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/workqueue.h>

namespace {

TEST_F(PageSharesTest, OneBeancounterHoldsOneShareForSeveralSpaces)
{
	mm_struct second;
	memset(&second, 0, sizeof(second));
	second.mm_ub = ubs[0];
	map(0);
	page_beancounter *pbc;
	ASSERT_EQ(pb_alloc(&pbc), 0);
	pb_add_ref(&pages[0], &second, &pbc);
	EXPECT_NE(pbc, nullptr) << "a second mapping needs no record";
	pb_free(&pbc);
	EXPECT_EQ(held(0), PAGE_UNITS);
	EXPECT_EQ(ubs[0]->ppriv.ubp_pbcs, 1u);
	EXPECT_EQ(ubs[0]->ub_parms[UB_PHYSPAGES].held, 1u);
	EXPECT_EQ(ubs[0]->ub_parms[UB_PRIVVMPAGES].held, 1u);
	EXPECT_EQ(ubs[0]->ub_parms[UB_OOMGUARPAGES].held, 1u);

	unmap(0);
	EXPECT_EQ(held(0), PAGE_UNITS);
	pb_remove_ref(&pages[0], &second);
	EXPECT_EQ(held(0), 0u);
	EXPECT_EQ(ubs[0]->ppriv.ubp_pbcs, 0u);
	EXPECT_EQ(ubs[0]->ub_parms[UB_PHYSPAGES].held, 0u);
	EXPECT_EQ(ubs[0]->ub_parms[UB_PHYSPAGES].maxheld, 1u);
}

struct ShareStep {
	bool add;
	int who;
	u64 expect[3];  // held units of beancounters 0, 1, 2 afterwards
};
constexpr u64 P = PAGE_UNITS, H = P / 2, Q = P / 4;

// Every sequence ends with the page charged to nobody.
const std::vector<std::vector<ShareStep>> share_sequences = {
	// A quarter holder leaving restores two halves; the last one takes the whole page.
	{{true, 0, {P, 0, 0}}, {true, 1, {H, H, 0}}, {true, 2, {Q, H, Q}},
	 {false, 2, {H, H, 0}}, {false, 1, {P, 0, 0}}, {false, 0, {0, 0, 0}}},
	// The half holder leaving gives a quarter to each of the others.
	{{true, 0, {P, 0, 0}}, {true, 1, {H, H, 0}}, {true, 2, {Q, H, Q}},
	 {false, 1, {H, 0, H}}, {false, 0, {0, 0, P}}, {false, 2, {0, 0, 0}}},
	// The first holder leaving first.
	{{true, 0, {P, 0, 0}}, {true, 1, {H, H, 0}}, {false, 0, {0, P, 0}},
	 {true, 2, {0, H, H}}, {true, 0, {Q, Q, H}}, {false, 2, {H, H, 0}},
	 {false, 0, {0, P, 0}}, {false, 1, {0, 0, 0}}},
};

TEST_F(PageSharesTest, SharesAlwaysAddUpToOnePage)
{
	for (size_t s = 0; s < share_sequences.size(); s++) {
		for (size_t i = 0; i < share_sequences[s].size(); i++) {
			const ShareStep &st = share_sequences[s][i];
			if (st.add)
				map(st.who);
			else
				unmap(st.who);
			for (int b = 0; b < 3; b++)
				EXPECT_EQ(held(b), st.expect[b]) << "sequence " << s << " step " << i << " ub " << b;
		}
		EXPECT_EQ(pages[0].bc.page_pb, nullptr);
	}
}

TEST_F(PageSharesTest, SubBeancounterSharesReachTheParent)
{
	user_beancounter *sub = get_subbeancounter_byid(ubs[0], 1, 1);
	ASSERT_NE(sub, nullptr);
	mm_struct sub_mm;
	memset(&sub_mm, 0, sizeof(sub_mm));
	sub_mm.mm_ub = sub;
	page_beancounter *pbc;
	ASSERT_EQ(pb_alloc(&pbc), 0);
	pb_add_ref(&pages[0], &sub_mm, &pbc);
	map(1);
	EXPECT_EQ(sub->ppriv.ubp_held_pages, H);
	EXPECT_EQ(held(0), H);
	EXPECT_EQ(sub->ppriv.ubp_pbcs, 1u);
	EXPECT_EQ(ubs[0]->ppriv.ubp_pbcs, 1u);
	// The sub-beancounter's privvmpages counts only its share of resident pages.
	EXPECT_EQ(sub->ub_parms[UB_PRIVVMPAGES].held, 0u);
	pb_remove_ref(&pages[0], &sub_mm);
	unmap(1);
	EXPECT_EQ(held(0), 0u);
	EXPECT_EQ(ubs[0]->ppriv.ubp_pbcs, 0u);
	put_beancounter(sub);
}

TEST_F(PageSharesTest, UnaccountedSpacesAndSharedMemoryPagesGetNoRecords)
{
	mm_struct none;
	memset(&none, 0, sizeof(none));
	page_beancounter *pbc;
	ASSERT_EQ(pb_alloc(&pbc), 0);
	pb_add_ref(&pages[0], &none, &pbc);
	EXPECT_EQ(pages[0].bc.page_pb, nullptr);

	SetPageSwapBacked(&pages[1]);  // a page of a shared-memory file
	pb_add_ref(&pages[1], &mms[0], &pbc);
	pb_dup_ref(&pages[1], &mms[1], &pbc);
	EXPECT_EQ(pages[1].bc.page_pb, nullptr);
	EXPECT_EQ(held(0), 0u);
	pb_remove_ref(&pages[1], &mms[0]);
	ClearPageSwapBacked(&pages[1]);
	EXPECT_NE(pbc, nullptr);
	pb_free(&pbc);
	// Unmapping what was never recorded changes nothing.
	unmap(0);
	EXPECT_EQ(held(0), 0u);
}

TEST_F(PageSharesTest, ForkDuplicatesWithinOrAcrossBeancounters)
{
	// A page without holders stays without at fork.
	page_beancounter *list = nullptr;
	ASSERT_EQ(pb_alloc_list(&list, 2), 0);
	pb_dup_ref(&pages[1], &mms[1], &list);
	EXPECT_EQ(pages[1].bc.page_pb, nullptr);

	map(0);
	// Another beancounter takes a share from the list.
	pb_dup_ref(&pages[0], &mms[1], &list);
	EXPECT_EQ(held(0), H);
	EXPECT_EQ(held(1), H);
	// A child of the same beancounter only counts one more mapping.
	mm_struct child;
	memset(&child, 0, sizeof(child));
	child.mm_ub = ubs[0];
	page_beancounter *same = PB_DUP_SAME_UB;
	pb_dup_ref(&pages[0], &child, &same);
	EXPECT_EQ(same, PB_DUP_SAME_UB);
	pb_free_list(&same);  // the marker is left alone
	EXPECT_EQ(same, PB_DUP_SAME_UB);
	unmap(0);
	EXPECT_EQ(held(0), H);
	pb_remove_ref(&pages[0], &child);
	EXPECT_EQ(held(1), P);
	unmap(1);
	pb_free_list(&list);
	EXPECT_EQ(list, nullptr);
}

TEST_F(PageSharesTest, PreallocatedListsAndTheOwnerOfAPage)
{
	page_beancounter *list = nullptr;
	ASSERT_EQ(pb_alloc_list(&list, 3), 0);
	page_beancounter *first = list;
	// Topping up counts what is there already.
	ASSERT_EQ(pb_alloc_list(&list, 2), 0);
	EXPECT_EQ(list, first);
	int n = 0;
	for (page_beancounter *p = list; p; p = p->next_hash, n++)
		EXPECT_EQ(p->pb_magic, PB_MAGIC);
	EXPECT_EQ(n, 3);
	pb_free_list(&list);

	// One record per beancounter that exists (ub0, the default and the three here).
	ASSERT_EQ(pb_alloc_all(&list), 0);
	n = 0;
	for (page_beancounter *p = list; p; p = p->next_hash)
		n++;
	int count = 0;
	for (list_head *l = ub_list_head.next; l != &ub_list_head; l = l->next)
		count++;
	EXPECT_EQ(n, count);
	pb_free_list(&list);

	EXPECT_EQ(PTR_ERR(pb_grab_page_ub(&pages[0])), -EINVAL);
	map(2);
	map(1);
	user_beancounter *owner = pb_grab_page_ub(&pages[0]);
	ASSERT_FALSE(IS_ERR(owner));
	EXPECT_TRUE(owner == ubs[1] || owner == ubs[2]);
	put_beancounter(owner);
	unmap(1);
	unmap(2);
}

}  // namespace
