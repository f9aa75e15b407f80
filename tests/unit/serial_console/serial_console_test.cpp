// The serial console: option parsing, line settings and speed choice of the serial core, and
// the 8250 "ttyS" console on the legacy ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../serial/fake_uart.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/serial_8250.h>
#include <quorv/serial_core.h>
#include <quorv/termios.h>

namespace {

TEST(uart_options, ParsesEachFieldAndKeepsWhatIsLeftOut)
{
	struct {
		const char *text;
		int baud, parity, bits, flow;
	} cases[] = {
		{"115200n8r", 115200, 'n', 8, 'r'},
		{"9600", 9600, 'x', 0, 'x'},  // only the speed
		{"38400e7", 38400, 'e', 7, 'x'},
		{"57600o", 57600, 'o', 0, 'x'},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		char buf[64];
		strncpy(buf, c.text, sizeof(buf));
		// The start values are marks that no case parses as a field. For "9600" parity and flow
		// must still be 'x' and bits 0, while baud starts at -1 because each text names a speed.
		int baud = -1, parity = 'x', bits = 0, flow = 'x';
		uart_parse_options(buf, &baud, &parity, &bits, &flow);
		EXPECT_EQ(baud, c.baud);
		EXPECT_EQ(parity, c.parity);
		EXPECT_EQ(bits, c.bits);
		EXPECT_EQ(flow, c.flow);
	}

	// Twenty nines do not fit in an int. All digits must still be consumed, or the 'n' and the '8'
	// after them would not be found.
	char huge[] = "99999999999999999999n8";
	int baud = 0, parity = 0, bits = 0, flow = 0;
	uart_parse_options(huge, &baud, &parity, &bits, &flow);
	EXPECT_GT(baud, 0) << "an absurd speed saturates instead of wrapping";
	EXPECT_EQ(parity, 'n');
	EXPECT_EQ(bits, 8);
}

// A port whose driver only records the settings it is given.
struct recording_port {
	// The operations table holds plain function pointers, so what the driver saw has to be kept in
	// statics; each case sets the call count back to 0.
	static ktermios seen;
	static int calls;
	// The settings are copied, not pointed to, because the caller's structure need not outlive the
	// call.
	static void set_termios(uart_port *, ktermios *t, ktermios *) { seen = *t, calls++; }
};
ktermios recording_port::seen;
int recording_port::calls;

TEST(uart_options, ConsoleSettingsBecomeTheLineSettings)
{
	const uart_ops ops = {.set_termios = recording_port::set_termios};
	struct {
		int baud, parity, bits, flow;
		tcflag_t cflag;
	} cases[] = {
		{115200, 'n', 8, 'n', B115200 | CS8},
		{9600, 'e', 7, 'n', B9600 | CS7 | PARENB},
		{19200, 'O', 8, 'n', B19200 | CS8 | PARENB | PARODD},
		{57600, 'n', 8, 'r', B57600 | CS8 | CFLAG_HW_FLOW},
		{100000, 'n', 8, 'n', B57600 | CS8},     // the largest listed rate not above
		{4000000, 'n', 8, 'n', B921600 | CS8},
		{300, 'n', 8, 'n', B38400 | CS8},        // below every listed rate
	};
	// Speeds without a code of their own go down to the nearest listed one: 100000 lies between
	// 57600 and 115200 and becomes 57600. The ends clamp, 4000000 to 921600 and 300 to 38400. A
	// capital 'O' counts as odd parity too.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.baud);
		uart_port port = {};
		port.ops = &ops;
		console co = {};
		recording_port::calls = 0;
		EXPECT_EQ(uart_set_options(&port, &co, c.baud, c.parity, c.bits, c.flow), 0);
		ASSERT_EQ(recording_port::calls, 1);
		// The three flags expected besides the table's value are set whatever the options say:
		// receiver on, hang up on close, and carrier ignored.
		EXPECT_EQ(recording_port::seen.c_cflag, CREAD | HUPCL | CLOCAL | c.cflag);
		EXPECT_EQ((tcflag_t)co.cflag, recording_port::seen.c_cflag) << "kept for the first open";
		EXPECT_TRUE(port.mctrl & TIOCM_DTR);
	}
}

TEST(uart_speed, EncodingAndDecodingTheSpeedField)
{
	struct {
		speed_t baud;
		tcflag_t code;
		speed_t decoded;
	} cases[] = {
		{38400, B38400, 38400},
		{115200, B115200, 115200},
		{116000, B115200, 115200},  // within 2 %
		{110000, CBAUDEX, 110000},  // no table rate near: "other", kept in c_ospeed
		{0, B0, 0},
	};
	// 116000 is 800 away from 115200, inside the tolerance of about 2300, so it takes that code.
	// 110000 is 5200 away and gets the "other" code, with the exact number kept beside the flags.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.baud);
		ktermios t = {};
		t.c_cflag = CS8 | CREAD;
		tty_termios_encode_baud_rate(&t, c.baud, c.baud);
		EXPECT_EQ(t.c_cflag & CBAUD, c.code);
		// Encoding must replace just the speed field and leave the character format alone.
		EXPECT_EQ(t.c_cflag & ~CBAUD, CS8 | CREAD);
		EXPECT_EQ(tty_termios_baud_rate(&t), c.decoded);
	}
	ktermios fastest = {};
	fastest.c_cflag = CBAUDEX | 0xf;  // the last extended code
	EXPECT_EQ(tty_termios_baud_rate(&fastest), 4000000u);
}

TEST(uart_speed, BaudRateWithinLimitsOrTheFallback)
{
	uart_port port = {};
	port.uartclk = 115200 * 16;

	ktermios t = {}, old = {};
	t.c_cflag = B57600;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 50, 115200), 57600u);

	// 230400 is above the limit of 115200, so the speed of the old settings is tried next, and the
	// settings are rewritten so that the user can read back what is really in force.
	t.c_cflag = B230400;
	old.c_cflag = B19200;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, &old, 50, 115200), 19200u) << "the old speed";
	EXPECT_EQ(t.c_cflag & CBAUD, B19200) << "written back";

	t.c_cflag = B230400;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 50, 115200), 9600u) << "no old settings";

	t.c_cflag = B0;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 50, 115200), 9600u) << "hang-up counts as 9600";

	port.flags = PORTF_SPEED_VHI;
	t.c_cflag = B38400;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 50, 115200), 115200u) << "38400 means 115200";

	// Neither 230400 nor the last resort of 9600 is within 4800, so the result is 0 and the caller
	// has to cope with having no speed.
	t.c_cflag = B230400;
	EXPECT_EQ(uart_get_baud_rate(&port, &t, nullptr, 50, 4800), 0u) << "nothing fits";
}

TEST(uart_speed, DivisorAndDrainTimeout)
{
	uart_port port = {};
	port.uartclk = 115200 * 16;
	EXPECT_EQ(uart_get_divisor(&port, 115200), 1u);
	// The divisor is the clock over 16 times the speed: 1843200 / (16 x 9600) = 12.
	EXPECT_EQ(uart_get_divisor(&port, 9600), 12u);
	EXPECT_EQ(uart_get_divisor(&port, 0), 0u);
	port.flags = PORTF_SPEED_CUSTOM;
	port.custom_divisor = 77;
	EXPECT_EQ(uart_get_divisor(&port, 38400), 77u);

	port.fifosize = 16;
	// A character has 8 data bits plus start and stop, 10 in all, and 250 x 10 x 16 / 9600 is 4 in
	// whole ticks, plus 5 of slack. The second case counts 7 data bits, parity, start and two stop
	// bits, which makes 11.
	uart_update_timeout(&port, CS8, 9600);
	EXPECT_EQ(port.timeout, 250u * 10 * 16 / 9600 + 5);
	uart_update_timeout(&port, CS7 | PARENB | CSTOPB, 1200);
	EXPECT_EQ(port.timeout, 250u * 11 * 16 / 1200 + 5);
}

TEST(uart_match, SameHardwareBySpaceAndAddress)
{
	uart_port a = {}, b = {};
	a.iotype = b.iotype = PORTIO_PORT;
	a.iobase = b.iobase = 0x3f8;
	EXPECT_TRUE(uart_match_port(&a, &b));
	b.iobase = 0x2f8;
	EXPECT_FALSE(uart_match_port(&a, &b));
	// The I/O bases still differ from the step before, so a match here shows that memory ports do
	// not look at them.
	a.iotype = b.iotype = PORTIO_MEM;
	a.mapbase = b.mapbase = 0xfed00000;
	EXPECT_TRUE(uart_match_port(&a, &b)) << "memory ports compare the physical address";
	b.iotype = PORTIO_PORT;
	EXPECT_FALSE(uart_match_port(&a, &b));
}

class ttyS_console : public testing::Test {
protected:
	fake_uart com1, com2;

	void SetUp() override
	{
		host_io_reset();
		// Both UARTs answer before the console is initialised, because registration may already
		// reach for the ports.
		com1.attach(0x3f8);
		com2.attach(0x2f8);
		// The console is a global, and setup below changes its index, so each test puts back the
		// state of a console nobody has chosen.
		serial8250_console.flags = CON_REPLAY;
		serial8250_console.index = -1;
		EXPECT_EQ(serial8250_console_init(), 0);
	}

	void TearDown() override
	{
		unregister_console(&serial8250_console);
		host_io_reset();
	}

	static int setup(int index, const char *options)
	{
		static char buf[64];
		// The hook takes the line from the console's index, so that is set first. Calling the hook
		// directly leaves out the console list and the choice made on the command line.
		serial8250_console.index = (short)index;
		if (!options)
			return serial8250_console.setup(&serial8250_console, nullptr);
		strncpy(buf, options, sizeof(buf) - 1);
		return serial8250_console.setup(&serial8250_console, buf);
	}
};

TEST_F(ttyS_console, SetupProgramsTheLegacyPort)
{
	ASSERT_EQ(setup(1, "115200n8"), 0);
	EXPECT_EQ(com2.divisor(), 1u);
	// The mask keeps word length, stop bits, parity enable and the divisor latch bit, and leaves
	// the bits that mean nothing without parity open.
	EXPECT_EQ(com2.regs[3] & 0x8f, 0x03) << "8 bits, no parity, 1 stop bit, divisor latch closed";
	EXPECT_TRUE(com2.regs[4] & UART_MCR_DTR);

	ASSERT_EQ(setup(0, nullptr), 0);
	EXPECT_EQ(com1.divisor(), 12u) << "9600 by default";
	ASSERT_EQ(setup(0, "38400e7"), 0);
	EXPECT_EQ(com1.divisor(), 3u);
	EXPECT_EQ(com1.regs[3], 0x02 | 0x08 | 0x10) << "7 bits, even parity";
}

TEST_F(ttyS_console, AnIndexPastTheLinesMeansTheFirst)
{
	// Index 31 has no port behind it. The setup corrects the console's own index to 0 as well, so
	// that later writes go to the same line.
	ASSERT_EQ(setup(31, "115200"), 0);
	EXPECT_EQ(serial8250_console.index, 0);
	EXPECT_EQ(com1.divisor(), 1u);
}

TEST_F(ttyS_console, WriteTurnsNewlinesIntoLineEndsAndRestoresInterrupts)
{
	ASSERT_EQ(setup(0, "115200"), 0);
	// Drops what was sent while the console was set up, so only the text of this write is
	// compared.
	com1.sent.clear();
	com1.regs[1] = 0x05;
	com1.lsr_script = {0x00, 0x00, 0x20};  // busy twice, then room
	serial8250_console.write(&serial8250_console, "ab\ncd", 5);
	EXPECT_EQ(com1.sent, "ab\r\ncd");
	EXPECT_EQ(com1.regs[1], 0x05) << "interrupt enables as they were";
}

TEST_F(ttyS_console, FindsTheLineOfAnEarlyConsolesPort)
{
	uart_port early = {};
	early.iotype = PORTIO_PORT;
	early.iobase = 0x2f8;
	EXPECT_EQ(serial8250_find_port(&early), 1);
	early.iobase = 0x3e8;
	EXPECT_EQ(serial8250_find_port(&early), 2);
	early.iobase = 0x1234;
	EXPECT_EQ(serial8250_find_port(&early), -ENODEV);
	early.iotype = PORTIO_MEM;
	early.mapbase = 0x3f8;
	EXPECT_EQ(serial8250_find_port(&early), -ENODEV);
}

}  // namespace
