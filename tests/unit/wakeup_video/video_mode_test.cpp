// The wake-up program's video mode engine against a fake video BIOS and VGA registers: which
// BIOS calls and register writes each mode number leads to.
#include "../../../arch/x86/kernel/acpi/realmode/video_mode.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace {

struct VesaMode {
	u16 attr;
	u16 x, y;
	u8 model, planes, bpp;
};

struct Call {
	u16 ax, bx, cx;
	bool operator==(const Call &) const = default;
};

struct FakeVideo {
	u8 adapter = ADAPTER_VGA;
	u16 current = 0x5003;  // AH columns, AL BIOS mode
	u8 bda[0x500] = {};
	u8 crtc[0x20] = {};
	u8 crtc_index = 0, attr_index = 0, gfx_index = 0;
	u8 misc = 0x67;
	u16 crtc_base = 0;  // where the last CRTC access went
	bool vesa = false;
	u16 vesa_version = 0x0200;
	std::map<u16, VesaMode> vesa_modes;
	std::vector<u16> vesa_list;  // as the BIOS lists them, 0xffff appended
	int vesa_set = -1;
	std::map<u8, bool> bios_modes;  // extra BIOS modes: true for graphics
	bool graphics = false;
	std::vector<Call> calls;
	bool records_ok = true;
};

FakeVideo *fake;
constexpr u16 OWN_SEGMENT = 0x9a00;
constexpr u16 ROM_SEGMENT = 0xc000, LIST_OFF = 0x100;

void put16(u8 *p, u16 v)
{
	p[0] = (u8)v;
	p[1] = (u8)(v >> 8);
}

void set_bios_mode(biosregs *r, u8 mode)
{
	if (mode == 3 || mode == 7) {
		fake->current = (u16)(0x5000 | mode);
		fake->graphics = false;
		fake->bda[0x484] = 24;
	} else if (fake->bios_modes.count(mode)) {
		fake->current = (u16)(0x8400 | mode);
		fake->graphics = fake->bios_modes[mode];
		fake->bda[0x484] = 42;
		put16(fake->bda + 0x44a, 132);
	}
	(void)r;
}

void vesa_call(biosregs *r)
{
	u16 ax = (u16)r->eax;
	u8 *buf = (u8 *)(unsigned long)r->edi;
	r->eax = 0x014f;
	if (!fake->vesa)
		r->eax = ax;
	else if (ax == 0x4f00) {
		memcpy(buf, "VESA", 4);
		put16(buf + 4, fake->vesa_version);
		put16(buf + 14, LIST_OFF);
		put16(buf + 16, ROM_SEGMENT);
		r->eax = 0x004f;
	} else if (ax == 0x4f01 && fake->vesa_modes.count((u16)r->ecx)) {
		const VesaMode &m = fake->vesa_modes[(u16)r->ecx];
		put16(buf, m.attr);
		put16(buf + 0x12, m.x);
		put16(buf + 0x14, m.y);
		buf[0x18] = m.planes;
		buf[0x19] = m.bpp;
		buf[0x1b] = m.model;
		r->eax = 0x004f;
	} else if (ax == 0x4f02 && fake->vesa_modes.count((u16)(r->ebx & 0x1ff))) {
		fake->vesa_set = (int)(u16)r->ebx;
		r->eax = 0x004f;
	}
}

void fake_intcall(u8 intno, const biosregs *in, biosregs *out)
{
	biosregs r = *in;
	if (intno != 0x10 || r.ds != OWN_SEGMENT || r.es != OWN_SEGMENT || !(r.eflags & 1) || !out)
		fake->records_ok = false;
	u16 ax = (u16)r.eax;
	fake->calls.push_back({ax, (u16)r.ebx, (u16)r.ecx});
	if (ax == 0x1200 && (u8)r.ebx == 0x10) {
		if (fake->adapter != ADAPTER_CGA)
			r.ebx = 0x0003;
	} else if (ax == 0x1a00) {
		if (fake->adapter == ADAPTER_VGA)
			r.eax = 0x1a;
	} else if (ax >> 8 == 0x0f) {
		r.eax = fake->current;
	} else if (ax >> 8 == 0x00) {
		set_bios_mode(&r, (u8)ax);
	} else if (ax >> 8 == 0x4f) {
		vesa_call(&r);
	}
	*out = r;
}

u8 fake_inb(u16 port)
{
	switch (port) {
	case 0x3cc:
		return fake->misc;
	case 0x3d5:
	case 0x3b5:
		fake->crtc_base = (u16)(port - 1);
		return fake->crtc[fake->crtc_index & 0x1f];
	case 0x3c1:
		return fake->attr_index == 0x10 && fake->graphics;
	case 0x3cf:
		return 0;
	}
	return 0xff;
}

void fake_outb(u8 v, u16 port)
{
	switch (port) {
	case 0x3d4:
	case 0x3b4:
		fake->crtc_index = v;
		break;
	case 0x3c0:
		fake->attr_index = v;
		break;
	case 0x3ce:
		fake->gfx_index = v;
		break;
	case 0x3c2:
		fake->misc = v;
		break;
	}
}

void fake_outw(u16 v, u16 port)
{
	if (port == 0x3d4 || port == 0x3b4) {
		fake->crtc_base = port;
		fake->crtc[v & 0x1f] = (u8)(v >> 8);
	}
}

u8 fake_peek8(u16 seg, u16 off)
{
	return seg == 0 && off < sizeof(fake->bda) ? fake->bda[off] : 0;
}

u16 fake_peek16(u16 seg, u16 off)
{
	if (seg == ROM_SEGMENT) {
		unsigned i = (u16)(off - LIST_OFF) / 2;
		return i < fake->vesa_list.size() ? fake->vesa_list[i] : 0xffff;
	}
	return (u16)(fake_peek8(seg, off) | fake_peek8(seg, (u16)(off + 1)) << 8);
}

const video_io fake_io = {fake_intcall, fake_inb, fake_outb, fake_outw, fake_peek8, fake_peek16, OWN_SEGMENT};

class VideoMode : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake = &bios;
		bios.bda[0x484] = 24;
		bios.bda[0x485] = 16;
		video_init(&st, &fake_io);
	}
	void TearDown() override
	{
		EXPECT_TRUE(bios.records_ok);
		fake = nullptr;
	}
	// Probes the safe cards and returns the calls setting `mode` makes.
	std::vector<Call> set(u16 mode, int expect = 0)
	{
		video_probe_cards(&st, false);
		bios.calls.clear();
		EXPECT_EQ(video_set_mode(&st, mode), expect) << std::hex << mode;
		return bios.calls;
	}
	void add_vesa(u16 number, VesaMode m)
	{
		bios.vesa = true;
		bios.vesa_modes[number] = m;
		bios.vesa_list.push_back(number);
	}

	FakeVideo bios;
	video_state st;
};

const Call GET_MODE = {0x0f00, 0, 0};
const std::vector<Call> FONT8 = {{0x1112, 0, 0}, {0x1200, 0x20, 0}, {0x1201, 0x34, 0}, {0x0100, 0, 0x0607}};
const std::vector<Call> FONT14 = {{0x1111, 0, 0}, {0x1201, 0x34, 0}, {0x0100, 0, 0x0b0c}};

std::vector<Call> seq(std::initializer_list<std::vector<Call>> parts)
{
	std::vector<Call> all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

TEST_F(VideoMode, AdapterProbeNamesTheCardAndItsModes)
{
	struct Case {
		u8 adapter;
		const char *name;
		int modes;
	};
	for (Case c : {Case{ADAPTER_CGA, "CGA/MDA/HGC", 1}, Case{ADAPTER_EGA, "EGA", 2}, Case{ADAPTER_VGA, "VGA", 7}}) {
		bios = FakeVideo{};
		bios.adapter = c.adapter;
		video_init(&st, &fake_io);
		video_probe_cards(&st, false);
		EXPECT_STREQ(st.cards[0].name, c.name);
		EXPECT_EQ(st.cards[0].nmodes, c.modes) << c.name;
		EXPECT_EQ(st.cards[1].nmodes, 0) << "no VESA BIOS";
		EXPECT_EQ(st.cards[2].nmodes, 0) << "the BIOS scan waits for unsafe probing";
		// A second probe with the same flag asks the BIOS nothing.
		bios.calls.clear();
		video_probe_cards(&st, false);
		EXPECT_TRUE(bios.calls.empty());
	}
}

TEST_F(VideoMode, TextModesOnVga)
{
	struct Case {
		u16 mode;
		std::vector<Call> calls;
	};
	const Case cases[] = {
		{0xffff, {GET_MODE}},                              // normal text: 80x25, no font change
		{0xfffe, seq({{GET_MODE}, FONT8})},                // extended text: 80x50
		{0x0f04, {}},                                      // the current mode: nothing at all
		{2, seq({{GET_MODE, {0x1201, 0x30, 0}, {0x0003, 0, 0}}, FONT8})},  // menu position 2: 80x43
		{0x2b50, seq({{GET_MODE, {0x1201, 0x30, 0}, {0x0003, 0, 0}}, FONT8})},  // 43 * 256 + 80
		{0x0f03, seq({{GET_MODE}, FONT14})},
		{0x0f06, seq({{GET_MODE}, FONT14})},
	};
	for (const Case &c : cases) {
		bios.calls.clear();
		EXPECT_EQ(set(c.mode), c.calls) << std::hex << c.mode;
	}
}

TEST_F(VideoMode, UnlistedModesFailWithoutCalls)
{
	for (u16 mode : {0x0f08, 0x7fff, 0x0400, 0x0180}) {
		EXPECT_TRUE(set(mode, -1).empty()) << std::hex << mode;
	}
	// In the VESA range, but the BIOS has no VESA extension.
	EXPECT_EQ(set(0x0305, -1), (std::vector<Call>{{0x4f01, 0, 0x105}}));
}

TEST_F(VideoMode, ResetsTheBiosModeOnlyWhenNeeded)
{
	struct Case {
		u16 current;
		u8 rows;
		std::vector<Call> calls;
	};
	const Case cases[] = {
		{0x5003, 24, {GET_MODE}},
		{0x5007, 0, {GET_MODE}},
		{0x5007, 42, {GET_MODE, {0x0007, 0, 0}}},
		{0x5001, 24, {GET_MODE, {0x0003, 0, 0}}},
		{0x2803, 24, {GET_MODE, {0x0003, 0, 0}}},
	};
	for (const Case &c : cases) {
		bios.current = c.current;
		bios.bda[0x484] = c.rows;
		EXPECT_EQ(set(0x0f00), c.calls) << std::hex << c.current << " rows " << (int)c.rows;
	}
}

TEST_F(VideoMode, FourHundredEightyScanLines)
{
	struct Case {
		u16 mode;
		u8 misc_in;
		u16 base;
		u8 end_low;
	};
	for (Case c : {Case{0x0f05, 0x67, 0x3d4, 0xdf}, Case{0x0f06, 0x66, 0x3b4, 0xdb}, Case{0x0f07, 0x67, 0x3d4, 0xdf}}) {
		bios.misc = c.misc_in;
		memset(bios.crtc, 0, sizeof(bios.crtc));
		set(c.mode);
		EXPECT_EQ(bios.crtc_base, c.base) << std::hex << c.mode;
		EXPECT_EQ(bios.misc, (u8)((c.misc_in & 0x0d) | 0xe2));
		const std::pair<u8, u8> regs[] = {{0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea},
						   {0x12, c.end_low}, {0x15, 0xe7}, {0x16, 0x04}};
		for (auto [reg, value] : regs)
			EXPECT_EQ(bios.crtc[reg], value) << std::hex << c.mode << " register " << (int)reg;
	}
}

TEST_F(VideoMode, RecalculatesTheVerticalEnd)
{
	struct Case {
		u16 mode;
		u8 font;
		u16 end;       // rows * font - 1
		u8 r11, r07;   // registers 0x11 and 0x07 as the mode set left them
	};
	// 80x50 records its rows; a VESA graphics mode records none, so the BIOS's row count
	// (24 + 1) is used; 80x60 reprograms the registers before.
	add_vesa(0x101, {0x9b, 640, 480, 4, 1, 8});
	const Case cases[] = {
		{0x8f01, 8, 50 * 8 - 1, 0x8e, 0xff}, {0x8f07, 8, 60 * 8 - 1, 0x0c, 0x3e},
		{0x8301, 16, 25 * 16 - 1, 0x8e, 0xff}, {0x8f00, 16, 25 * 16 - 1, 0x8e, 0xff},
		{0x8f01, 14, 50 * 14 - 1, 0x8e, 0x00},
	};
	for (const Case &c : cases) {
		bios.bda[0x485] = c.font;
		bios.bda[0x484] = 24;
		bios.crtc[0x11] = 0x8e;
		bios.crtc[0x07] = c.r07;
		set(c.mode);
		EXPECT_EQ(bios.crtc[0x11], c.r11 & 0x7f) << std::hex << c.mode;
		EXPECT_EQ(bios.crtc[0x12], (u8)c.end) << std::hex << c.mode;
		u8 ov = (u8)((c.r07 & ~0x42) | ((c.end >> 8) & 1) << 1 | ((c.end >> 9) & 1) << 6);
		EXPECT_EQ(bios.crtc[0x07], ov) << std::hex << c.mode;
	}
}

TEST_F(VideoMode, VesaProbeKeepsTextAndLinearGraphicsModes)
{
	add_vesa(0x100, {0x9b, 640, 400, 4, 1, 8});   // packed pixel, linear: kept
	add_vesa(0x102, {0x1b, 800, 600, 3, 4, 4});   // no linear frame buffer: skipped
	add_vesa(0x109, {0x07, 132, 25, 0, 1, 0});    // text with BIOS output: kept
	add_vesa(0x112, {0x9b, 640, 480, 6, 1, 24});  // direct colour, linear: kept
	add_vesa(0x113, {0x9b, 800, 600, 6, 2, 24});  // two planes: skipped
	add_vesa(0x250, {0x9b, 800, 600, 6, 1, 32});  // above the range: skipped
	bios.vesa_list.push_back(0x177);               // listed but unknown: skipped
	video_probe_cards(&st, false);
	ASSERT_EQ(st.cards[1].nmodes, 3);
	const mode_info want[] = {{0x300, 640, 400, 8}, {0x309, 132, 25, 0}, {0x312, 640, 480, 24}};
	for (int i = 0; i < 3; i++) {
		const mode_info &got = st.cards[1].modes[i];
		EXPECT_EQ(got.mode, want[i].mode);
		EXPECT_EQ(got.x, want[i].x);
		EXPECT_EQ(got.y, want[i].y);
		EXPECT_EQ(got.depth, want[i].depth);
	}
}

TEST_F(VideoMode, VesaWithoutAUsableExtensionOffersNothing)
{
	for (u16 version : {0x0100, 0x0101}) {
		bios = FakeVideo{};
		add_vesa(0x101, {0x9b, 640, 480, 4, 1, 8});
		bios.vesa_version = version;
		video_init(&st, &fake_io);
		video_probe_cards(&st, false);
		EXPECT_EQ(st.cards[1].nmodes, 0) << std::hex << version;
	}
}

TEST_F(VideoMode, SetsVesaModes)
{
	add_vesa(0x105, {0x9b, 1024, 768, 4, 1, 8});
	add_vesa(0x109, {0x07, 132, 25, 0, 1, 0});
	struct Case {
		u16 mode;
		int vesa_set;
	};
	// By number, by rows * 256 + columns, by menu position (after VGA's seven), and through
	// the extended range for a mode not listed in the adapter's lists (0x0305).
	for (Case c : {Case{0x0305, 0x4105}, Case{0x0309, 0x0109}, Case{0x1984, 0x0109}, Case{8, 0x0109},
		       Case{7, 0x4105}}) {
		bios.vesa_set = -1;
		set(c.mode);
		EXPECT_EQ(bios.vesa_set, c.vesa_set) << std::hex << c.mode;
	}
	// The extended range reaches a mode the BIOS knows but did not list; one it does not
	// know fails.
	bios.vesa_modes[0x11a] = {0x9b, 1280, 1024, 6, 1, 16};
	bios.vesa_set = -1;
	set(0x031a);
	EXPECT_EQ(bios.vesa_set, 0x411a);
	set(0x031b, -1);
}

TEST_F(VideoMode, TheHeapLimitsTheProbedModes)
{
	for (u16 n = 0; n < 300; n++)
		add_vesa(n, {0x07, 80, (u16)(25 + n), 0, 1, 0});
	video_probe_cards(&st, false);
	EXPECT_EQ(st.cards[1].nmodes, VIDEO_HEAP_SIZE / (int)sizeof(mode_info));
	EXPECT_EQ(st.cards[1].modes[255].y, 25 + 255);
}

TEST_F(VideoMode, BiosModesThroughTheirRangeAndTheUnsafeScan)
{
	bios.bios_modes = {{0x54, false}, {0x55, false}, {0x62, true}};
	// Unlisted, the extended range still sets it, checking the mode the BIOS reports.
	EXPECT_EQ(set(0x0154), (std::vector<Call>{{0x0054, 0, 0}, GET_MODE}));
	set(0x0170, -1);

	video_probe_cards(&st, true);
	ASSERT_EQ(st.cards[2].nmodes, 2) << "text modes only";
	EXPECT_EQ(st.cards[2].modes[0].mode, 0x154);
	EXPECT_EQ(st.cards[2].modes[0].x, 132);
	EXPECT_EQ(st.cards[2].modes[0].y, 43);
	EXPECT_EQ(st.cards[2].modes[1].mode, 0x155);
	EXPECT_EQ(bios.current, 0x5003) << "mode 3 again after the scan";
}

TEST_F(VideoMode, NoBiosScanOnCga)
{
	bios.adapter = ADAPTER_CGA;
	bios.bios_modes = {{0x54, false}};
	video_probe_cards(&st, false);
	bios.calls.clear();
	video_probe_cards(&st, true);
	EXPECT_EQ(st.cards[2].nmodes, 0);
	EXPECT_TRUE(bios.calls.empty());
}

}  // namespace
