// The braille console over the console core and the keyboard handler: the terminal's framing,
// the one braille console, the mini console of recent output, and review mode's window moved
// by keys that arrive as input events.
#include <gtest/gtest.h>

#include "../input/input_world.h"
#include "fake_display.h"
#include "host_kernel.h"

#include <quorv/braille.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/input.h>
#include <quorv/kbd_kern.h>
#include <quorv/keyboard.h>
#include <quorv/tty.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> frames;  // what the terminal was sent, one write each
std::vector<std::string> setups;

void terminal_write(console *, const char *text, unsigned len) { frames.emplace_back(text, len); }
int terminal_setup(console *, char *options)
{
	setups.emplace_back(options ? options : "(none)");
	return 0;
}

// The frame of a 40-cell line of text (padded with blanks), as the terminal expects it.
std::string frame_of(const std::string &text)
{
	u16 cells[BRAILLE_WIDTH];
	for (int i = 0; i < BRAILLE_WIDTH; i++)
		cells[i] = i < (int)text.size() ? (u16)(unsigned char)text[i] : ' ';
	unsigned char out[BRAILLE_FRAME_MAX];
	int n = braille_frame(cells, out);
	return std::string((const char *)out, n);
}

// The line a frame carries, unescaped, without its frame bytes and checksum.
std::string text_of(const std::string &frame)
{
	std::string s;
	for (size_t i = 2; i + 2 < frame.size(); i++) {
		unsigned char c = (unsigned char)frame[i];
		if (c == 0x01)
			c = (unsigned char)(frame[++i] & ~0x40);
		s += (char)c;
	}
	return s.substr(0, BRAILLE_WIDTH);
}

std::string trimmed(std::string s)
{
	while (!s.empty() && s.back() == ' ')
		s.pop_back();
	return s;
}

enum : unsigned { K_HOME = 102, K_UP = 103, K_PGUP = 104, K_LEFT = 105, K_RIGHT = 106, K_DOWN = 108, K_INSERT = 110 };

class braille : public testing::Test {
protected:
	vc_data *vc = nullptr;
	tty_struct tty{};
	input_dev *dev = nullptr;
	console terminal{};

	void SetUp() override
	{
		host_reset();
		console_world();
		ASSERT_TRUE(keyboard_handler_once());
		vc = fresh_console();
		ASSERT_NE(vc, nullptr);
		tty.driver_data = vc;

		dev = input_allocate_device();
		dev->name = "braille keys";
		for (unsigned k = 1; k < 256; k++)
			input_set_capability(dev, EV_KEY, k);
		ASSERT_EQ(input_register_device(dev), 0);

		strcpy(terminal.name, "ttyS");
		terminal.write = terminal_write;
		terminal.setup = terminal_setup;
		ASSERT_EQ(braille_register_console(&terminal, 1, nullptr, (char *)""), 0);
		// The first update of a console clears the mini console; let it happen first.
		write("\r\n");
		frames.clear();
		setups.clear();
	}

	void TearDown() override
	{
		EXPECT_EQ(braille_unregister_console(&terminal), 0);
		input_unregister_device(dev);
		flush_scheduled_work();
		do_softirq();
	}

	// Both wait for the console's deferred update: it runs on the work queue's own thread, and
	// a late one would race the next step's frames.
	void write(const std::string &s)
	{
		ASSERT_EQ(do_con_write(&tty, (const unsigned char *)s.data(), (int)s.size()), (int)s.size());
		flush_scheduled_work();
	}
	void tap(unsigned code)
	{
		irq_enter();
		input_event(dev, EV_KEY, code, 1);
		input_event(dev, EV_KEY, code, 0);
		irq_exit();
		flush_scheduled_work();
	}
	std::string last() { return frames.empty() ? "" : trimmed(text_of(frames.back())); }
};

TEST(braille_frame, CellsAreEscapedAndChecksummed)
{
	EXPECT_EQ(frame_of(""), "\x02\x3e" + std::string(40, ' ') + "\x3e\x02");
	struct {
		std::vector<u16> cells;
		std::string body;
	} cases[] = {
		{{0x03}, "\x01\x43"},
		{{0x00}, " "},
		{{0x1234}, "?"},
		{{0x05, 0x06}, "\x01\x45\x06"},
		{{'A'}, "A"},
	};
	for (auto &c : cases) {
		u16 cells[BRAILLE_WIDTH];
		for (int i = 0; i < BRAILLE_WIDTH; i++)
			cells[i] = i < (int)c.cells.size() ? c.cells[i] : ' ';
		unsigned char out[BRAILLE_FRAME_MAX];
		std::string frame((const char *)out, braille_frame(cells, out));
		EXPECT_EQ(frame.substr(2, c.body.size()), c.body);
		// The checksum covers the cells as sent before escaping.
		unsigned char sum = '>';
		for (u16 v : cells) {
			u16 sent = v >= 0x100 ? '?' : v == 0 ? ' ' : v;
			sum ^= (unsigned char)sent;
		}
		std::string tail = sum <= 5 ? std::string{'\x01', (char)(sum | 0x40)} : std::string(1, (char)sum);
		EXPECT_EQ(frame.substr(frame.size() - 1 - tail.size()), tail + "\x02");
	}
	// A checksum of 5 or less is escaped too: '>' ^ 0x1b ^ 39 blanks is 0x05.
	u16 cells[BRAILLE_WIDTH];
	for (u16 &c : cells)
		c = ' ';
	cells[0] = 0x1b;
	unsigned char out[BRAILLE_FRAME_MAX];
	std::string frame((const char *)out, braille_frame(cells, out));
	EXPECT_EQ(frame.substr(frame.size() - 3), "\x01\x45\x02");
}

TEST_F(braille, OnlyOneBrailleConsole)
{
	console other{};
	strcpy(other.name, "ttyS");
	other.write = terminal_write;
	other.setup = terminal_setup;
	EXPECT_EQ(braille_register_console(&other, 2, nullptr, (char *)""), -ENODEV);
	EXPECT_TRUE(setups.empty());
	EXPECT_EQ(braille_unregister_console(&other), -EINVAL);

	// Options default to the terminal's usual line settings.
	EXPECT_EQ(braille_unregister_console(&terminal), 0);
	ASSERT_EQ(braille_register_console(&terminal, 1, nullptr, (char *)""), 0);
	ASSERT_EQ(braille_unregister_console(&terminal), 0);
	ASSERT_EQ(braille_register_console(&terminal, 1, (char *)"9600n8", (char *)""), 0);
	EXPECT_EQ(setups, (std::vector<std::string>{"57600o8", "9600n8"}));
	EXPECT_TRUE(terminal.flags & CON_ENABLED);
	EXPECT_EQ(terminal.index, 1);
}

TEST_F(braille, MiniConsoleShowsTheLastLineOnce)
{
	write("\r\nfirst line");
	EXPECT_EQ(last(), "first line");
	size_t sent = frames.size();
	write("\r");  // the line is unchanged: nothing new to send
	EXPECT_EQ(frames.size(), sent);
	EXPECT_EQ(text_of(frames.back()), "first line" + std::string(30, ' '));
	write("first line");  // a new line of the same text, built again cell by cell
	EXPECT_EQ(last(), "first line");
	write("\b\bX");
	EXPECT_EQ(last(), "first liX");
	write("\ttab");
	EXPECT_EQ(last(), "first liX tab");

	std::string long_line;
	for (int i = 0; i < 41; i++)
		long_line += (char)('a' + i % 26);
	write("\r\n" + long_line);
	EXPECT_EQ(last(), long_line.substr(1));
}

TEST_F(braille, ReviewModeMovesAWindowOverTheScreen)
{
	write("\x1b[H\x1b[2J");
	std::string row0(80, '.');
	row0.replace(0, 5, "left!");
	row0.replace(40, 6, "right!");
	write(row0);
	write("\x1b[25;1Hbottom row");
	write("\x1b[1;1H");

	tap(K_INSERT);  // into review mode at the cursor
	EXPECT_EQ(text_of(frames.back()), row0.substr(0, 40));
	tap(K_RIGHT);
	EXPECT_EQ(text_of(frames.back()), row0.substr(40, 40));
	tap(K_RIGHT);  // past the end of the row: the next row's start
	EXPECT_EQ(trimmed(text_of(frames.back())), "");
	tap(K_PGUP);
	EXPECT_EQ(text_of(frames.back()), row0.substr(0, 40));
	tap(K_LEFT);  // at the top-left: stays
	EXPECT_EQ(text_of(frames.back()), row0.substr(0, 40));
	tap(109);  // Page Down: the last row
	EXPECT_EQ(trimmed(text_of(frames.back())), "bottom row");
	tap(K_DOWN);  // below the last row: stays
	tap(K_RIGHT);
	size_t sent = frames.size();
	tap(K_RIGHT);  // right from column 40 of the last row: stays, nothing new sent
	EXPECT_EQ(frames.size(), sent);
	tap(K_UP);
	tap(K_HOME);  // back to the cursor's window
	EXPECT_EQ(text_of(frames.back()), row0.substr(0, 40));

	write("\r\nmini\x1b[H");  // the window follows the cursor to the top row
	sent = frames.size();
	tap(K_INSERT);  // back to the mini console; the console's deferred update then starts a fresh line
	ASSERT_GT(frames.size(), sent);
	EXPECT_EQ(trimmed(text_of(frames[sent])), "mini");
	EXPECT_EQ(last(), "");
}

TEST_F(braille, TheWindowShowsBlanksOffTheScreen)
{
	// Screens narrower than the window or not a multiple of it wide: the cells past the last
	// column are blank, never the next row's start or memory before the screen.
	struct {
		int cols;
		std::vector<unsigned> keys;
		int first;  // the first column of the top row in the window
	} cases[] = {
		// Home first: the window follows the cursor (Insert alone only follows a cursor that
		// moved since it last did), and no later update moves it.
		{30, {K_INSERT, K_HOME, K_LEFT}, 0},  // left from column 0: the previous row, at column 0
		{100, {K_INSERT, K_HOME, K_PGUP, K_RIGHT, K_RIGHT}, 80},
	};
	for (const auto &c : cases) {
		acquire_console_sem();
		ASSERT_EQ(vc_resize(vc, c.cols, 5), 0);
		release_console_sem();
		std::string row0 = "row zero" + std::string(c.cols - 9, '.') + "|";
		write("\x1b[H\x1b[2J" + row0 + "\x1b[2;1Hrow one");
		write("\x1b[2;1H");
		for (unsigned k : c.keys)
			tap(k);
		std::string shown = row0.substr(c.first);
		EXPECT_EQ(text_of(frames.back()), shown + std::string(BRAILLE_WIDTH - shown.size(), ' ')) << c.cols;
		tap(K_INSERT);
	}
}

}  // namespace
