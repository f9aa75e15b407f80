// The syslog actions on the host ring: reading, reading back, clearing, the console level
// switches, the sizes, and their errors.
#include "log_fixture.h"

#include <atomic>

#include "fake_sched.h"

#include <quorv/errno.h>

namespace {

// Drives do_syslog from the test body and compares its return value, the copied text, the ring
// positions log_start and log_end, and the console level variables. Tests that depend on an exact
// unread count or on a sleeping reader call drain first. The two waiting tests run the read in a
// second fake task, while the test body plays the part of the writer, the tick or the signal
// sender.
class syslog_actions : public log_fixture {
protected:
	// Consumes everything unread so that a read starts at an empty ring.
	void drain()
	{
		std::vector<char> buf(log_buf_len);
		// A read of an empty ring sleeps until text arrives, so this call is skipped when nothing
		// is unread. The buffer is as long as the ring, so one read can empty it.
		if (log_end != log_start)
			do_syslog(SYSLOG_ACTION_READ, buf.data(), buf.size());
		ASSERT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 0);
	}
	char *const bad_buffer = (char *)16;  // faults on the host
};

TEST_F(syslog_actions, ReadConsumesFromTheUnreadStart)
{
	drain();
	printk("<3>abc\n");
	// The level prefix counts as text: 3 for "<3>", 3 for "abc" and 1 for the newline make 7.
	// Taking 4 below leaves 3.
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 7);
	char buf[16] = {};
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ, buf, 4), 4);
	EXPECT_EQ(std::string(buf, 4), "<3>a");
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 3);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ, buf, sizeof(buf)), 3);
	EXPECT_EQ(std::string(buf, 3), "bc\n");
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0), 131072);
}

TEST_F(syslog_actions, ReadsRejectBadArguments)
{
	// Unread text must exist here, or the read with the bad buffer would wait instead of reaching
	// the copy that faults.
	printk("<3>x\n");
	char buf[4];
	for (int type : {SYSLOG_ACTION_READ, SYSLOG_ACTION_READ_ALL, SYSLOG_ACTION_READ_CLEAR}) {
		EXPECT_EQ(do_syslog(type, nullptr, 4), -EINVAL) << type;
		EXPECT_EQ(do_syslog(type, buf, -1), -EINVAL) << type;
		EXPECT_EQ(do_syslog(type, buf, 0), 0) << type;
		EXPECT_EQ(do_syslog(type, bad_buffer, 4), -EFAULT) << type;
	}
	EXPECT_EQ(do_syslog(11, buf, 4), -EINVAL);
	EXPECT_EQ(do_syslog(-1, buf, 4), -EINVAL);
}

TEST_F(syslog_actions, ReadSleepsUntilTheTickWakesIt)
{
	drain();
	std::atomic<int> result{1};
	char buf[32] = {};
	fake_task *reader = fake_task_start("klogd", [&] {
		result = do_syslog(SYSLOG_ACTION_READ, buf, sizeof(buf));
	});
	// The reader must be asleep before the printk; otherwise it could find the text at once and
	// the wakeup would go untested.
	fake_task_wait_sleeping(reader);
	printk("<6>news\n");
	EXPECT_EQ(result, 1) << "printk never wakes readers itself";
	EXPECT_EQ(printk_needs_cpu(0), 1);
	printk_tick();
	fake_task_join(reader);
	EXPECT_EQ(result, 8);
	EXPECT_EQ(std::string(buf, 8), "<6>news\n");
	EXPECT_EQ(printk_needs_cpu(0), 0);
}

TEST_F(syslog_actions, SignalEndsAWaitingRead)
{
	drain();
	std::atomic<int> result{1};
	char buf[8];
	fake_task *reader = fake_task_start("klogd", [&] {
		result = do_syslog(SYSLOG_ACTION_READ, buf, sizeof(buf));
	});
	fake_task_wait_sleeping(reader);
	fake_task_set_signal(fake_task_struct(reader), true);
	fake_task_join(reader);
	EXPECT_EQ(result, -ERESTARTSYS);
}

TEST_F(syslog_actions, ReadAllCopiesTheNewestTextWithoutConsumingIt)
{
	drain();
	printk("<4>first\n");
	printk("<4>second\n");
	unsigned unread = log_end - log_start;
	char buf[12] = {};
	// The two records hold 9 and 10 characters, so a length of 10 yields exactly the second one.
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 10), 10);
	EXPECT_EQ(std::string(buf, 10), "<4>second\n") << "the last len characters";
	EXPECT_EQ(log_end - log_start, unread);

	// Clearing limits what the read-all actions return to text logged afterwards.
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0), 0);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 11), 0);
	printk("<4>n\n");
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_CLEAR, buf, 11), 5);
	EXPECT_EQ(std::string(buf, 5), "<4>n\n");
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 11), 0) << "action 4 cleared";
	// Clearing and reading back leave log_start alone, so only the 5 new characters were added to
	// the unread count.
	EXPECT_EQ(log_end - log_start, unread + 5);
}

TEST_F(syslog_actions, ConsoleLevelActions)
{
	console_loglevel = 7;
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0), 0);
	EXPECT_EQ(console_loglevel, minimum_console_loglevel);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0), 0);
	EXPECT_EQ(saved_console_loglevel, 7) << "the first save is kept";
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0), 0);
	EXPECT_EQ(console_loglevel, 7);
	EXPECT_EQ(saved_console_loglevel, -1);

	struct {
		int len, result, level;
	} cases[] = {
		{0, -EINVAL, 7}, {9, -EINVAL, 7}, {-3, -EINVAL, 7}, {1, 0, 1}, {8, 0, 8}, {5, 0, 5},
	};
	for (const auto &c : cases) {
		console_loglevel = 7;
		EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, c.len), c.result) << c.len;
		EXPECT_EQ(console_loglevel, c.level) << c.len;
	}
	// Setting a level drops the saved one: console on then changes nothing.
	do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0);
	// The loop ended at level 5, which console off has just saved. Setting 3 discards that 5, so
	// console on has nothing to restore.
	do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 3);
	do_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0);
	EXPECT_EQ(console_loglevel, 3);
}

TEST_F(syslog_actions, OnlyReadAllAndSizeAreOpenToEverybody)
{
	printk("<4>x\n");
	host_set_syslog_allowed(false);
	char buf[8];
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf, 5), 5);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0), 131072);
	for (int type : {0, 1, 2, 4, 5, 6, 7, 8, 9})
		EXPECT_EQ(do_syslog(type, buf, 5), -EPERM) << type;
}

}  // namespace
