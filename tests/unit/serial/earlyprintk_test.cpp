// The "earlyprintk=" consoles: port and speed choice, boot-console flag, output, and the VGA
// screen that early output reaches before any option names a console.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_uart.h"
#include "host_kernel.h"
#include "ioport_host.h"
#include "vga_text_host.h"

#include <asm/early_printk.h>
#include <asm/setup.h>
#include <quorv/console.h>
#include <quorv/screen_info.h>

namespace {

// The early console the kernel starts with, read before any test changes it.
console *const starting_console = early_console;

class earlyprintk : public testing::Test {
protected:
	fake_uart com1, com2, other;

	void SetUp() override
	{
		host_io_reset();
		host_vga_text_reset();
		memset(&boot_params, 0, sizeof(boot_params));
		early_console = starting_console;
		early_console_initialized = 0;
		early_serial_base = 0x3f8;
		for (console *con : {&early_serial_console, &early_vga_console}) {
			con->flags = CON_REPLAY;
			con->index = -1;
		}
		com1.attach(0x3f8);
		com2.attach(0x2f8);
		other.attach(0x3e8);
	}

	void TearDown() override
	{
		unregister_console(&early_serial_console);
		unregister_console(&early_vga_console);
		host_io_reset();
	}

	// What the boot loader reports of a VGA text screen with the cursor on that row.
	static void vga_screen(u8 cursor_row)
	{
		auto *si = (struct screen_info *)boot_params.screen_info;
		si->orig_video_isVGA = 1;
		si->orig_video_cols = host_vga_columns;
		si->orig_video_lines = host_vga_rows;
		si->orig_y = cursor_row;
	}

	// The lowest row holding text, or -1 (registration replays the log above it).
	static int row_with(const std::string &text)
	{
		for (int y = host_vga_rows - 1; y >= 0; y--)
			if (host_vga_row(y).find(text) != std::string::npos)
				return y;
		return -1;
	}

	static int setup(const char *value)
	{
		static char buf[128];
		strncpy(buf, value, sizeof(buf) - 1);
		return setup_early_printk(buf);
	}
};

TEST_F(earlyprintk, PortAndSpeedChoice)
{
	struct {
		const char *value;
		int base;
		unsigned divisor;
	} cases[] = {
		{"serial,ttyS1,115200", 0x2f8, 1},
		{"serial,0x3e8,38400", 0x3e8, 3},
		{"serial,ttyS5", 0x3f8, 12},  // no such port: the first one
		{"ttyS1,9600", 0x2f8, 12},
		{"ttyS0", 0x3f8, 12},
		{"serial", 0x3f8, 12},
		{"serial,ttyS0,0", 0x3f8, 12},      // speed 0: the default
		{"serial,ttyS0,230400", 0x3f8, 1},  // faster than the clock: the fastest rate
		{"serial,0x1fff8,9600", 0x3f8, 12}, // outside the I/O space: the first port
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		TearDown();
		SetUp();
		EXPECT_EQ(setup(c.value), 0);
		EXPECT_EQ(early_serial_base, c.base);
		EXPECT_EQ(early_console, &early_serial_console);
		fake_uart &uart = c.base == 0x2f8 ? com2 : c.base == 0x3e8 ? other : com1;
		EXPECT_EQ(uart.divisor(), c.divisor);
		EXPECT_EQ(uart.regs[3], 0x03);
		EXPECT_EQ(uart.regs[4], 0x03);
	}
}

TEST_F(earlyprintk, KeepDecidesWhetherItIsABootConsole)
{
	EXPECT_EQ(setup("serial,ttyS0,115200"), 0);
	EXPECT_TRUE(early_serial_console.flags & CON_EARLY);

	TearDown();
	SetUp();
	EXPECT_EQ(setup("serial,ttyS0,115200,keep"), 0);
	EXPECT_FALSE(early_serial_console.flags & CON_EARLY);
}

TEST_F(earlyprintk, OnlyTheFirstOptionCounts)
{
	EXPECT_EQ(setup("ttyS1,115200"), 0);
	size_t accesses = host_io_log().size();
	EXPECT_EQ(setup("ttyS0,9600"), 0);
	EXPECT_EQ(early_serial_base, 0x2f8);
	EXPECT_EQ(host_io_log().size(), accesses);
}

TEST_F(earlyprintk, OneValueNamingTheConsoleTwiceRegistersItOnce)
{
	EXPECT_EQ(setup("ttyS0,ttyS1"), 0);
	EXPECT_NE(host_log().find("ERROR: earlyprintk= earlyser already used"), std::string::npos);
	int times = 0;
	for (console *c = console_drivers; c; c = c->next)
		times += c == &early_serial_console;
	EXPECT_LE(times, 1);
}

TEST_F(earlyprintk, OutputEndsAtCountOrNulWithCrLf)
{
	ASSERT_EQ(setup("serial,ttyS1,115200"), 0);
	com2.sent.clear();
	early_serial_console.write(&early_serial_console, "ab\ncd", 4);
	EXPECT_EQ(com2.sent, "ab\r\nc");

	com2.sent.clear();
	early_serial_console.write(&early_serial_console, "x\0yz", 4);
	EXPECT_EQ(com2.sent, "x");

	com2.sent.clear();
	early_printk("%d\n", 42);
	EXPECT_EQ(com2.sent, "42\r\n");
}

TEST_F(earlyprintk, AStuckTransmitterDoesNotHangOutput)
{
	ASSERT_EQ(setup("serial,ttyS1,115200"), 0);
	com2.sent.clear();
	com2.lsr_script.assign(0x20000, 0x00);  // never empty for longer than the poll limit
	early_serial_console.write(&early_serial_console, "z", 1);
	EXPECT_EQ(com2.sent, "z");
}

// Output before any option (a memory-map panic) still reaches the screen, grey on black.
TEST_F(earlyprintk, WithoutAnOptionOutputGoesToTheVgaScreen)
{
	early_printk("%s map\n", "Invalid");
	int row = row_with("Invalid map");
	ASSERT_GE(row, 0);
	EXPECT_EQ(host_vga_cell(0, row), 0x0700 | 'I');
	EXPECT_TRUE(host_io_log().empty());
}

// The screen's record was active all along, but unregistered: naming it registers it, and a
// console named after it is a second one.
TEST_F(earlyprintk, TheVgaOptionRegistersTheScreenAndRefusesASecondConsole)
{
	vga_screen(3);
	EXPECT_EQ(setup("vga,serial"), 0);
	EXPECT_EQ(early_console, &early_vga_console);
	EXPECT_NE(host_log().find("bootconsole [earlyvga0] enabled"), std::string::npos) << host_log();
	EXPECT_NE(host_log().find("ERROR: earlyprintk= earlyser already used"), std::string::npos);
	// Registered, the screen carries the log too.
	EXPECT_GE(row_with("ERROR: earlyprintk= earlyser already used"), 0);
}

TEST_F(earlyprintk, TextReachingTheBottomRowScrollsByOneLine)
{
	vga_screen(host_vga_rows - 1);
	ASSERT_EQ(setup("vga"), 0);
	early_printk("last row\n");
	EXPECT_EQ(row_with("last row"), (int)host_vga_rows - 1);
	early_printk("next \xe9\n");
	EXPECT_EQ(row_with("last row"), (int)host_vga_rows - 2);
	int row = row_with("next");
	EXPECT_EQ(row, (int)host_vga_rows - 1);
	EXPECT_EQ(host_vga_cell(0, row), 0x0700 | 'n');
	EXPECT_EQ(host_vga_cell(5, row), 0x07e9);  // every byte value keeps the attribute
	EXPECT_EQ(host_vga_cell(6, row), 0x0720);  // the new row is blank
}

}  // namespace
