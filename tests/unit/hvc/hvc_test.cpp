// The hvc layer over a fake back end: output buffered and pushed as the back end takes it,
// input polled by "khvcd" with its back-off (the thread's sleeps held until the test ends
// them), the SysRq escape on the console line, the host going away, and the console slots.
#include <gtest/gtest.h>

#include "device_class_host.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "kthread_host.h"
#include "tty_world.h"

#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/hvc_console.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/sched.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_ldisc.h>
#include <quorv/workqueue.h>

#include <string>

namespace {

// The host side of the channel: what it has for the guest, what it took, how much it takes
// per call (-1: all), and errors to answer with.
struct fake_host {
	std::string input, output;
	int take = -1;
	int get_error = 0, put_error = 0;
};
fake_host host;

int fake_get_chars(u32, char *buf, int count)
{
	if (host.get_error)
		return host.get_error;
	const int n = std::min(count, (int)host.input.size());
	host.input.copy(buf, (size_t)n);
	host.input.erase(0, (size_t)n);
	return n;
}

int fake_put_chars(u32, const char *buf, int count)
{
	if (host.put_error)
		return host.put_error;
	const int n = host.take < 0 ? count : std::min(count, host.take);
	host.output.append(buf, (size_t)n);
	return n;
}

const hv_ops polled_ops = {
	.get_chars = fake_get_chars,
	.put_chars = fake_put_chars,
	.notifier_add = notifier_add_irq,
	.notifier_del = notifier_del_irq,
	.notifier_hangup = notifier_hangup_irq,
};
const hv_ops console_ops = {
	.get_chars = fake_get_chars,
	.put_chars = fake_put_chars,
};

// The poll thread's sleep for a poll timeout of ms milliseconds.
long sleep_for(int ms) { return (long)msecs_to_jiffies((unsigned)ms) + 1; }

class Hvc : public recorded_line_test {
protected:
	hvc_struct *hp = nullptr;
	task_struct *khvcd = nullptr;

	void SetUp() override
	{
		host_reset();
		host = {};
		ASSERT_NO_FATAL_FAILURE(start_recorded_tty());
		host_hold_timeouts(true);
		hp = hvc_alloc(30, 0, &polled_ops, 16);
		ASSERT_FALSE(IS_ERR(hp));
		khvcd = host_kthread_newest();
		ASSERT_NE(khvcd, nullptr);
		// Nothing open: it waits to be kicked.
		ASSERT_EQ(fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE), MAX_SCHEDULE_TIMEOUT);
	}
	void TearDown() override
	{
		close_line();
		if (hp)
			hvc_remove(hp);
		flush_scheduled_work();
		host_hold_timeouts(false);  // lets a timed sleep end, so that the thread can stop
		hvc_exit();
		stop_recorded_tty();
	}
	// Opens the terminal's line; the open kicks the thread, whose poll finds no input and
	// sleeps the first step of its back-off.
	void open_line()
	{
		ASSERT_NO_FATAL_FAILURE(open_recorded_line(MKDEV(HVC_MAJOR, hp->index)));
		ASSERT_EQ(hp->tty, line->tty());
		ASSERT_EQ(hp->count, 1);
	}
	// Ends the thread's timed sleep and returns its next one.
	long round()
	{
		fake_task_time_out(khvcd);
		return fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE);
	}
};

TEST_F(Hvc, PolledInputBacksOffUntilInputComes)
{
	open_line();
	fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE);
	// Input first, so that the back-off starts from its reset.
	host.input = "x";
	long slept = round();
	EXPECT_EQ(received(), "x");
	int ms = MIN_TIMEOUT;
	ms += ms / 64 + 1;
	EXPECT_EQ(slept, sleep_for(ms));
	// Each idle round sleeps longer, by timeout / 64 + 1, until 2000 ms or more.
	while (ms < MAX_TIMEOUT) {
		ms += ms / 64 + 1;
		ASSERT_EQ(round(), sleep_for(ms)) << ms;
	}
	EXPECT_EQ(round(), sleep_for(ms));  // no further
	EXPECT_GE(ms, MAX_TIMEOUT);
	// Input resets it.
	host.input = "yz";
	EXPECT_EQ(round(), sleep_for(MIN_TIMEOUT + MIN_TIMEOUT / 64 + 1));
	EXPECT_EQ(received(), "xyz");
}

TEST_F(Hvc, OutputWaitsInTheBufferUntilTheBackEndTakesIt)
{
	open_line();
	fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE);
	tty_struct *tty = line->tty();
	host.take = 0;  // full
	const unsigned char text[] = "0123456789abcdefXYZ";
	EXPECT_EQ(tty->ops->write(tty, text, 19), 16);  // what the buffer holds
	EXPECT_EQ(tty->ops->chars_in_buffer(tty), 16);
	EXPECT_EQ(tty->ops->write_room(tty), 0);
	// The write kicked the thread: output pending and nothing taken, it sleeps the minimum.
	EXPECT_EQ(fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE), sleep_for(MIN_TIMEOUT + 1));
	EXPECT_EQ(host.output, "");
	// Five bytes a poll: after something was written the thread comes back at once.
	host.take = 5;
	EXPECT_EQ(round(), sleep_for(1));
	EXPECT_EQ(host.output, "01234");
	EXPECT_EQ(tty->ops->chars_in_buffer(tty), 11);
	EXPECT_EQ(round(), sleep_for(1));
	EXPECT_EQ(host.output, "0123456789");
	host.take = -1;
	round();
	EXPECT_EQ(host.output, "0123456789abcdef");
	EXPECT_EQ(tty->ops->chars_in_buffer(tty), 0);
	EXPECT_EQ(tty->ops->write_room(tty), 16);
	// An error from the back end loses what was pending.
	host.put_error = -EIO;
	EXPECT_EQ(tty->ops->write(tty, text, 3), 3);
	EXPECT_EQ(tty->ops->chars_in_buffer(tty), 0);
	EXPECT_EQ(host.output, "0123456789abcdef");
}

TEST_F(Hvc, ControlOIsASysrqEscapeOnlyOnTheConsoleLine)
{
	open_line();
	fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE);
	// Polled here while the thread sleeps: every byte reaches an ordinary line.
	host.input = "a\x0fhb\x0f\x0f" "c";
	EXPECT_EQ(hvc_poll(hp), HVC_POLL_READ);
	EXPECT_EQ(received(), "a\x0fhb\x0f\x0f" "c");
	delivered.clear();
	// On the console's line control-O takes the next byte as a SysRq key, and a second
	// control-O passes as one.
	const short index = hvc_con_driver.index, flags = hvc_con_driver.flags;
	hvc_con_driver.index = (short)hp->index;
	hvc_con_driver.flags |= CON_ENABLED;
	host.input = "a\x0fhb\x0f\x0f" "c";
	hvc_poll(hp);
	hvc_con_driver.index = index;
	hvc_con_driver.flags = flags;
	EXPECT_EQ(received(), "ab\x0f" "c");
}

TEST_F(Hvc, AHostThatWentAwayHangsTheLineUp)
{
	open_line();
	fake_task_wait_asleep(khvcd, TASK_INTERRUPTIBLE);
	tty_struct *tty = line->tty();
	host.get_error = -EPIPE;
	hvc_poll(hp);
	flush_scheduled_work();
	EXPECT_EQ(line->filp.f_op, &hung_up_tty_fops);
	EXPECT_EQ(hp->count, 0);
	EXPECT_EQ(hp->tty, nullptr);
	EXPECT_EQ(tty->ops->write(tty, (const unsigned char *)"x", 1), -EPIPE);
	// The line opens again.
	tty_release(&line->ino, &line->filp);
	delete line;
	host.get_error = 0;
	open_line();
}

TEST_F(Hvc, ConsoleSlotsAndTheConsoleOutput)
{
	EXPECT_EQ(hvc_instantiate(77, 5, &console_ops), 0);
	EXPECT_EQ(hvc_instantiate(78, 5, &console_ops), -1);  // taken
	EXPECT_EQ(hvc_instantiate(77, 16, &console_ops), -1);
	EXPECT_EQ(hvc_instantiate(79, hp->index, &console_ops), -1);  // a terminal has it
	// A terminal of the same number and operations gets the console's line.
	hvc_struct *con = hvc_alloc(77, 0, &console_ops, 16);
	ASSERT_FALSE(IS_ERR(con));
	EXPECT_EQ(con->index, 5);
	// Console text: a carriage return before each newline, 16 bytes at a time.
	console probe = hvc_con_driver;
	probe.index = 5;
	probe.write(&probe, "ab\ncd", 5);
	EXPECT_EQ(host.output, "ab\r\ncd");
	host.output.clear();
	host.take = 3;
	const std::string line(20, 'q');
	probe.write(&probe, line.data(), (unsigned)line.size());
	EXPECT_EQ(host.output, line);
	host.put_error = -EIO;  // refused bytes are thrown away
	probe.write(&probe, "lost", 4);
	host.put_error = 0;
	EXPECT_EQ(host.output, line);
	int index = -1;
	EXPECT_EQ(probe.setup(&probe, nullptr), 0);
	EXPECT_EQ(probe.device(&probe, &index), hvc_driver);
	EXPECT_EQ(index, 5);
	// Removal frees the slot.
	EXPECT_EQ(hvc_remove(con), 0);
	EXPECT_EQ(probe.setup(&probe, nullptr), -ENODEV);
	EXPECT_EQ(probe.device(&probe, &index), nullptr);
}

}  // namespace
