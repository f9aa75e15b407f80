// The speed encoding of c_cflag, the settings and mode commands, and the generic commands and
// hangup of a terminal, on the fake line of the N_TTY tests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capable_host.h"
#include "host_kernel.h"
#include "tty_fixture.h"

#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {

// Drives terminal settings and commands from the test side and checks both the return code and the
// state left behind. Speed encoding and decoding run on a bare ktermios; the other tests share a
// fixture whose fake line counts the driver calls and whose settings[0] holds the live settings. A
// command travels either straight to the discipline's helper or through the generic entry point,
// and the two answer an unknown command differently. Tests on signals and sessions borrow the boot
// task's own signal state, so they save it first and put it back at the end.
struct encode_case {
	const char *name;
	tcflag_t cflag;  // before
	speed_t ibaud, obaud;
	tcflag_t speed_bits;  // CBAUD | CIBAUD after
	speed_t ispeed, ospeed;
};

TEST(TtySpeed, EncodingPicksTableCodesWithinTwoPercentElseOther)
{
	// A match changes only the code, never the speed stored: 115000 is 200 away from 115200,
	// inside 2 %, so it gets B115200 but c_ospeed stays 115000. 110000 is 5200 away, over 4 %, and
	// gets BOTHER. The input field stays empty when both speeds share a table code. If BOTHER was
	// set before, an output speed without an exact code keeps BOTHER, while the equal input speed
	// is still matched and needs its own field.
	const encode_case cases[] = {
		{"38400 both ways leaves the input field empty", B9600, 38400, 38400, B38400, 38400, 38400},
		{"115200 is an extended code", 0, 115200, 115200, B115200, 115200, 115200},
		{"within 2 % still matches", 0, 115000, 115000, B115200, 115000, 115000},
		{"110000 matches nothing", 0, 110000, 110000, BOTHER, 110000, 110000},
		{"an exact odd output speed asked for stays exact", BOTHER, 115000, 115000,
		 BOTHER | (B115200 << IBSHIFT), 115000, 115000},
		{"0 is B0 and drops both speeds", B9600, 9600, 0, B0 | (B9600 << IBSHIFT), 0, 0},
		{"different input speed gets its own field", 0, 9600, 115200, B115200 | (B9600 << IBSHIFT), 9600, 115200},
		{"odd input speed gets other in its field", 0, 110000, 9600, B9600 | (BOTHER << IBSHIFT), 110000, 9600},
		{"an old input code is replaced, not or-ed into", B115200 << IBSHIFT, 9600, 115200,
		 B115200 | (B9600 << IBSHIFT), 9600, 115200},
	};
	for (const encode_case &c : cases) {
		SCOPED_TRACE(c.name);
		ktermios t{};
		// CS8 and CREAD are set beforehand so that an encoder overwriting the whole word would
		// show.
		t.c_cflag = c.cflag | CS8 | CREAD;
		tty_termios_encode_baud_rate(&t, c.ibaud, c.obaud);
		// Both fields are compared at once, so a stale input code left beside a right output code
		// fails too.
		EXPECT_EQ(t.c_cflag & (CBAUD | CIBAUD), c.speed_bits);
		EXPECT_EQ(t.c_cflag & (CS8 | CREAD), CS8 | CREAD) << "other bits kept";
		EXPECT_EQ(t.c_ispeed, c.ispeed);
		EXPECT_EQ(t.c_ospeed, c.ospeed);
	}
}

TEST(TtySpeed, DecodingBothFields)
{
	ktermios t{};
	t.c_cflag = B4000000;
	EXPECT_EQ(tty_termios_baud_rate(&t), 4000000u);
	EXPECT_EQ(tty_termios_input_baud_rate(&t), 4000000u) << "an empty input field follows the output";
	// With BOTHER in a field the rate comes from the matching speed member, so two different odd
	// numbers show that input and output are not mixed up.
	t.c_cflag = BOTHER | (BOTHER << IBSHIFT);
	t.c_ospeed = 123456;
	t.c_ispeed = 654321;
	EXPECT_EQ(tty_termios_baud_rate(&t), 123456u);
	EXPECT_EQ(tty_termios_input_baud_rate(&t), 654321u);
	t.c_cflag = B110 | (B300 << IBSHIFT);
	EXPECT_EQ(tty_termios_baud_rate(&t), 110u);
	EXPECT_EQ(tty_termios_input_baud_rate(&t), 300u);
	// Every code the field can hold decodes to a table rate or 0, never beyond the table.
	for (tcflag_t code = 0; code <= CBAUD; code++) {
		t.c_cflag = code;
		t.c_ospeed = 7;
		speed_t s = tty_termios_baud_rate(&t);
		EXPECT_TRUE(s <= 4000000u || (code == BOTHER && s == 7)) << code;
	}
}

class TtyIoctlTest : public TtyTest {
protected:
	// Calls the helper directly, so an unknown command comes back as -ENOIOCTLCMD. The argument
	// may be a real pointer or a small number cast to one, as the flow and flush commands take.
	int mode(unsigned int cmd, const void *arg)
	{
		return n_tty_ioctl_helper(tty, &filp, cmd, (unsigned long)arg);
	}
	// Enters by the generic path, which is given only the file. Here the same unknown command ends
	// as -EINVAL.
	long ioctl(unsigned int cmd, unsigned long arg) { return tty_ioctl(&filp, cmd, arg); }
};

TEST_F(TtyIoctlTest, GetAndSetSettings)
{
	termios t{};
	ASSERT_EQ(mode(TTY_IOC_GET_TERMIOS, &t), 0);
	EXPECT_EQ(t.c_lflag, settings[0].c_lflag);
	EXPECT_EQ(t.c_cc[VERASE], 127);

	t.c_lflag &= ~ECHO;
	// Speed codes are values, not single flags, so the old code must be cleared before the new one
	// is or-ed in.
	t.c_cflag = (t.c_cflag & ~CBAUD) | B115200;
	ASSERT_EQ(mode(TTY_IOC_SET_TERMIOS, &t), 0);
	EXPECT_FALSE(settings[0].c_lflag & ECHO);
	EXPECT_EQ(settings[0].c_ospeed, 115200u) << "speeds follow the flags";
	EXPECT_EQ(line.set_termios_calls, 1);

	termios2 t2{};
	ASSERT_EQ(mode(TTY_IOC_GET_TERMIOS2, &t2), 0);
	// BOTHER makes c_ospeed count; with a table code left in the field, the 250000 below would not
	// be the speed used.
	t2.c_cflag = (t2.c_cflag & ~CBAUD) | BOTHER;
	t2.c_ospeed = 250000;
	ASSERT_EQ(mode(TTY_IOC_SET_TERMIOS2, &t2), 0);
	EXPECT_EQ(tty_get_baud_rate(tty), 250000u) << "an arbitrary speed through the other code";

	// Address 16 stands for a user pointer that cannot be accessed, so the copy fails in either
	// direction.
	EXPECT_EQ(mode(TTY_IOC_GET_TERMIOS, (void *)16), -EFAULT);
	EXPECT_EQ(mode(TTY_IOC_SET_TERMIOS, (void *)16), -EFAULT);
	EXPECT_EQ(mode(0x54ff, &t), -ENOIOCTLCMD) << "unknown commands are left to the caller";
}

TEST_F(TtyIoctlTest, TermioChangesOnlyTheLowHalves)
{
	// Bit 16 lies just above what the unsigned short in termio can carry. Writing 0 through termio
	// must clear the low sixteen bits and leave exactly 0x10000.
	settings[0].c_iflag |= 0x10000;
	settings[0].c_cc[CC_WORD_ERASE] = 23;
	termio v{};
	ASSERT_EQ(mode(TTY_IOC_GET_TERMIO, &v), 0);
	EXPECT_EQ(v.c_iflag, (unsigned short)(ICRNL | IXON));
	v.c_iflag = 0;
	v.c_cc[VERASE] = 8;
	ASSERT_EQ(mode(TTY_IOC_SET_TERMIO, &v), 0);
	EXPECT_EQ(settings[0].c_iflag, 0x10000u);
	EXPECT_EQ(settings[0].c_cc[VERASE], 8);
	EXPECT_EQ(settings[0].c_cc[CC_WORD_ERASE], 23);
}

TEST_F(TtyIoctlTest, LockedBitsKeepTheirOldValues)
{
	termios lock{};
	lock.c_lflag = ECHO;
	// In the lock structure a nonzero entry only marks the character as locked; the 1 is not a new
	// value. VINTR therefore stays 3, neither 1 nor the 7 asked for below.
	lock.c_cc[VINTR] = 1;
	host_set_capable(false);
	EXPECT_EQ(mode(TTY_IOC_SET_LOCKED, &lock), -EPERM);
	host_set_capable(true);
	ASSERT_EQ(mode(TTY_IOC_SET_LOCKED, &lock), 0);

	termios t{};
	mode(TTY_IOC_GET_TERMIOS, &t);
	// Both bits are cleared in one request: the locked ECHO survives while the unlocked ICANON
	// goes, so a lock filters the change without refusing it.
	t.c_lflag &= ~(ECHO | ICANON);
	t.c_cc[VINTR] = 7;
	t.c_cc[VQUIT] = 8;
	ASSERT_EQ(mode(TTY_IOC_SET_TERMIOS, &t), 0);
	EXPECT_TRUE(settings[0].c_lflag & ECHO);
	EXPECT_FALSE(settings[0].c_lflag & ICANON);
	EXPECT_EQ(settings[0].c_cc[VINTR], 3);
	EXPECT_EQ(settings[0].c_cc[VQUIT], 8);
	EXPECT_FALSE(tty->icanon) << "the discipline saw the change";
}

TEST_F(TtyIoctlTest, EveryBitSetIsTakenCleanly)
{
	termios t;
	// All ones in a speed field is the code of the top rate, which is why both directions read
	// 4000000 below.
	memset(&t, 0xff, sizeof(t));
	ASSERT_EQ(mode(TTY_IOC_SET_TERMIOS, &t), 0);
	EXPECT_EQ(tty_get_baud_rate(tty), 4000000u);
	EXPECT_EQ(tty_termios_input_baud_rate(tty->termios), 4000000u);
	// These settings may alter or drop bytes, so only bounds are checked afterwards: the buffer
	// count and the 100 bytes asked for.
	receive("ab\xff\x7f\ncd\r\x03");
	std::string got = read(100);
	write("x\ty\nz");
	EXPECT_LE(tty->read_cnt, N_TTY_BUF_SIZE);
	EXPECT_LE(got.size(), 100u);
}

TEST_F(TtyIoctlTest, SoftCarrier)
{
	int on = 1, got = -1;
	ASSERT_EQ(mode(TTY_IOC_SET_SOFT_CARRIER, &on), 0);
	ASSERT_EQ(mode(TTY_IOC_GET_SOFT_CARRIER, &got), 0);
	EXPECT_EQ(got, 1);
	line.force_clocal_off = true;
	EXPECT_EQ(mode(TTY_IOC_SET_SOFT_CARRIER, &on), -EINVAL) << "a driver that forces it off";
}

TEST_F(TtyIoctlTest, FlowCommands)
{
	EXPECT_EQ(mode(TTY_IOC_FLOW, (void *)TCOOFF), 0);
	EXPECT_EQ(mode(TTY_IOC_FLOW, (void *)TCOOFF), 0);
	EXPECT_EQ(line.stops, 1) << "stopping twice stops once";
	EXPECT_TRUE(tty->flow_stopped);
	receive("\x11");
	EXPECT_TRUE(tty->stopped) << "START does not undo a flow stop";
	EXPECT_EQ(mode(TTY_IOC_FLOW, (void *)TCOON), 0);
	EXPECT_FALSE(tty->stopped);
	// Input flow is controlled by sending characters to the other end: TCIOFF sends STOP (0x13),
	// then TCION sends START (0x11), and the line records them in that order.
	EXPECT_EQ(mode(TTY_IOC_FLOW, (void *)TCIOFF), 0);
	EXPECT_EQ(mode(TTY_IOC_FLOW, (void *)TCION), 0);
	EXPECT_EQ(line.xchars, "\x13\x11");
	EXPECT_EQ(mode(TTY_IOC_FLOW, (void *)9), -EINVAL);
}

TEST_F(TtyIoctlTest, FlushCommand)
{
	receive("abc");
	EXPECT_EQ(mode(TTY_IOC_FLUSH, (void *)TCOFLUSH), 0);
	// An output flush must leave the three received characters alone; only the combined flush
	// empties the input as well.
	EXPECT_EQ(tty->read_cnt, 3);
	EXPECT_EQ(line.output_flushes, 1);
	EXPECT_EQ(mode(TTY_IOC_FLUSH, (void *)TCIOFLUSH), 0);
	EXPECT_EQ(tty->read_cnt, 0);
	EXPECT_EQ(line.output_flushes, 2);
	EXPECT_EQ(mode(TTY_IOC_FLUSH, (void *)3), -EINVAL);
}

TEST_F(TtyIoctlTest, PacketModeOnlyOnAPtyMaster)
{
	int on = 1;
	EXPECT_EQ(mode(TTY_IOC_PACKET_MODE, &on), -ENOTTY);
}

TEST_F(TtyIoctlTest, PendingCountsThroughTheDiscipline)
{
	// The fake driver's count has to pass from the generic entry through the discipline and back
	// into n.
	line.pending = 7;
	int n = 0;
	EXPECT_EQ(ioctl(TTY_IOC_OUTPUT_PENDING, (unsigned long)&n), 0);
	EXPECT_EQ(n, 7);
	EXPECT_EQ(ioctl(0x54ff, 0), -EINVAL) << "a command nobody knows";
}

TEST_F(TtyIoctlTest, WindowSize)
{
	winsize ws = {24, 80, 0, 0}, got{};
	ASSERT_EQ(ioctl(TTY_IOC_SET_WINSIZE, (unsigned long)&ws), 0);
	ASSERT_EQ(ioctl(TTY_IOC_GET_WINSIZE, (unsigned long)&got), 0);
	EXPECT_EQ(memcmp(&ws, &got, sizeof(ws)), 0);
	EXPECT_EQ(ioctl(TTY_IOC_SET_WINSIZE, 16), -EFAULT);
}

// The boot task's group is the foreground group; SIGWINCH comes only for a real change.
TEST_F(TtyIoctlTest, ResizeSignalsOnlyAChange)
{
	k_sigaction saved = init_sighand.action[SIGWINCH - 1];
	// By default SIGWINCH is ignored and would be discarded when sent. A handler address, never
	// called here, keeps it pending so that it can be seen.
	init_sighand.action[SIGWINCH - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8048000);
	// The terminal holds its own reference to the foreground group, hence get_pid.
	tty->pgrp = get_pid(task_pgrp(&init_task));
	winsize ws = tty->winsize;
	ASSERT_EQ(tty_do_resize(tty, &ws), 0);
	EXPECT_FALSE(sigismember(&init_signals.shared_pending.signal, SIGWINCH));
	ws.ws_col = 132;
	ASSERT_EQ(tty_do_resize(tty, &ws), 0);
	EXPECT_TRUE(sigismember(&init_signals.shared_pending.signal, SIGWINCH));
	// The boot task outlives this test, so the queued signal, the handler and the pending flag
	// must all be cleared or restored.
	flush_sigqueue(&init_signals.shared_pending);
	init_sighand.action[SIGWINCH - 1] = saved;
	clear_tsk_sigpending(&init_task);
}

TEST_F(TtyIoctlTest, ExclusiveAndNonblockAndSti)
{
	EXPECT_EQ(ioctl(TTY_IOC_SET_EXCLUSIVE, 0), 0);
	EXPECT_TRUE(test_bit(TTY_EXCLUSIVE, &tty->flags));
	EXPECT_EQ(ioctl(TTY_IOC_CLEAR_EXCLUSIVE, 0), 0);
	EXPECT_FALSE(test_bit(TTY_EXCLUSIVE, &tty->flags));

	int off = 0;
	// The command takes a pointer to an int, not the value itself; zero there clears O_NONBLOCK.
	EXPECT_EQ(ioctl(TTY_IOC_SET_NONBLOCK, (unsigned long)&off), 0);
	EXPECT_FALSE(filp.f_flags & O_NONBLOCK);
	filp.f_flags |= O_NONBLOCK;

	char c = 'q';
	host_set_capable(false);
	EXPECT_EQ(ioctl(TIOCSTI, (unsigned long)&c), -EPERM) << "not the caller's terminal";
	host_set_capable(true);
	EXPECT_EQ(ioctl(TIOCSTI, (unsigned long)&c), 0);
	// One character queued shows that the refused attempt left nothing behind.
	EXPECT_EQ(tty->read_cnt, 1);
}

TEST_F(TtyIoctlTest, SessionQueriesNeedTheControllingTerminal)
{
	int v;
	EXPECT_EQ(ioctl(TTY_IOC_GET_PGRP, (unsigned long)&v), -ENOTTY);
	EXPECT_EQ(ioctl(TTY_IOC_GET_SID, (unsigned long)&v), -ENOTTY);
	EXPECT_EQ(ioctl(TTY_IOC_DROP_CTTY, 0), -ENOTTY);
	EXPECT_EQ(tty_check_change(tty), 0) << "not the caller's terminal: nothing to check";
}

// The boot task leads its session and takes the line as its controlling terminal, then lets
// it go: the group hears SIGHUP and SIGCONT (handled, so they stay pending).
TEST_F(TtyIoctlTest, ControllingTerminalTakenAndDropped)
{
	const __sighandler_t handler = reinterpret_cast<__sighandler_t>(0x8048000);
	k_sigaction saved_hup = init_sighand.action[SIGHUP - 1], saved_cont = init_sighand.action[SIGCONT - 1];
	init_sighand.action[SIGHUP - 1].sa.sa_handler = handler;
	init_sighand.action[SIGCONT - 1].sa.sa_handler = handler;
	int saved_leader = init_signals.leader;

	// Leadership is tested first, because once the terminal is taken a repeated request succeeds
	// without doing anything.
	init_signals.leader = 0;
	EXPECT_EQ(ioctl(TTY_IOC_SET_CTTY, 0), -EPERM) << "only a session leader";
	init_signals.leader = 1;
	ASSERT_EQ(ioctl(TTY_IOC_SET_CTTY, 0), 0);
	EXPECT_EQ(init_signals.tty, tty);
	EXPECT_EQ(tty->session, task_session(&init_task));
	EXPECT_EQ(tty->pgrp, task_pgrp(&init_task));
	EXPECT_EQ(ioctl(TTY_IOC_SET_CTTY, 0), 0) << "again from the same session: nothing to do";

	int v = -1;
	EXPECT_EQ(ioctl(TTY_IOC_GET_PGRP, (unsigned long)&v), 0);
	EXPECT_EQ(v, pid_vnr(task_pgrp(&init_task)));
	EXPECT_EQ(ioctl(TTY_IOC_GET_SID, (unsigned long)&v), 0);
	EXPECT_EQ(tty_check_change(tty), 0) << "the caller is in the foreground";
	// A negative group number is refused before it can replace the foreground group.
	v = -1;
	EXPECT_EQ(ioctl(TTY_IOC_SET_PGRP, (unsigned long)&v), -EINVAL);

	EXPECT_EQ(ioctl(TTY_IOC_DROP_CTTY, 0), 0);
	EXPECT_EQ(init_signals.tty, nullptr);
	EXPECT_EQ(tty->session, nullptr);
	EXPECT_EQ(tty->pgrp, nullptr);
	EXPECT_TRUE(sigismember(&init_signals.shared_pending.signal, SIGHUP));
	EXPECT_TRUE(sigismember(&init_signals.shared_pending.signal, SIGCONT));

	flush_sigqueue(&init_signals.shared_pending);
	init_sighand.action[SIGHUP - 1] = saved_hup;
	init_sighand.action[SIGCONT - 1] = saved_cont;
	init_signals.leader = saved_leader;
	clear_tsk_sigpending(&init_task);
}

TEST_F(TtyIoctlTest, HangupGivesOpenFilesTheHungUpOperations)
{
	// Hangup finds the open files through this list; a file not on it would keep its old
	// operations.
	list_add(&filp.f_u.fu_list, &tty->tty_files);
	// Set by hand so that the check below can see hangup clear it.
	set_bit(TTY_THROTTLED, &tty->flags);
	tty_vhangup(tty);
	EXPECT_EQ(filp.f_op, &hung_up_tty_fops);
	EXPECT_TRUE(test_bit(TTY_HUPPED, &tty->flags));
	EXPECT_FALSE(test_bit(TTY_THROTTLED, &tty->flags));
	ssize_t r;
	// Data arriving after the hangup must not reach the reader: the read still gives 0, not 3.
	receive("abc");
	read(10, &r);
	EXPECT_EQ(r, 0) << "a hung-up file reads end of file";
	EXPECT_EQ(write("x"), -EIO);
	// The file belongs to the fixture, so it is unlinked before the terminal's list can outlive
	// it.
	list_del_init(&filp.f_u.fu_list);
}

TEST_F(TtyIoctlTest, ThrottleCallsAlternate)
{
	tty_throttle(tty);
	// The terminal remembers that it is throttled, so a repeated call does not reach the driver
	// again; the same holds for unthrottling.
	tty_throttle(tty);
	EXPECT_EQ(line.throttles, 1);
	tty_unthrottle(tty);
	tty_unthrottle(tty);
	EXPECT_EQ(line.unthrottles, 1);
}

}  // namespace
