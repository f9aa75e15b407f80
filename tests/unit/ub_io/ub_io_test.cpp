// I/O contexts of beancounters: a dirtied page names the top-level beancounter that dirtied
// it until its dirty state ends, crediting the write to it, in the slot the page's shares use.
#include <gtest/gtest.h>

#include <cstring>

#include "host_kernel.h"
#include "../beancounter/page_shares_fixture.h"

#include <quorv/beancounter.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/page-flags.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/workqueue.h>

namespace {

class IoContextTest : public PageSharesTest {
protected:
	void SetUp() override
	{
		PageSharesTest::SetUp();
		if (!pb_pool)
			ub_init_io(pb_cachep);
		saved_exec = current->exec_ub;
	}
	void TearDown() override
	{
		current->exec_ub = saved_exec;
		for (auto &p : pages)
			ClearPageDirty(&p);
		PageSharesTest::TearDown();
	}
	void dirty_as(user_beancounter *ub, int n = 0)
	{
		current->exec_ub = ub;
		SetPageDirty(&pages[n]);
		ub_io_save_context(&pages[n], PAGE_SIZE);
	}
	// The dirty state ends: written back (PAGE_SIZE) or cleaned (0).
	void clean(size_t written, int n = 0)
	{
		ClearPageDirty(&pages[n]);
		ub_io_release_context(&pages[n], written);
	}
	user_beancounter *saved_exec = nullptr;
};

TEST_F(IoContextTest, SecondDirtierTakesThePageAndItsWrite)
{
	dirty_as(ubs[0]);
	EXPECT_EQ(ubs[0]->io_pb_held, 1u);
	dirty_as(ubs[1]);
	EXPECT_EQ(ubs[0]->bytes_dirtied, PAGE_SIZE);
	EXPECT_EQ(ubs[0]->io_pb_held, 0u);
	EXPECT_EQ(ubs[1]->bytes_dirtied, PAGE_SIZE);
	EXPECT_EQ(ubs[1]->io_pb_held, 1u);
	clean(PAGE_SIZE);
	EXPECT_EQ(ubs[0]->bytes_wrote, 0u);
	EXPECT_EQ(ubs[1]->bytes_wrote, PAGE_SIZE);
	EXPECT_EQ(ubs[1]->io_pb_held, 0u);
	EXPECT_EQ(pages[0].bc.page_pb, nullptr);
	// Nothing attached: a second end of the dirty state credits nothing.
	clean(PAGE_SIZE);
	EXPECT_EQ(ubs[1]->bytes_wrote, PAGE_SIZE);
}

TEST_F(IoContextTest, CleaningWithoutWriteBackCreditsNoWrite)
{
	dirty_as(ubs[0]);
	clean(0);
	EXPECT_EQ(ubs[0]->bytes_dirtied, PAGE_SIZE);
	EXPECT_EQ(ubs[0]->bytes_wrote, 0u);
	EXPECT_EQ(ubs[0]->io_pb_held, 0u);
}

TEST_F(IoContextTest, SubBeancounterDirtiesForItsTop)
{
	user_beancounter *sub = get_subbeancounter_byid(ubs[0], 1, 1);
	ASSERT_NE(sub, nullptr);
	dirty_as(sub);
	EXPECT_EQ(sub->bytes_dirtied, 0u);
	EXPECT_EQ(ubs[0]->bytes_dirtied, PAGE_SIZE);
	clean(PAGE_SIZE);
	EXPECT_EQ(ubs[0]->bytes_wrote, PAGE_SIZE);
	put_beancounter(sub);
}

// A page written back between the dirtying and the save: the old dirtier gets the write, the
// new one nothing.
TEST_F(IoContextTest, SaveOnACleanPageCreditsTheOldDirtier)
{
	dirty_as(ubs[0]);
	ClearPageDirty(&pages[0]);
	current->exec_ub = ubs[1];
	ub_io_save_context(&pages[0], PAGE_SIZE);
	EXPECT_EQ(ubs[0]->bytes_wrote, PAGE_SIZE);
	EXPECT_EQ(ubs[0]->io_pb_held, 0u);
	EXPECT_EQ(ubs[1]->bytes_dirtied, 0u);
	EXPECT_EQ(pages[0].bc.page_pb, nullptr);
}

// A mapped page is dirtied for the holder of its first share, and its shares go on splitting
// and joining while the context is attached.
TEST_F(IoContextTest, ContextKeepsTheSharesOfAMappedPage)
{
	map(2);
	page_beancounter *head = pages[0].bc.page_pb;
	dirty_as(ubs[0]);
	EXPECT_EQ(ubs[2]->bytes_dirtied, PAGE_SIZE);
	EXPECT_EQ(ubs[0]->bytes_dirtied, 0u);
	EXPECT_NE(pages[0].bc.page_pb, head);
	EXPECT_EQ(*page_pblist(&pages[0]), head);
	map(1);
	EXPECT_EQ(held(1), PAGE_UNITS / 2);
	EXPECT_EQ(held(2), PAGE_UNITS / 2);
	unmap(1);
	EXPECT_EQ(held(2), PAGE_UNITS);
	clean(PAGE_SIZE);
	EXPECT_EQ(ubs[2]->bytes_wrote, PAGE_SIZE);
	EXPECT_EQ(pages[0].bc.page_pb, head);
	unmap(2);
}


}  // namespace
