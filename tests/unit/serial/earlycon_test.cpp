// The early 8250 console: option parsing, programming the UART, polled output and the
// hand-over to the real ttyS console.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_uart.h"
#include "fixmap_host.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "serial8250_host.h"

#include <asm/fixmap.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>
#include <quorv/serial_8250.h>

namespace {

class earlycon : public testing::Test {
protected:
	// The port handlers keep a pointer to this object, so it must stay in place until
	// host_io_reset drops them.
	fake_uart uart;

	void SetUp() override
	{
		host_io_reset();
		host_fixmap_reset();
		host_serial8250_reset();
		// The device record, the console's flags and its index are globals that outlive a test. A
		// port left in early_device would make the next option count as a second one, which
		// changes nothing.
		early_device = {};
		early_serial8250_console.flags = CON_REPLAY | CON_EARLY;
		early_serial8250_console.index = -1;
		uart.attach(0x3f8);
	}

	void TearDown() override
	{
		// The console is a global on a global list, so it is taken off here, before its port
		// handlers go; otherwise the next test would start with it registered.
		unregister_console(&early_serial8250_console);
		host_io_reset();
	}

	static int setup(const char *value)
	{
		// The parser takes a writable string, hence the copy. At most 127 bytes are copied into a
		// zeroed static array, so the last byte stays NUL.
		static char buf[128];
		strncpy(buf, value, sizeof(buf) - 1);
		return setup_early_serial8250_console(buf);
	}

	static bool registered()
	{
		for (console *c = console_drivers; c; c = c->next) {
			if (c == &early_serial8250_console)
				return true;
		}
		return false;
	}
};

TEST_F(earlycon, IoPortWithOptionsProgramsDivisorAndRegisters)
{
	ASSERT_EQ(setup("uart8250,io,0x3f8,115200n8"), 0);

	EXPECT_EQ(early_device.port.iotype, PORTIO_PORT);
	EXPECT_EQ(early_device.port.iobase, 0x3f8u);
	EXPECT_EQ(early_device.baud, 115200u);
	EXPECT_STREQ(early_device.options, "115200n8");
	// The clock gives 115200 baud at divisor 1, so the other divisors here are 115200 divided by
	// the speed.
	EXPECT_EQ(uart.divisor(), 1u);
	EXPECT_EQ(uart.regs[3], 0x03) << "8N1 with the divisor latch closed again";
	EXPECT_EQ(uart.regs[1], 0x00) << "interrupts off";
	EXPECT_EQ(uart.regs[4], 0x03) << "DTR and RTS";
	EXPECT_NE(host_log().find("Early serial console at I/O port 0x3f8 (options '115200n8')"),
		  std::string::npos);
	EXPECT_TRUE(registered());
	EXPECT_EQ(early_serial8250_console.flags & (CON_REPLAY | CON_EARLY), CON_REPLAY | CON_EARLY);
}

TEST_F(earlycon, WithoutOptionsTheSpeedComesFromTheDivisorLatch)
{
	// The registers are set directly, as if firmware had programmed the UART: a latch of 12 means
	// 115200 / 12 = 9600 baud. The option text is then made from the probed speed.
	uart.regs[3] = 0x03;
	uart.dll = 12;
	ASSERT_EQ(setup("uart,io,0x3f8"), 0);

	EXPECT_EQ(early_device.baud, 9600u);
	EXPECT_STREQ(early_device.options, "9600");
	EXPECT_EQ(uart.divisor(), 12u);
	EXPECT_NE(host_log().find("(options '9600')"), std::string::npos);
}

TEST_F(earlycon, UnprogrammedDivisorLatchDoesNotDivideByZero)
{
	// The fake starts with both latch bytes at 0, so the probe has no usable divisor and must
	// settle on 9600 by itself.
	ASSERT_EQ(setup("uart,io,0x3f8"), 0);
	EXPECT_EQ(early_device.baud, 9600u);
	EXPECT_EQ(uart.divisor(), 12u);
}

TEST_F(earlycon, MmioMapsThePageAndProbesTheSpeed)
{
	unsigned char *page = host_fixmap_page(FIX_EARLYCON_MEM_BASE);
	// The address 0xfed00010 lies 0x10 into its page. The fixmap maps the whole page at
	// 0xfed00000, and membase has to carry the offset again.
	unsigned char *regs = page + 0x10;
	regs[3] = 0x03;
	regs[0] = 12;  // plain memory: the latch reads what offset 0 holds
	regs[5] = 0x60;  // transmitter idle

	ASSERT_EQ(setup("uart,mmio,0xfed00010"), 0);

	EXPECT_EQ(host_fixmap_phys(FIX_EARLYCON_MEM_BASE), 0xfed00000u);
	EXPECT_EQ(early_device.port.iotype, PORTIO_MEM);
	EXPECT_EQ(early_device.port.mapbase, 0xfed00010u);
	EXPECT_EQ(early_device.port.membase, regs);
	EXPECT_EQ(early_device.baud, 9600u);
	EXPECT_STREQ(early_device.options, "9600");
	EXPECT_NE(host_log().find("Early serial console at MMIO 0xfed00010 (options '9600')"),
		  std::string::npos);
	EXPECT_TRUE(host_io_log().empty()) << "a memory-mapped UART is never reached by port I/O";

	// Memory does not react to writes, so offset 0 just holds the last byte stored, and the idle
	// status put at offset 5 is what lets each wait for the transmitter end.
	early_serial8250_write(&early_serial8250_console, "x\n", 2);
	EXPECT_EQ(regs[0], '\n');
}

TEST_F(earlycon, RefusedAndForeignValues)
{
	struct {
		const char *value;
		int result;
	} cases[] = {
		{"serial,io,0x3f8", 0},           // not ours
		{"ttyS0,115200", 0},              // a console= value of another console
		{"uart8250,pio,0x3f8", -EINVAL},  // neither io nor mmio
		{"uart,0x3f8", -EINVAL},
		{"uart8250,io,0x3f8,0", -EINVAL},  // a speed of 0 has no divisor
		{"uart8250,io,0x10000", -EINVAL},  // outside the I/O space
		{"uart8250,io,0xfffa", -EINVAL},   // registers would run past it
		{"uart,mmio,0xfed00ffa", -EINVAL}, // registers would leave the mapped page
	};
	// All values run on one fixture without a reset in between, so a refused value that left an
	// address or a registration behind fails its own checks. For the limits: 0xfffa + 7 is
	// 0x10001, past the last port 0xffff, and page offset 0xffa + 7 is 0x1001, past 0xfff.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		EXPECT_EQ(setup(c.value), c.result);
		EXPECT_FALSE(registered());
		// Foreign values return 0 like a success, so the result alone does not show that nothing
		// was set up; the empty addresses do.
		EXPECT_EQ(early_device.port.iobase, 0u);
		EXPECT_EQ(early_device.port.membase, nullptr);
	}
	EXPECT_EQ(setup_early_serial8250_console(nullptr), 0);
	EXPECT_TRUE(host_io_log().empty());
}

TEST_F(earlycon, HugeSpeedGivesTheFastestDivisor)
{
	ASSERT_EQ(setup("uart,io,0x3f8,268435456"), 0);  // 16 x speed would wrap to 0
	EXPECT_EQ(uart.divisor(), 1u);
}

TEST_F(earlycon, LongOptionTextIsKeptTerminated)
{
	// The options field holds 15 characters and the NUL, so "115200n8r-and-m" is what remains.
	ASSERT_EQ(setup("uart,io,0x3f8,115200n8r-and-much-more more"), 0);
	EXPECT_EQ(strlen(early_device.options), sizeof(early_device.options) - 1);
	EXPECT_EQ(std::string(early_device.options), std::string("115200n8r-and-much-more").substr(0, 15));
}

TEST_F(earlycon, SecondOptionChangesNothing)
{
	char first[] = "uart8250,io,0x3f8,115200";
	char second[] = "uart,io,0x2f8,9600";
	// The early pass offers every "console" value to "earlycon" too.
	do_early_param((char *)"earlycon", first);
	// The number of port accesses is noted between the two options, since any reprogramming would
	// have to add to the log.
	size_t accesses = host_io_log().size();
	do_early_param((char *)"console", second);

	EXPECT_EQ(early_device.port.iobase, 0x3f8u);
	EXPECT_STREQ(early_device.options, "115200");
	EXPECT_EQ(host_io_log().size(), accesses) << "the port is not reprogrammed";
	int times = 0;
	for (console *c = console_drivers; c; c = c->next)
		times += c == &early_serial8250_console;
	EXPECT_EQ(times, 1);
}

TEST_F(earlycon, OutputTurnsNewlinesIntoCrLfAndDrainsBeforeReturning)
{
	ASSERT_EQ(setup("uart8250,io,0x3f8,115200"), 0);
	uart.regs[1] = 0x05;
	uart.lsr_script = {0x00, 0x20, 0x60};  // busy, holding register only, then idle
	uart.sent.clear();                     // the log replayed on registration
	// The reset empties the access log, so its indexes below count from the start of this one
	// write. It also removes the port handlers, which is why the UART is attached again; its
	// registers and status script live in the object and survive.
	host_io_reset();
	uart.attach(0x3f8);

	early_serial8250_write(&early_serial8250_console, "a\nb", 3);

	EXPECT_EQ(uart.sent, "a\r\nb");
	EXPECT_EQ(uart.regs[1], 0x05) << "interrupt enable restored";
	auto log = host_io_log();
	ASSERT_GE(log.size(), 4u);
	// The first byte waits for both empty bits; the write ends with a drain, then the restore.
	size_t first_tx = 0;
	// Finds the first byte put into the transmit register, so that the access just before it can
	// be checked as the status read that allowed it.
	while (!(log[first_tx].write && log[first_tx].port == 0x3f8))
		first_tx++;
	EXPECT_EQ(log[first_tx - 1], (host_io_access{false, 0x3fd, 1, 0x60}));
	EXPECT_EQ(log[log.size() - 2], (host_io_access{false, 0x3fd, 1, 0x60}));
	EXPECT_EQ(log.back(), (host_io_access{true, 0x3f9, 1, 0x05}));
	EXPECT_EQ(log[1], (host_io_access{true, 0x3f9, 1, 0x00})) << "interrupts off while writing";
}

TEST_F(earlycon, HandOverRenamesTheConsoleChoiceForTheRealConsole)
{
	// "console=uart8250,io,0x2f8,9600": the early pass sets the port up, the late pass
	// records the console choice "uart" index 8250.
	char early_line[] = "console=uart8250,io,0x2f8,9600";
	// Each pass gets its own copy of the line, because the parsers work on a writable string.
	parse_early_options(early_line);
	char line[] = "console=uart8250,io,0x2f8,9600";
	parse_args("Booting kernel", line, nullptr, 0, unknown_bootoption);
	ASSERT_EQ(early_device.port.iobase, 0x2f8u);
	ASSERT_TRUE(registered());

	EXPECT_EQ(serial8250_find_port_for_earlycon(), -ENODEV) << "no ttyS line drives 0x2f8 yet";

	// The real console finds its line in early_setup, then matches the renamed choice.
	host_serial8250_set_port(1, PORTIO_PORT, 0x2f8);
	// Static, because the setup lambda must convert to a plain function pointer and so cannot
	// capture a local.
	static std::string seen_options;
	static console ttyS = {};
	strcpy(ttyS.name, "ttyS");
	ttyS.write = [](console *, const char *, unsigned) {};
	ttyS.setup = [](console *, char *options) {
		// The "-" tells a call without options from one with an empty text.
		seen_options = options ? options : "-";
		return 0;
	};
	ttyS.early_setup = serial8250_find_port_for_earlycon;
	ttyS.index = -1;
	register_console(&ttyS);

	EXPECT_EQ(ttyS.index, 1);
	EXPECT_EQ(seen_options, "9600");
	EXPECT_NE(host_log().find("console [ttyS1] enabled, bootconsole disabled"), std::string::npos);
	EXPECT_FALSE(registered());
	// The console is static but belongs to this test, so it must not stay on the list for the next
	// one.
	unregister_console(&ttyS);
}

}  // namespace
