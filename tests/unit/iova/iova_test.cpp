// I/O virtual address ranges: where allocations land (from the top, aligned, with the 32-bit
// hint), what a reservation merges, and how freeing keeps the hint.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/iova.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using range = std::pair<unsigned long, unsigned long>;

class Iova : public ::testing::Test {
protected:
	iova_domain dom{};
	void SetUp() override
	{
		host_reset();
		init_iova_domain(&dom, 0xfffff);
	}
	void TearDown() override { put_iova_domain(&dom); }
	std::vector<range> ranges()
	{
		std::vector<range> out;
		for (rb_node *n = rb_first(&dom.rbroot); n; n = rb_next(n)) {
			iova *i = rb_entry(n, iova, node);
			out.push_back({i->pfn_lo, i->pfn_hi});
		}
		return out;
	}
	range alloc(unsigned long size, unsigned long limit, bool aligned)
	{
		iova *i = alloc_iova(&dom, size, limit, aligned);
		return i ? range{i->pfn_lo, i->pfn_hi} : range{0, 0};
	}
};

TEST_F(Iova, AllocationsFromTheTop)
{
	struct step {
		unsigned long size, limit;
		bool aligned;
		range got;  // {0, 0}: none
	} steps[] = {
		{1, 0xfffff, false, {0xfffff, 0xfffff}},
		{1, 0xfffff, false, {0xffffe, 0xffffe}},
		{3, 0xfffff, true, {0xffff8, 0xffffb}},  // rounded to 4, on a multiple of 4
		{2, 0xfffff, false, {0xffff6, 0xffff7}},
		{16, 0x1ffff, true, {0x1fff0, 0x1ffff}},  // another limit: from its own top
		{0x10, 0x10, false, {0, 0}},  // does not fit above frame 0
		{0xf, 0x10, false, {0x2, 0x10}},
		{1, 0x1, false, {0, 0}},
	};
	std::vector<range> want;
	for (const step &s : steps) {
		SCOPED_TRACE(s.size);
		range got = alloc(s.size, s.limit, s.aligned);
		EXPECT_EQ(got, s.got);
		if (got.first)
			want.push_back(got);
	}
	std::sort(want.begin(), want.end());
	EXPECT_EQ(ranges(), want);
}

TEST_F(Iova, FindFreeAndTheHint)
{
	range a = alloc(1, 0xfffff, false), b = alloc(1, 0xfffff, false), c = alloc(1, 0xfffff, false);
	ASSERT_EQ(c, range(0xffffd, 0xffffd));
	EXPECT_EQ(find_iova(&dom, 0xffffe)->pfn_lo, b.first);
	EXPECT_EQ(find_iova(&dom, 0xffffc), nullptr);
	// Freeing the hint's range moves the hint to the next higher range.
	free_iova(&dom, c.first);
	EXPECT_EQ(dom.cached32_node, &find_iova(&dom, b.first)->node);
	// The freed frame is below the hint and is not found again until the search passes it.
	EXPECT_EQ(alloc(1, 0xfffff, false), c);
	// Freeing the highest range leaves no range above it for the hint: the search starts
	// from the top again.
	free_iova(&dom, a.first);
	EXPECT_EQ(dom.cached32_node, nullptr);
	EXPECT_EQ(alloc(1, 0xfffff, false), a);
	EXPECT_EQ(alloc(1, 0xffffe, false), range(0xffffc, 0xffffc));  // below a lower limit, past what it holds
}

TEST_F(Iova, ReservationsMerge)
{
	struct res_case {
		const char *what;
		std::vector<range> before;
		range window, returned;
		std::vector<range> after;
	} cases[] = {
		{"empty", {}, {0x10, 0x1f}, {0x10, 0x1f}, {{0x10, 0x1f}}},
		{"inside a range", {{0x10, 0x3f}}, {0x20, 0x2f}, {0x10, 0x3f}, {{0x10, 0x3f}}},
		{"covering a range's start", {{0x11, 0x3f}}, {0x10, 0x20}, {0x10, 0x3f}, {{0x10, 0x3f}}},
		{"above a range", {{0x10, 0x1f}}, {0x18, 0x2f}, {0x20, 0x2f}, {{0x10, 0x1f}, {0x20, 0x2f}}},
		{"beside, not touching", {{0x10, 0x1f}}, {0x30, 0x3f}, {0x30, 0x3f}, {{0x10, 0x1f}, {0x30, 0x3f}}},
	};
	for (const res_case &c : cases) {
		SCOPED_TRACE(c.what);
		put_iova_domain(&dom);
		for (const range &r : c.before)
			ASSERT_NE(reserve_iova(&dom, r.first, r.second), nullptr);
		iova *got = reserve_iova(&dom, c.window.first, c.window.second);
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(range(got->pfn_lo, got->pfn_hi), c.returned);
		EXPECT_EQ(ranges(), c.after);
	}
}

TEST_F(Iova, ReservedRangesCopiedAndAvoided)
{
	iova_domain other{};
	init_iova_domain(&other, 0xfffff);
	reserve_iova(&other, 0xfee00, 0xfeeff);  // the interrupt window
	reserve_iova(&other, 0xa0, 0xbf);
	copy_reserved_iova(&other, &dom);
	EXPECT_EQ(ranges(), (std::vector<range>{{0xa0, 0xbf}, {0xfee00, 0xfeeff}}));
	EXPECT_EQ(alloc(0x200, 0xfeeff, false), range(0xfec00, 0xfedff));
	put_iova_domain(&other);
}

// A window reserved from frame 0 (an identity map of low memory) leaves nothing below it: once
// the space above it is taken, allocations fail instead of wrapping past the limit.
TEST_F(Iova, NothingBelowAWindowReservedFromFrameZero)
{
	reserve_iova(&dom, 0, 0xfff);
	for (bool hinted : {false, true}) {
		SCOPED_TRACE(hinted);
		const unsigned long limit = hinted ? 0xfffff : 0x1fff;
		const unsigned long room = limit - 0xfff;
		range got = alloc(room, limit, false);
		EXPECT_EQ(got, range(0x1000, limit));
		EXPECT_EQ(alloc(1, limit, false), range(0, 0));
		free_iova(&dom, 0x1000);
	}
	EXPECT_EQ(ranges(), (std::vector<range>{{0, 0xfff}}));
}

}  // namespace
