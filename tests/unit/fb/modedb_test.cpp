// Video modes and monitors: mode strings against the general database, the mode-list
// lookups, CVT names and timings, GTF, EDID parsing with the three repairs, and the
// validation of a mode against monitor limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/list.h>

namespace {

int accept_all(fb_var_screeninfo *, fb_info *)
{
	return 0;
}
const fb_ops accepting_ops = {.owner = nullptr, .fb_check_var = accept_all};

TEST(Modedb, ModeStringsPickRowsByTheirRules)
{
	struct find_case {
		const char *option;
		int result;
		u32 xres, yres, bpp, pixclock;
	};
	const find_case cases[] = {
		{"1024x768-16@75", 2, 1024, 768, 16, 11764},  // the 76 Hz row, nearest 75
		{"1024x768@60", 1, 1024, 768, 8, 15384},
		{"800x600", 1, 800, 600, 8, 25000},            // the 60 Hz row
		{"1280x1024@60x", 3, 640, 400, 8, 39721},      // parsing stops: the default
		{"1000x700", 5, 1024, 768, 8, 22271},          // closest larger mode: the first
		{"640x480-32", 1, 640, 480, 32, 39721},
	};
	fb_info info = {};
	info.fbops = &accepting_ops;
	for (const find_case &c : cases) {
		SCOPED_TRACE(c.option);
		fb_var_screeninfo var = {};
		EXPECT_EQ(fb_find_mode(&var, &info, c.option, nullptr, 0, nullptr, 0), c.result);
		EXPECT_EQ(var.xres, c.xres);
		EXPECT_EQ(var.yres, c.yres);
		EXPECT_EQ(var.bits_per_pixel, c.bpp);
		EXPECT_EQ(var.pixclock, c.pixclock);
		EXPECT_EQ(var.activate & FB_ACTIVATE_TEST, 0u);
	}
}

TEST(Modedb, CvtModeStringComputesTimings)
{
	fb_info info = {};
	info.fbops = &accepting_ops;
	fb_var_screeninfo var = {};
	host_log_clear();
	EXPECT_EQ(fb_find_mode(&var, &info, "1024x768M@60", nullptr, 0, nullptr, 0), 1);
	std::string log = host_log();
	EXPECT_EQ(var.xres, 1024u);
	EXPECT_NE(var.pixclock, 15384u);  // not a table row
	EXPECT_NE(log.find("fbcvt: 1024x768@60: CVT Name - .786M3"), std::string::npos) << log;
}

TEST(Modedb, CvtRefusesAndMarksNonStandardInput)
{
	struct cvt_case {
		u32 xres, yres, refresh;
		int rb, result;
		const char *line;
		u32 pixclock;
	};
	const cvt_case cases[] = {
		{0, 768, 60, 0, 1, "fbcvt: Invalid input parameters", 0},
		{43, 76, 60, 0, 1, "fbcvt: Invalid input parameters", 0},  // no pixel clock left
		{640, 480, 5000, 0, 1, "fbcvt: Invalid input parameters", 0},  // no line period left
		{214, 0x7ffffffdu, 60, 0, 1, "fbcvt: Invalid input parameters", 0},  // the line sum wraps to 0
		{1366, 768, 60, 0, 0, "fbcvt: Aspect ratio not CVT standard", 0},
		{1024, 768, 75, 0, 0, "fbcvt: Refresh rate not CVT standard", 0},
		{1920, 1080, 60, 1, 0, "CVT Name - 2.073M9-R", 7220},  // 138.50 MHz
		{1024, 768, 60, 0, 0, "CVT Name - .786M3", 15748},     // 63.50 MHz
	};
	for (const cvt_case &c : cases) {
		SCOPED_TRACE(c.line);
		fb_videomode mode = {};
		mode.xres = c.xres;
		mode.yres = c.yres;
		mode.refresh = c.refresh;
		host_log_clear();
		EXPECT_EQ(fb_find_mode_cvt(&mode, 0, c.rb), c.result);
		std::string log = host_log();
		EXPECT_NE(log.find(c.line), std::string::npos) << log;
		if (c.pixclock) {
			EXPECT_EQ(mode.pixclock, c.pixclock);
		}
	}
}

TEST(Modedb, ListOperationsIgnoreNamesAndFlags)
{
	LIST_HEAD(list);
	fb_videomode a60 = vesa_modes[3], a75 = vesa_modes[5], big = vesa_modes[13];
	ASSERT_EQ(fb_add_videomode(&a60, &list), 0);
	ASSERT_EQ(fb_add_videomode(&a75, &list), 0);
	fb_videomode renamed = a60;
	renamed.name = "other";
	renamed.flag = 0;
	renamed.refresh = 1;
	ASSERT_EQ(fb_add_videomode(&renamed, &list), 0);
	ASSERT_EQ(fb_add_videomode(&big, &list), 0);
	int n = 0;
	for (fb_modelist *m : list_entries(&list, &fb_modelist::list)) {
		(void)m;
		n++;
	}
	EXPECT_EQ(n, 3);

	fb_var_screeninfo want = {};
	want.xres = 600;
	want.yres = 400;
	const fb_videomode *best = fb_find_best_mode(&want, &list);
	ASSERT_NE(best, nullptr);
	EXPECT_EQ(best->refresh, 75u);
	want.xres = 2000;
	EXPECT_EQ(fb_find_best_mode(&want, &list), nullptr);

	fb_videomode near = {};
	near.xres = 1000;
	near.yres = 700;
	EXPECT_EQ(fb_find_nearest_mode(&near, &list)->xres, 1024u);

	fb_var_screeninfo var = {};
	fb_videomode_to_var(&var, &a75);
	EXPECT_EQ(fb_match_mode(&var, &list)->refresh, 75u);
	fb_videomode back;
	fb_var_to_videomode(&back, &var);
	EXPECT_EQ(back.refresh, 75u);
	EXPECT_EQ(back.flag, (u32)FB_MODE_IS_FROM_VAR);

	fb_delete_videomode(&a75, &list);
	EXPECT_EQ(fb_match_mode(&var, &list), nullptr);
	fb_destroy_modelist(&list);
}

TEST(Modedb, BestDisplayPrefersTheFirstDetailedTiming)
{
	LIST_HEAD(list);
	fb_videomode plain = vesa_modes[3], first = vesa_modes[13], large = vesa_modes[20];
	first.flag |= FB_MODE_IS_FIRST;
	fb_add_videomode(&plain, &list);
	fb_add_videomode(&first, &list);
	fb_add_videomode(&large, &list);
	fb_monspecs specs = {};
	specs.misc = FB_MISC_1ST_DETAIL;
	EXPECT_EQ(fb_find_best_display(&specs, &list)->xres, 1024u);
	specs.misc = 0;
	specs.max_x = 40;  // 1133 x 850 pixels at 72 per inch
	specs.max_y = 30;
	EXPECT_EQ(fb_find_best_display(&specs, &list)->xres, 1280u);
	specs.max_x = 0;
	EXPECT_EQ(fb_find_best_display(&specs, &list)->xres, 1024u);
	fb_destroy_modelist(&list);
	LIST_HEAD(empty);
	EXPECT_EQ(fb_find_best_display(&specs, &empty), nullptr);
}

// A valid block: one detailed 1024x768 timing at 65 MHz, a name, range limits.
// The checksum byte that makes the block's bytes sum to 0.
void seal(std::vector<u8> &e)
{
	u8 sum = 0;
	for (int i = 0; i < 127; i++)
		sum = (u8)(sum + e[i]);
	e[127] = (u8)(256 - sum);
}

std::vector<u8> make_edid(const char *maker, u16 product)
{
	std::vector<u8> e(128, 0);
	const u8 header[] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
	memcpy(e.data(), header, 8);
	u16 m = (u16)(((maker[0] - '@') << 10) | ((maker[1] - '@') << 5) | (maker[2] - '@'));
	e[8] = (u8)(m >> 8);
	e[9] = (u8)m;
	e[10] = (u8)product;
	e[11] = (u8)(product >> 8);
	e[17] = 20;  // 2010
	e[18] = 1;
	e[19] = 3;
	e[20] = 0x80;  // digital
	e[21] = 34;
	e[22] = 27;
	e[24] = 0x0a;  // preferred first timing, standard colours... bit 1 and bit 3
	e[35] = 0x21;  // 640x480@60, 800x600@60
	e[38] = 0x81;  // 1280x720@60
	e[39] = 0xc0;
	for (int i = 40; i < 54; i++)
		e[i] = 1;  // unused standard timings
	u8 *d = &e[54];
	const u8 detailed[18] = {0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30,
				 0x18, 0x88, 0x36, 0x00, 0, 0, 0, 0, 0, 0x1e};
	memcpy(d, detailed, 18);
	const u8 name[18] = {0, 0, 0, 0xfc, 0, 'Q', 'M', 'O', 'N', '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
	memcpy(d + 18, name, 18);
	const u8 limits[18] = {0, 0, 0, 0xfd, 0, 50, 75, 30, 80, 10, 0, 0x0a, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
	memcpy(d + 36, limits, 18);
	seal(e);
	return e;
}

TEST(Edid, ParsesTimingsNamesAndLimits)
{
	std::vector<u8> e = make_edid("QRV", 0x1234);
	fb_var_screeninfo var = {};
	ASSERT_EQ(fb_parse_edid(e.data(), &var), 0);
	EXPECT_EQ(var.xres, 1024u);
	EXPECT_EQ(var.yres, 768u);
	EXPECT_EQ(var.pixclock, 15384u);  // 65 MHz
	EXPECT_EQ(var.right_margin, 24u);
	EXPECT_EQ(var.left_margin, 160u);
	EXPECT_EQ(var.hsync_len, 136u);
	EXPECT_EQ(var.lower_margin, 3u);
	EXPECT_EQ(var.vsync_len, 6u);
	EXPECT_EQ(var.upper_margin, 29u);

	fb_monspecs specs = {};
	fb_edid_to_monspecs(e.data(), &specs);
	EXPECT_STREQ((const char *)specs.manufacturer, "QRV");
	EXPECT_STREQ((const char *)specs.monitor, "QMON");
	EXPECT_EQ(specs.model, 0x1234u);
	EXPECT_EQ(specs.year, 2010u);
	EXPECT_EQ(specs.hfmin, 30000u);
	EXPECT_EQ(specs.hfmax, 80000u);
	EXPECT_EQ(specs.vfmin, 50);
	EXPECT_EQ(specs.vfmax, 75);
	EXPECT_EQ(specs.dclkmax, 100000000u);
	EXPECT_EQ(specs.input & 1, 1);
	EXPECT_EQ(specs.misc, FB_MISC_1ST_DETAIL);
	EXPECT_EQ(specs.max_x, 34);
	ASSERT_EQ(specs.modedb_len, 4u);  // detailed, two established, one standard
	EXPECT_EQ(specs.modedb[0].flag, (u32)(FB_MODE_IS_DETAILED | FB_MODE_IS_FIRST));
	EXPECT_EQ(specs.modedb[1].xres, 640u);
	EXPECT_EQ(specs.modedb[2].xres, 800u);
	EXPECT_EQ(specs.modedb[3].xres, 1280u);
	EXPECT_EQ(specs.modedb[3].yres, 720u);
	EXPECT_EQ(specs.modedb[3].refresh, 60u);
	fb_destroy_modedb(specs.modedb);
}

// An analog monitor with two established modes, a text and no range descriptor: the limits are
// the extremes of its modes, and with no detailed timing none is preferred.
TEST(Edid, WithoutRangeLimitsTheModesGiveThem)
{
	std::vector<u8> e = make_edid("QRV", 1);
	e[20] = 0x20 | 0x08 | 0x01;  // level 1, separate and serrated sync
	e[23] = 120;
	e[24] |= 0xe0;  // standby, suspend, active-off
	e[25] = 0x00;
	e[26] = 0x03;
	e[27] = 0x80;  // red x 512/1024
	e[34] = 0xff;  // white y 1023/1024
	e[38] = 0x01;  // no standard timing
	const u8 text[18] = {0, 0, 0, 0xfe, 0, 'h', 'i', '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
	memcpy(&e[54], text, 18);
	e[54 + 36 + 3] = 0x10;
	seal(e);

	fb_monspecs specs = {};
	fb_edid_to_monspecs(e.data(), &specs);
	ASSERT_EQ(specs.modedb_len, 2u);
	EXPECT_STREQ((const char *)specs.ascii, "hi");
	// 640x480: 25.2 MHz over 800 x 525; 800x600: 40 MHz over 1056 x 628.
	EXPECT_EQ(specs.hfmin, 32000u);
	EXPECT_EQ(specs.hfmax, 38000u);
	EXPECT_EQ(specs.vfmin, 61);
	EXPECT_EQ(specs.vfmax, 61);
	EXPECT_EQ(specs.dclkmin, 25200000u);
	EXPECT_EQ(specs.dclkmax, 40000000u);
	EXPECT_EQ(specs.input, 0x04 | 0x40);
	EXPECT_EQ(specs.signal, 2 | 16);
	EXPECT_EQ(specs.gamma, 220);
	EXPECT_EQ(specs.dpms, 7);
	EXPECT_EQ(specs.chroma.redx, 500u);
	EXPECT_EQ(specs.chroma.whitey, 999u);
	EXPECT_EQ(specs.misc, 0);
	fb_destroy_modedb(specs.modedb);
}

// The GTF mark comes from the feature byte or the range descriptor, whichever has it.
TEST(Edid, GtfMarkFromTheFeatureByteOrTheRangeDescriptor)
{
	struct gtf_case {
		bool feature_bit, range_byte;
		int gtf;
	};
	const gtf_case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
	for (const gtf_case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.feature_bit << c.range_byte);
		std::vector<u8> e = make_edid("QRV", 1);
		e[24] = (u8)(e[24] | (c.feature_bit ? 1 : 0));
		e[54 + 36 + 10] = c.range_byte ? 2 : 0;
		seal(e);
		host_log_clear();
		fb_monspecs specs = {};
		fb_edid_to_monspecs(e.data(), &specs);
		EXPECT_EQ(specs.gtf, c.gtf);
		EXPECT_EQ(host_log().find("Display is GTF capable") != std::string::npos, c.feature_bit);
		fb_destroy_modedb(specs.modedb);
	}
}

TEST(Edid, BrokenMonitorsAreRepairedAndBadBlocksRefused)
{
	struct repair_case {
		const char *maker;
		u16 product;
		int damage;  // 0 none, 1 header, 2 analog bit with GTF, 3 range limits missing
		const char *line;
		int parse;
	};
	const repair_case cases[] = {
		{"DEC", 0x073a, 1, "fbmon: trying a header reconstruct", 0},
		{"VSC", 0x5a44, 2, "fbmon: trying to fix input type", 0},
		{"SHP", 0x138e, 3, "fbmon: trying to fix monitor timings", 0},
		{"QRV", 0x073a, 1, nullptr, 1},  // another maker's bad header stays bad
	};
	for (const repair_case &c : cases) {
		SCOPED_TRACE(c.maker);
		std::vector<u8> e = make_edid(c.maker, c.product);
		if (c.damage == 1) {
			e[1] = 0;  // the checksum is the good header's
		} else if (c.damage == 2) {
			e[24] |= 1;
			e[127] = (u8)(e[127] - 1);
		} else if (c.damage == 3) {
			e[54 + 36 + 3] = 0x10;  // a dummy descriptor in place of the limits
			e[127] = (u8)(e[127] + 0xfd - 0x10);
		}
		fb_var_screeninfo var = {};
		host_log_clear();
		EXPECT_EQ(fb_parse_edid(e.data(), &var), c.parse);
		std::string log = host_log();
		if (c.line) {
			EXPECT_NE(log.find(c.line), std::string::npos) << log;
		}
		u8 sum = 0;
		for (u8 b : e)
			sum = (u8)(sum + b);
		if (!c.parse) {
			EXPECT_EQ(sum, 0);
		}
		if (c.damage == 2) {
			EXPECT_EQ(e[20] & 0x80, 0);
		}
	}
	std::vector<u8> zero(128, 0);
	fb_var_screeninfo var = {};
	EXPECT_EQ(fb_parse_edid(zero.data(), &var), 1);
	fb_monspecs specs = {};
	specs.model = 7;
	fb_edid_to_monspecs(zero.data(), &specs);
	EXPECT_EQ(specs.model, 7u);  // untouched
}

TEST(Edid, StandardTimingsNameVesaRowsOrGtf)
{
	std::vector<u8> e = make_edid("QRV", 1);
	e[38] = 0x01;  // first standard timing unused
	e[40] = 0x61;  // (97 + 31) x 8 = 1024, 4:3, 60 Hz: the VESA row
	e[41] = 0x40;
	seal(e);
	fb_monspecs specs = {};
	fb_edid_to_monspecs(e.data(), &specs);
	ASSERT_EQ(specs.modedb_len, 4u);
	EXPECT_EQ(specs.modedb[3].xres, 1024u);
	EXPECT_EQ(specs.modedb[3].pixclock, vesa_modes[13].pixclock);
	EXPECT_EQ(specs.modedb[3].flag, (u32)(FB_MODE_IS_VESA | FB_MODE_IS_STANDARD));
	fb_destroy_modedb(specs.modedb);
}

// Established modes off the VESA table are computed and marked so; a descriptor of extra
// standard timings adds its own after the block's.
TEST(Edid, ComputedEstablishedModesAndExtraStandardTimings)
{
	std::vector<u8> e = make_edid("QRV", 1);
	e[35] = 0x80;  // 720x400 at 70 Hz
	e[38] = 0x01;
	const u8 extra[18] = {0, 0, 0, 0xfa, 0, 0x61, 0x40, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x0a};
	memcpy(&e[54 + 18], extra, 18);
	seal(e);
	fb_monspecs specs = {};
	fb_edid_to_monspecs(e.data(), &specs);
	ASSERT_EQ(specs.modedb_len, 3u);
	const fb_videomode &gtf = specs.modedb[1];
	EXPECT_EQ(gtf.xres, 720u);
	EXPECT_EQ(gtf.yres, 400u);
	EXPECT_EQ(gtf.refresh, 70u);
	EXPECT_GT(gtf.pixclock, 0u);
	EXPECT_EQ(gtf.flag, (u32)FB_MODE_IS_CALCULATED);
	EXPECT_EQ(specs.modedb[2].pixclock, vesa_modes[13].pixclock);
	EXPECT_EQ(specs.modedb[2].flag, (u32)(FB_MODE_IS_VESA | FB_MODE_IS_STANDARD));
	fb_destroy_modedb(specs.modedb);
}

TEST(Gtf, TimingsFromEachKindOfValueAndTheLimits)
{
	fb_var_screeninfo var = {};
	var.xres = 640;
	var.yres = 480;
	// Without a framebuffer the limits are 640x480 at 60 Hz.
	EXPECT_EQ(fb_get_mode(FB_VSYNCTIMINGS, 60, &var, nullptr), 0);
	EXPECT_GT(var.pixclock, 0u);
	EXPECT_EQ(fb_validate_mode(&var, nullptr), 0);
	EXPECT_EQ(fb_get_mode(FB_VSYNCTIMINGS, 85, &var, nullptr), -EINVAL);
	EXPECT_EQ(fb_get_mode(FB_VSYNCTIMINGS | FB_IGNOREMON, 85, &var, nullptr), 0);
	EXPECT_EQ(fb_validate_mode(&var, nullptr), -EINVAL);
	EXPECT_EQ(fb_get_mode(7, 60, &var, nullptr), -EINVAL);
	EXPECT_EQ(fb_get_mode(FB_DCLKTIMINGS | FB_IGNOREMON, 0, &var, nullptr), -EINVAL);
	// 232 ps is 4.3 GHz: no timings, rather than those of a clock wrapped to 15.4 MHz.
	EXPECT_EQ(fb_get_mode(FB_DCLKTIMINGS | FB_IGNOREMON, 232, &var, nullptr), -EINVAL);

	var.pixclock = 0;
	EXPECT_EQ(fb_validate_mode(&var, nullptr), -EINVAL);

	// 521 x 500 at 15.4 MHz is 29.5 kHz and 60 Hz; 232 ps (4.3 GHz) is beyond every limit,
	// although the clock in Hz no longer fits 32 bits.
	fb_var_screeninfo v = {};
	v.xres = 400;
	v.left_margin = 121;
	v.yres = 480;
	v.upper_margin = 20;
	v.pixclock = 65034;
	EXPECT_EQ(fb_validate_mode(&v, nullptr), 0);
	v.pixclock = 232;
	EXPECT_EQ(fb_validate_mode(&v, nullptr), -EINVAL);
}

}  // namespace
