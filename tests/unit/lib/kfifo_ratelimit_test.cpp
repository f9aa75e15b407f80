// The byte FIFO across the buffer's end and the counters' wrap, and the rate-limit windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/jiffies.h>
#include <quorv/kfifo.h>
#include <quorv/ratelimit.h>
#include <quorv/slab.h>

namespace {

// Drives the byte FIFO and the rate limiter through their kernel interfaces. The FIFO tests move
// text in and out with two string wrappers, so a short read or write shows up as a shorter string
// or a smaller count. The fixture for the rate limiter owns the clock: it sets jiffies to a fixed
// value before a test and moves it by hand, so window edges fall on exact ticks.
std::string get_string(kfifo *f, unsigned int n)
{
	std::string s(n, '\0');
	// The string shrinks to the number of bytes really read, so an empty FIFO gives an empty
	// string.
	s.resize(__kfifo_get(f, (unsigned char *)s.data(), n));
	return s;
}

unsigned int put_string(kfifo *f, const std::string &s)
{
	return __kfifo_put(f, (const unsigned char *)s.data(), s.size());
}

TEST(kfifo, PutAndGetAcrossTheEndOfTheBuffer)
{
	DEFINE_SPINLOCK(lock);
	kfifo *f = kfifo_alloc(6, GFP_KERNEL, &lock);  // rounded up to 8
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(f->size, 8u);
	EXPECT_EQ(put_string(f, "abcdef"), 6u);
	EXPECT_EQ(get_string(f, 4), "abcd");
	// Two bytes are still held, so 6 of the 10 offered fit: "gh" goes into the last two places and
	// "ijkl" wraps round to the front.
	EXPECT_EQ(put_string(f, "ghijklmnop"), 6u);  // only the free space is filled
	EXPECT_EQ(__kfifo_len(f), 8u);
	EXPECT_EQ(get_string(f, 3), "efg");
	EXPECT_EQ(get_string(f, 100), "hijkl");
	EXPECT_EQ(get_string(f, 1), "");
	kfifo_free(f);
}

TEST(kfifo, FreeRunningCountersWrap)
{
	unsigned char buf[4];
	DEFINE_SPINLOCK(lock);
	kfifo *f = kfifo_init(buf, sizeof(buf), GFP_KERNEL, &lock);
	ASSERT_FALSE(IS_ERR(f));
	// The counters start two below the 32-bit wrap. Four bytes take in to 2, and in - out in
	// unsigned arithmetic is still 4.
	f->in = f->out = 0xfffffffeu;
	EXPECT_EQ(put_string(f, "wxyz"), 4u);
	EXPECT_EQ(f->in, 2u);
	EXPECT_EQ(kfifo_len(f), 4u);
	EXPECT_EQ(put_string(f, "!"), 0u);
	unsigned char out[4];
	EXPECT_EQ(kfifo_get(f, out, 4), 4u);
	EXPECT_EQ(0, memcmp(out, "wxyz", 4));
	// The buffer is the array on the stack, so only the kfifo structure itself may be freed.
	kfree(f);
}

TEST(kfifo, OneReaderOneWriterWithoutLock)
{
	DEFINE_SPINLOCK(lock);
	kfifo *f = kfifo_alloc(64, GFP_KERNEL, &lock);
	const unsigned total = 200000;
	std::thread writer([&] {
		for (unsigned sent = 0; sent < total;) {
			unsigned char b = (unsigned char)(sent * 7);
			// A full FIFO takes 0 bytes, so sent stays put and the same byte is offered again.
			sent += __kfifo_put(f, &b, 1);
		}
	});
	bool in_order = true;
	for (unsigned got = 0; got < total;) {
		unsigned char b;
		if (__kfifo_get(f, &b, 1)) {
			// The expected value follows from the position, so a lost, repeated or reordered byte
			// breaks the sequence.
			in_order &= b == (unsigned char)(got * 7);
			got++;
		}
	}
	// The writer must be finished before the FIFO it uses is freed.
	writer.join();
	EXPECT_TRUE(in_order);
	kfifo_free(f);
}

TEST(kfifo, InitRejectsSizesThatAreNotPowersOfTwo)
{
	unsigned char buf[6];
	spinlock_t lock;
	EXPECT_DEATH(kfifo_init(buf, 6, GFP_KERNEL, &lock), "");
}

class ratelimit_test : public ::testing::Test {
protected:
	void SetUp() override { jiffies = 5000; }
	static void advance(unsigned long ticks) { jiffies = jiffies + ticks; }
	static int allowed(ratelimit_state *rs, int calls)
	{
		int n = 0;
		for (int i = 0; i < calls; i++)
			n += __ratelimit(rs);
		return n;
	}
};

TEST_F(ratelimit_test, BurstPerWindowThenSuppressedCountIsReported)
{
	DEFINE_RATELIMIT_STATE(rs, 1250, 10);
	EXPECT_EQ(allowed(&rs, 10), 10);
	EXPECT_EQ(__ratelimit(&rs), 0);
	advance(1250);  // the window's last tick: still the same window
	EXPECT_EQ(__ratelimit(&rs), 0);
	EXPECT_EQ(host_log(), "");
	advance(1);
	EXPECT_EQ(__ratelimit(&rs), 1);
	// The two refused calls before this one, one in the burst and one at the last tick, make up
	// the count.
	EXPECT_EQ(host_log(), "<4>__ratelimit: 2 callbacks suppressed\n");
	// That call opened no window; the next one does, at its own time.
	EXPECT_EQ(rs.begin, 0u);
	advance(100);
	// The call that closed the old window already used one of the ten, which leaves nine.
	EXPECT_EQ(allowed(&rs, 20), 9);
	EXPECT_EQ(rs.begin, 5000u + 1251 + 100);
}

TEST_F(ratelimit_test, QuietWindowEndsWithoutMessage)
{
	DEFINE_RATELIMIT_STATE(rs, 10, 3);
	EXPECT_EQ(allowed(&rs, 3), 3);
	advance(11);
	EXPECT_EQ(allowed(&rs, 3), 3);
	EXPECT_EQ(host_log(), "");
}

TEST_F(ratelimit_test, ZeroIntervalAllowsAllZeroBurstNone)
{
	DEFINE_RATELIMIT_STATE(unlimited, 0, 0);
	// A zero interval switches limiting off before the burst is looked at.
	EXPECT_EQ(allowed(&unlimited, 50), 50);
	DEFINE_RATELIMIT_STATE(closed, 100, 0);
	EXPECT_EQ(allowed(&closed, 5), 0);
	EXPECT_EQ(closed.missed, 5);
}

} // namespace
