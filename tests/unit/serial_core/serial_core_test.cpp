// The serial core over a fake UART (speed choice, the transmit ring, TTY_IOC_SET_SERIAL's
// refusals), tty ports' open, close and hangup counting, and the 8250's line settings on the
// simulated port space.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../serial/fake_uart.h"
#include "capable_host.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "tty_sink_host.h"

#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/seq_file.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/termios.h>
#include <quorv/tty.h>

namespace {

// ---- speed choice ----

TEST(uart_get_baud_rate, SpeedFlagsFallbacksAndRefusal)
{
	struct {
		const char *what;
		upf_t flags;
		tcflag_t speed;
		// The value 0xffff is a mark inside the table; for such rows the call gets a null pointer
		// instead of old settings.
		tcflag_t old_speed;  // 0xffff: no old settings
		unsigned int min, max;
		unsigned int baud;
		// The speed field the call leaves in the settings. The special flags change the returned
		// speed but not this field, hang-up stays B0 although 9600 is returned, and a fallback is
		// written back.
		tcflag_t speed_after;
	} cases[] = {
		{"38400 as itself", 0, B38400, 0xffff, 50, 115200, 38400, B38400},
		{"38400 means 57600", PORTF_SPEED_HI, B38400, 0xffff, 50, 115200, 57600, B38400},
		{"38400 means 115200", PORTF_SPEED_VHI, B38400, 0xffff, 50, 115200, 115200, B38400},
		{"38400 means 230400", PORTF_SPEED_SHI, B38400, 0xffff, 50, 460800, 230400, B38400},
		{"38400 means 460800", PORTF_SPEED_WARP, B38400, 0xffff, 50, 460800, 460800, B38400},
		{"the flags change only 38400", PORTF_SPEED_VHI, B9600, 0xffff, 50, 115200, 9600, B9600},
		{"hang-up counts as 9600 and stays hang-up", 0, B0, 0xffff, 50, 115200, 9600, B0},
		{"too fast falls back to the old speed", 0, B921600, B19200, 50, 115200, 19200, B19200},
		{"too fast without old settings is 9600", 0, B921600, 0xffff, 50, 115200, 9600, B9600},
		{"nothing fits", 0, B921600, B460800, 10000000, 20000000, 0, B9600},
	};
	// In the last row all three candidates are tried in turn, 921600, the old 460800 and then
	// 9600. None reaches the minimum of 10000000, so the result is 0 while the field is left at
	// the last one tried.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		uart_port port = {};
		port.flags = c.flags;
		ktermios termios = {}, old = {};
		termios.c_cflag = CS8 | c.speed;
		old.c_cflag = CS8 | (c.old_speed == 0xffff ? 0 : c.old_speed);
		EXPECT_EQ(uart_get_baud_rate(&port, &termios, c.old_speed == 0xffff ? nullptr : &old, c.min, c.max),
			  c.baud);
		EXPECT_EQ(termios.c_cflag & CBAUD, c.speed_after);
	}
}

TEST(uart_get_divisor, ClockRoundingAndTheCustomDivisor)
{
	uart_port port = {};
	port.uartclk = 1843200;
	EXPECT_EQ(uart_get_divisor(&port, 38400), 3u);
	EXPECT_EQ(uart_get_divisor(&port, 115200), 1u);
	EXPECT_EQ(uart_get_divisor(&port, 9600), 12u);
	// The slowest speed gives the largest divisor here: 1843200 / (16 x 50) = 2304, which needs
	// both latch bytes.
	EXPECT_EQ(uart_get_divisor(&port, 50), 2304u);
	EXPECT_EQ(uart_get_divisor(&port, 0), 0u) << "no speed is no division by zero";

	port.flags = PORTF_SPEED_CUSTOM;
	port.custom_divisor = 7;
	EXPECT_EQ(uart_get_divisor(&port, 38400), 7u);
	EXPECT_EQ(uart_get_divisor(&port, 9600), 12u) << "the custom divisor stands only for 38400";

	// The drain time of a 16-byte FIFO at 9600 baud with 8 data bits: 250 x 10 x 16 / 9600 + 5.
	port.fifosize = 16;
	uart_update_timeout(&port, CS8, 9600);
	EXPECT_EQ(port.timeout, 9u);
}

// ---- a line of a fake driver ----

struct fake_ops {
	// Counters and the injected verify result are static because the operations are plain
	// functions. The fixture zeroes them, so counts in a test start from its own first call.
	static int start_tx_calls, startups, shutdowns, verify_result;
	static void start_tx(uart_port *) { start_tx_calls++; }
	static int startup(uart_port *) { return startups++, 0; }
	static void nop(uart_port *) {}
	static void shutdown(uart_port *) { shutdowns++; }
	static void set_mctrl(uart_port *, unsigned int) {}
	// Carrier and clear-to-send are reported as on. They appear in the /proc text as CD and CTS,
	// although no test sets them on the port.
	static unsigned int get_mctrl(uart_port *) { return TIOCM_CAR | TIOCM_CTS; }
	// The transmitter reports itself empty at once, so code that waits for the line to drain does
	// not have to sleep here.
	static unsigned int tx_empty(uart_port *) { return LSR_REPORT_TX_EMPTY; }
	// A test sets verify_result to make the driver refuse settings that the core has already
	// accepted.
	static int verify(uart_port *, serial_struct *) { return verify_result; }
};
int fake_ops::start_tx_calls, fake_ops::startups, fake_ops::shutdowns, fake_ops::verify_result;

// Operations not named here are null, among them set_termios, config_port and release_port. A test
// on this table has to stay on paths that do not need them, so it should not change the port's
// type or address as administrator.
const uart_ops fake_uart_ops = {
	.tx_empty = fake_ops::tx_empty,
	.set_mctrl = fake_ops::set_mctrl,
	.get_mctrl = fake_ops::get_mctrl,
	.stop_tx = fake_ops::nop,
	.start_tx = fake_ops::start_tx,
	.stop_rx = fake_ops::nop,
	.enable_ms = fake_ops::nop,
	.startup = fake_ops::startup,
	.shutdown = fake_ops::shutdown,
	.type = [](uart_port *) -> const char * { return "fake"; },
	.verify_port = fake_ops::verify,
};

// One line wired up by hand, without registering a driver or opening a tty. The state and the port
// point at each other, as the core reaches either from the other.
class uart_line : public ::testing::Test {
protected:
	uart_state state = {};
	uart_port port = {};
	// The ring is only storage. A test that writes attaches it to state.xmit.buf itself; until
	// then the line looks like one that was never started.
	std::vector<char> ring = std::vector<char>(UART_XMIT_SIZE);

	void SetUp() override
	{
		fake_ops::start_tx_calls = fake_ops::startups = fake_ops::shutdowns = fake_ops::verify_result = 0;
		// The initialisation comes first, so the delays set after it are the ones that stay.
		tty_port_init(&state.port);
		state.port.close_delay = 500;
		state.port.closing_wait = 30000;
		// The tasklet does nothing, but it has to be initialised because the core may schedule it
		// to wake writers.
		tasklet_init(&state.tlet, [](unsigned long) {}, 0);
		state.uart_port = &port;
		port.state = &state;
		port.ops = &fake_uart_ops;
		port.iobase = 0x3f8;
		port.irq = 4;
		port.uartclk = 115200 * 16;
		port.fifosize = 16;
		spin_lock_init(&port.lock);
	}

	// TTY_IOC_SET_SERIAL with what get would report, changed by edit.
	template <typename F>
	int set_info(bool admin, F edit)
	{
		// Fields not copied below, such as the custom divisor, stay 0.
		serial_struct s = {};
		s.type = (int)port.type;
		s.line = (int)port.line;
		s.port = (unsigned int)port.iobase;
		s.irq = (int)port.irq;
		s.flags = (int)port.flags;
		s.xmit_fifo_size = (int)port.fifosize;
		// The structure holds the base speed, the clock divided by 16, and the core multiplies it
		// back: 115200 here is a clock of 1843200.
		s.baud_base = (int)(port.uartclk / 16);
		// The delays travel in units ten times coarser than the port keeps: 500 becomes 50 here
		// and 500 again in the core. An unchanged field must survive this round trip, or it would
		// count as an edit and be refused to an ordinary user.
		s.close_delay = (unsigned short)(state.port.close_delay / 10);
		s.closing_wait = (unsigned short)(state.port.closing_wait / 10);
		s.io_type = (char)port.iotype;
		// The edit runs last, so the request differs from the current settings in just the edited
		// fields.
		edit(s);
		// The privilege is set anew on each call, so an earlier administrator call cannot leak
		// into a later one.
		host_set_capable(admin);
		return uart_set_info(&state, &s);
	}
};

TEST_F(uart_line, AnOrdinaryUserMayChangeOnlyTheSpeedFlagsAndTheDivisor)
{
	struct {
		const char *what;
		// A plain function pointer is enough, since none of the edits captures anything.
		void (*edit)(serial_struct &);
	} refused[] = {
		{"irq", [](serial_struct &s) { s.irq = 3; }},
		{"port", [](serial_struct &s) { s.port = 0x2f8; }},
		{"base speed", [](serial_struct &s) { s.baud_base = 57600; }},
		{"close delay", [](serial_struct &s) { s.close_delay = 1; }},
		{"closing wait", [](serial_struct &s) { s.closing_wait = 65535; }},
		{"fifo size", [](serial_struct &s) { s.xmit_fifo_size = 64; }},
		{"a flag outside the user mask", [](serial_struct &s) { s.flags |= (int)PORTF_AUTO_IRQ; }},
	};
	// All refusals run on the same line. The checks after each call show that a refused request
	// leaves interrupt, address and clock as they were, not half applied.
	for (const auto &c : refused) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(set_info(false, c.edit), -EPERM);
		EXPECT_EQ(port.irq, 4u);
		EXPECT_EQ(port.iobase, 0x3f8u);
		EXPECT_EQ(port.uartclk, 115200u * 16);
	}

	// The speed flags and low latency lie inside the mask open to users, and the divisor goes with
	// them. The same call without privilege therefore succeeds and must really store all three.
	EXPECT_EQ(set_info(false,
			   [](serial_struct &s) {
				   s.flags |= (int)(PORTF_SPEED_VHI | PORTF_LOW_LATENCY);
				   s.custom_divisor = 5;
			   }),
		  0);
	EXPECT_EQ(port.flags & PORTF_SPEED_MASK, PORTF_SPEED_VHI);
	EXPECT_TRUE(port.flags & PORTF_LOW_LATENCY);
	EXPECT_EQ(port.custom_divisor, 5u);
}

TEST_F(uart_line, ImpossibleSettingsAreRefusedEvenToTheAdministrator)
{
	struct {
		const char *what;
		void (*edit)(serial_struct &);
		int err;
	} cases[] = {
		{"base speed below 9600", [](serial_struct &s) { s.baud_base = 4800; }, -EINVAL},
		{"base speed whose clock overflows", [](serial_struct &s) { s.baud_base = 0x7fffffff; }, -EINVAL},
		{"negative irq", [](serial_struct &s) { s.irq = -1; }, -EINVAL},
		{"irq past the last one", [](serial_struct &s) { s.irq = 1 << 20; }, -EINVAL},
		{"negative fifo size", [](serial_struct &s) { s.xmit_fifo_size = -16; }, -EINVAL},
	};
	// Privilege does not lift the range checks. A base speed of 0x7fffffff times 16 is far beyond
	// 32 bits and would leave a meaningless clock, while 4800 is below the 9600 the core falls
	// back to.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(set_info(true, c.edit), c.err);
		EXPECT_EQ(port.irq, 4u);
		EXPECT_EQ(port.uartclk, 115200u * 16);
		EXPECT_EQ(port.fifosize, 16u);
	}

	// Interrupt 3 passes the core's own checks, so the error can only come from the driver, and
	// the old interrupt must still be in place afterwards.
	fake_ops::verify_result = -EINVAL;
	EXPECT_EQ(set_info(true, [](serial_struct &s) { s.irq = 3; }), -EINVAL) << "the driver's check counts";
	EXPECT_EQ(port.irq, 4u);
}

TEST_F(uart_line, TheAdministratorMovesAnIdleLine)
{
	// Several fields change in one request. The close delay is scaled, 100 x 10 = 1000, but 65535
	// for the closing wait is a special value that must not be multiplied.
	EXPECT_EQ(set_info(true,
			   [](serial_struct &s) {
				   s.irq = 2;
				   s.baud_base = 57600;
				   s.close_delay = 100;
				   s.closing_wait = 65535;
			   }),
		  0);
	EXPECT_EQ(port.irq, 9u) << "irq 2 is the cascade: 9 answers for it";
	EXPECT_EQ(port.uartclk, 57600u * 16);
	EXPECT_EQ(state.port.close_delay, 1000u);
	EXPECT_EQ(state.port.closing_wait, (unsigned int)TPORT_CLOSING_WAIT_NONE);

	// Two opens are counted, so someone besides the caller may be using the line. Moving its
	// interrupt would pull the hardware away from them, hence -EBUSY with the interrupt still 9.
	state.port.count = 2;
	EXPECT_EQ(set_info(true, [](serial_struct &s) { s.irq = 3; }), -EBUSY) << "another user has it open";
	EXPECT_EQ(port.irq, 9u);
}

TEST_F(uart_line, WritesFillTheRingLeavingOneByteFree)
{
	state.xmit.buf = ring.data();
	// The writing functions find the line through driver_data alone, so the rest of the tty can
	// stay zero.
	tty_struct tty = {};
	tty.driver_data = &state;

	std::vector<unsigned char> data(5000, 'x');
	// One byte is kept free so that head equal to tail can only mean empty. Of the 5000 bytes
	// offered, the ring takes its size less one and reports the short count.
	EXPECT_EQ(uart_write(&tty, data.data(), (int)data.size()), UART_XMIT_SIZE - 1);
	EXPECT_EQ(uart_write_room(&tty), 0);
	EXPECT_EQ(uart_chars_in_buffer(&tty), UART_XMIT_SIZE - 1);
	// A full ring refuses the character and returns 0, rather than overwriting the oldest one.
	EXPECT_EQ(uart_put_char(&tty, 'y'), 0);
	EXPECT_GT(fake_ops::start_tx_calls, 0);

	// Half drained by the hardware: the next write wraps round the end of the ring.
	state.xmit.tail = 2000;
	// Head stands on the last slot and tail on 2000. The free space is that last slot plus the
	// 1999 slots from the start, 2000 bytes in two pieces, which leaves head at 1999, again one
	// short of tail.
	EXPECT_EQ(uart_write(&tty, data.data(), 3000), 2000);
	EXPECT_EQ(state.xmit.head, 1999);

	// A stopped tty keeps its output in the ring.
	uart_flush_buffer(&tty);
	// The counter restarts here, so the 0 checked below speaks for the stopped write alone. The
	// bytes are accepted all the same and wait in the ring.
	fake_ops::start_tx_calls = 0;
	tty.stopped = 1;
	EXPECT_EQ(uart_write(&tty, data.data(), 10), 10);
	EXPECT_EQ(fake_ops::start_tx_calls, 0);

	state.xmit.buf = nullptr;
	EXPECT_EQ(uart_write(&tty, data.data(), 10), 0) << "no ring before the first start-up";
}

TEST_F(uart_line, ProcTextShowsEachPortAndOnlyAdministratorsSeeItsLines)
{
	uart_driver drv = {};
	drv.nr = 2;
	uart_state states[2] = {};
	drv.state = states;
	port.type = PORT_16550A;
	// These are the lines the port drives. The expected text adds CTS and CD, which come from the
	// fake driver's get_mctrl.
	port.mctrl = TIOCM_DTR | TIOCM_RTS;
	port.icount.tx = 5;
	port.icount.rx = 7;
	// Error counters are printed when they are not zero: one framing error gives "fe:1", and the
	// parity, break and overrun counters do not appear.
	port.icount.frame = 1;
	states[0].uart_port = &port;
	states[0].pm_state = UART_PM_STATE_ON;
	tty_port_init(&states[0].port);

	struct {
		bool admin;
		const char *text;
	} cases[] = {
		{true, "serinfo:1.0 driver revision:\n0: uart:fake port:000003F8 irq:4 tx:5 rx:7 fe:1 RTS|CTS|DTR|CD\n"},
		{false, "serinfo:1.0 driver revision:\n0: uart:fake port:000003F8 irq:4\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.admin);
		char buf[512] = {};
		seq_file m = {};
		m.buf = buf;
		m.size = sizeof(buf);
		m.private_ = &drv;
		host_set_capable(c.admin);
		EXPECT_EQ(uart_proc_show(&m, nullptr), 0);
		// The text is taken by count, since the buffer of a seq_file need not end in a NUL.
		EXPECT_EQ(std::string(buf, m.count), c.text);
	}
}

TEST_F(uart_line, ReceivedCharactersAndTheConditionsTheSettingsIgnore)
{
	tty_struct tty = {};
	// Received characters go to the tty attached to the port, so one has to be present even though
	// it is otherwise empty.
	state.port.tty = &tty;
	struct {
		const char *what;
		unsigned int ignore, status;
		std::string queued;  // the character, then an overrun's NUL
	} cases[] = {
		{"plain", 0, UART_LSR_DR, "a"},
		{"parity error kept", 0, UART_LSR_PE, "a"},
		{"parity error ignored", UART_LSR_PE | UART_LSR_FE, UART_LSR_PE, ""},
		{"overrun marked after the character", 0, UART_LSR_OE, std::string("a\0", 2)},
		{"break, parity and overrun all ignored", UART_LSR_BI | UART_LSR_PE | UART_LSR_FE | UART_LSR_OE,
		 UART_LSR_BI | UART_LSR_OE, ""},
		{"ignored overrun alone keeps the character", UART_LSR_OE, UART_LSR_OE, "a"},
	};
	// Two decisions are made for each call. The character is dropped if an ignored condition other
	// than the overrun is set; the overrun's NUL is added if the overrun is set and not ignored.
	// With break and overrun both ignored nothing is queued, but an ignored overrun alone still
	// lets the 'a' through.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The sink collects across calls, so the text queued by this case is what lies beyond the
		// earlier length.
		std::string before = host_tty_received();
		port.ignore_status_mask = c.ignore;
		uart_insert_char(&port, c.status, UART_LSR_OE, 'a', TTY_NORMAL);
		EXPECT_EQ(host_tty_received().substr(before.size()), c.queued);
	}
}

TEST_F(uart_line, CarrierLossHangsUpOnlyAWatchedLine)
{
	tty_struct tty = {};
	state.port.tty = &tty;
	// A status of 0 means that the carrier is gone. Without TPORT_CHECK_CD this is counted but has
	// no other effect.
	uart_handle_dcd_change(&port, 0);
	EXPECT_EQ(host_tty_hangups(), 0) << "a local line ignores the carrier";
	// From here on the line is watched. The carrier coming up does not hang up, its loss does, and
	// the counter reaches 3 because each of the three changes counts.
	set_bit(TPORT_CHECK_CD, &state.port.flags);
	uart_handle_dcd_change(&port, TIOCM_CAR);
	EXPECT_EQ(host_tty_hangups(), 0);
	uart_handle_dcd_change(&port, 0);
	EXPECT_EQ(host_tty_hangups(), 1);
	EXPECT_EQ(port.icount.dcd, 3u);
}

// A started line is shut down for the sleep and started again after it, its output going on.
TEST_F(uart_line, SuspendShutsAStartedLineDownAndResumeStartsItAgain)
{
	uart_driver drv = {};
	drv.nr = 1;
	drv.state = &state;
	// The flag stands in for an open that started the hardware; suspend decides by it whether
	// there is anything to shut down.
	set_bit(TPORT_INITIALIZED, &state.port.flags);

	EXPECT_EQ(uart_suspend_port(&drv, &port), 0);
	EXPECT_EQ(fake_ops::shutdowns, 1);
	// The suspended mark replaces the initialised one, so resume can tell a line that it has to
	// start again from one that nobody was using.
	EXPECT_TRUE(test_bit(TPORT_SUSPENDED, &state.port.flags));
	EXPECT_FALSE(test_bit(TPORT_INITIALIZED, &state.port.flags));

	EXPECT_EQ(uart_resume_port(&drv, &port), 0);
	EXPECT_EQ(fake_ops::startups, 1);
	// Output that was waiting in the ring would stay there if resume did not start the transmitter
	// itself.
	EXPECT_EQ(fake_ops::start_tx_calls, 1);
	EXPECT_TRUE(test_bit(TPORT_INITIALIZED, &state.port.flags));
	EXPECT_FALSE(test_bit(TPORT_SUSPENDED, &state.port.flags));

	// A line nobody had started stays down.
	clear_bit(TPORT_INITIALIZED, &state.port.flags);
	uart_suspend_port(&drv, &port);
	uart_resume_port(&drv, &port);
	// Both counters still hold the 1 from the first round, so neither suspend nor resume touched
	// the idle hardware.
	EXPECT_EQ(fake_ops::shutdowns, 1);
	EXPECT_EQ(fake_ops::startups, 1);
}

// ---- tty ports ----

struct port_ops_log {
	// These are static because the operations below are lambdas without captures. The carrier is
	// an input that a test may set; the others count calls.
	static int raised, lowered, drops, shutdowns, carrier;
};
int port_ops_log::raised, port_ops_log::lowered, port_ops_log::drops, port_ops_log::shutdowns,
	port_ops_log::carrier;

const tty_port_operations logged_port_ops = {
	.carrier_raised = [](tty_port *) { return port_ops_log::carrier; },
	.dtr_rts = [](tty_port *, int on) { (on ? port_ops_log::raised : port_ops_log::lowered)++; },
	.shutdown = [](tty_port *) { port_ops_log::shutdowns++; },
	.drop = [](tty_port *) { port_ops_log::drops++; },
};

class tty_port_counts : public ::testing::Test {
protected:
	tty_port port;
	tty_struct tty = {};
	ktermios termios = {};
	file filp = {};

	void SetUp() override
	{
		// The log is cleared together with the port, because some tests call SetUp again between
		// their cases.
		port_ops_log::raised = port_ops_log::lowered = port_ops_log::drops = port_ops_log::shutdowns = 0;
		port_ops_log::carrier = 0;
		tty_port_init(&port);
		port.ops = &logged_port_ops;
		// HUPCL is on from the start, so a last close is expected to lower DTR and RTS.
		termios.c_cflag = B9600 | CS8 | CREAD | HUPCL;
		// The tty points at the fixture's settings, so a test can change termios later and the
		// port code sees it.
		tty.termios = &termios;
	}
};

TEST_F(tty_port_counts, CloseOfOneOfTwoOpensOnlyDrops)
{
	port.count = 2;
	tty.count = 2;
	// A result of 0 tells the caller to stop here: another open remains, so the hardware is left
	// alone and only this open's hold is dropped.
	EXPECT_EQ(tty_port_close_start(&port, &tty, &filp), 0);
	EXPECT_EQ(port.count, 1);
	EXPECT_EQ(port_ops_log::drops, 1);
	EXPECT_EQ(port_ops_log::shutdowns, 0);
	EXPECT_FALSE(test_bit(TPORT_CLOSING, &port.flags));
}

TEST_F(tty_port_counts, MiscountedClosesAreRepaired)
{
	struct {
		const char *what;
		int port_count, tty_count;
	} cases[] = {
		{"the tty's last close with the port counting two", 2, 1},
		{"a close with the port already at 0", 0, 2},
	};
	// In the first case the tty's count is believed: its last close must be the port's last too,
	// so 2 is corrected to 1 before counting down. In the second, counting down from 0 would give
	// -1 and is held at 0. Either way the caller goes on with a final close.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A fresh port for each case keeps the flags and counts of the previous close out of it.
		SetUp();
		port.count = c.port_count;
		tty.count = c.tty_count;
		EXPECT_EQ(tty_port_close_start(&port, &tty, &filp), 1) << "the last close";
		EXPECT_EQ(port.count, 0);
		EXPECT_TRUE(test_bit(TPORT_CLOSING, &port.flags));
		// The closing mark spans the time between start and end, when the caller shuts the
		// hardware down, so each start that returned 1 needs its end.
		tty_port_close_end(&port, &tty);
		EXPECT_FALSE(test_bit(TPORT_CLOSING, &port.flags));
	}
}

TEST_F(tty_port_counts, LastCloseDrainsUnlessToldNotTo)
{
	// The drain applies to a started port; one without this flag has no output on its way.
	set_bit(TPORT_INITIALIZED, &port.flags);
	port.count = 1;
	tty.count = 1;
	ASSERT_EQ(tty_port_close_start(&port, &tty, &filp), 1);
	EXPECT_EQ(host_tty_waits_until_sent(), 1);
	tty_port_close_end(&port, &tty);

	port.closing_wait = TPORT_CLOSING_WAIT_NONE;
	// The first close took the port's count to 0, so it is raised again. The tty's count was not
	// touched by the port code and is still 1.
	port.count = 1;
	ASSERT_EQ(tty_port_close_start(&port, &tty, &filp), 1);
	EXPECT_EQ(host_tty_waits_until_sent(), 1) << "65535 means no waiting";
	tty_port_close_end(&port, &tty);
	EXPECT_EQ(port_ops_log::lowered, 2) << "HUPCL drops DTR and RTS at each last close";
}

TEST_F(tty_port_counts, WholeCloseShutsTheHardwareDownOnce)
{
	// Attaching the tty first lets the check for a null pointer at the end prove that the close
	// detached it.
	tty_port_tty_set(&port, &tty);
	set_bit(TPORT_INITIALIZED, &port.flags);
	set_bit(TPORT_NORMAL_ACTIVE, &port.flags);
	port.count = 1;
	tty.count = 1;
	tty_port_close(&port, &tty, &filp);
	// The whole close runs start, shutdown and end in one call. Clearing the initialised flag with
	// the shutdown is what keeps a later close or hangup from doing it twice.
	EXPECT_EQ(port_ops_log::shutdowns, 1);
	EXPECT_FALSE(test_bit(TPORT_INITIALIZED, &port.flags));
	EXPECT_FALSE(test_bit(TPORT_NORMAL_ACTIVE, &port.flags));
	EXPECT_EQ(port.tty, nullptr);
}

TEST_F(tty_port_counts, NonBlockingOpenRaisesTheLinesUnlessHungUp)
{
	// The carrier is 0 in the log, so a blocking open would have to wait for it; O_NONBLOCK goes
	// straight through.
	filp.f_flags = O_NONBLOCK;
	EXPECT_EQ(tty_port_block_til_ready(&port, &tty, &filp), 0);
	EXPECT_EQ(port_ops_log::raised, 1);
	EXPECT_TRUE(test_bit(TPORT_NORMAL_ACTIVE, &port.flags));

	termios.c_cflag = B0 | CS8 | CREAD;
	EXPECT_EQ(tty_port_block_til_ready(&port, &tty, &filp), 0);
	EXPECT_EQ(port_ops_log::raised, 1) << "speed B0 keeps DTR down";
}

TEST_F(tty_port_counts, BlockingOpenWithClocalDoesNotWaitForCarrier)
{
	set_bit(TPORT_INITIALIZED, &port.flags);
	// CLOCAL says that the modem lines do not matter, so the open succeeds although the carrier
	// stays down.
	termios.c_cflag |= CLOCAL;
	port.count = 1;
	EXPECT_EQ(tty_port_block_til_ready(&port, &tty, &filp), 0);
	// The open takes itself out of the count while it may be waiting and puts itself back before
	// it returns, on success and on failure alike.
	EXPECT_EQ(port.count, 1) << "the open is counted again";
	EXPECT_EQ(port.blocked_open, 0);
	EXPECT_TRUE(test_bit(TPORT_NORMAL_ACTIVE, &port.flags));
}

TEST_F(tty_port_counts, OpenOfAPortThatIsNotStartedIsRetriedOrRefused)
{
	port.count = 1;
	// A blocking open found the port not started, as after a hangup. By default the system call is
	// restarted; with TPORT_HUPNOTIFY set the caller gets -EAGAIN and has to decide itself.
	EXPECT_EQ(tty_port_block_til_ready(&port, &tty, &filp), -ERESTARTSYS);
	EXPECT_EQ(port.count, 1);
	set_bit(TPORT_HUPNOTIFY, &port.flags);
	EXPECT_EQ(tty_port_block_til_ready(&port, &tty, &filp), -EAGAIN);
	EXPECT_FALSE(test_bit(TPORT_NORMAL_ACTIVE, &port.flags));
}

TEST_F(tty_port_counts, HangupForgetsEveryOpen)
{
	tty_port_tty_set(&port, &tty);
	set_bit(TPORT_INITIALIZED, &port.flags);
	set_bit(TPORT_NORMAL_ACTIVE, &port.flags);
	// Unlike a close, a hangup does not count down: 3 goes to 0 in one step, since all the open
	// files have lost the line.
	port.count = 3;
	tty_port_hangup(&port);
	EXPECT_EQ(port.count, 0);
	EXPECT_EQ(port.tty, nullptr);
	EXPECT_FALSE(test_bit(TPORT_NORMAL_ACTIVE, &port.flags));
	EXPECT_EQ(port_ops_log::shutdowns, 1);
	// The first hangup cleared the initialised flag, so this one finds nothing left to shut down.
	tty_port_hangup(&port);
	EXPECT_EQ(port_ops_log::shutdowns, 1) << "the hardware is shut down once";
}

// ---- 8250 line settings ----

class ttyS_line : public ::testing::Test {
protected:
	fake_uart com1;

	void SetUp() override
	{
		host_io_reset();
		com1.attach(0x3f8);
		EXPECT_EQ(serial8250_console_init(), 0);
		uart_8250_port *up = &serial8250_ports[0];
		// The type, FIFO size and capability are filled in by hand instead of probing, so
		// set_termios treats the fake as a 16550A and programs its FIFO.
		up->port.type = PORT_16550A;
		up->port.fifosize = 16;
		up->capabilities = UCAP_FIFO;
	}

	void TearDown() override
	{
		// serial8250_ports is global, so the port goes back to an unprobed state; otherwise later
		// tests would meet a 16550A that is not there.
		uart_8250_port *up = &serial8250_ports[0];
		up->port.type = PORT_UNKNOWN;
		up->port.fifosize = 1;
		up->capabilities = 0;
		unregister_console(&serial8250_console);
		host_io_reset();
	}

	// The FIFO control values written, in order.
	static std::vector<uint32_t> fcr_writes()
	{
		// The values come from the access log because the fake keeps just the last write per
		// register. Reads at the same offset return the interrupt identification and are left out
		// by the write test.
		std::vector<uint32_t> out;
		for (const host_io_access &a : host_io_log())
			if (a.write && a.port == 0x3f8 + UART_FCR)
				out.push_back(a.value);
		return out;
	}
};

TEST_F(ttyS_line, DivisorAndFifoTriggerFollowTheSpeed)
{
	struct {
		tcflag_t speed;
		unsigned int divisor;
		uint32_t fcr;
	} cases[] = {
		{B38400, 3, 0x81},
		{B115200, 1, 0x81},
		{B2400, 48, 0x81},
		{B1200, 96, 0x01},  // slow lines interrupt on every byte
	};
	uart_port *port = &serial8250_ports[0].port;
	// The divisors are 115200 over the speed, so 2400 gives 48 and 1200 gives 96. In the FIFO byte
	// bit 0 enables it and the top two bits set the trigger: 0x81 interrupts at 8 waiting bytes,
	// 0x01 at the first.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.speed);
		// Clearing the log for each case makes sure that the last FIFO write found belongs to this
		// speed and not to the one before.
		host_io_reset();
		com1.attach(0x3f8);
		ktermios termios = {};
		termios.c_cflag = c.speed | CS8 | CREAD | CLOCAL;
		port->ops->set_termios(port, &termios, nullptr);
		EXPECT_EQ(com1.divisor(), c.divisor);
		ASSERT_FALSE(fcr_writes().empty());
		EXPECT_EQ(fcr_writes().back(), c.fcr);
		EXPECT_EQ(com1.regs[UART_LCR] & 0x8f, UART_LCR_WLEN8) << "8 bits, no parity, divisor latch closed";
	}
}

// The console stays on through the sleep ("no_console_suspend"), but waking resets the chip:
// resuming writes the console's speed, format, interrupts and modem lines again.
TEST_F(ttyS_line, AConsoleKeptOnIsProgrammedAgainAfterTheWake)
{
	uart_8250_port *up = &serial8250_ports[0];
	uart_port *port = &up->port;
	// A local state joins the global port to a one-line driver. Its tty port has no tty, so resume
	// cannot take the settings from one and depends on what the console kept.
	uart_state state = {};
	tty_port_init(&state.port);
	state.uart_port = port;
	uart_driver drv = {};
	drv.nr = 1;
	drv.state = &state;
	port->state = &state;
	port->cons = &serial8250_console;
	serial8250_console.index = 0;
	// With console suspend off the core leaves the console port running, the path tested here; the
	// default is put back at the end.
	console_suspend_enabled = 0;

	// Besides programming the chip, this stores the settings in the console's cflag, from which
	// the resume can rebuild speed and format.
	uart_set_options(port, &serial8250_console, 115200, 'n', 8, 'n');
	// As the line's start-up left them.
	up->ier = UART_IER_RLSI | UART_IER_RDI;
	port->mctrl = TIOCM_OUT2 | TIOCM_DTR | TIOCM_RTS;

	EXPECT_EQ(uart_suspend_port(&drv, port), 0);
	// A blank UART plays the chip after a power loss. It is assigned in place, so its address is
	// unchanged, and the latch of 12 means 9600 baud: finding 1 below proves that the speed was
	// written again and not merely left over.
	com1 = fake_uart{};
	com1.dll = 12;
	host_io_reset();
	com1.attach(0x3f8);
	EXPECT_EQ(uart_resume_port(&drv, port), 0);
	EXPECT_EQ(com1.divisor(), 1u);
	EXPECT_EQ(com1.regs[UART_LCR] & 0x8f, UART_LCR_WLEN8) << "8 bits, no parity, divisor latch closed";
	// The interrupt enables come back from the copy in up->ier and the modem lines from
	// port->mctrl; the chip itself no longer knew either.
	EXPECT_EQ(com1.regs[UART_IER], UART_IER_RLSI | UART_IER_RDI);
	EXPECT_EQ(com1.regs[UART_MCR], UART_MCR_OUT2 | UART_MCR_DTR | UART_MCR_RTS);

	// All of these outlive the test. The state pointer matters most, since it leads to a local
	// variable.
	console_suspend_enabled = 1;
	serial8250_console.index = -1;
	port->cons = nullptr;
	port->state = nullptr;
	up->ier = 0;
	port->mctrl = 0;
}

TEST_F(ttyS_line, IgnoredConditionsFollowTheInputFlags)
{
	uart_port *port = &serial8250_ports[0].port;
	ktermios termios = {};
	termios.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
	// IGNPAR covers framing errors along with parity errors. Overruns are added because both flags
	// are set: with breaks and errors all ignored, an overrun is not to be reported either.
	termios.c_iflag = IGNBRK | IGNPAR;
	port->ops->set_termios(port, &termios, nullptr);
	EXPECT_EQ(port->ignore_status_mask, (unsigned int)(UART_LSR_BI | UART_LSR_PE | UART_LSR_FE | UART_LSR_OE))
		<< "breaks, parity errors and overruns are all dropped";

	// INPCK asks for parity and framing errors, BRKINT for breaks, so these bits enter the read
	// mask. The ignore mask must be built afresh: only the data-ready bit from the missing CREAD
	// remains, with nothing left over from the first call.
	termios.c_iflag = INPCK | BRKINT;
	termios.c_cflag &= ~CREAD;
	port->ops->set_termios(port, &termios, nullptr);
	EXPECT_EQ(port->read_status_mask & (UART_LSR_PE | UART_LSR_FE | UART_LSR_BI),
		  (unsigned int)(UART_LSR_PE | UART_LSR_FE | UART_LSR_BI));
	EXPECT_EQ(port->ignore_status_mask, (unsigned int)UART_LSR_DR) << "the receiver is off";
}

}  // namespace

// ---- 8250 probing ----

// The registers of an 8250-family chip as far as probing reads them: IER keeps four bits,
// the FIFO bits show in IIR only on a 16550A, the scratch register only from the 16450 on.
struct probed_chip {
	// The two switches select the chip: both on is a 16550A, scratch alone a 16450, neither an
	// 8250.
	bool fifo = true;
	bool scratch = true;
	uint8_t ier = 0, lcr = 0, mcr = 0, scr = 0, dll = 0, dlm = 0;
	// Whether the FIFO was switched on is kept apart from whether the chip has one, since the
	// identification bits need both.
	bool fifo_on = false;

	uint8_t read(int reg)
	{
		// Bit 7 of the line control register swaps offsets 0 and 1 between the data and interrupt
		// registers and the divisor latch, for reads and writes alike.
		bool dlab = lcr & UART_LCR_DLAB;
		switch (reg) {
		case 0:
			return dlab ? dll : 0;
		case 1:
			return dlab ? dlm : ier;
		case 2:
			// The two top bits tell of a working FIFO. A chip without one leaves them clear even
			// after the enable bit was written, which is how probing tells them apart.
			return (uint8_t)((fifo && fifo_on ? 0xC0 : 0) | UART_IIR_NO_INT);
		case 3:
			return lcr;
		case 4:
			return mcr;
		case 5:
			return UART_LSR_THRE | UART_LSR_TEMT;
		case 6:
			// No modem input is raised, not even while the loop-back bit of the modem control
			// register is set.
			return 0;
		default:
			// Without a scratch register the read gives 0xff whatever was written before, so a
			// test pattern does not come back.
			return scratch ? scr : 0xff;
		}
	}

	void write(int reg, uint8_t v)
	{
		bool dlab = lcr & UART_LCR_DLAB;
		switch (reg) {
		case 0:
			if (dlab)
				dll = v;
			break;
		case 1:
			// Outside the latch just the low four enable bits stick, so probing that writes others
			// reads them back as 0.
			if (dlab)
				dlm = v;
			else
				ier = v & 0x0f;
			break;
		case 2:
			// With this value in the line control register, offset 2 belongs to an extended
			// register on chips that have one. This chip has none and ignores the write, so the
			// probe for it cannot switch the FIFO on by accident.
			if (lcr != UART_LCR_EFR_ACCESS)
				fifo_on = v & UART_FCR_ENABLE_FIFO;
			break;
		case 3:
			lcr = v;
			break;
		case 4:
			// The register has five bits, the loop-back switch being the highest.
			mcr = v & 0x1f;
			break;
		case 7:
			scr = v;
			break;
		default:
			break;
		}
	}

	void attach(int base)
	{
		// The handlers hold this object's address, so a chip must stay where it is while the ports
		// are being used.
		host_io_register(base, 8, [this, base](int port, int) { return (uint32_t)read(port - base); },
				 [this, base](int port, int, uint32_t v) { write(port - base, (uint8_t)v); });
	}
};

class ttyS_probe : public ::testing::Test {
protected:
	uart_8250_port *up = &serial8250_ports[0];

	void SetUp() override
	{
		host_io_reset();
		EXPECT_EQ(serial8250_console_init(), 0);
		// The initialisation is needed for the port table. The console is then taken off the list
		// so that log output does not reach the registers while a chip is being probed.
		unregister_console(&serial8250_console);
	}

	void TearDown() override
	{
		// A known type means that a probe succeeded and still holds the I/O region. It has to be
		// released before the type is reset, or the next probe could not claim the ports.
		if (up->port.type != PORT_UNKNOWN)
			up->port.ops->release_port(&up->port);
		up->port.type = PORT_UNKNOWN;
		up->port.fifosize = 1;
		up->capabilities = 0;
		host_io_reset();
	}
};

TEST_F(ttyS_probe, TheChipTypeComesFromTheRegisterTests)
{
	struct {
		const char *what;
		bool fifo, scratch;
		unsigned int type;
		unsigned int fifosize;
	} cases[] = {
		{"16550A", true, true, PORT_16550A, 16},
		{"16450", false, true, PORT_16450, 1},
		{"8250", false, false, PORT_8250, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Ending and starting the fixture by hand gives back the region and forgets the type, so
		// each chip is probed from scratch.
		TearDown();
		SetUp();
		probed_chip chip;
		chip.fifo = c.fifo;
		chip.scratch = c.scratch;
		chip.attach(0x3f8);
		up->port.ops->config_port(&up->port, CONFIG_PORT_TYPE);
		EXPECT_EQ(up->port.type, c.type);
		EXPECT_EQ(up->port.fifosize, c.fifosize);
		// The label of the case doubles as the name that the driver reports for the type.
		EXPECT_STREQ(up->port.ops->type(&up->port), c.what);
		// Probing writes to the interrupt enable register to see which bits stick, so it has to
		// clear it again afterwards.
		EXPECT_EQ(chip.ier, 0) << "interrupts left off";
	}
}

TEST_F(ttyS_probe, AFloatingBusIsNoUartAndKeepsNoRegion)
{
	// An empty bus reads 0xff at each port and swallows writes. The interrupt enable register then
	// does not return what was written, and the probe gives up before it looks for a type.
	host_io_register(0x3f8, 8, [](int, int) { return 0xffu; }, [](int, int, uint32_t) {});
	up->port.ops->config_port(&up->port, CONFIG_PORT_TYPE);
	EXPECT_EQ(up->port.type, (unsigned int)PORT_UNKNOWN);
	EXPECT_STREQ(up->port.ops->type(&up->port), "unknown");

	// The region was given back: a chip found there later can claim it.
	probed_chip chip;
	// The reset takes away the empty bus, so the new chip can answer on the same ports.
	host_io_reset();
	chip.attach(0x3f8);
	up->port.ops->config_port(&up->port, CONFIG_PORT_TYPE);
	EXPECT_EQ(up->port.type, (unsigned int)PORT_16550A);
}

TEST_F(ttyS_probe, PortSettingsTheDriverRefuses)
{
	serial_struct s = {};
	// The request starts out acceptable, so in the loop each refusal is due to the type alone.
	s.baud_base = 115200;
	s.irq = 4;
	struct {
		int type;
		int err;
	} cases[] = {{PORT_16550A, 0}, {PORT_CIRRUS, -EINVAL}, {PORT_STARTECH, -EINVAL}, {PORT_MAX_8250 + 1, -EINVAL}, {-1, -EINVAL}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		s.type = c.type;
		EXPECT_EQ(up->port.ops->verify_port(&up->port, &s), c.err);
	}
	// The type goes back to an accepted one, which leaves the base speed below 9600 as the sole
	// reason for the refusal.
	s.type = PORT_16550A;
	s.baud_base = 4800;
	EXPECT_EQ(up->port.ops->verify_port(&up->port, &s), -EINVAL);
}
