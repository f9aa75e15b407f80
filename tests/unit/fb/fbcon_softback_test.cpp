// The framebuffer console's scroll-back ring on a small console (4 columns, 3 rows) whose
// display records what it is asked to draw: rows scrolled off are kept up to the ring's size,
// the view moves by clamped steps and the screen, redrawn only where it changes, shows what
// the view's positions read; the ring switches off when too small and starts over when the
// rows change width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/console_struct.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

#include "../../../drivers/video/console/fbcon.h"

namespace {

constexpr int COLS = 4, ROWS = 3;

// What the display shows: the cells it was last asked to draw at each place.
std::vector<std::string> screen;
int cells_drawn;

void record_putcs(vc_data *, const unsigned short *s, int count, int y, int x)
{
	for (int i = 0; i < count; i++)
		screen[(size_t)y][(size_t)(x + i)] = (char)(scr_readw(s + i) & 0xff);
	cells_drawn += count;
}

class softback : public testing::Test {
protected:
	u16 cells[COLS * ROWS];
	consw sw{};
	vc_data vc{};
	int next_line = 0;

	void SetUp() override
	{
		sw.con_putcs = record_putcs;
		vc.vc_sw = &sw;
		vc.vc_num = 0;
		vc.vc_cols = COLS;
		vc.vc_rows = ROWS;
		vc.vc_size_row = COLS * 2;
		vc.vc_origin = (unsigned long)cells;
		vc.vc_scr_end = vc.vc_origin + sizeof(cells);
		for (u16 &c : cells)
			c = 0x0700 | ' ';
		screen.assign(ROWS, std::string(COLS, ' '));
		cells_drawn = 0;
		fg_console = 0;
		start(6 * COLS * 2);
	}
	void TearDown() override { fbcon_softback_free(); }

	void start(int size)
	{
		fbcon_softback_free();
		fbcon_softback_size = size;
		fbcon_softback_setup();
		fbcon_softback_fit(&vc);
	}
	// A new line at the bottom: the top row is handed to the ring as the console scrolls.
	void line()
	{
		fbcon_softback_note(&vc, 0, 1);
		scr_memmovew(cells, cells + COLS, (ROWS - 1) * COLS * 2);
		std::string text = "L" + std::to_string(next_line++);
		text.resize(COLS, ' ');
		for (int x = 0; x < COLS; x++)
			cells[(ROWS - 1) * COLS + x] = (u16)(0x0700 | (u8)text[(size_t)x]);
		for (int y = 0; y < ROWS; y++)
			for (int x = 0; x < COLS; x++)
				screen[(size_t)y][(size_t)x] = (char)(cells[y * COLS + x] & 0xff);
	}
	std::string view_row(int y)
	{
		std::string s;
		for (int x = 0; x < COLS; x++)
			s += (char)(scr_readw(fbcon_screen_pos(&vc, (y * COLS + x) * 2)) & 0xff);
		return s;
	}
	std::vector<std::string> view()
	{
		std::vector<std::string> v;
		for (int y = 0; y < ROWS; y++)
			v.push_back(view_row(y));
		return v;
	}
};

TEST_F(softback, TheViewMovesByClampedStepsAndTheScreenFollows)
{
	for (int i = 0; i < 10; i++)
		line();
	// Six rows of ring keep five: L2 .. L6 (the write position never meets the oldest row).
	struct {
		int delta;
		int lines;
		std::vector<std::string> shown;
	} steps[] = {
		{-1, 1, {"L6  ", "L7  ", "L8  "}},
		{-3, 4, {"L3  ", "L4  ", "L5  "}},
		{-10, 5, {"L2  ", "L3  ", "L4  "}},
		{-1, 5, {"L2  ", "L3  ", "L4  "}},
		{2, 3, {"L4  ", "L5  ", "L6  "}},
		{10, 0, {"L7  ", "L8  ", "L9  "}},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.delta);
		fbcon_softback_scroll(&vc, s.delta);
		EXPECT_EQ(softback_lines, s.lines);
		EXPECT_EQ(view(), s.shown);
		EXPECT_EQ(screen, s.shown);
	}
}

TEST_F(softback, OnlyChangedCellsAreDrawn)
{
	// Rows that differ only in their digit: one cell a row to draw.
	for (int i = 0; i < 8; i++)
		line();
	fbcon_softback_scroll(&vc, -1);
	EXPECT_EQ(cells_drawn, ROWS);
	fbcon_softback_scroll(&vc, 0);
	EXPECT_EQ(cells_drawn, ROWS);
}

TEST_F(softback, RingSizes)
{
	struct {
		int size;
		bool on;
	} cases[] = {
		{0, false},
		{5 * COLS * 2, false},  // five rows are not enough
		{6 * COLS * 2 - 1, false},
		{6 * COLS * 2, true},
		{32768, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		start(c.size);
		EXPECT_EQ(fbcon_softback_on(), c.on);
		for (int i = 0; i < 5; i++)
			line();
		fbcon_softback_scroll(&vc, -2);
		EXPECT_EQ(softback_lines, c.on ? 2 : 0);
	}
}

TEST_F(softback, PositionsRunFromTheRingIntoTheLiveScreen)
{
	for (int i = 0; i < 9; i++)  // the ring wraps: L0 was overwritten
		line();
	fbcon_softback_scroll(&vc, -2);
	ASSERT_EQ(view(), (std::vector<std::string>{"L4  ", "L5  ", "L6  "}));
	// Every cell of the view, walked as the selection code walks it, then its place.
	u16 *p = fbcon_screen_pos(&vc, 0);
	std::string walked;
	for (int i = 0; i < COLS * ROWS; i++, p = fbcon_softback_next(&vc, p)) {
		walked += (char)(scr_readw(p) & 0xff);
		int x, y;
		fbcon_getxy(&vc, (unsigned long)p, &x, &y);
		EXPECT_EQ(x, i % COLS);
		EXPECT_EQ(y, i / COLS);
	}
	EXPECT_EQ(walked, "L4  L5  L6  ");
	// getxy answers where the next row starts: the newest ring row runs into the live one.
	unsigned long newest = (unsigned long)fbcon_screen_pos(&vc, COLS * 2);
	EXPECT_EQ(fbcon_getxy(&vc, newest + 2, nullptr, nullptr), vc.vc_origin);
	// A position that is neither answers the screen's start.
	int x = -1, y = -1;
	EXPECT_EQ(fbcon_getxy(&vc, 4, &x, &y), vc.vc_origin);
	EXPECT_EQ(x + y, 0);
}

TEST_F(softback, OtherConsolesAndOtherWidthsAreNotKept)
{
	vc.vc_num = 1;  // not the foreground console
	for (int i = 0; i < 4; i++)
		line();
	fbcon_softback_scroll(&vc, -2);
	EXPECT_EQ(softback_lines, 0);
	vc.vc_num = 0;
	for (int i = 0; i < 4; i++)
		line();
	fbcon_softback_scroll(&vc, -2);
	EXPECT_EQ(softback_lines, 2);
	// The console's rows change width: the ring starts over with nothing to show.
	vc.vc_cols = COLS / 2;
	vc.vc_size_row = COLS;
	fbcon_softback_scroll(&vc, -1);
	EXPECT_EQ(softback_lines, 0);
	EXPECT_EQ((unsigned long)fbcon_screen_pos(&vc, 2), vc.vc_origin + 2);
}

}  // namespace
