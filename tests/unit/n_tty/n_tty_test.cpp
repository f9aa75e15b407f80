// N_TTY on a fake driver: canonical editing and its echo, end of file, the MIN/TIME rules,
// parity marking, the input limit, signal characters, flow control and output processing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_sched.h"
#include "host_kernel.h"
#include "tty_fixture.h"

#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/jiffies.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {

using NTtyTest = TtyTest;

// Inputs are C strings, so a case cannot hold a NUL byte. Some literals are split, as in "\x7f"
// "c", because a hex escape takes every hex digit after it: "\x7fc" would be one oversized
// character.
struct edit_case {
	const char *name;
	const char *input;
	const char *line;  // what one read returns
};

TEST_F(NTtyTest, CanonicalEditingGivesTheEditedLine)
{
	const edit_case cases[] = {
		{"erase", "ab\x7f" "c\n", "ac\n"},
		{"erase on an empty line", "\x7f\x7f" "a\n", "a\n"},
		{"kill", "abc\x15" "d\n", "d\n"},
		{"word erase keeps the blanks before the word", "foo  bar \x17\n", "foo  \n"},
		{"second word erase takes blanks and word", "foo  bar \x17\x17\n", "\n"},
		{"literal next", "a\x16\x7f\n", "a\x7f\n"},
		{"carriage return maps to newline", "ab\r", "ab\n"},
		{"erase does not cross a finished line", "a\n\x7f", "a\n"},
	};
	for (const edit_case &c : cases) {
		SCOPED_TRACE(c.name);
		// Drops whatever a failed case left queued, so that it cannot turn up at the front of the
		// next case's line.
		tty_ldisc_N_TTY.flush_buffer(tty);
		receive(c.input);
		// Asking for 100 bytes is more than any line here holds, so the end of the line and not
		// the size of the request ends the read.
		EXPECT_EQ(read(100), c.line);
	}
}

TEST_F(NTtyTest, EndOfFile)
{
	ssize_t r;
	receive("\x04");
	// The read helper gives "" both for zero bytes and for an error, so the result code has to be
	// checked as well.
	EXPECT_EQ(read(100, &r), "");
	EXPECT_EQ(r, 0) << "EOF on an empty line reads as end of file";

	receive("abc\x04");
	EXPECT_EQ(read(100), "abc") << "EOF pushes a partial line without a newline";
	// The file is non-blocking, so an empty queue gives -EAGAIN. An end-of-file marker left behind
	// by the previous read would show up here as 0.
	read(100, &r);
	EXPECT_EQ(r, -EAGAIN) << "the EOF marker itself is not delivered";
}

TEST_F(NTtyTest, InputPendingCountsCompletedLinesWithoutEofMarkers)
{
	int n = -1;
	receive("ab\n\x04" "cd");
	ASSERT_EQ(tty_ldisc_N_TTY.ioctl(tty, &filp, TTY_IOC_INPUT_PENDING, (unsigned long)&n), 0);
	// The three are a, b and the newline. The marker byte completes an empty line but is
	// subtracted, and "cd" is not a finished line yet.
	EXPECT_EQ(n, 3);
	// lflag() edits the current settings in place, so the line discipline has to be told through
	// its set_termios before the new mode counts.
	lflag() &= ~ICANON;
	tty_ldisc_N_TTY.set_termios(tty, nullptr);
	ASSERT_EQ(tty_ldisc_N_TTY.ioctl(tty, &filp, TTY_IOC_INPUT_PENDING, (unsigned long)&n), 0);
	// Now the marker counts as an ordinary byte: three for "ab\n", one for the marker and two for
	// "cd".
	EXPECT_EQ(n, 6) << "raw mode counts every byte held";
}

struct echo_case {
	const char *name;
	tcflag_t clear;  // lflag bits turned off
	const char *input;
	const char *echo;
};

TEST_F(NTtyTest, EchoOfEditing)
{
	const echo_case cases[] = {
		{"erase with ECHOE rubs the character out", 0, "ab\x7f", "ab\b \b"},
		{"erase without ECHOE echoes the erase character", ECHOE, "ab\x7f", "ab^?"},
		{"control characters echo as caret forms", 0, "\x01", "^A"},
		{"erasing a caret form rubs out two columns", 0, "\x01\x7f", "^A\b \b\b \b"},
		{"without ECHO_CARET control characters echo raw", ECHO_CARET, "\x01", "\x01"},
		{"tab after abc backs up five columns", 0, "abc\t\x7f", "abc\t\b\b\b\b\b"},
		{"tab after a tab backs up from that tab", 0, "\tab\t\x7f", "\tab\t\b\b\b\b\b\b"},
		{"kill without ECHO_KILL_ERASE echoes kill and a newline", ECHO_KILL_ERASE, "ab\x15", "ab^U\r\n"},
		{"kill with ECHO_KILL_ERASE rubs out each character", 0, "ab\x15", "ab\b \b\b \b"},
		{"newline echoes as carriage return and newline", 0, "a\n", "a\r\n"},
	};
	for (const echo_case &c : cases) {
		SCOPED_TRACE(c.name);
		// Starts every case from the full set of flags; without this, the bits one case cleared
		// would stay off in the next.
		settings[0].c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHO_CARET | ECHO_KILL_ERASE | IEXTEN;
		settings[0].c_lflag &= ~c.clear;
		tty_ldisc_N_TTY.set_termios(tty, nullptr);
		tty_ldisc_N_TTY.flush_buffer(tty);
		// Rubbing out a tab depends on where it began. From column 0, "abc" ends at 3 and the tab
		// runs to 8, hence five backspaces; in "\tab\t" the second tab runs from 10 to 16, hence
		// six. A column left from the previous case would change these counts.
		tty->column = 0;
		tty->canon_column = 0;
		line.out.clear();
		receive(c.input);
		EXPECT_EQ(line.out, c.echo);
	}
}

TEST_F(NTtyTest, EchoPrintErasesBetweenBackslashAndSlash)
{
	lflag() |= ECHO_ERASE_PRINT;
	tty_ldisc_N_TTY.set_termios(tty, nullptr);
	// The first erase opens the group with a backslash and prints the b it removes, the second
	// prints only the a, and the next ordinary character closes the group with a slash before its
	// own echo.
	receive("ab\x7f\x7f" "c");
	EXPECT_EQ(line.out, "ab\\ba/c");
}

TEST_F(NTtyTest, EchoWaitsForRoomAndKeepsItsOrder)
{
	// The echoes of a and b use up both places, so those of c and d are held back. Raising the
	// room sends nothing by itself; the write below does, and puts its X after them.
	line.room = 2;
	receive("abcd");
	EXPECT_EQ(line.out, "ab");
	line.room = 10;
	EXPECT_EQ(write("X"), 1) << "a writer first sends the pending echo";
	EXPECT_EQ(line.out, "abcdX");
}

TEST_F(NTtyTest, FullLineRingsTheBellButTakesNewlineAndErase)
{
	// One byte short of the ring, with no newline, so it is a single unfinished line that leaves
	// one free place.
	std::string full(N_TTY_BUF_SIZE - 1, 'a');
	receive(full);
	ASSERT_EQ(tty->read_cnt, N_TTY_BUF_SIZE - 1);
	EXPECT_EQ(tty->receive_room, 1u) << "room stays for editing characters";
	line.out.clear();
	receive("b");
	EXPECT_EQ(line.out, "\a") << "a further byte rings the bell";
	EXPECT_EQ(tty->read_cnt, N_TTY_BUF_SIZE - 1) << "and is dropped";
	receive("\x7f");
	EXPECT_EQ(tty->read_cnt, N_TTY_BUF_SIZE - 2) << "erase still works on the full line";
	// The erase freed one place for ordinary bytes, so the first a is stored and the second is
	// dropped, which brings the count back to one below the ring size.
	receive("aa");
	EXPECT_EQ(tty->read_cnt, N_TTY_BUF_SIZE - 1);
	// The newline may use the last place, which ordinary bytes cannot. Without it a full line
	// could never be completed or read.
	receive("\n");
	EXPECT_EQ(tty->read_cnt, N_TTY_BUF_SIZE) << "a newline still gets through";
	std::string got = read(2 * N_TTY_BUF_SIZE);
	EXPECT_EQ(got, std::string(N_TTY_BUF_SIZE - 1, 'a') + "\n");
}

TEST_F(NTtyTest, ParityMarking)
{
	// Raw input without echo, so that each read returns exactly the bytes the marking put into the
	// ring, without waiting for a newline.
	change([](ktermios &t) {
		t.c_lflag &= ~(ICANON | ECHO);
		t.c_iflag |= PARMRK | INPCK;
	});
	receive("\xff");
	EXPECT_EQ(read(10), std::string("\xff\xff", 2)) << "a real 0xff is doubled";
	receive_flagged("x", std::string(1, TTY_PARITY));
	// A marked byte arrives as 0xff, 0 and the byte itself. The expected strings give their length
	// because the embedded 0 would otherwise end them.
	EXPECT_EQ(read(10), std::string("\xff\x00x", 3));
	// A break carries no character: the y passed with it is discarded and a 0 stands in its place
	// after the mark.
	receive_flagged("y", std::string(1, TTY_BREAK));
	EXPECT_EQ(read(10), std::string("\xff\x00\x00", 3));

	change([](ktermios &t) { t.c_iflag &= ~PARMRK; });
	receive_flagged("x", std::string(1, TTY_FRAME));
	EXPECT_EQ(read(10), std::string("\x00", 1)) << "INPCK without PARMRK reads an error as 0";
	change([](ktermios &t) { t.c_iflag |= IGNPAR; });
	// Flag 2 makes x an errored byte, and flag 0 marks z as received normally, so only z is left
	// to read.
	receive_flagged("xz", std::string("\x02\x00", 2));
	EXPECT_EQ(read(10), "z") << "IGNPAR drops the byte";
}

TEST_F(NTtyTest, OverrunAndUnknownFlagsAreReported)
{
	// Puts the last overrun two seconds into the past, so that the single overrun below is not
	// taken for part of a recent burst.
	tty->overrun_time = jiffies - 2 * HZ;
	receive_flagged("a", std::string(1, TTY_OVERRUN));
	EXPECT_NE(host_log().find("ttyT0: 1 input overrun(s)"), std::string::npos);
	receive_flagged("b", std::string(1, 9));
	EXPECT_NE(host_log().find("ttyT0: unknown flag 9"), std::string::npos);
	// In canonical mode a queued byte without a newline would give -EAGAIN too. Only in raw mode
	// does that result prove that nothing was queued.
	lflag() &= ~ICANON;
	tty_ldisc_N_TTY.set_termios(tty, nullptr);
	ssize_t r;
	read(10, &r);
	EXPECT_EQ(r, -EAGAIN) << "neither byte is queued";
}

TEST_F(NTtyTest, MinAndTimeZeroReturnAtOnce)
{
	change([](ktermios &t) {
		t.c_lflag &= ~ICANON;
		t.c_cc[VMIN] = 0;
		t.c_cc[VTIME] = 0;
	});
	filp.f_flags = 0;  // even a blocking reader does not wait
	ssize_t r = -1;
	EXPECT_EQ(read(10, &r), "");
	EXPECT_EQ(r, 0);
	receive("ab");
	EXPECT_EQ(read(10), "ab");
}

TEST_F(NTtyTest, MinHoldsABlockingReaderUntilEnoughBytes)
{
	change([](ktermios &t) {
		t.c_lflag &= ~(ICANON | ECHO);
		t.c_cc[VMIN] = 3;
		t.c_cc[VTIME] = 0;
	});
	// Clears O_NONBLOCK, which the fixture sets; otherwise the reader would return -EAGAIN instead
	// of sleeping.
	filp.f_flags = 0;
	std::string got;
	fake_task *reader = fake_task_start("reader", [&] {
		// The read runs as a new task, and a sleeping read looks at its task's signal state, so
		// the task borrows the boot task's structures before it starts.
		current->signal = &init_signals;
		current->sighand = &init_sighand;
		got = read(10);
	});
	// The reader must be asleep before any byte arrives. If the bytes came first, the read could
	// find them all at once and the wakeup rule would go untested.
	fake_task_wait_sleeping(reader);
	receive("ab");
	EXPECT_EQ(tty->minimum_to_wake, 3) << "two bytes do not wake a reader wanting three";
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(reader)));
	receive("c");
	// The reader writes got through a reference, so the test may look at it only after the join.
	fake_task_join(reader);
	EXPECT_EQ(got, "abc");
}

TEST_F(NTtyTest, TimeAloneEndsAnIdleReadOrTheFirstByteDoes)
{
	change([](ktermios &t) {
		t.c_lflag &= ~(ICANON | ECHO);
		t.c_cc[VMIN] = 0;
		t.c_cc[VTIME] = 1;  // a tenth of a second
	});
	filp.f_flags = 0;
	// A value no read can give here, so that the empty string below proves the read really
	// returned.
	std::string got = "unset";
	ssize_t r = -1;
	auto start_reader = [&] {
		return fake_task_start("reader", [&] {
			current->signal = &init_signals;
			current->sighand = &init_sighand;
			got = read(10, &r);
		});
	};
	fake_task_join(start_reader());
	EXPECT_EQ(got, "");
	EXPECT_EQ(r, 0) << "the timer ran out with nothing to read";

	// VTIME counts tenths of a second, so 255 means 25.5 seconds. A quick return can then come
	// only from the byte and not from the timer.
	change([](ktermios &t) { t.c_cc[VTIME] = 255; });  // far longer than the test waits
	fake_task *reader = start_reader();
	fake_task_wait_sleeping(reader);
	receive("x");
	fake_task_join(reader);
	EXPECT_EQ(got, "x");
}

TEST_F(NTtyTest, InterruptFlushesInputAndEchoesCaretForm)
{
	receive("abc");
	// Removes the echo of "abc", so that what follows is the echo of the interrupt character
	// alone.
	line.out.clear();
	receive("\x03");
	EXPECT_EQ(tty->read_cnt, 0) << "INTR empties the read ring";
	EXPECT_EQ(line.output_flushes, 1) << "and the driver's output";
	EXPECT_EQ(line.out, "^C");

	lflag() |= NOFLSH;
	tty_ldisc_N_TTY.set_termios(tty, nullptr);
	// The three bytes counted below are a, b and c: a signal character is consumed and does not
	// enter the ring itself.
	receive("abc\x1c");
	EXPECT_EQ(tty->read_cnt, 3) << "NOFLSH keeps the input";
}

// The foreground group is the boot task's own; a handled SIGINT stays pending for it.
TEST_F(NTtyTest, SignalCharactersReachTheForegroundGroup)
{
	// Nothing calls this address. It only has to differ from the default and ignore actions, so
	// that the signal is queued for a handler.
	const __sighandler_t handler = reinterpret_cast<__sighandler_t>(0x8048000);
	k_sigaction saved = init_sighand.action[SIGINT - 1];
	init_sighand.action[SIGINT - 1].sa.sa_handler = handler;
	// Takes a reference of its own, because TearDown drops the one held in tty->pgrp.
	tty->pgrp = get_pid(task_pgrp(&init_task));

	receive("\x03");
	EXPECT_TRUE(sigismember(&init_signals.shared_pending.signal, SIGINT));

	// The boot task's signal state outlives this test, so the queued signal, the replaced action
	// and the pending mark are all undone, or later tests would start with a signal waiting.
	flush_sigqueue(&init_signals.shared_pending);
	init_sighand.action[SIGINT - 1] = saved;
	clear_tsk_sigpending(&init_task);
}

TEST_F(NTtyTest, SoftwareFlowControl)
{
	receive("\x13");
	EXPECT_TRUE(tty->stopped);
	EXPECT_EQ(line.stops, 1);
	receive("\x11");
	EXPECT_FALSE(tty->stopped);
	EXPECT_EQ(line.starts, 1);
	EXPECT_EQ(tty->read_cnt, 0) << "flow characters are not input";

	// The a is queued although output is stopped, as flow control holds back output and not input.
	// With the b below that makes the two bytes counted at the end.
	receive("\x13" "a");
	EXPECT_TRUE(tty->stopped) << "without IXANY only START restarts";
	change([](ktermios &t) { t.c_iflag |= IXANY; });
	receive("b");
	EXPECT_FALSE(tty->stopped) << "with IXANY any character restarts";
	EXPECT_EQ(tty->read_cnt, 2);
}

TEST_F(NTtyTest, ClosingLineOnlyObeysFlowControl)
{
	tty->closing = 1;
	// On a closing line the a and b are thrown away, while the stop character still takes effect.
	receive("ab\x13");
	EXPECT_EQ(tty->read_cnt, 0);
	EXPECT_TRUE(tty->stopped);
}

TEST_F(NTtyTest, OutputWaitsForRoomAtTheNewline)
{
	// The a takes one place and the newline two, since it goes out as "\r\n", so the b no longer
	// fits. The result 2 counts bytes taken from the caller, not the three sent.
	line.room = 3;
	EXPECT_EQ(write("a\nb"), 2);
	EXPECT_EQ(line.out, "a\r\n");
	line.room = 10;
	EXPECT_EQ(write("b"), 1);
	EXPECT_EQ(line.out, "a\r\nb");
}

// The write is expected to return the length of the input even where the output is longer or
// shorter, as with expanded tabs or dropped carriage returns.
struct output_case {
	const char *name;
	tcflag_t oflag;
	const char *in;
	const char *out;
};

TEST_F(NTtyTest, OutputProcessing)
{
	const output_case cases[] = {
		{"no OPOST passes bytes through", 0, "a\nb\t", "a\nb\t"},
		{"ONLCR", OPOST | ONLCR, "a\n", "a\r\n"},
		{"tabs expand to the next stop", OPOST | TAB3, "ab\tc", "ab      c"},
		{"OCRNL", OPOST | OCRNL, "a\r", "a\n"},
		{"ONOCR drops a carriage return at column 0", OPOST | ONOCR, "\ra\r", "a\r"},
		{"OLCUC", OPOST | OLCUC, "aB1", "AB1"},
	};
	for (const output_case &c : cases) {
		SCOPED_TRACE(c.name);
		settings[0].c_oflag = c.oflag;
		// Tab expansion and ONOCR both depend on the column: the tab in "ab\tc" starts at 2 and
		// needs six blanks to reach 8, and a carriage return is dropped only at 0.
		tty->column = 0;
		line.out.clear();
		EXPECT_EQ(write(c.in), (ssize_t)strlen(c.in));
		EXPECT_EQ(line.out, c.out);
	}
}

TEST_F(NTtyTest, RealRawCopiesWholesaleUpToTheRingSize)
{
	// The flag must be set before the settings change, because real_raw is worked out when the new
	// settings are installed.
	driver.flags |= TTY_DRIVER_REAL_RAW;
	change([](ktermios &t) {
		t.c_iflag = 0;
		t.c_lflag = 0;
	});
	ASSERT_TRUE(tty->real_raw);
	// A hundred bytes more than the ring can hold; the excess is lost and the count stops at the
	// ring size.
	std::string flood(N_TTY_BUF_SIZE + 100, 'x');
	flood[0] = 3;  // no signal in raw mode
	receive(flood);
	EXPECT_EQ(tty->read_cnt, N_TTY_BUF_SIZE);
	EXPECT_EQ(line.throttles, 1) << "the driver is held back";
	std::string got = read(10);
	EXPECT_EQ(got[0], 3);
	read(2 * N_TTY_BUF_SIZE);
	EXPECT_EQ(line.unthrottles, 1) << "and let go once the ring drains";
}

TEST_F(NTtyTest, CanonicalSwitchForgetsLineBoundariesButKeepsData)
{
	receive("ab\ncd");
	lflag() &= ~ICANON;
	tty_ldisc_N_TTY.set_termios(tty, nullptr);
	// One read now runs across the newline and also returns the unfinished "cd", which canonical
	// mode would have held back.
	EXPECT_EQ(read(10), "ab\ncd");
}

TEST_F(NTtyTest, PollReportsInputAndRoom)
{
	EXPECT_EQ(tty_ldisc_N_TTY.poll(tty, &filp, nullptr) & 0x41u, 0u);
	receive("ab");
	EXPECT_EQ(tty_ldisc_N_TTY.poll(tty, &filp, nullptr) & 0x41u, 0u) << "no completed line";
	receive("\n");
	unsigned int mask = tty_ldisc_N_TTY.poll(tty, &filp, nullptr);
	// The 0x41 bits follow readable input and the 0x104 bits follow write room, so the last check
	// can take the room away and look at its bits alone.
	EXPECT_EQ(mask & 0x41u, 0x41u);
	EXPECT_EQ(mask & 0x104u, 0x104u);
	line.room = 0;
	EXPECT_EQ(tty_ldisc_N_TTY.poll(tty, &filp, nullptr) & 0x104u, 0u);
}

}  // namespace
