// Copies (from kernel and user memory), resizing and scrubbing on top of kmalloc, and probes of
// kernel memory. The host's user memory is the test's own, but for a first page that faults.
#include "slub_fixture.h"

#include <quorv/err.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

using util_test = slub_test;

TEST_F(util_test, DuplicatesAreExactCopies)
{
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	char *s = kstrdup("quorv", GFP_KERNEL);
	EXPECT_STREQ(s, "quorv");
	EXPECT_EQ(ksize(s), 8u);

	EXPECT_EQ(kstrndup(nullptr, 3, GFP_KERNEL), nullptr);
	EXPECT_STREQ(kstrndup("abcdef", 3, GFP_KERNEL), "abc");
	EXPECT_STREQ(kstrndup("ab", 3, GFP_KERNEL), "ab");

	const unsigned char bytes[5] = {1, 0, 2, 0, 3};
	EXPECT_EQ(memcmp(kmemdup(bytes, 5, GFP_KERNEL), bytes, 5), 0);
}

TEST_F(util_test, DuplicateFailsWhenMemoryDoes)
{
	host_pages_fail_after(0);
	char big[9000];
	memset(big, 'x', sizeof(big) - 1);
	big[sizeof(big) - 1] = 0;
	EXPECT_EQ(kstrdup(big, GFP_KERNEL | GFP_NOWARN), nullptr);
}

TEST_F(util_test, ReallocKeepsABlockThatIsLargeEnough)
{
	void *p = __kmalloc(100, GFP_KERNEL);  // a 128-byte slot
	EXPECT_EQ(krealloc(p, 50, GFP_KERNEL), p);
	EXPECT_EQ(krealloc(p, 128, GFP_KERNEL), p);
	EXPECT_EQ(__krealloc(p, 120, GFP_KERNEL), p);
}

TEST_F(util_test, ReallocMovesTheContentsAndFreesTheOldBlock)
{
	auto *p = (char *)__kmalloc(100, GFP_KERNEL);
	memset(p, 'q', 128);
	page *old_slab = slab_of(p);
	int in_use = old_slab->inuse;
	auto *q = (char *)krealloc(p, 300, GFP_KERNEL);
	ASSERT_NE(q, p);
	EXPECT_EQ(ksize(q), 512u);
	EXPECT_TRUE(bytes_are(q, 0, 128, 'q'));
	// Freed on the fast path: back at the head of the CPU's chain.
	EXPECT_EQ(kmalloc_caches[7].cpu_slab[0]->freelist, (void **)p);
	EXPECT_EQ(old_slab->inuse, in_use);
}

TEST_F(util_test, ReallocWithoutFreeLeavesTheOldBlock)
{
	auto *p = (char *)__kmalloc(100, GFP_KERNEL);
	memset(p, 'q', 100);
	auto *q = (char *)__krealloc(p, 300, GFP_KERNEL);
	ASSERT_NE(q, p);
	EXPECT_TRUE(bytes_are(p, 0, 100, 'q'));
	EXPECT_NE(kmalloc_caches[7].cpu_slab[0]->freelist, (void **)p);
}

TEST_F(util_test, ReallocToZeroFreesAndFailedGrowthKeepsTheBlock)
{
	void *p = __kmalloc(100, GFP_KERNEL);
	EXPECT_EQ(krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	EXPECT_EQ(kmalloc_caches[7].cpu_slab[0]->freelist, (void **)p);

	auto *q = (char *)__kmalloc(100, GFP_KERNEL);
	memset(q, 'k', 100);
	host_pages_fail_after(0);
	EXPECT_EQ(krealloc(q, 20000, GFP_KERNEL), nullptr);
	EXPECT_TRUE(bytes_are(q, 0, 100, 'k'));
	EXPECT_EQ(slab_of(q)->slab, &kmalloc_caches[7]);

	EXPECT_EQ(ksize(krealloc(nullptr, 10, GFP_KERNEL)), 16u);
	EXPECT_EQ(ksize(krealloc(ZERO_SIZE_PTR, 10, GFP_KERNEL)), 16u);
}

TEST_F(util_test, ScrubbedFreeClearsTheWholeSlot)
{
	auto *p = (unsigned char *)__kmalloc(100, GFP_KERNEL);
	memset(p, 0xee, 128);
	kzfree(p);
	// The first word now links the free chain; everything after it is zero.
	EXPECT_TRUE(bytes_are(p, sizeof(void *), 128, 0));
	kzfree(nullptr);
	kzfree(ZERO_SIZE_PTR);
}

// An address the host's user-copy routines treat as unmapped.
const char __user *const UNMAPPED = (const char __user *)16;

TEST_F(util_test, UserStringsUpToTheirBound)
{
	struct {
		const char __user *src;
		long n;
		long err;  // 0: copied
	} const cases[] = {
		{"abcd", 5, 0},          // n - 1 characters
		{"abcde", 5, -EINVAL},   // n characters: no end within n bytes
		{"", 1, 0},
		{UNMAPPED, 5, -EFAULT},
	};
	for (const auto &c : cases) {
		char *p = strndup_user(c.src, c.n);
		if (c.err) {
			EXPECT_EQ(PTR_ERR(p), c.err) << c.n;
			continue;
		}
		ASSERT_FALSE(IS_ERR(p));
		EXPECT_STREQ(p, (const char *)c.src);
		kfree(p);
	}
}

TEST_F(util_test, UserBlocksAreCopiedOrRefused)
{
	const unsigned char bytes[6] = {9, 0, 8, 0, 7, 6};
	void *p = memdup_user(bytes, sizeof(bytes));
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(memcmp(p, bytes, sizeof(bytes)), 0);
	kfree(p);
	EXPECT_EQ(PTR_ERR(memdup_user(UNMAPPED, 8)), -EFAULT);
	host_pages_fail_after(0);
	EXPECT_EQ(PTR_ERR(memdup_user(bytes, 9000)), -ENOMEM);
}

TEST_F(util_test, KernelProbesFailWithoutAnOops)
{
	char src[8] = "probe", dst[8] = {};
	EXPECT_EQ(probe_kernel_read(dst, src, sizeof(src)), 0);
	EXPECT_STREQ(dst, "probe");
	EXPECT_EQ(probe_kernel_write(dst, "write", 6), 0);
	EXPECT_STREQ(dst, "write");
	EXPECT_EQ(probe_kernel_read(dst, (const void *)UNMAPPED, 4), -EFAULT);
	EXPECT_EQ(probe_kernel_write((void *)UNMAPPED, src, 4), -EFAULT);
	// The caller's limit and fault handling are back as they were.
	EXPECT_EQ(current_thread_info()->preempt_count, 0);
}

}  // namespace
