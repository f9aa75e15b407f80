// Message rate limits: the printk window, the per-caller timed limit and the token bucket.
#include "log_fixture.h"

#include <quorv/jiffies.h>

namespace {

class rate_limits : public log_fixture {
protected:
	void SetUp() override
	{
		log_fixture::SetUp();
		saved_jiffies = jiffies;
		jiffies = 100000;
	}
	void TearDown() override
	{
		jiffies = saved_jiffies;
		log_fixture::TearDown();
	}
	unsigned long saved_jiffies = 0;
};

TEST_F(rate_limits, PrintkAllowsTenMessagesInFiveSeconds)
{
	printk_ratelimit_state.begin = 0;
	printk_ratelimit_state.printed = 0;
	printk_ratelimit_state.missed = 0;
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(printk_ratelimit(), 1) << i;
	EXPECT_EQ(printk_ratelimit(), 0);
	jiffies = jiffies + 5 * HZ;
	EXPECT_EQ(printk_ratelimit(), 0) << "still inside the window";
	jiffies = jiffies + 1;
	EXPECT_EQ(printk_ratelimit(), 1);
	EXPECT_EQ(host_log(), "<4>__ratelimit: 2 callbacks suppressed\n");
}

TEST_F(rate_limits, TimedLimitPassesOutsideTheCallersInterval)
{
	unsigned long last = 0;
	EXPECT_TRUE(printk_timed_ratelimit(&last, 1000)) << "never printed";
	EXPECT_EQ(last, 100000ul);
	jiffies = jiffies + HZ;  // 1000 ms later: still inside [last, last + interval]
	EXPECT_FALSE(printk_timed_ratelimit(&last, 1000));
	jiffies = jiffies + 1;
	EXPECT_TRUE(printk_timed_ratelimit(&last, 1000));
	EXPECT_EQ(last, 100000ul + HZ + 1);
	jiffies = jiffies - 10;  // a recorded time in the future counts as outside
	EXPECT_TRUE(printk_timed_ratelimit(&last, 1000));
}

TEST_F(rate_limits, TokenBucketRefillsOnePerInterval)
{
	zq_rate_info info = {3, 10, 0, jiffies};
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(zq_ratelimit(&info), 1) << i;
	EXPECT_EQ(zq_ratelimit(&info), 0);
	EXPECT_EQ(info.bucket, 3);

	jiffies = jiffies + 25;  // two intervals drain two tokens, the call takes one
	EXPECT_EQ(zq_ratelimit(&info), 1);
	EXPECT_EQ(info.bucket, 2);
	EXPECT_EQ(info.last, jiffies);
	jiffies = jiffies + 1000;  // a long pause empties the bucket
	EXPECT_EQ(zq_ratelimit(&info), 1);
	EXPECT_EQ(info.bucket, 1);
}

}  // namespace
