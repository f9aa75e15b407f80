// Reference counts: release runs exactly once, on the last put, and misuse is reported.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/kernel.h>
#include <quorv/kref.h>
#include <quorv/slab.h>

namespace {

struct counted {
	int payload;
	kref ref;
	int released;
};

void release_counted(kref *k) { container_of(k, counted, ref)->released++; }

class KrefTest : public ::testing::Test {
protected:
	void SetUp() override { host_reset(); }
};

TEST_F(KrefTest, ReleaseRunsOnceOnTheLastPut)
{
	counted c{};
	kref_init(&c.ref);
	kref_get(&c.ref);
	kref_get(&c.ref);
	EXPECT_EQ(kref_put(&c.ref, release_counted), 0);
	EXPECT_EQ(kref_put(&c.ref, release_counted), 0);
	EXPECT_EQ(c.released, 0);
	EXPECT_EQ(kref_put(&c.ref, release_counted), 1);
	EXPECT_EQ(c.released, 1);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(KrefTest, SetCountNeedsThatManyPuts)
{
	counted c{};
	kref_set(&c.ref, 3);
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(kref_put(&c.ref, release_counted), 0);
	EXPECT_EQ(kref_put(&c.ref, release_counted), 1);
	EXPECT_EQ(c.released, 1);
}

TEST_F(KrefTest, GettingAReleasedObjectWarns)
{
	counted c{};
	kref_init(&c.ref);
	ASSERT_EQ(kref_put(&c.ref, release_counted), 1);
	kref_get(&c.ref);
	EXPECT_EQ(host_warnings(), 1);
}

// A put without a release routine warns and leaves the object instead of calling through null;
// one that would free the count itself as the object warns too.
TEST_F(KrefTest, BadReleaseRoutinesWarn)
{
	counted c{};
	kref_init(&c.ref);
	EXPECT_EQ(kref_put(&c.ref, nullptr), 1);
	EXPECT_EQ(host_warnings(), 1);

	auto *k = (kref *)kmalloc(sizeof(kref), GFP_KERNEL);
	ASSERT_NE(k, nullptr);
	kref_set(k, 2);
	EXPECT_EQ(kref_put(k, (void (*)(kref *))kfree), 0);
	EXPECT_EQ(host_warnings(), 2);
	kfree(k);
}

}  // namespace
