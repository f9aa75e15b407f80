// Slab shrinking: how much work each registered cache is asked for, carried over between
// calls and capped, and done in batches.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/shrinker.h>

namespace {

// A cache of objects that frees what it is asked to, counting the calls.
struct fake_cache {
	int objects = 0;
	int scans = 0;  // calls that asked for work
	bool refuse = false;
};
fake_cache cache_a, cache_b;

int shrink_a(int nr, gfp_t)
{
	if (nr) {
		if (cache_a.refuse)
			return -1;
		cache_a.scans++;
		cache_a.objects -= nr < cache_a.objects ? nr : cache_a.objects;
	}
	return cache_a.objects;
}

int shrink_b(int nr, gfp_t)
{
	if (nr) {
		cache_b.scans++;
		cache_b.objects -= nr < cache_b.objects ? nr : cache_b.objects;
	}
	return cache_b.objects;
}

class ShrinkerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		cache_a = {};
		cache_b = {};
		a = {shrink_a, DEFAULT_SEEKS, {nullptr, nullptr}, 99};
		b = {shrink_b, 1, {nullptr, nullptr}, 0};
		register_shrinker(&a);
		register_shrinker(&b);
	}
	void TearDown() override
	{
		unregister_shrinker(&b);
		unregister_shrinker(&a);
	}
	shrinker a{}, b{};
};

TEST_F(ShrinkerTest, WorkIsProportionalToScannedPagesAndCarriedOver)
{
	EXPECT_EQ(a.nr, 0);  // registration starts afresh
	cache_a.objects = 10000;
	cache_b.objects = 10000;

	// a: 4 * 100 / 2 * 10000 / 1001 = 1998 objects of work: 15 batches of 128, 78 carried over.
	// b: one seek: twice that, 3996 = 31 batches, 28 carried over.
	unsigned long freed = shrink_slab(100, GFP_KERNEL, 1000);
	EXPECT_EQ(cache_a.scans, 15);
	EXPECT_EQ(a.nr, 1998 - 15 * 128);
	EXPECT_EQ(cache_b.scans, 31);
	EXPECT_EQ(b.nr, 3996 - 31 * 128);
	EXPECT_EQ(freed, (15u + 31u) * 128u);

	// A small request adds to what was carried: 78 + 80 crosses one batch.
	cache_a.scans = 0;
	shrink_slab(5, GFP_KERNEL, 1000);
	EXPECT_EQ(cache_a.scans, 1);
}

TEST_F(ShrinkerTest, WorkIsCappedAtTwiceTheCacheAndRefusalsStopIt)
{
	cache_a.objects = 300;
	shrink_slab(100000, GFP_KERNEL, 1);
	// At most 600 objects of work: four batches, the cache is empty after three.
	EXPECT_EQ(cache_a.scans, 4);
	EXPECT_EQ(cache_a.objects, 0);
	EXPECT_EQ(a.nr, 600 - 4 * 128);

	cache_a = {};
	cache_a.objects = 1000;
	cache_a.refuse = true;
	a.nr = 0;
	EXPECT_EQ(shrink_slab(100000, GFP_NOFS, 1), 0u);
	EXPECT_EQ(cache_a.objects, 1000);
	EXPECT_EQ(a.nr, 2000);  // the refused work is carried over, capped
}

TEST_F(ShrinkerTest, ACacheWithoutSeekCostIsRefused)
{
	// Reclaim divides by the seek cost: registering such a cache would crash the first pass.
	shrinker zero = {shrink_b, 0, {nullptr, nullptr}, 5};
	EXPECT_EQ(register_shrinker(&zero), -EINVAL);
	EXPECT_NE(host_log().find("has no seek cost"), std::string::npos);
	cache_a.objects = 1000;
	cache_b.objects = 1000;
	shrink_slab(100, GFP_KERNEL, 100);  // runs over a and b only
	EXPECT_EQ(zero.nr, 5);
}

}  // namespace
