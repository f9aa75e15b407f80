// The VGA text console: which adapter the boot screen description gives (and when it hands
// over to the dummy console), the palette it loads, cursor shapes and hardware scrolling,
// over a simulated CRT controller and a text window in host memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "host_kernel.h"
#include "ioport_host.h"

#include <asm/page_types.h>
#include <quorv/console_struct.h>
#include <quorv/errno.h>
#include <quorv/ioport.h>
#include <quorv/screen_info.h>

#include <cstring>
#include <vector>

namespace {

// The CRT controller behind the index/data pair at base, base + 1.
struct crtc {
	u8 index = 0;
	u8 regs[256] = {};
	int shape_writes = 0;

	void attach(int base)
	{
		host_io_register(base, 2,
			[this, base](int port, int) -> uint32_t { return port == base ? index : regs[index]; },
			[this, base](int port, int width, uint32_t v) {
				if (port == base && width == 2) {
					index = (u8)v;
					store((u8)(v >> 8));
				} else if (port == base) {
					index = (u8)v;
				} else {
					store((u8)v);
				}
			});
	}
	void store(u8 v)
	{
		regs[index] = v;
		shape_writes += index == 0x0a;
	}
	unsigned start_address() { return regs[0x0c] << 8 | regs[0x0d]; }
};

class vgacon : public testing::Test {
protected:
	crtc crt;
	std::vector<int> dac_indexes;

	static void SetUpTestSuite()
	{
		static bool mapped;  // once a process: the suite may run again in it
		if (mapped)
			return;
		void *want = __va(0xa0000);
		void *p = mmap(want, 0x20000, PROT_READ | PROT_WRITE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		ASSERT_EQ(p, want) << "the text window's place in the direct mapping is taken";
		mapped = true;
	}

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		memset(__va(0xa0000), 0, 0x20000);
		dac_indexes.clear();
		crt.attach(0x3d4);
		host_io_register(0x3c8, 1, nullptr,
				 [this](int, int, uint32_t v) { dac_indexes.push_back((int)v); });
		memset(&screen_info, 0, sizeof(screen_info));
	}

	void boot_screen(u8 mode, u16 ega_bx, u8 is_vga, u8 lines = 25, u16 points = 16)
	{
		screen_info.orig_video_mode = mode;
		screen_info.orig_video_cols = 80;
		screen_info.orig_video_lines = lines;
		screen_info.orig_video_ega_bx = ega_bx;
		screen_info.orig_video_isVGA = is_vga;
		screen_info.orig_video_points = points;
	}

	const char *start_up()
	{
		conswitchp = &vga_con;
		return conswitchp->con_startup();
	}

	// A console as the virtual-terminal layer binds it, shown on the display.
	vc_data *console(vc_data *vc)
	{
		memset(vc, 0, sizeof(*vc));
		vc->vc_display_fg = &shown;
		shown = vc;
		vga_con.con_init(vc, 1);
		vc->vc_size_row = vc->vc_cols * 2;
		vc->vc_screenbuf_size = vc->vc_rows * vc->vc_size_row;
		vc->vc_video_erase_char = 0x0720;
		vga_con.con_set_origin(vc);
		vc->vc_scr_end = vc->vc_origin + vc->vc_screenbuf_size;
		vc->vc_pos = vc->vc_origin;
		return vc;
	}
	vc_data *shown = nullptr;
};

TEST_F(vgacon, StartUpTellsTheAdapterFromTheBootScreen)
{
	struct {
		const char *name;
		u8 mode;
		u16 ega_bx;
		u8 is_vga;
		const char *desc;
		bool dummy, colour;
		unsigned long window;
	} cases[] = {
		{"VGA", 3, 0x0003, 1, "VGA+", false, true, 0xb8000},
		{"EGA colour", 3, 0x0003, 0, "EGA", false, true, 0xb8000},
		{"EGA monochrome", 7, 0x0103, 0, "EGA+", false, false, 0xb0000},
		{"CGA", 3, 0x0010, 0, "*CGA", false, true, 0xb8000},
		{"MDA", 7, 0x0010, 0, "*MDA", false, false, 0xb0000},
		{"graphics mode 0x12", 0x12, 0x0003, 1, "dummy device", true, true, 0},
		{"graphics mode 0x6a", 0x6a, 0x0003, 1, "dummy device", true, true, 0},
		{"linear framebuffer", 3, 0x0003, VIDEO_TYPE_VLFB, "dummy device", true, true, 0},
	};
	for (const auto &c : cases) {
		SetUp();
		boot_screen(c.mode, c.ega_bx, c.is_vga);
		u16 *cells = (u16 *)__va(c.window ? c.window : 0xb8000);
		cells[0] = 0x1234;
		cells[1] = 0x5678;
		EXPECT_STREQ(start_up(), c.desc) << c.name;
		EXPECT_EQ(conswitchp, c.dummy ? &dummy_con : &vga_con) << c.name;
		EXPECT_EQ(cells[0], 0x1234) << c.name << ": the probed cells keep their text";
		EXPECT_EQ(cells[1], 0x5678) << c.name;
		if (c.dummy)
			continue;
		vc_data vc;
		console(&vc);
		EXPECT_EQ(vc.vc_origin, (unsigned long)__va(c.window)) << c.name;
		EXPECT_EQ(vc.vc_can_do_color, c.colour ? 1u : 0u) << c.name;
		EXPECT_EQ(vc.vc_cols, 80u) << c.name;
		EXPECT_EQ(vc.vc_rows, 25u) << c.name;
	}
	// All zero: no screen was described at all.
	SetUp();
	EXPECT_STREQ(start_up(), "dummy device");
}

TEST_F(vgacon, VgaStartUpLoadsTheDefaultPaletteInColourTableOrder)
{
	boot_screen(3, 0x0003, 1);
	start_up();
	EXPECT_EQ(dac_indexes, std::vector<int>({0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15}));
	SetUp();
	boot_screen(3, 0x0003, 0);
	start_up();
	EXPECT_TRUE(dac_indexes.empty()) << "an EGA has no colour DAC";
}

TEST_F(vgacon, CursorShapes)
{
	boot_screen(3, 0x0003, 1);
	start_up();
	vc_data vc;
	console(&vc);
	struct {
		unsigned type;
		u8 start, end;
	} cases[] = {
		{CURSOR_UNDERLINE, 13, 14},
		{CURSOR_NONE, 31, 30},
		{CURSOR_LOWER_THIRD, 10, 14},
		{CURSOR_LOWER_HALF, 8, 14},
		{CURSOR_TWO_THIRDS, 5, 14},
		{CURSOR_BLOCK, 1, 16},
		{CURSOR_DEFAULT, 1, 16},
		{CURSOR_UNDERLINE | CURSOR_SOFTWARE, 13, 14},
	};
	// The driver remembers the last shape across consoles: hide the cursor first, so that the
	// first shape below is a change whatever ran before.
	vga_con.con_cursor(&vc, CURSOR_OP_ERASE);
	crt.regs[0x0a] = 0xc0;  // bits above the shape survive
	crt.regs[0x0b] = 0xe0;
	for (const auto &c : cases) {
		vc.vc_cursor_type = c.type;
		vga_con.con_cursor(&vc, CURSOR_OP_DRAW);
		EXPECT_EQ(crt.regs[0x0a], 0xc0 | c.start) << c.type;
		EXPECT_EQ(crt.regs[0x0b], 0xe0 | c.end) << c.type;
	}
	// The same shape again is not written again; erasing hides it.
	int writes = crt.shape_writes;
	vga_con.con_cursor(&vc, CURSOR_OP_DRAW);
	vga_con.con_cursor(&vc, CURSOR_OP_MOVE);
	EXPECT_EQ(crt.shape_writes, writes);
	vga_con.con_cursor(&vc, CURSOR_OP_ERASE);
	EXPECT_EQ(crt.regs[0x0a] & 0x1f, 31);
	EXPECT_EQ(crt.regs[0x0b] & 0x1f, 30);
	// The position register follows the cursor cell.
	vc.vc_pos = vc.vc_origin + 2 * 81;
	vga_con.con_cursor(&vc, CURSOR_OP_MOVE);
	EXPECT_EQ(crt.regs[0x0e] << 8 | crt.regs[0x0f], 81);
}

TEST_F(vgacon, HardwareScrollMovesTheStartAddressAndWrapsAtTheWindowEnd)
{
	boot_screen(3, 0x0003, 1);
	start_up();
	vc_data vc;
	console(&vc);
	u16 *window = (u16 *)__va(0xb8000);
	for (unsigned r = 0; r < 25; r++)
		window[r * 80] = (u16)(0x0700 | ('A' + r));

	EXPECT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_UP, 13), 0) << "half the rows or more";
	EXPECT_EQ(vga_con.con_scroll(&vc, 1, 25, SCROLL_UP, 1), 0) << "only the whole screen";
	EXPECT_EQ(vga_con.con_scroll(&vc, 0, 24, SCROLL_UP, 1), 0);

	ASSERT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_UP, 1), 1);
	EXPECT_EQ(vc.vc_origin, (unsigned long)window + 160);
	EXPECT_EQ(crt.start_address(), 80u);
	EXPECT_EQ(((u16 *)vc.vc_origin)[24 * 80], 0x0720) << "the new last row is erased";

	// Up to the end of the 32 KiB window, then the screen moves back to its start.
	int scrolls = 1;
	while (vc.vc_origin != (unsigned long)window) {
		ASSERT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_UP, 1), 1);
		ASSERT_LT(++scrolls, 400);
	}
	EXPECT_EQ(scrolls, (0x8000 - 4000) / 160 + 1);
	EXPECT_EQ(crt.start_address(), 0u);
	EXPECT_EQ(vc.vc_scr_end, vc.vc_origin + 4000);

	ASSERT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_DOWN, 2), 1);
	EXPECT_EQ(vc.vc_origin, (unsigned long)window + 0x8000 - 4000) << "down from the start wraps to the end";
	EXPECT_EQ(((u16 *)vc.vc_origin)[0], 0x0720);
	EXPECT_EQ(((u16 *)vc.vc_origin)[80], 0x0720);
}

// The back-scroll view moves over the text the hardware scroll left in the window: back by
// rows, no further than the oldest text, forward no further than the live screen; after the
// screen wrapped to the window's start the older text is found at the window's end.
TEST_F(vgacon, BackScrollViewsTheTextScrolledOff)
{
	boot_screen(3, 0x0003, 1);
	start_up();
	vc_data vc;
	console(&vc);
	const unsigned long window = (unsigned long)__va(0xb8000), row = 160;
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_UP, 1), 1);
	ASSERT_EQ(vc.vc_origin, window + 20 * row);
	const struct {
		int lines;
		unsigned long visible;  // from the window's start
	} steps[] = {
		{-12, 8 * row},
		{-12, 0},   // the oldest text
		{4, 4 * row},
		{40, 20 * row},  // the live screen
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.lines);
		EXPECT_EQ(vga_con.con_scrolldelta(&vc, s.lines), 1);
		EXPECT_EQ(vc.vc_visible_origin - window, s.visible);
		EXPECT_EQ(crt.start_address(), s.visible / 2);
	}

	while (vc.vc_origin != window)
		ASSERT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_UP, 1), 1);
	// Where the last screen before the wrap started: the first row step whose next scroll
	// would reach the window's end.
	const unsigned long before_wrap = (0x8000 - 4000 - row + row - 1) / row * row;
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(vga_con.con_scroll(&vc, 0, 25, SCROLL_UP, 1), 1);
	// The live screen starts with the old screen's row 3; twelve rows before it is old row -9.
	EXPECT_EQ(vga_con.con_scrolldelta(&vc, -12), 1);
	EXPECT_EQ(vc.vc_visible_origin - window, before_wrap - 9 * row);
	EXPECT_EQ(vga_con.con_set_origin(&vc), 1);
	EXPECT_EQ(vc.vc_visible_origin, window);
	EXPECT_EQ(crt.start_address(), 0u);
}

TEST_F(vgacon, AttributesAndInversion)
{
	boot_screen(3, 0x0003, 1);
	start_up();
	vc_data vc;
	console(&vc);
	vc.vc_ulcolor = 3;
	vc.vc_halfcolor = 8;
	vc.vc_itcolor = 2;
	struct {
		u8 color, intensity, blink, underline, reverse, italic, attr;
	} colour[] = {
		{0x07, 1, 0, 0, 0, 0, 0x07}, {0x07, 2, 0, 0, 0, 0, 0x0f}, {0x07, 0, 0, 0, 0, 0, 0x08},
		{0x17, 1, 0, 1, 0, 0, 0x13}, {0x17, 1, 0, 0, 0, 1, 0x12}, {0x17, 1, 0, 0, 1, 0, 0x71},
		{0x07, 1, 1, 0, 0, 0, 0x87}, {0x8f, 1, 0, 0, 1, 0, 0xf8},
	};
	for (const auto &c : colour)
		EXPECT_EQ(vga_con.con_build_attr(&vc, c.color, c.intensity, c.blink, c.underline, c.reverse, c.italic),
			  c.attr) << std::hex << (int)c.color;
	u16 cells[2] = {0x1741, 0x8f42};
	vga_con.con_invert_region(&vc, cells, 2);
	EXPECT_EQ(cells[0], 0x7141);
	EXPECT_EQ(cells[1], 0xf842);

	SetUp();
	boot_screen(7, 0x0010, 0);
	start_up();
	console(&vc);
	EXPECT_EQ(vga_con.con_build_attr(&vc, 0x07, 1, 0, 1, 0, 0), 0x01);
	EXPECT_EQ(vga_con.con_build_attr(&vc, 0x07, 1, 0, 0, 0, 1), 0x02);
	EXPECT_EQ(vga_con.con_build_attr(&vc, 0x07, 0, 0, 0, 0, 0), 0x08);
	u16 mono[2] = {0x0141, 0x0742};
	vga_con.con_invert_region(&vc, mono, 2);
	EXPECT_EQ(mono[0], 0x7141);
	EXPECT_EQ(mono[1], 0x7042);
}

TEST_F(vgacon, ResizeRequests)
{
	boot_screen(3, 0x0003, 1);
	start_up();
	vc_data vc;
	console(&vc);
	EXPECT_EQ(vga_con.con_resize(&vc, 79, 25, 1), 0) << "odd width from a user: left alone";
	EXPECT_EQ(vga_con.con_resize(&vc, 79, 25, 0), -EINVAL);
	EXPECT_EQ(vga_con.con_resize(&vc, 82, 25, 0), -EINVAL);
	EXPECT_EQ(vga_con.con_resize(&vc, 80, 26, 0), -EINVAL);
	EXPECT_EQ(vga_con.con_resize(&vc, 40, 25, 0), 0);
	EXPECT_EQ(crt.regs[0x01], 39);
	EXPECT_EQ(crt.regs[0x13], 20);
}

}  // namespace
