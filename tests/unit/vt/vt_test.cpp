// The virtual console core and the escape machine over a fake display driver that records
// what it is asked to draw: cursor motion, erasing, regions, modes, UTF-8, wide characters,
// kernel messages, resizing, a console that cannot be made.
#include <gtest/gtest.h>

#include "fake_display.h"
#include "host_kernel.h"
#include "module_host.h"
#include "slab_host.h"

#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/kbd_kern.h>
#include <quorv/printk.h>
#include <quorv/tty.h>
#include <quorv/vt_kern.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class vt : public testing::Test {
protected:
	vc_data *vc = nullptr;
	tty_struct tty{};

	void SetUp() override
	{
		host_reset();  // which empties the console registry: start afresh
		console_world();
		vc = fresh_console();
		ASSERT_NE(vc, nullptr);
		tty.driver_data = vc;
		draws.clear();
		clears.clear();
	}
	void TearDown() override { do_softirq(); }

	void write(const std::string &s)
	{
		ASSERT_EQ(do_con_write(&tty, (const unsigned char *)s.data(), (int)s.size()), (int)s.size());
	}
	u16 cell(unsigned y, unsigned x) { return ((u16 *)vc->vc_origin)[y * vc->vc_cols + x]; }
	std::string row(unsigned y)
	{
		std::string s;
		for (unsigned x = 0; x < vc->vc_cols; x++)
			s += (char)(cell(y, x) & 0xff);
		while (!s.empty() && s.back() == ' ')
			s.pop_back();
		return s;
	}
};

TEST_F(vt, StartUpAnnouncesTheDisplay)
{
	EXPECT_NE(host_log().find("Console: colour fake display 80x25\n"), std::string::npos) << host_log();
	EXPECT_EQ(vc->vc_cols, 80u);
	EXPECT_EQ(vc->vc_rows, 25u);
	EXPECT_EQ(vc_cons_allocated(0), 1);
	EXPECT_EQ(vc_cons_allocated(63), 0);
	EXPECT_EQ(vc_allocate(63), -ENXIO);
}

// Each allocation of a new console failing in turn: -ENOMEM, no console, and the memory, the
// display's module reference and its map given back; the first run that succeeds ends it.
TEST_F(vt, AConsoleThatCannotBeMadeGivesBackWhatItTook)
{
	acquire_console_sem();
	int result = -ENOMEM;
	for (int n = 0; result == -ENOMEM && n < 1000; n++) {
		long live = host_kmalloc_live();
		int refs = host_module_refs;
		host_kmalloc_fail_after(n);
		result = vc_allocate(5);
		host_kmalloc_fail_after(-1);
		if (result != -ENOMEM)
			break;
		EXPECT_EQ(vc_cons_allocated(5), 0) << n;
		EXPECT_EQ(host_kmalloc_live(), live) << n;
		EXPECT_EQ(host_module_refs, refs) << n;
	}
	EXPECT_EQ(result, 0);
	vc_deallocate(5);
	release_console_sem();
}

// Cursor motion: where each sequence leaves the cursor (0-based column, row).
TEST_F(vt, CursorMotionTable)
{
	struct {
		const char *seq;
		unsigned x, y;
	} cases[] = {
		{"\033[10;5H", 4, 9},
		{"\033[H", 0, 0},
		{"\033[0;0H", 0, 0},
		{"\033[99;999H", 79, 24},
		{"\033[5;3r", 0, 0},  // top not below bottom: ignored, no homing either
		{"\033[3;4H\033[2A", 3, 0},
		{"\033[3;4H\033[B", 3, 3},
		{"\033[3;4H\033[5C", 8, 2},
		{"\033[3;4H\033[9D", 0, 2},
		{"\033[3;4H\033[2E", 0, 4},
		{"\033[3;4H\033[F", 0, 1},
		{"\033[3;4H\033[7G", 6, 2},
		{"\033[3;4H\033[7d", 3, 6},
		{"\033[5;20r\033[?6h\033[10;5H", 4, 13},  // origin mode: rows from the region's top
		{"\033[5;20r\033[?6h\033[99;1H", 0, 19},   // and clamped to the region
		{"\033[5;20r\033[r", 0, 0},                // whole screen again, cursor home
		{"abc\033[s\033[10;10H\033[u", 3, 0},
		{"abc\0337\033[10;10H\0338", 3, 0},
		{"\033[3;4H\tx", 9, 2},
		{"\033[1;79H\t", 79, 0},  // at most to the last column
		{"ab\b\bc", 1, 0},
		{"ab\rc", 1, 0},
		{"\033[5;5H\033M", 4, 3},  // reverse index
		{"\033[5;5H\033D", 4, 5},
		{"\033[5;5H\033E", 0, 5},
	};
	for (const auto &c : cases) {
		SetUp();
		write(c.seq);
		EXPECT_EQ(vc->vc_x, c.x) << testing::PrintToString(c.seq);
		EXPECT_EQ(vc->vc_y, c.y) << testing::PrintToString(c.seq);
		EXPECT_EQ(vc->vc_pos, vc->vc_origin + 2 * (c.y * vc->vc_cols + c.x)) << testing::PrintToString(c.seq);
	}
}

// What each sequence leaves on the first rows of the screen.
TEST_F(vt, ScreenContentsTable)
{
	struct {
		const char *seq;
		const char *row0, *row1;
	} cases[] = {
		{"hello", "hello", ""},
		{"hello\033[2J", "", ""},
		{"hello\033[1;3H\033[J", "he", ""},
		{"hello\r\nworld\033[1;3H\033[1J", "   lo", "world"},
		{"hello\033[1;3H\033[K", "he", ""},
		{"hello\033[1;3H\033[1K", "   lo", ""},
		{"hello\033[1;3H\033[2K", "", ""},
		{"hello\033[1;2H\033[2P", "hlo", ""},
		{"hello\033[1;2H\033[2@", "h  ello", ""},
		{"hello\033[1;2H\033[3X", "h   o", ""},
		{"hello\033[4hXY", "helloXY", ""},
		{"hello\033[1;1H\033[4hXY", "XYhello", ""},
		{"one\r\ntwo\033[1;1H\033[L", "", "one"},
		{"one\r\ntwo\033[1;1H\033[M", "two", ""},
		{"\033#8", "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE",
		 "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"},
		{"ab\030cd", "abcd", ""},        // CAN between sequences is nothing
		{"ab\033[1\030cd", "abcd", ""},   // and aborts a sequence
		{"ab\033[12;\033[1;1Hx", "xb", ""},  // ESC restarts one
		{"\033[?25l\033[?25hok", "ok", ""},
		// Past the 16th parameter the ';' is a final byte: the rest prints.
		{"\033[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17H", "17H", ""},
		{"a\nb", "a", " b"},
		{"\033[20ha\nb", "a", "b"},  // newline mode: LF returns the carriage too
		{"\033[5;5H\033c", "", ""},
		// UTF-8: what the font lacks shows as an inverted '?'; a broken sequence is one
		// replacement and the byte that broke it.
		{"\xe2\x82\xac!", "?!", ""},
		{"\xc0\x80!", "?!", ""},
		{"\xe2" "A", "?A", ""},
		{"\x80x", "?x", ""},
		{"\xed\xa0\x80x", "?x", ""},  // a surrogate
		{"\xef\xbb\xbfx", "x", ""},  // zero width: nothing at all
		{"\033%@\xe9x", "\xe9x", ""},  // 8-bit mode: Latin-1 as itself
	};
	for (const auto &c : cases) {
		SetUp();
		write(c.seq);
		EXPECT_EQ(row(0), c.row0) << testing::PrintToString(c.seq);
		EXPECT_EQ(row(1), c.row1) << testing::PrintToString(c.seq);
	}
}

TEST_F(vt, SequencesSplitAcrossWritesContinue)
{
	for (const char *part : {"\033", "[", "1", "0;", "5", "H", "\xe4", "\xb8", "\x80"})
		write(part);
	EXPECT_EQ(vc->vc_y, 9u);
	EXPECT_EQ(vc->vc_x, 6u);  // a wide character: two cells
}

TEST_F(vt, WideCharacterAtTheLastColumnWrapsItsSecondHalf)
{
	write("\033[1;80H\xe4\xb8\x80");
	EXPECT_EQ(vc->vc_y, 1u);
	EXPECT_EQ(vc->vc_x, 1u);
	EXPECT_EQ(cell(0, 79) & 0xff, '?');
	EXPECT_EQ(cell(1, 0) & 0xff, ' ');
}

TEST_F(vt, AttributesFollowTheRendition)
{
	struct {
		const char *seq;
		u8 attr;
	} cases[] = {
		{"", 0x07},
		{"\033[1m", 0x0f},
		{"\033[7m", 0x70},
		{"\033[5m", 0x87},
		{"\033[31m", 0x04},
		{"\033[44m", 0x17},
		{"\033[31;44m\033[0m", 0x07},
		{"\033[4m", 0x03},       // underline colour
		{"\033[2m", 0x08},       // half-bright colour
		{"\033[3m", 0x02},       // italic colour
		{"\033[1;2;1;4m\033[24m", 0x0f},
		{"\033[32m\033[39m", 0x07},
		{"\033[42m\033[49m", 0x07},
		{"\033[1;7;5m\033[21;27;25m", 0x07},
		{"\033[2;1]\033[2m", 0x04},  // the half-bright colour set to ANSI red
		{"\033[1;2]\033[4m", 0x02},  // the underline colour set to ANSI green
	};
	for (const auto &c : cases) {
		SetUp();
		write(std::string(c.seq) + "x");
		EXPECT_EQ(cell(0, 0), (u16)(c.attr << 8 | 'x')) << testing::PrintToString(c.seq);
	}
}

TEST_F(vt, ReverseScreenInvertsOnlyOnChange)
{
	write("x");
	u16 before = cell(0, 0);
	write("\033[?5h\033[?5h");
	EXPECT_EQ(cell(0, 0), 0x7078);
	write("\033[?5l");
	EXPECT_EQ(cell(0, 0), before);
}

TEST_F(vt, PaletteBellAndTerminalSettings)
{
	write("\033]P1ff0000");
	EXPECT_EQ(vc->vc_palette[3], 0xff);
	EXPECT_EQ(vc->vc_palette[4], 0x00);
	EXPECT_EQ(vc->vc_palette[5], 0x00);
	write("\033]R");
	EXPECT_EQ(vc->vc_palette[3], 170);

	write("\033[11;2500]");
	EXPECT_EQ(vc->vc_bell_duration, 0u);
	write("\033[11;200]");
	EXPECT_EQ(vc->vc_bell_duration, 50u);
	write("\033[11]");
	EXPECT_EQ(vc->vc_bell_duration, 31u);
	write("\033[10;0]");
	EXPECT_EQ(vc->vc_bell_pitch, 0u);
	write("\033[10]");
	EXPECT_EQ(vc->vc_bell_pitch, 750u);

	write("\033[?0c");
	EXPECT_EQ(vc->vc_cursor_type, (unsigned)CURSOR_UNDERLINE);
	write("\033[?17;30;40c");
	EXPECT_EQ(vc->vc_cursor_type, 17u | 30u << 8 | 40u << 16);
}

TEST_F(vt, ResetRestoresModesAndClears)
{
	write("\033%@\033[?7l\033[4h\033[5;10r\033[20hjunk\033c");
	EXPECT_EQ(vc->vc_utf, (unsigned)(default_utf8 ? 1 : 0));
	EXPECT_EQ(vc->vc_decawm, 1u);
	EXPECT_EQ(vc->vc_decim, 0u);
	EXPECT_EQ(vc->vc_top, 0u);
	EXPECT_EQ(vc->vc_bottom, 25u);
	EXPECT_EQ(vc_kbd_mode(&kbd_table[0], KBDMODE_CRLF), 0);
	EXPECT_EQ(row(0), "");
}

TEST_F(vt, WrapIsPendingAtTheLastColumn)
{
	write(std::string(80, 'a'));
	EXPECT_EQ(vc->vc_x, 79u);
	EXPECT_EQ(vc->vc_y, 0u);
	EXPECT_EQ(vc->vc_need_wrap, 1u);
	write("b");
	EXPECT_EQ(row(1), "b");
	write("\033[?7l\033[1;80Hxyz");
	EXPECT_EQ(vc->vc_y, 0u);
	EXPECT_EQ(cell(0, 79) & 0xff, 'z');  // no auto-wrap: the last column is overwritten
}

TEST_F(vt, ScrollingRegionAndLastRow)
{
	for (int i = 0; i < 26; i++)
		write("line" + std::to_string(i) + "\r\n");
	EXPECT_EQ(row(0), "line2");
	EXPECT_EQ(row(23), "line25");
	SetUp();
	write("top\033[2;3r\033[2;1Hone\r\ntwo\r\nthree");
	EXPECT_EQ(row(0), "top");
	EXPECT_EQ(row(1), "two");
	EXPECT_EQ(row(2), "three");
}

// The display driver draws runs of cells of one attribute, one row at a time.
TEST_F(vt, VisibleWritesReachTheDisplayInRuns)
{
	write("ab\033[1mcd\r\nef");
	ASSERT_GE(draws.size(), 3u);
	EXPECT_EQ(draws[0].text, "ab");
	EXPECT_EQ(draws[1].text, "cd");
	EXPECT_EQ(draws[1].x, 2);
	EXPECT_EQ(draws.back().text, "ef");
	EXPECT_EQ(draws.back().y, 1);
	clears.clear();
	write("\033[2J");
	ASSERT_EQ(clears.size(), 1u);
	EXPECT_EQ(clears[0], "0,0 25x80");
}

// The kernel console as start-up registered it.
console *kernel_console()
{
	for (console *co = console_drivers; co; co = co->next)
		if (!strcmp(co->name, "tty"))
			return co;
	return nullptr;
}

void kmsg(const std::string &s)
{
	console *co = kernel_console();
	ASSERT_NE(co, nullptr);
	co->write(co, s.data(), (unsigned)s.size());
}

TEST_F(vt, KernelMessagesPrintWithoutTheEscapeMachine)
{
	write("\033[25;1H");
	kmsg("kmsg\033[2Jline\n");
	EXPECT_EQ(row(23), "kmsg\033[2Jline");
	std::string wide(80, 'w');
	kmsg(wide);
	EXPECT_EQ(vc->vc_x, 79u);
	EXPECT_EQ(vc->vc_need_wrap, 1u);
	kmsg("z\n");
	EXPECT_EQ(row(23), "z");
	EXPECT_EQ(row(22), wide);
}

TEST_F(vt, ResizeKeepsTheRowsAroundTheCursor)
{
	acquire_console_sem();
	EXPECT_EQ(vc_resize(vc, 0, 0), 0);
	EXPECT_EQ(vc->vc_cols, 80u);
	EXPECT_EQ(vc_resize(vc, 40000, 25), -EINVAL);
	EXPECT_EQ(vc->vc_cols, 80u);
	release_console_sem();
	for (int i = 0; i < 25; i++)
		write("\033[" + std::to_string(i + 1) + ";1Hrow" + std::to_string(i));
	write("\033[13;1H");
	acquire_console_sem();
	ASSERT_EQ(vc_resize(vc, 40, 10), 0);
	release_console_sem();
	EXPECT_EQ(vc->vc_rows, 10u);
	EXPECT_EQ(vc->vc_cols, 40u);
	EXPECT_EQ(row(0), "row7");   // rows 12 - 10/2 on
	EXPECT_EQ(row(9), "row16");
	EXPECT_EQ(vc->vc_y, 9u);     // clamped into the smaller screen
}

}  // namespace

namespace {

// A display driver that keeps the glyph's ninth bit inside the attribute byte (mask 0x0800,
// as the VGA text console does with a 512-glyph font) gets attributes unshifted: the bank bit
// replaces the foreground's intensity, and the colours stay where they are.
TEST_F(vt, HighFontBitInsideTheAttributeKeepsTheColours)
{
	vc->vc_hi_font_mask = 0x0800;
	write("\033[1;44mx\033[0;31my");
	EXPECT_EQ(cell(0, 0), 0x1778);
	EXPECT_EQ(cell(0, 1), 0x0479);
	vc->vc_hi_font_mask = 0;
}

}  // namespace
