// The host ring: level markers, continuation lines, time stamps, wrap-around, what the
// consoles are given, and the per-container rings of ve_printk.
#include "log_fixture.h"

#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>
#include <quorv/wait.h>

namespace {

using host_ring = log_fixture;

TEST_F(host_ring, MarkersStartEveryLineAndContinuationsJoinIt)
{
	struct {
		std::vector<const char *> messages;
		const char *ring;
	} cases[] = {
		{{"abc", "<c>def\n"}, "<4>abcdef\n"},
		{{"abc", "<3>x\n"}, "<4>abc\n<3>x\n"},  // a marker ends the open line first
		{{"abc", "<d>x\n"}, "<4>abc\n<4>x\n"},
		{{"<9>x\n"}, "<4><9>x\n"},  // not a level: kept as text
		{{"<1>a\nb\n"}, "<1>a\n<1>b\n"},  // every line of a message has its level
		{{"<6>a", "b\n", "c\n"}, "<6>ab\n<4>c\n"},
		{{"<c>x\n"}, "<4>x\n"},  // a continuation at a line start takes the default
	};
	for (const auto &c : cases) {
		// A fresh mark for each case limits the comparison to what that case wrote.
		unsigned mark = log_end;
		// The message goes in as an argument, so markers are recognised in the formatted text and
		// not only in the format string.
		for (const char *m : c.messages)
			printk("%s", m);
		EXPECT_EQ(ring_since(mark), c.ring) << c.messages[0];
	}
}

TEST_F(host_ring, ResultCountsTextMarkersAndStamps)
{
	EXPECT_EQ(printk("<5>hi\n"), 6);  // "hi\n" and the marker
	// Three characters of text and a default marker for each of the two lines make 9. The second
	// line stays open, so it is ended before the next count.
	EXPECT_EQ(printk("a\nb"), 3 + 3 + 3);
	printk("\n");
	printk_time = 1;
	// The stamp "[    0.000000] " is 15 characters long, which gives 2 + 3 + 15 = 20.
	EXPECT_EQ(printk("<2>z\n"), 2 + 3 + 15);
}

TEST_F(host_ring, TimeStampsFollowTheMarkerOfEveryLine)
{
	printk_time = 1;
	printk("<6>one\ntwo");
	// This continues the open line "two", so it gets neither a marker nor a stamp of its own.
	printk(" more\n");
	// The scheduler clock stands at 0 until the clocks run.
	EXPECT_EQ(ring(), "<6>[    0.000000] one\n<6>[    0.000000] two more\n");
	EXPECT_EQ(host_log(), "<6>one\n<6>two more\n") << "host_log drops the stamps";
}

TEST_F(host_ring, LongMessagesAreCut)
{
	std::string big(2000, 'y');
	// The text is cut to 1023 characters and the 3 of the marker come on top. The newline is cut
	// off too, so the line stays open until the printk at the end.
	EXPECT_EQ(printk("%s\n", big.c_str()), 1023 + 3);
	EXPECT_EQ(ring(), "<4>" + std::string(1023, 'y'));
	printk("\n");
}

TEST_F(host_ring, OverflowDropsTheOldestTextForReadersAndConsoles)
{
	recording_console rec("rec");
	register_console(&rec.con);
	suspend_console();  // text accumulates for the consoles
	const std::string line(999, 'x');
	// Each message is 996 + 3 + 1 characters and a marker, 1003 in the ring. 200 of them make
	// 200600, well over the 131072 it holds, so both read positions are pushed forward.
	for (int i = 0; i < 200; i++)
		printk("%s%03d\n", line.substr(0, 996).c_str(), i);
	EXPECT_EQ(log_end - log_start, log_buf_len);
	EXPECT_EQ(log_end - con_start, log_buf_len);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 131072);

	std::vector<char> buf(200000);
	ASSERT_EQ(do_syslog(SYSLOG_ACTION_READ_ALL, buf.data(), buf.size()), 131072);
	std::string all(buf.data(), 131072);
	EXPECT_EQ(all.substr(all.size() - 1003), "<4>" + line.substr(0, 996) + "199\n");

	rec.text.clear();
	resume_console();
	// The consoles get the last 131072 characters less the markers of the lines in them.
	EXPECT_LT(rec.text.size(), 131072u);
	// 131072 / 1003 is about 130.7 lines, so the window touches at most 132 markers of 3
	// characters each.
	EXPECT_GT(rec.text.size(), 131072u - 3 * 132);
	EXPECT_EQ(rec.text.substr(rec.text.size() - 1000), line.substr(0, 996) + "199\n");
	EXPECT_EQ(rec.text.find('<'), std::string::npos);
}

TEST_F(host_ring, ConsolesGetTheTextWithoutMarkersAndByLevel)
{
	recording_console rec("rec");
	register_console(&rec.con);
	rec.text.clear();

	printk("<5>hello\n");
	EXPECT_EQ(ring(), "<6>console [rec0] enabled\n<5>hello\n");
	EXPECT_EQ(rec.text, "hello\n");

	// Only levels below 4 reach the console: the error (3) does, the warning and the unmarked
	// message (both 4) do not.
	console_loglevel = 4;
	rec.text.clear();
	printk("<4>warn\n");
	printk("<3>err\n");
	printk("plain\n");  // the default level 4
	EXPECT_EQ(rec.text, "err\n");
	ignore_loglevel = 1;
	printk("<7>debug\n");
	EXPECT_EQ(rec.text, "err\ndebug\n");
	ignore_loglevel = 0;

	// A line written in two flushes keeps its level.
	rec.text.clear();
	// This part is flushed at once. The rest has no marker, and at the default level 4 it would be
	// held back by the console level of 4.
	printk("<3>part");
	printk(" two\n");
	EXPECT_EQ(rec.text, "part two\n");
	EXPECT_EQ(rec.writes.back(), " two\n");
}

TEST_F(host_ring, AnOfflineCpuWritesOnlyToAnytimeConsoles)
{
	recording_console normal("norm", 0, -1, false);
	recording_console anytime("any", CON_ANYTIME, -1, false);
	register_console(&normal.con);
	register_console(&anytime.con);
	normal.text.clear();
	anytime.text.clear();

	set_cpu_online(0, false);
	printk("<3>early\n");
	// The CPU must be online again before the next message, or "norm" would be passed over once
	// more.
	set_cpu_online(0, true);
	EXPECT_EQ(normal.text, "");
	EXPECT_EQ(anytime.text, "early\n");

	// That flush consumed the text: the normal console never gets it.
	printk("<3>late\n");
	EXPECT_EQ(normal.text, "late\n");
	EXPECT_EQ(anytime.text, "early\nlate\n");
}

TEST_F(host_ring, OfflineWithoutAnytimeConsoleLeavesTheLockFree)
{
	recording_console normal("norm", 0, -1, false);
	register_console(&normal.con);
	set_cpu_online(0, false);
	printk("<3>held back\n");
	set_cpu_online(0, true);
	EXPECT_EQ(is_console_locked(), 0);
	// No console could take the text, so it is still waiting in the ring. Taking the lock and
	// releasing it flushes the text to "norm".
	EXPECT_EQ(try_acquire_console_sem(), 0);
	release_console_sem();
	EXPECT_NE(normal.text.find("held back\n"), std::string::npos);
}

// A container with its own reader queue and counters, as the management code sets it up.
class container_ring : public log_fixture {
protected:
	void SetUp() override
	{
		log_fixture::SetUp();
		init_waitqueue_head(&wait);
		// Leaves log_buf null: the ring is allocated when the first message for the container
		// arrives.
		memset(&ve, 0, sizeof(ve));
		ve.veid = 101;
		ve._log_wait = &wait;
		ve._log_start = &start;
		ve._log_end = &end;
		ve._logged_chars = &logged;
		// From here on the test runs inside the container, so do_syslog acts on its ring. The
		// former environment is kept for TearDown.
		saved = set_exec_env(&ve);
	}
	void TearDown() override
	{
		set_exec_env(saved);
		// Null when no message reached the container or the allocation failed, which kfree
		// accepts.
		kfree(ve.log_buf);
		log_fixture::TearDown();
	}
	std::string container_text()
	{
		std::vector<char> buf(VE_LOG_BUF_LEN);
		int n = do_syslog(SYSLOG_ACTION_READ_ALL, buf.data(), buf.size());
		// An error and an empty ring both read as an empty string.
		return n > 0 ? std::string(buf.data(), n) : std::string();
	}

	ve_struct ve;
	wait_queue_head_t wait;
	unsigned start = 0, end = 0, logged = 0;
	ve_struct *saved = nullptr;
};

TEST_F(container_ring, VePrintkRoutesByDestination)
{
	// "mine\n" is 5 characters and the marker 3.
	EXPECT_EQ(ve_printk(PRINTK_CONTAINER, "<6>mine\n"), 8);
	ve_printk(PRINTK_HOST, "<6>host's\n");
	ve_printk(PRINTK_HOST | PRINTK_CONTAINER, "<5>both\n");
	printk("<6>plain printk\n");

	EXPECT_EQ(get_exec_env(), &ve) << "printk runs as the host only for its own duration";
	EXPECT_EQ(container_text(), "<6>mine\n<5>both\n");
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0), VE_LOG_BUF_LEN);
	// "<6>mine\n" and "<5>both\n" are 8 characters each. Reading everything above did not consume
	// them.
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 16);
	set_exec_env(&ve0);
	EXPECT_EQ(ring(), "<6>host's\n<5>both\n<6>plain printk\n");
}

TEST_F(container_ring, ContainerRingWrapsAtItsOwnSize)
{
	// Each message is 64 characters: the marker, 60 digits and the newline. The 6400 in all are
	// more than the ring holds, so its start moves along and the count of logged characters stops
	// at the ring size.
	for (int i = 0; i < 100; i++)
		ve_printk(PRINTK_CONTAINER, "<6>%060d\n", i);
	EXPECT_EQ(end - start, (unsigned)VE_LOG_BUF_LEN);
	EXPECT_EQ(logged, (unsigned)VE_LOG_BUF_LEN);
	std::string text = container_text();
	ASSERT_EQ(text.size(), (size_t)VE_LOG_BUF_LEN);
	EXPECT_EQ(text.substr(text.size() - 64), "<6>" + std::string(58, '0') + "99\n");
}

TEST_F(container_ring, RingThatCannotBeAllocatedLosesTheMessage)
{
	// Makes the allocation of the container's ring fail; -1 below lets allocations succeed again.
	host_kmalloc_fail_after(0);
	EXPECT_EQ(ve_printk(PRINTK_CONTAINER, "<6>lost\n"), -ENOMEM);
	host_kmalloc_fail_after(-1);
	EXPECT_EQ(ve.log_buf, nullptr);
	EXPECT_EQ(container_text(), "") << "no ring yet: nothing to read";
	// Goes to the host ring, so it needs no container ring: 11 characters and the marker make 14.
	// It could not finish if the failed call still held the lock.
	EXPECT_EQ(printk("<6>still logs\n"), 14) << "the log lock was released";
}

TEST_F(container_ring, ContainerActionsStayInTheContainer)
{
	int level = console_loglevel;
	host_set_syslog_allowed(false);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0), 0) << "before any permission check";
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0), 0);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 2), -EPERM);
	host_set_syslog_allowed(true);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 2), 0);
	EXPECT_EQ(do_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 9), -EINVAL);
	EXPECT_EQ(console_loglevel, level) << "accepted but ignored";
	// Still -1: switching the console off from the container did not save a host level to restore
	// later.
	EXPECT_EQ(saved_console_loglevel, -1);
}

}  // namespace
