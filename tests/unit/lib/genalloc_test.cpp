// The general pool allocator: first fit, granule rounding, several chunks, misuse.
#include <gtest/gtest.h>

#include <quorv/genalloc.h>

namespace {

// 16-byte granules; chunks at 0x1000 (8 granules) and, when asked, 0x8000 (64 granules).
class genalloc_test : public ::testing::Test {
protected:
	gen_pool *pool = nullptr;
	void SetUp() override
	{
		pool = gen_pool_create(4, -1);
		ASSERT_NE(pool, nullptr);
		ASSERT_EQ(gen_pool_add(pool, 0x1000, 8 * 16, -1), 0);
	}
	unsigned long granule(int n) { return 0x1000 + 16ul * n; }
};

TEST_F(genalloc_test, FirstFitBetweenUsedGranules)
{
	EXPECT_EQ(gen_pool_alloc(pool, 16), granule(0));
	EXPECT_EQ(gen_pool_alloc(pool, 1), granule(1));  // a byte takes a whole granule
	EXPECT_EQ(gen_pool_alloc(pool, 16), granule(2));
	EXPECT_EQ(gen_pool_alloc(pool, 16), granule(3));
	EXPECT_EQ(gen_pool_alloc(pool, 16), granule(4));
	gen_pool_free(pool, granule(1), 48);  // granules 1-3 free again; 0 and 4 in use
	EXPECT_EQ(gen_pool_alloc(pool, 48), granule(1));
	EXPECT_EQ(gen_pool_alloc(pool, 0), 0ul);
	gen_pool_free(pool, granule(0), 80);
	gen_pool_destroy(pool);
}

TEST_F(genalloc_test, RunsNeverStartInTheLastPositions)
{
	// Eight granules, three wanted: starts 0 to 3 only. After 0-2 and 3-5, granules 6 and 7
	// are free, but one granule may only start at 0 to 5.
	EXPECT_EQ(gen_pool_alloc(pool, 48), granule(0));
	EXPECT_EQ(gen_pool_alloc(pool, 48), granule(3));
	EXPECT_EQ(gen_pool_alloc(pool, 16), 0ul);
	ASSERT_EQ(gen_pool_add(pool, 0x8000, 64 * 16, -1), 0);
	EXPECT_EQ(gen_pool_alloc(pool, 48), 0x8000ul);  // the next chunk
	EXPECT_EQ(gen_pool_alloc(pool, 64 * 16), 0ul);
	gen_pool_free(pool, 0x8000, 48);
	gen_pool_free(pool, granule(0), 96);
	gen_pool_destroy(pool);
}

TEST_F(genalloc_test, MisuseIsABug)
{
	EXPECT_DEATH(gen_pool_free(pool, 0x5000, 16), "");       // in no chunk
	EXPECT_DEATH(gen_pool_free(pool, granule(7), 32), "");   // runs past the chunk
	gen_pool_alloc(pool, 16);
	EXPECT_DEATH(gen_pool_destroy(pool), "");                // still in use
	gen_pool_free(pool, granule(0), 16);
	gen_pool_destroy(pool);
}

} // namespace
