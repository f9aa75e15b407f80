// Scatter lists: chained tables, end marks, and copies between a list and a flat buffer.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "highmem_host.h"
#include "mem_map_host.h"

#include <quorv/errno.h>
#include <quorv/scatterlist.h>

namespace {
// Builds scatter tables with recording allocators and copies data through lists laid over fake
// RAM. The allocate and free callbacks append their array sizes to this one vector, so a test
// clears it before the phase it wants to look at. The table tests compare those sizes and walk the
// chain to count entries. The copy tests share a three-entry list, and their teardown checks that
// no page mapping is left held.
std::vector<unsigned int> array_sizes;

scatterlist *recording_alloc(unsigned int nents, gfp_t gfp)
{
	array_sizes.push_back(nents);
	// The size was just added, so more than one entry means this is a later array of the table.
	// This holds only if the vector was cleared before the table was begun.
	if (array_sizes.size() > 1) {
		EXPECT_EQ(gfp & (GFP_WAIT | GFP_HIGH), GFP_HIGH) << "later arrays may not sleep";
	}
	return new scatterlist[nents];
}

void recording_free(scatterlist *sgl, unsigned int nents)
{
	array_sizes.push_back(nents);
	delete[] sgl;
}

// sg_next() steps over chain links and returns null after the end mark, so the count covers data
// entries alone.
unsigned int count_entries(scatterlist *sg)
{
	unsigned int n = 0;
	for (; sg; sg = sg_next(sg))
		n++;
	return n;
}

TEST(ScatterList, AllocatedTableChainsFullArraysAndMarksTheEnd)
{
	// An array that is followed by another gives its last slot to the link. With a limit of 170,
	// 340 entries need 169 + 169 + 2, so the arrays are 170, 170 and 2; 5 entries with a limit of
	// 3 need 2 + 3.
	struct {
		unsigned int nents, max;
		std::vector<unsigned int> arrays;
	} cases[] = {
		{340, 170, {170, 170, 2}},
		{170, 170, {170}},
		{171, 170, {170, 2}},
		{5, 3, {3, 3}},
		{6, 3, {3, 3, 2}},
	};
	for (auto &c : cases) {
		array_sizes.clear();
		sg_table table;
		ASSERT_EQ(__sg_alloc_table(&table, c.nents, c.max, GFP_KERNEL, recording_alloc), 0);
		EXPECT_EQ(array_sizes, c.arrays) << c.nents;
		EXPECT_EQ(table.nents, c.nents);
		EXPECT_EQ(table.orig_nents, c.nents);
		EXPECT_EQ(count_entries(table.sgl), c.nents) << "chain links are not data entries";
		EXPECT_TRUE(sg_is_last(sg_last(table.sgl, c.nents)));
		// Cleared so that the sizes passed to the free callback are compared on their own.
		array_sizes.clear();
		__sg_free_table(&table, c.max, recording_free);
		EXPECT_EQ(array_sizes, c.arrays);
		EXPECT_EQ(table.sgl, nullptr);
	}
}

TEST(ScatterList, FailedAllocationFreesThePartialTable)
{
	// Static because the lambda has to convert to a plain function pointer and so cannot capture a
	// local.
	static int allowed;
	allowed = 2;
	auto failing_alloc = [](unsigned int nents, gfp_t gfp) -> scatterlist * {
		return allowed-- > 0 ? recording_alloc(nents, gfp) : nullptr;
	};
	array_sizes.clear();
	sg_table table;
	// Ten entries with a limit of 4 need three arrays, and the third is refused. The two already
	// obtained stay in the table, and freeing them is left to the caller.
	EXPECT_EQ(__sg_alloc_table(&table, 10, 4, GFP_KERNEL, failing_alloc), -ENOMEM);
	array_sizes.clear();
	__sg_free_table(&table, 4, recording_free);
	EXPECT_EQ(array_sizes, (std::vector<unsigned int>{4, 4}));

	EXPECT_EQ(__sg_alloc_table(&table, 0, 4, GFP_KERNEL, recording_alloc), -EINVAL);
}

TEST(ScatterList, PageSizedTablesThroughThePageAllocator)
{
	sg_table table;
	ASSERT_EQ(sg_alloc_table(&table, 340, GFP_KERNEL), 0);
	EXPECT_EQ(count_entries(table.sgl), 340u);
	sg_free_table(&table);
}

TEST(ScatterList, ChainJoinsArraysAndEndMarkStopsTheWalk)
{
	scatterlist a[3], b[2];
	sg_init_table(a, 3);
	sg_init_table(b, 2);
	EXPECT_EQ(count_entries(a), 3u);
	// The link takes over a[2], so of five slots four remain data entries.
	sg_chain(a, 3, b);
	EXPECT_EQ(sg_next(&a[1]), &b[0]);
	EXPECT_EQ(count_entries(a), 4u);
	EXPECT_EQ(sg_last(a, 4), &b[1]);
	// The mark cuts off b[1], leaving a[0], a[1] and b[0].
	sg_mark_end(&b[0]);
	EXPECT_EQ(count_entries(a), 3u);
	EXPECT_EQ(sg_last(a, 9), &b[0]) << "the walk ends at the mark";
}

// Three entries over the fake RAM: one crossing a page boundary, an empty one, a short one.
class ScatterCopy : public ::testing::Test {
protected:
	scatterlist sg[3];
	void SetUp() override
	{
		memset(host_ram(), 0, 4 * 4096);
		sg_init_table(sg, 3);
		// Six bytes lie on the first page and four on the next. The empty entry after it must be
		// skipped without ending the copy.
		sg_set_buf(&sg[0], host_ram() + 4090, 10);
		sg_set_buf(&sg[1], host_ram() + 3 * 4096, 0);
		sg_set_buf(&sg[2], host_ram() + 3 * 4096 + 100, 5);
	}
	void TearDown() override { EXPECT_EQ(host_kmaps_held(), 0); }
};

TEST_F(ScatterCopy, CopiesAcrossEntriesAndPages)
{
	char in[] = "0123456789abcde";
	EXPECT_EQ(sg_copy_from_buffer(sg, 3, in, 15), 15u);
	EXPECT_EQ(memcmp(host_ram() + 4090, "0123456789", 10), 0);
	EXPECT_EQ(memcmp(host_ram() + 3 * 4096 + 100, "abcde", 5), 0);
	// The first byte after the first entry is still zero, so the copy did not run past it.
	EXPECT_EQ(host_ram()[4100], 0);

	char out[20] = {};
	EXPECT_EQ(sg_copy_to_buffer(sg, 3, out, sizeof(out)), 15u) << "the list is shorter";
	EXPECT_STREQ(out, in);
	memset(out, 0, sizeof(out));
	// Seven bytes end one byte into the second page, so the copy stops in the middle of an entry.
	EXPECT_EQ(sg_copy_to_buffer(sg, 3, out, 7), 7u) << "the buffer is shorter";
	EXPECT_STREQ(out, "0123456");
	EXPECT_EQ(sg_copy_to_buffer(sg, 1, out, sizeof(out)), 10u) << "only the entries given";
}

TEST_F(ScatterCopy, IteratorPiecesStopAtPageEnds)
{
	sg_mapping_iter miter;
	sg_miter_start(&miter, sg, 3, SG_MITER_FROM_SG);
	std::vector<size_t> pieces;
	while (sg_miter_next(&miter))
		pieces.push_back(miter.length);
	sg_miter_stop(&miter);
	// The first entry splits at the page end into 6 and 4, the empty one gives no piece, and the
	// last gives 5.
	EXPECT_EQ(pieces, (std::vector<size_t>{6, 4, 5}));
}
}
