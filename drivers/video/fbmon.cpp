// Monitors: EDID blocks checked, repaired for three known-broken monitors and parsed into limits,
// names and a mode list; timings computed by the generalised formula (GTF) and by coordinated
// video timings (CVT); a mode checked against the monitor's limits.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// Turns a monitor's 128-byte EDID block into limits, names and modes, and computes timings or
// checks them against such limits. Functions that take a whole block from a caller first repair it
// in place if it is a listed broken one, then test its checksum and header. Modes a block gives
// only as size and rate are looked up among the VESA modes or computed through fb_get_mode, which
// starts from one known frequency and derives the rest. Rates and clocks are worked out in hertz,
// while pixclock is in picoseconds.
#define EDID_LENGTH 128
#define DETAILED_TIMING_DESCRIPTIONS_START 0x36
#define DETAILED_TIMING_DESCRIPTION_SIZE 18
#define NO_DETAILED_TIMING_DESCRIPTIONS 4
#define ESTABLISHED_TIMING_1 0x23
#define STD_TIMING_DESCRIPTIONS_START 0x26
#define STD_TIMING 8
#define STD_TIMING_DESCRIPTION_SIZE 2
// Room for the fullest block: 17 established, 8 standard and 6 from each of 4 descriptors make 49,
// and a descriptor that holds a detailed timing instead adds just one.
#define MAX_MODES 50

const unsigned char edid_v1_header[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

struct broken_edid {
	const char *manufacturer;
	u32 model;
	u32 fix;
};

#define FBMON_FIX_HEADER 1
#define FBMON_FIX_INPUT 2
#define FBMON_FIX_TIMINGS 3

const broken_edid brokendb[] = {
	{"DEC", 0x073a, FBMON_FIX_HEADER},
	{"VSC", 0x5a44, FBMON_FIX_INPUT},
	{"SHP", 0x138e, FBMON_FIX_TIMINGS},
};

// Copies up to 13 bytes, stopping at a newline, and ends the text with a zero, so s needs room for
// 14. Trailing spaces are then cleared from the end backwards.
void copy_string(const unsigned char *c, unsigned char *s)
{
	int i;
	for (i = 0; i < 13 && c[i] != 0x0a; i++)
		s[i] = c[i];
	s[i] = 0;
	while (i-- && s[i] == 0x20)
		s[i] = 0;
}

// Three letters of 5 bits each, with 1 for A, packed high bits first in bytes 8 and 9. Bytes 0x04
// 0x43 give 1, 2 and 3: ABC.
void edid_manufacturer(const unsigned char *block, unsigned char *manufacturer)
{
	manufacturer[0] = (u8)(((block[8] & 0x7c) >> 2) + '@');
	manufacturer[1] = (u8)(((block[8] & 0x03) << 3) + ((block[9] & 0xe0) >> 5) + '@');
	manufacturer[2] = (u8)((block[9] & 0x1f) + '@');
	manufacturer[3] = 0;
}

u32 edid_model(const unsigned char *block)
{
	return (u32)(block[10] + (block[11] << 8));
}

bool descriptor_is_range_limits(const unsigned char *desc)
{
	return desc[0] == 0 && desc[1] == 0 && desc[2] == 0 && desc[3] == 0xfd;
}

// Sets the last byte so that all 128 add up to 0 modulo 256, the sum edid_checksum wants. If the
// others add up to 0x30, it becomes 0xd0.
void fix_checksum(unsigned char *edid)
{
	unsigned char csum = 0;
	for (int i = 0; i < EDID_LENGTH - 1; i++)
		csum = (unsigned char)(csum + edid[i]);
	edid[EDID_LENGTH - 1] = (unsigned char)(256 - csum);
}

// Returns the repair the block needs, or 0. A listed monitor whose block does not show the known
// defect also gets 0, so a correct block is left alone.
int check_edid(const unsigned char *edid)
{
	unsigned char manufacturer[4];
	edid_manufacturer(edid, manufacturer);
	u32 model = edid_model(edid);
	for (const broken_edid &b : brokendb) {
		if (strncmp((const char *)manufacturer, b.manufacturer, 4) || b.model != model)
			continue;
		switch (b.fix) {
		case FBMON_FIX_HEADER:
			if (memcmp(edid, edid_v1_header, sizeof(edid_v1_header)))
				return FBMON_FIX_HEADER;
			return 0;
		case FBMON_FIX_INPUT:
			if ((edid[20] & 0x80) && (edid[24] & 1))
				return FBMON_FIX_INPUT;
			return 0;
		case FBMON_FIX_TIMINGS: {
			const unsigned char *b2 = edid + DETAILED_TIMING_DESCRIPTIONS_START;
			for (int i = 0; i < 4; i++, b2 += DETAILED_TIMING_DESCRIPTION_SIZE) {
				if (descriptor_is_range_limits(b2))
					return 0;
			}
			return FBMON_FIX_TIMINGS;
		}
		}
	}
	return 0;
}

void fix_edid(unsigned char *edid, int fix)
{
	unsigned char manufacturer[4];
	edid_manufacturer(edid, manufacturer);
	printk("fbmon: The EDID Block of Manufacturer: %s Model: 0x%x is known to be broken,\n",
	       manufacturer, edid_model(edid));
	switch (fix) {
	case FBMON_FIX_HEADER:
		printk("fbmon: trying a header reconstruct\n");
		// The checksum is not redone, so the block passes only if its last byte already fits the
		// right header.
		memcpy(edid, edid_v1_header, sizeof(edid_v1_header));
		break;
	case FBMON_FIX_INPUT:
		printk("fbmon: trying to fix input type\n");
		// Clearing 0x80 lowers the sum by 128 and adding 0x80 to the last byte raises it by 128,
		// so a sum that was right stays right.
		edid[20] &= ~0x80;
		edid[127] = (unsigned char)(edid[127] + 0x80);
		break;
	case FBMON_FIX_TIMINGS: {
		printk("fbmon: trying to fix monitor timings\n");
		unsigned char *b = edid + DETAILED_TIMING_DESCRIPTIONS_START;
		for (int i = 0; i < 4; i++, b += DETAILED_TIMING_DESCRIPTION_SIZE) {
			bool detailed = b[0] || b[1] || b[2] || b[4];
			if (!detailed && b[3] != 0xff && b[3] != 0xfe && b[3] != 0xfc)
				break;
			if (i == 3)
				b = nullptr;
		}
		if (b) {
			// In the order get_monspecs_limits reads them: 60 to 60 Hz, 30 to 75 kHz, a 170 MHz
			// clock at most and no GTF.
			const unsigned char limits[11] = {0, 0, 0, 0xfd, 0, 60, 60, 30, 75, 17, 0};
			memcpy(b, limits, sizeof(limits));
		}
		fix_checksum(edid);
		break;
	}
	}
}

// all_null gathers every bit seen and is 0 only for a block of zeros, whose sum would pass by
// itself.
bool edid_checksum(const unsigned char *edid)
{
	unsigned char csum = 0, all_null = 0;
	for (int i = 0; i < EDID_LENGTH; i++) {
		csum = (unsigned char)(csum + edid[i]);
		all_null |= edid[i];
	}
	return csum == 0 && all_null;
}

bool edid_check_header(const unsigned char *edid)
{
	return !memcmp(edid, edid_v1_header, sizeof(edid_v1_header));
}

// Repair what is known broken, then both tests.
bool edid_usable(unsigned char *edid)
{
	int fix = check_edid(edid);
	if (fix)
		fix_edid(edid, fix);
	return edid_checksum(edid) && edid_check_header(edid);
}

// GTF working set.
struct __fb_timings {
	u32 dclk, hfreq, vfreq, hactive, vactive, hblank, vblank, htotal, vtotal;
};

// Lines in the 550 microseconds of sync and back porch, rounded to the nearest, plus one line of
// front porch. At 47714 Hz, 26.2 gives 26, and 1 more is 27.
u32 fb_get_vblank(u32 hfreq)
{
	u32 vblank = (hfreq * 550 / 1000 + 500) / 1000;
	return vblank + 1;
}

// Blanking from the duty cycle (thousandths of a percent); a cycle the formula cannot give
// (a rate too low for it) blanks nothing.
u32 hblank_of_duty(u32 xres, s64 duty_cycle)
{
	if (duty_cycle <= 0 || duty_cycle >= 100000)
		return 0;
	return (u32)((s64)xres * duty_cycle / (100000 - duty_cycle));
}

u32 fb_get_hblank_by_hfreq(u32 hfreq, u32 xres)
{
	if (!hfreq)
		return 0;
	// The duty cycle is 30 % less 0.3 % for each microsecond of line period: at 47714 Hz, 30000 -
	// 6287 = 23713, and 1024 pixels get 318 of blanking.
	return hblank_of_duty(xres, 30000 - (s64)(300000000 / hfreq));
}

// The line period is unknown here, as it depends on the blanking sought, so it comes from solving
// a quadratic with int_sqrt. For 64 MHz and 1024 pixels the root is 8258, the period 2096 in units
// of 10 ns and the duty cycle 23712, which gives 318. The 8 added and the mask then round to the
// nearest multiple of 16, 320.
u32 fb_get_hblank_by_dclk(u32 dclk, u32 xres)
{
	if (dclk / 1000 == 0)
		return 0;
	u32 h_period = (u32)int_sqrt((4900 + 600000 * xres / (5 * (dclk / 1000))) * 10000);
	s64 period = ((s64)h_period - 7000) * 1000 / 600;
	u32 hblank = hblank_of_duty(xres, 30000 - 300 * period / 100) + 8;
	return hblank & ~15u;
}

u32 fb_get_hfreq(u32 vfreq, u32 yres)
{
	// Frame rates past what the flyback leaves time for have no line rate.
	if (vfreq >= 1000000 / 550)
		return 0;
	// What 550 microseconds in every frame leave of a second, in milliseconds. For 60 Hz and 768
	// lines it is 967, and 60 * 769000 / 967 = 47714. A rate of 1817 passes the test above but
	// leaves 650 / 1000 = 0, hence the check before dividing.
	u32 divisor = (1000000 - vfreq * 550) / 1000;
	u32 vtotal = (yres + 1) * 1000;
	return divisor ? vfreq * vtotal / divisor : 0;
}

// Needs vfreq, hactive and vactive set and fills in the rest; the line rate comes first because
// both blankings depend on it. 1024x768 at 60 gives 47714 Hz, 795 lines, 1342 pixels a line and a
// clock of 64032188 Hz.
void fb_timings_vfreq(__fb_timings *timings)
{
	timings->hfreq = fb_get_hfreq(timings->vfreq, timings->vactive);
	timings->vblank = fb_get_vblank(timings->hfreq);
	timings->vtotal = timings->vactive + timings->vblank;
	timings->hblank = fb_get_hblank_by_hfreq(timings->hfreq, timings->hactive);
	timings->htotal = timings->hactive + timings->hblank;
	timings->dclk = timings->htotal * timings->hfreq;
}

void fb_timings_hfreq(__fb_timings *timings)
{
	timings->vblank = fb_get_vblank(timings->hfreq);
	timings->vtotal = timings->vactive + timings->vblank;
	timings->vfreq = timings->vtotal ? timings->hfreq / timings->vtotal : 0;
	timings->hblank = fb_get_hblank_by_hfreq(timings->hfreq, timings->hactive);
	timings->htotal = timings->hactive + timings->hblank;
	timings->dclk = timings->htotal * timings->hfreq;
}

// Starts from a known pixel clock, so the horizontal blanking must come first: the line rate is
// the clock over the full line.
void fb_timings_dclk(__fb_timings *timings)
{
	timings->hblank = fb_get_hblank_by_dclk(timings->dclk, timings->hactive);
	timings->htotal = timings->hactive + timings->hblank;
	timings->hfreq = timings->htotal ? timings->dclk / timings->htotal : 0;
	timings->vblank = fb_get_vblank(timings->hfreq);
	timings->vtotal = timings->vactive + timings->vblank;
	timings->vfreq = timings->vtotal ? timings->hfreq / timings->vtotal : 0;
}

struct monitor_limits {
	u32 hfmin, hfmax, vfmin, vfmax, dclkmin, dclkmax;
};

// The framebuffer's monitor limits, or those of 640x480 at 60 Hz when they are incomplete.
monitor_limits fb_limits(const fb_info *info)
{
	if (info) {
		const fb_monspecs *m = &info->monspecs;
		if (m->hfmax && m->vfmax && m->dclkmax && m->hfmax >= m->hfmin &&
		    m->vfmax >= m->vfmin && m->dclkmax >= m->dclkmin)
			return {m->hfmin, m->hfmax, m->vfmin, m->vfmax, m->dclkmin, m->dclkmax};
	}
	return {29000, 30000, 60, 60, 0, 25000000};
}

void calc_mode_timings(u32 xres, u32 yres, u32 refresh, fb_videomode *mode)
{
	fb_var_screeninfo *var = (fb_var_screeninfo *)kzalloc(sizeof(*var), GFP_KERNEL);
	if (!var)
		return;
	var->xres = xres;
	var->yres = yres;
	// FB_IGNOREMON is needed: with a null info the limits are those of 640x480 and would refuse
	// larger modes.
	fb_get_mode(FB_VSYNCTIMINGS | FB_IGNOREMON, refresh, var, nullptr);
	mode->xres = xres;
	mode->yres = yres;
	mode->pixclock = var->pixclock;
	mode->refresh = refresh;
	mode->left_margin = var->left_margin;
	mode->right_margin = var->right_margin;
	mode->upper_margin = var->upper_margin;
	mode->lower_margin = var->lower_margin;
	mode->hsync_len = var->hsync_len;
	mode->vsync_len = var->vsync_len;
	mode->vmode = 0;
	mode->sync = 0;
	kfree(var);
}

// The VESA row of that size and rate copied with the flag, or GTF timings.
void standard_or_gtf(u32 xres, u32 yres, u32 refresh, fb_videomode *mode, u32 flag)
{
	for (int j = 0; j < VESA_MODEDB_SIZE; j++) {
		if (vesa_modes[j].xres == xres && vesa_modes[j].yres == yres &&
		    vesa_modes[j].refresh == refresh) {
			*mode = vesa_modes[j];
			mode->flag |= flag;
			return;
		}
	}
	calc_mode_timings(xres, yres, refresh, mode);
}

// Adds one mode and returns 1, or returns 0 for an unused slot, so callers can add the result to
// their count. 0x81 0x80 means (129 + 31) * 8 = 1280 wide, ratio code 2 and so 1280 * 4 / 5 = 1024
// high, at 60 + 0 Hz.
int get_std_timing(const unsigned char *block, fb_videomode *mode)
{
	if (block[0] < 0x02)
		return 0;
	u32 xres = (block[0] + 31) * 8u;
	u32 yres;
	switch ((block[1] & 0xc0) >> 6) {
	case 0:
		yres = xres;
		break;
	case 1:
		yres = xres * 3 / 4;
		break;
	case 2:
		yres = xres * 4 / 5;
		break;
	default:
		yres = xres * 9 / 16;
		break;
	}
	u32 refresh = (block[1] & 0x3fu) + 60;
	standard_or_gtf(xres, yres, refresh, mode, FB_MODE_IS_STANDARD);
	return 1;
}

int get_dst_timing(const unsigned char *block, fb_videomode *mode)
{
	int num = 0;
	for (int j = 0; j < 6; j++, block += STD_TIMING_DESCRIPTION_SIZE)
		num += get_std_timing(block, &mode[num]);
	return num;
}

// Sizes and sync values are split, with the low bits in one byte and the high bits in another:
// 0x00 in byte 2 and 0x40 in byte 4 make 0x400, 1024 pixels.
void get_detailed_timing(const unsigned char *block, fb_videomode *mode)
{
	memset(mode, 0, sizeof(*mode));
	u32 hactive = block[2] + ((block[4] & 0xf0u) << 4);
	u32 hblank = block[3] + ((block[4] & 0x0fu) << 8);
	u32 vactive = block[5] + ((block[7] & 0xf0u) << 4);
	u32 vblank = block[6] + ((block[7] & 0x0fu) << 8);
	u32 hsync_off = block[8] + ((block[11] & 0xc0u) << 2);
	u32 hsync_w = block[9] + ((block[11] & 0x30u) << 4);
	u32 vsync_off = (block[10] >> 4) + ((block[11] & 0x0cu) << 2);
	u32 vsync_w = (block[10] & 0x0fu) + ((block[11] & 0x03u) << 4);
	// Stored in units of 10 kHz: 0x64 0x19 is 6500, so 65000 kHz and a pixclock of 15384 ps.
	u32 clock_khz = (block[0] + (block[1] << 8)) * 10u;

	mode->xres = hactive;
	mode->yres = vactive;
	mode->pixclock = clock_khz ? 1000000000 / clock_khz : 0;
	mode->right_margin = hsync_off;
	mode->left_margin = hblank - hsync_off - hsync_w;
	mode->lower_margin = vsync_off;
	mode->upper_margin = vblank - vsync_off - vsync_w;
	mode->hsync_len = hsync_w;
	mode->vsync_len = vsync_w;
	if (block[17] & 0x02)
		mode->sync |= FB_SYNC_HOR_HIGH_ACT;
	if (block[17] & 0x04)
		mode->sync |= FB_SYNC_VERT_HIGH_ACT;
	u32 total = (hactive + hblank) * (vactive + vblank);
	mode->refresh = total ? clock_khz * 1000 / total : 0;
	// An interlaced timing gives the lines of one field, so they are doubled for the frame. This
	// comes after the refresh, which thus counts fields.
	if (block[17] & 0x80) {
		mode->yres *= 2;
		mode->upper_margin *= 2;
		mode->lower_margin *= 2;
		mode->vsync_len *= 2;
		mode->vmode |= FB_VMODE_INTERLACED;
	}
	mode->flag = FB_MODE_IS_DETAILED;
}

struct established {
	u32 xres, yres, refresh;
	bool gtf;
	int vesa_row;  // the VESA row copied, or -1
};

// Established timings in bit order: byte 35 bits 7..0, byte 36 bits 7..0, byte 37 bit 7.
const established established_timings[17] = {
	{720, 400, 70, true, -1},  {720, 400, 88, true, -1},  {640, 480, 60, false, 3},
	{640, 480, 67, true, -1},  {640, 480, 72, false, 4},  {640, 480, 75, false, 5},
	{800, 600, 56, false, 7},  {800, 600, 60, false, 8},  {800, 600, 72, false, 9},
	{800, 600, 75, false, 10}, {832, 624, 75, true, -1},  {1024, 768, 43, false, 12},
	{1024, 768, 60, false, 13}, {1024, 768, 70, false, 14}, {1024, 768, 75, false, 15},
	{1280, 1024, 75, false, 21}, {1152, 864, 75, false, 17},
};

int get_est_timing(const unsigned char *block, fb_videomode *mode)
{
	int num = 0;
	for (int i = 0; i < 17; i++) {
		int byte = i / 8, bit = 7 - i % 8;
		if (!(block[ESTABLISHED_TIMING_1 + byte] & (1 << bit)))
			continue;
		const established &e = established_timings[i];
		if (e.gtf) {
			calc_mode_timings(e.xres, e.yres, e.refresh, &mode[num]);
			mode[num].flag = FB_MODE_IS_CALCULATED;
		} else {
			mode[num] = vesa_modes[e.vesa_row];
		}
		num++;
	}
	return num;
}

// Returns an array to be freed with fb_destroy_modedb, or null with *dbsize 0 for an unusable
// block or one without modes. The order is detailed, established, standard, then the further
// standard timings held in descriptors.
fb_videomode *fb_create_modedb(unsigned char *edid, int *dbsize)
{
	*dbsize = 0;
	if (!edid || !edid_usable(edid))
		return nullptr;
	fb_videomode *mode = (fb_videomode *)kzalloc(MAX_MODES * sizeof(*mode), GFP_KERNEL);
	if (!mode)
		return nullptr;
	int num = 0;
	bool first = true;
	const unsigned char *block = edid + DETAILED_TIMING_DESCRIPTIONS_START;
	for (int i = 0; i < 4; i++, block += DETAILED_TIMING_DESCRIPTION_SIZE) {
		if (block[0] == 0 && block[1] == 0)
			continue;
		get_detailed_timing(block, &mode[num]);
		if (first) {
			mode[num].flag |= FB_MODE_IS_FIRST;
			first = false;
		}
		num++;
	}
	num += get_est_timing(edid, &mode[num]);
	block = edid + STD_TIMING_DESCRIPTIONS_START;
	for (int i = 0; i < STD_TIMING; i++, block += STD_TIMING_DESCRIPTION_SIZE)
		num += get_std_timing(block, &mode[num]);
	block = edid + DETAILED_TIMING_DESCRIPTIONS_START;
	for (int i = 0; i < 4; i++, block += DETAILED_TIMING_DESCRIPTION_SIZE) {
		if (block[0] == 0 && block[1] == 0 && block[3] == 0xfa)
			num += get_dst_timing(block + 5, &mode[num]);
	}
	if (!num) {
		kfree(mode);
		return nullptr;
	}
	*dbsize = num;
	fb_videomode *m = (fb_videomode *)kmalloc((size_t)num * sizeof(*m), GFP_KERNEL);
	if (!m)
		return mode;
	memmove(m, mode, (size_t)num * sizeof(*m));
	kfree(mode);
	return m;
}

// Expects specs to be zeroed, as 0 stands for not yet set in the minimum tests and dclkmin is not
// written when a range descriptor is found.
void get_monspecs_limits(const unsigned char *edid, fb_monspecs *specs)
{
	const unsigned char *block = edid + DETAILED_TIMING_DESCRIPTIONS_START;
	for (int i = 0; i < 4; i++, block += DETAILED_TIMING_DESCRIPTION_SIZE) {
		if (!descriptor_is_range_limits(block))
			continue;
		specs->hfmin = block[7] * 1000u;
		specs->hfmax = block[8] * 1000u;
		specs->vfmin = block[5];
		specs->vfmax = block[6];
		specs->dclkmax = block[9] * 10000000u;
		specs->gtf = block[10] ? 1 : 0;
		return;
	}
	// No range descriptor: the extremes of the modes the block names.
	int num_modes = 0;
	fb_videomode *modes = fb_create_modedb((unsigned char *)edid, &num_modes);
	for (int i = 0; i < num_modes; i++) {
		if (!modes[i].pixclock)
			continue;
		u32 clock = 1000000000 / modes[i].pixclock * 1000;
		u32 htotal = modes[i].xres + modes[i].left_margin + modes[i].right_margin +
			     modes[i].hsync_len;
		u32 vtotal = modes[i].yres + modes[i].upper_margin + modes[i].lower_margin +
			     modes[i].vsync_len;
		if (modes[i].vmode & FB_VMODE_INTERLACED)
			vtotal /= 2;
		if (modes[i].vmode & FB_VMODE_DOUBLE)
			vtotal *= 2;
		if (!htotal || !vtotal)
			continue;
		u32 hfreq = (clock + htotal / 2) / htotal;
		hfreq = (hfreq + 500) / 1000 * 1000;
		u32 vfreq = (hfreq + vtotal / 2) / vtotal;
		if (!specs->hfmin || specs->hfmin > hfreq)
			specs->hfmin = hfreq;
		if (specs->hfmax < hfreq)
			specs->hfmax = hfreq;
		if (!specs->vfmin || specs->vfmin > vfreq)
			specs->vfmin = (u16)vfreq;
		if (specs->vfmax < vfreq)
			specs->vfmax = (u16)vfreq;
		if (!specs->dclkmin || specs->dclkmin > clock)
			specs->dclkmin = clock;
		if (specs->dclkmax < clock)
			specs->dclkmax = clock;
	}
	fb_destroy_modedb(modes);
}

void get_monspecs_input(const unsigned char *edid, fb_monspecs *specs)
{
	u8 c = edid[20];
	specs->input = 0;
	if (c & 0x80) {
		specs->input |= 1;  // digital
	} else {
		static const u16 levels[4] = {2, 4, 8, 16};
		specs->input |= levels[(c & 0x60) >> 5];
	}
	specs->signal = 0;
	if (c & 0x08)
		specs->signal |= 2;
	if (c & 0x04)
		specs->signal |= 4;
	if (c & 0x02)
		specs->signal |= 8;
	if (c & 0x01)
		specs->signal |= 16;
	specs->max_x = edid[21];
	specs->max_y = edid[22];
	specs->gamma = (u16)(edid[23] + 100);

	c = edid[24];
	specs->dpms = 0;
	if (c & 0x20)
		specs->dpms |= 1;
	if (c & 0x40)
		specs->dpms |= 2;
	if (c & 0x80)
		specs->dpms |= 4;
	static const u16 types[4] = {0x20, 0x40, 0x80, 0x100};
	specs->input |= types[(c & 0x18) >> 3];
	specs->misc = 0;
	if (c & 0x04)
		specs->misc |= 1;
	if (c & 0x02)
		specs->misc |= 2;
	if (c & 0x01) {
		printk("      Display is GTF capable\n");
		specs->gtf = 1;
	}
}

// Turns a 10-bit fraction of 1024 into thousandths, rounded: 320 gives 313, for 0.313.
u32 chroma(u32 v)
{
	return (v * 1000 + 512) / 1024;
}

void get_chroma(const unsigned char *block, fb_monspecs *specs)
{
	// Each coordinate has its high 8 bits in a byte of its own from b[2] on, and its low 2 bits
	// packed four to a byte in b[0] and b[1].
	const unsigned char *b = block + 0x19;
	specs->chroma.redx = chroma((u32)(b[2] << 2) | ((b[0] >> 6) & 3));
	specs->chroma.redy = chroma((u32)(b[3] << 2) | ((b[0] >> 4) & 3));
	specs->chroma.greenx = chroma((u32)(b[4] << 2) | ((b[0] >> 2) & 3));
	specs->chroma.greeny = chroma((u32)(b[5] << 2) | (b[0] & 3));
	specs->chroma.bluex = chroma((u32)(b[6] << 2) | ((b[1] >> 6) & 3));
	specs->chroma.bluey = chroma((u32)(b[7] << 2) | ((b[1] >> 4) & 3));
	specs->chroma.whitex = chroma((u32)(b[8] << 2) | ((b[1] >> 2) & 3));
	specs->chroma.whitey = chroma((u32)(b[9] << 2) | (b[1] & 3));
}

}  // namespace

extern "C" {

// Takes the first detailed timing as the mode and returns 0, or returns 1 when the block is
// unusable or has none. var is written only on success.
int fb_parse_edid(unsigned char *edid, fb_var_screeninfo *var)
{
	if (!edid || !edid_usable(edid))
		return 1;
	const unsigned char *block = edid + DETAILED_TIMING_DESCRIPTIONS_START;
	for (int i = 0; i < 4; i++, block += DETAILED_TIMING_DESCRIPTION_SIZE) {
		if (block[0] == 0 && block[1] == 0)
			continue;
		fb_videomode mode;
		get_detailed_timing(block, &mode);
		u32 clock_khz = (block[0] + (block[1] << 8)) * 10u;
		var->xres = var->xres_virtual = block[2] + ((block[4] & 0xf0u) << 4);
		// Read from the block again rather than from mode, whose vertical values are doubled when
		// interlaced; the vertical margins and sync below do the same.
		var->yres = var->yres_virtual = block[5] + ((block[7] & 0xf0u) << 4);
		var->height = var->width = 0;
		var->right_margin = mode.right_margin;
		var->left_margin = mode.left_margin;
		var->upper_margin = block[6] + ((block[7] & 0x0fu) << 8) -
				    ((block[10] >> 4) + ((block[11] & 0x0cu) << 2)) -
				    ((block[10] & 0x0fu) + ((block[11] & 0x03u) << 4));
		var->lower_margin = (block[10] >> 4) + ((block[11] & 0x0cu) << 2);
		var->hsync_len = mode.hsync_len;
		var->vsync_len = (block[10] & 0x0fu) + ((block[11] & 0x03u) << 4);
		var->pixclock = clock_khz ? 1000000000 / clock_khz : 0;
		var->sync = mode.sync;
		return 0;
	}
	return 1;
}
EXPORT_SYMBOL(fb_parse_edid);

void fb_edid_to_monspecs(unsigned char *edid, fb_monspecs *specs)
{
	if (!edid || !edid_usable(edid))
		return;
	// After the usable test, so a bad block leaves specs as it was, and before the limits, which
	// count on zeros.
	memset(specs, 0, sizeof(*specs));
	specs->version = edid[18];
	specs->revision = edid[19];
	edid_manufacturer(edid, specs->manufacturer);
	specs->model = edid_model(edid);
	specs->serial = (u32)(edid[12] | edid[13] << 8 | edid[14] << 16 | edid[15] << 24);
	specs->year = edid[17] + 1990u;
	specs->week = edid[16];

	const unsigned char *block = edid + DETAILED_TIMING_DESCRIPTIONS_START;
	for (int i = 0; i < 4; i++, block += DETAILED_TIMING_DESCRIPTION_SIZE) {
		if (block[0] || block[1] || block[2])
			continue;
		if (block[3] == 0xff)
			copy_string(block + 5, specs->serial_no);
		else if (block[3] == 0xfe)
			copy_string(block + 5, specs->ascii);
		else if (block[3] == 0xfc)
			copy_string(block + 5, specs->monitor);
	}
	// The limits first: a range descriptor without the GTF mark must not clear the mark the
	// feature byte gives.
	get_monspecs_limits(edid, specs);
	get_monspecs_input(edid, specs);
	get_chroma(edid, specs);

	int dbsize = 0;
	// The list now hangs on specs and must be released through fb_destroy_modedb. It is null with
	// length 0 when the block names no modes.
	specs->modedb = fb_create_modedb(edid, &dbsize);
	specs->modedb_len = (u32)dbsize;
	bool detailed = false;
	for (int i = 0; i < dbsize; i++) {
		if (specs->modedb[i].flag & FB_MODE_IS_DETAILED)
			detailed = true;
	}
	if (!detailed)
		specs->misc &= ~FB_MISC_1ST_DETAIL;  // no first detailed timing to prefer
}
EXPORT_SYMBOL(fb_edid_to_monspecs);

void fb_destroy_modedb(fb_videomode *modedb)
{
	kfree(modedb);
}
EXPORT_SYMBOL(fb_destroy_modedb);

// Computes timings for var's size from the frequency the flag names: val is a frame or line rate
// in hertz or a pixclock in picoseconds, and FB_MAXTIMINGS ignores it. Timings outside the
// monitor's limits are refused unless FB_IGNOREMON is set. var is written only at the end, so a
// refusal leaves it as it was.
int fb_get_mode(int flags, u32 val, fb_var_screeninfo *var, fb_info *info)
{
	monitor_limits lim = fb_limits(info);
	__fb_timings timings = {};
	u32 interlace = 1, dscan = 1;
	if (!var->xres || !var->yres)
		return -EINVAL;
	timings.hactive = var->xres;
	timings.vactive = var->yres;
	if (var->vmode & FB_VMODE_INTERLACED) {
		// The formulas work on one vertical scan: half the lines when interlaced, twice when
		// doubled. The vertical results are turned back into lines of the mode at the end.
		timings.vactive /= 2;
		interlace = 2;
	}
	if (var->vmode & FB_VMODE_DOUBLE) {
		timings.vactive *= 2;
		dscan = 2;
	}

	switch (flags & ~FB_IGNOREMON) {
	case FB_MAXTIMINGS:
		// Starts from the highest line rate, then falls back to the highest frame rate and the
		// highest clock if the result passes either.
		timings.hfreq = lim.hfmax;
		fb_timings_hfreq(&timings);
		if (timings.vfreq > lim.vfmax) {
			timings.vfreq = lim.vfmax;
			fb_timings_vfreq(&timings);
		}
		if (timings.dclk > lim.dclkmax) {
			timings.dclk = lim.dclkmax;
			fb_timings_dclk(&timings);
		}
		break;
	case FB_VSYNCTIMINGS:
		timings.vfreq = val;
		fb_timings_vfreq(&timings);
		break;
	case FB_HSYNCTIMINGS:
		timings.hfreq = val;
		fb_timings_hfreq(&timings);
		break;
	case FB_DCLKTIMINGS:
		// As in validation: a clock past 32 bits of hertz would wrap into another one.
		if (!val || 1000000000 / val > UINT_MAX / 1000)
			return -EINVAL;
		timings.dclk = 1000000000 / val * 1000;
		fb_timings_dclk(&timings);
		break;
	default:
		return -EINVAL;
	}
	if (!(flags & FB_IGNOREMON) &&
	    (timings.vfreq < lim.vfmin || timings.vfreq > lim.vfmax || timings.hfreq < lim.hfmin ||
	     timings.hfreq > lim.hfmax || timings.dclk < lim.dclkmin || timings.dclk > lim.dclkmax))
		return -EINVAL;

	u32 dclk_khz = timings.dclk / 1000;
	var->pixclock = dclk_khz ? 1000000000 / dclk_khz : 0;
	var->hsync_len = timings.htotal * 8 / 100;
	// Sync and the margins add up to the blanking: for 1342 pixels a line with 318 blanked, 107
	// sync, 52 right and 159 left.
	var->right_margin = timings.hblank / 2 - var->hsync_len;
	var->left_margin = timings.hblank - timings.hblank / 2;
	var->vsync_len = 3 * interlace / dscan;
	var->lower_margin = interlace / dscan;
	var->upper_margin = timings.vblank * interlace / dscan - (var->vsync_len + var->lower_margin);
	return 0;
}
EXPORT_SYMBOL(fb_get_mode);

int fb_validate_mode(const fb_var_screeninfo *var, fb_info *info)
{
	monitor_limits lim = fb_limits(info);
	if (!var->pixclock)
		return -EINVAL;
	// A clock whose hertz do not fit 32 bits is past every limit; it must not wrap into one.
	u32 khz = 1000000000 / var->pixclock;
	if (khz > UINT_MAX / 1000)
		return -EINVAL;
	u32 pixclock = khz * 1000;
	u32 htotal = var->xres + var->right_margin + var->hsync_len + var->left_margin;
	u32 vtotal = var->yres + var->lower_margin + var->vsync_len + var->upper_margin;
	if (var->vmode & FB_VMODE_INTERLACED)
		vtotal /= 2;
	if (var->vmode & FB_VMODE_DOUBLE)
		vtotal *= 2;
	if (!htotal || !vtotal)
		return -EINVAL;
	u32 hfreq = pixclock / htotal;
	// Rounded to a whole kHz, the step in which a range descriptor gives its limits: 47714 counts
	// as 48000.
	hfreq = (hfreq + 500) / 1000 * 1000;
	u32 vfreq = hfreq / vtotal;
	return (vfreq < lim.vfmin || vfreq > lim.vfmax || hfreq < lim.hfmin || hfreq > lim.hfmax ||
		pixclock < lim.dclkmin || pixclock > lim.dclkmax)
		       ? -EINVAL
		       : 0;
}
EXPORT_SYMBOL(fb_validate_mode);

}
