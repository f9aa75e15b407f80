// The user-memory routines against the address limit: ranges are accepted up to and
// including the limit, never past it or wrapping, and the string routines stop at the limit
// byte by byte. Faults on unmapped pages are checked in the boot self-test.
#include <gtest/gtest.h>

#include <cstring>

#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/uaccess.h>

namespace {

// A buffer whose end is the thread's address limit for the test.
class UserLimit : public ::testing::Test {
protected:
	static constexpr unsigned long SIZE = 256;
	alignas(8) char mem[SIZE + 64];
	char *end = mem + SIZE;  // the limit
	unsigned long saved;

	void SetUp() override
	{
		saved = current_thread_info()->addr_limit;
		memset(mem, 0x5a, sizeof(mem));
		current_thread_info()->addr_limit = (unsigned long)end;
	}
	void TearDown() override { current_thread_info()->addr_limit = saved; }
	char __user *at_end(long off) { return end + off; }
};

TEST_F(UserLimit, RangesEndAtTheLimit)
{
	struct {
		long off;
		unsigned long size;
		bool ok;
	} cases[] = {
		{-16, 16, true}, {-16, 17, false}, {0, 0, true}, {0, 1, false}, {1, 0, false},
		{-(long)SIZE, SIZE, true}, {-4, ~0UL, false},  // wraps
	};
	for (auto &c : cases)
		EXPECT_EQ(access_ok(VERIFY_READ, at_end(c.off), c.size) != 0, c.ok) << c.off << " " << c.size;
}

TEST_F(UserLimit, CopyToUserRefusesPastTheLimitWithoutWriting)
{
	char src[32];
	memset(src, 'x', sizeof(src));
	EXPECT_EQ(copy_to_user(at_end(-32), src, 32), 0u);
	EXPECT_EQ(end[-1], 'x');
	memset(mem, 0, sizeof(mem));
	EXPECT_EQ(copy_to_user(at_end(-31), src, 32), 32u);
	for (char c : mem)
		ASSERT_EQ(c, 0);
}

TEST_F(UserLimit, CopyFromUserZeroesTheDestinationOfABadRange)
{
	char dst[16];
	memset(dst, 1, sizeof(dst));
	EXPECT_EQ(copy_from_user(dst, at_end(-15), 16), 16u);
	for (char c : dst)
		EXPECT_EQ(c, 0);
	EXPECT_EQ(copy_from_user(dst, at_end(-16), 16), 0u);
	EXPECT_EQ(dst[0], 0x5a);
}

unsigned long from_user(void *to, const void *from, unsigned long n)
{
	return copy_from_user(to, (const void __user *)from, n);
}

unsigned long to_user(void *to, const void *from, unsigned long n)
{
	return copy_to_user((void __user *)to, from, n);
}

// Every length and relative alignment through each copy strategy: string moves (bytes,
// dwords, tail), 64-byte blocks where the ends disagree in the movsl_mask bits, and
// non-temporal stores for the cache-bypassing reads.
TEST_F(UserLimit, CopiesEveryLengthAndAlignment)
{
	struct {
		const char *what;
		int mask;
		bool sse2;
		unsigned long (*copy)(void *to, const void *from, unsigned long n);
	} strategies[] = {
		{"from user", 0, false, from_user},
		{"to user", 0, false, to_user},
		{"from user in blocks", 7, false, from_user},
		{"to user in blocks", 7, false, to_user},
		{"bypassing the cache", 0, true, __copy_from_user_ll_nocache},
		{"bypassing the cache, no zeroing", 0, true, __copy_from_user_ll_nocache_nozero},
		{"bypassing the cache without SSE2", 0, false, __copy_from_user_ll_nocache},
	};
	char src[300], dst[320];
	for (unsigned i = 0; i < sizeof(src); i++)
		src[i] = (char)(i * 7 + 1);
	current_thread_info()->addr_limit = KERNEL_ADDR_LIMIT;
	int saved_mask = movsl_mask.mask;
	bool saved_sse2 = cpu_has_xmm2;
	for (auto &st : strategies) {
		if (st.sse2 && !__builtin_cpu_supports("sse2"))
			continue;
		movsl_mask.mask = st.mask;
		if (st.sse2)
			set_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);
		else
			clear_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);
		for (unsigned dofs = 0; dofs < 8; dofs++)
			for (unsigned sofs = 0; sofs < 4; sofs++)
				for (unsigned n = 0; n + sofs <= sizeof(src); n += (n < 140 ? 1 : 37)) {
					memset(dst, 0, sizeof(dst));
					ASSERT_EQ(st.copy(dst + dofs, src + sofs, n), 0u) << st.what;
					ASSERT_EQ(memcmp(dst + dofs, src + sofs, n), 0)
						<< st.what << " " << dofs << " " << sofs << " " << n;
					ASSERT_EQ(dst[dofs + n], 0) << st.what;  // nothing past the end
				}
	}
	movsl_mask.mask = saved_mask;
	if (saved_sse2)
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);
	else
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_XMM2);
}

TEST_F(UserLimit, GetAndPutUserCheckTheLastByte)
{
	unsigned int v = 7;
	EXPECT_EQ(get_user(v, (unsigned int __user *)at_end(-4)), 0);
	EXPECT_EQ(v, 0x5a5a5a5au);
	v = 7;
	EXPECT_EQ(get_user(v, (unsigned int __user *)at_end(-3)), -EFAULT);
	EXPECT_EQ(v, 0u);
	unsigned char b = 1;
	EXPECT_EQ(get_user(b, (unsigned char __user *)at_end(-1)), 0);
	EXPECT_EQ(get_user(b, (unsigned char __user *)at_end(0)), -EFAULT);
	EXPECT_EQ(put_user(0x1122334455667788ull, (unsigned long long __user *)at_end(-8)), 0);
	EXPECT_EQ(put_user(1ull, (unsigned long long __user *)at_end(-7)), -EFAULT);
	unsigned long long q = 0;
	EXPECT_EQ(get_user(q, (unsigned long long __user *)at_end(-8)), 0);
	EXPECT_EQ(q, 0x1122334455667788ull);
	EXPECT_EQ(put_user((short)-2, (short __user *)at_end(-2)), 0);
	int wide = 0;
	EXPECT_EQ(get_user(wide, (short __user *)at_end(-2)), 0);
	EXPECT_EQ(wide, -2);  // converted from the pointed-to type
}

TEST_F(UserLimit, StringCopyStopsAtNulCountOrLimit)
{
	struct {
		const char *text;  // placed to end at the given offset from the limit
		long place;
		long count;
		long result;
		const char *copied;
	} cases[] = {
		{"abc", -64, 10, 3, "abc"},
		{"abc", -64, 3, 3, "abc"},      // no NUL within count
		{"hello", -64, 5, 5, "hello"},
		{"abcdef", -3, 16, -EFAULT, nullptr},  // runs into the limit
		{"ab", -3, 16, 2, "ab"},        // its NUL is the last byte below the limit
		{"", 0, 4, -EFAULT, nullptr},   // starts at the limit
		{"abc", -64, 0, 0, ""},
	};
	for (auto &c : cases) {
		char *src = end + c.place;
		size_t len = strlen(c.text);
		size_t room = c.place < 0 ? (size_t)-c.place : 0;
		memcpy(src, c.text, len + 1 < room ? len + 1 : room);
		char dst[32];
		memset(dst, 0x7f, sizeof(dst));
		EXPECT_EQ(strncpy_from_user(dst, src, c.count), c.result) << c.text << " " << c.count;
		if (c.copied) {
			EXPECT_EQ(memcmp(dst, c.copied, strlen(c.copied)), 0) << c.text;
		}
		if (c.result >= 0 && c.result < c.count) {
			EXPECT_EQ(dst[c.result], 0);
		}
		if (c.result == c.count) {
			EXPECT_EQ(dst[c.count], 0x7f);  // no NUL written past count
		}
		memset(mem, 0x5a, sizeof(mem));
	}
}

TEST_F(UserLimit, StringLengthCountsTheNul)
{
	char *s = end - 64;
	strcpy(s, "abc");
	EXPECT_EQ(strnlen_user(s, 10), 4);
	EXPECT_EQ(strnlen_user(s, 2), 3);  // n + 1: no NUL within n
	EXPECT_EQ(strnlen_user(s, 0), 1);
	EXPECT_EQ(strnlen_user(end, 0), 0);  // bad start
	EXPECT_EQ(strnlen_user(end, 10), 0);
	memcpy(end - 3, "xyz", 3);  // no NUL below the limit
	EXPECT_EQ(strnlen_user(end - 3, 100), 0);
	EXPECT_EQ(strnlen_user(end - 3, 3), 4);  // n bytes scanned, all below the limit
}

TEST_F(UserLimit, ClearUserChecksTheWholeRange)
{
	EXPECT_EQ(clear_user(at_end(-10), 11), 11u);
	EXPECT_EQ(end[-1], 0x5a);
	EXPECT_EQ(clear_user(at_end(-37), 37), 0u);
	for (int i = 1; i <= 37; i++)
		ASSERT_EQ(end[-i], 0);
	EXPECT_EQ(end[-38], 0x5a);
}

}  // namespace
