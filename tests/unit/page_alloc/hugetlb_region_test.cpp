// Reservation maps: region_chg sizes a change without making it (room for it is made), region_add
// merges what it touches, region_truncate cuts at an end, region_count measures an overlap.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <quorv/hugetlb.h>
#include <quorv/list.h>

namespace {

using ranges = std::vector<std::pair<long, long>>;

class region_list : public ::testing::Test {
protected:
	list_head head;
	void SetUp() override { INIT_LIST_HEAD(&head); }
	void TearDown() override { region_truncate(&head, 0); }

	void add(long f, long t)
	{
		ASSERT_GE(region_chg(&head, f, t), 0);
		region_add(&head, f, t);
	}

	// The non-empty regions, in list order.
	ranges regions()
	{
		ranges out;
		file_region *rg;
		list_for_each_entry(rg, &head, link)
			if (rg->from != rg->to)
				out.push_back({rg->from, rg->to});
		return out;
	}
};

TEST_F(region_list, ChangesAreSizedBeforeTheyAreMade)
{
	struct step {
		long from, to;
		long need;       // what region_chg reports for [from, to)
		ranges after;    // the list once it is added
	};
	const step steps[] = {
		{4, 8, 4, {{4, 8}}},
		{4, 8, 0, {{4, 8}}},                       // already covered
		{0, 2, 2, {{0, 2}, {4, 8}}},               // below, apart
		{10, 12, 2, {{0, 2}, {4, 8}, {10, 12}}},   // above, apart
		{6, 11, 2, {{0, 2}, {4, 12}}},             // bridges two, needs only the gap
		{2, 4, 2, {{0, 12}}},                      // touching on both sides merges all
		{0, 20, 8, {{0, 20}}},
	};
	for (const step &s : steps) {
		SCOPED_TRACE("[" + std::to_string(s.from) + ", " + std::to_string(s.to) + ")");
		EXPECT_EQ(region_chg(&head, s.from, s.to), s.need);
		region_add(&head, s.from, s.to);
		EXPECT_EQ(regions(), s.after);
	}
}

TEST_F(region_list, TruncationCutsAndCountsWhatGoes)
{
	add(0, 4);
	add(6, 10);
	add(12, 14);
	EXPECT_EQ(region_count(&head, 0, 14), 10);
	EXPECT_EQ(region_count(&head, 3, 7), 2);
	EXPECT_EQ(region_count(&head, 4, 6), 0);

	EXPECT_EQ(region_truncate(&head, 8), 4) << "two of [6, 10) and all of [12, 14)";
	EXPECT_EQ(regions(), (ranges{{0, 4}, {6, 8}}));
	EXPECT_EQ(region_truncate(&head, 5), 2) << "an end between regions drops the later ones";
	EXPECT_EQ(regions(), (ranges{{0, 4}}));
	EXPECT_EQ(region_truncate(&head, 0), 4);
	EXPECT_TRUE(list_empty(&head));
}

TEST_F(region_list, AnUnusedSizingLeavesNothingCovered)
{
	// A reservation that failed after region_chg leaves an empty region, which counts nothing
	// and is merged away by a later add.
	EXPECT_EQ(region_chg(&head, 3, 5), 2);
	EXPECT_EQ(region_count(&head, 0, 10), 0);
	EXPECT_EQ(region_chg(&head, 3, 5), 2);
	add(2, 6);
	EXPECT_EQ(regions(), (ranges{{2, 6}}));
	EXPECT_EQ(region_count(&head, 0, 10), 4);
}

}  // namespace
