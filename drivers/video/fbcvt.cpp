// Coordinated video timings: a mode's timings computed from its size, refresh and interlace,
// with or without margins and reduced blanking, in integer arithmetic.
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

// Turns a size and refresh rate into display timings by the CVT formulas, in 32-bit integers.
// fb_find_mode_cvt fills one working record step by step: the line period comes early, since later
// steps divide by it, then the vertical total, the blanking, the sync width and the pixel clock,
// and last the record is written into the caller's mode. Steps read fields that earlier ones set,
// so their order matters. The status field only marks a mode as non-standard for the log; its
// timings are still computed.
#define FB_CVT_CELLSIZE 8
#define FB_CVT_GTF_C 40
#define FB_CVT_GTF_J 20
#define FB_CVT_GTF_K 128
#define FB_CVT_GTF_M 600
#define FB_CVT_MIN_VSYNC_BP 550
#define FB_CVT_MIN_VPORCH 3
#define FB_CVT_MIN_BPORCH 6
#define FB_CVT_RB_MIN_VBLANK 460
#define FB_CVT_RB_HBLANK 160
#define FB_CVT_RB_V_FPORCH 3

#define FB_CVT_FLAG_REDUCED_BLANK 1
#define FB_CVT_FLAG_MARGINS 2
#define FB_CVT_FLAG_INTERLACED 4

#define FB_CVT_4_3 0
#define FB_CVT_16_9 1
#define FB_CVT_16_10 2
#define FB_CVT_5_4 3
#define FB_CVT_15_9 4
#define FB_CVT_OTHER 7

// The largest width or height the timing arithmetic holds.
#define FB_CVT_MAX_RES 65535

// Vertical sync lines by aspect code: 4 for 4:3 up to 7 for 5:4 and 15:9. FB_CVT_OTHER is 7, so
// non-standard shapes take the last entry, 10.
const u8 fb_cvt_vbi_tab[] = {4, 5, 6, 7, 7, 8, 9, 10};

// f_refresh counts fields, so it is twice refresh when interlaced; interlace is the number of
// fields in a frame, 1 or 2. hperiod is in nanoseconds and pixclock in hertz.
struct fb_cvt_data {
	u32 xres, yres, refresh, f_refresh, pixclock, hperiod, hblank, hsync, htotal, vtotal, vsync,
		hmargin, vmargin, interlace, aspect_ratio, active_pixels, flags, status;
};

// The line period in nanoseconds: the frame time less the least vertical blanking time, shared
// among the lines. 1024x768 at 60 gives 16666666 - 550000 = 16116666 over 2 * 771, which is 10451,
// doubled to 20902. The caller caps f_refresh at 1000, so the subtraction cannot go below zero.
u32 fb_cvt_hperiod(const fb_cvt_data *cvt)
{
	u32 num, den;
	if (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK) {
		num = 1000000000 / cvt->f_refresh - FB_CVT_RB_MIN_VBLANK * 1000;
		den = 2 * (cvt->yres / cvt->interlace + 2 * cvt->vmargin);
	} else {
		num = 1000000000 / cvt->f_refresh - FB_CVT_MIN_VSYNC_BP * 1000;
		den = 2 * (cvt->yres / cvt->interlace + 2 * cvt->vmargin + FB_CVT_MIN_VPORCH +
			   cvt->interlace / 2);
	}
	return 2 * (num / den);
}

// The share of the line to blank, in thousandths of a percent, falling as the line period grows.
// For 20902 ns: (7680000 - 1605273) / 256 = 23729, or 23.7 %.
u32 fb_cvt_ideal_duty_cycle(const fb_cvt_data *cvt)
{
	u32 c_prime = (FB_CVT_GTF_C - FB_CVT_GTF_J) * FB_CVT_GTF_K + 256 * FB_CVT_GTF_J;
	u32 m_prime = FB_CVT_GTF_K * FB_CVT_GTF_M;
	u32 h_period_est = cvt->hperiod;
	return (1000 * c_prime - (m_prime * h_period_est) / 1000) / 256;
}

u32 fb_cvt_hblank(const fb_cvt_data *cvt)
{
	u32 hblank;
	if (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK) {
		hblank = FB_CVT_RB_HBLANK;
	} else {
		u32 ideal_duty_cycle = fb_cvt_ideal_duty_cycle(cvt);
		u32 active_pixels = cvt->active_pixels;
		// At least 20 % of the line is blanked. At 23729, 1024 pixels give 318, which the mask
		// below cuts to 304, a multiple of two cells.
		if (ideal_duty_cycle < 20000)
			hblank = (active_pixels * 20000) / (100000 - 20000);
		else
			hblank = (active_pixels * ideal_duty_cycle) / (100000 - ideal_duty_cycle);
	}
	hblank &= ~((2 * FB_CVT_CELLSIZE) - 1);
	return hblank;
}

u32 fb_cvt_hsync(const fb_cvt_data *cvt)
{
	u32 hsync = (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK) ? 32 : (cvt->htotal * 8) / 100;
	hsync &= ~(FB_CVT_CELLSIZE - 1);
	return hsync;
}

u32 fb_cvt_vbi_lines(const fb_cvt_data *cvt)
{
	u32 vbi_lines, min_vbi_lines;
	if (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK) {
		vbi_lines = (1000 * FB_CVT_RB_MIN_VBLANK) / cvt->hperiod + 1;
		min_vbi_lines = FB_CVT_RB_V_FPORCH + cvt->vsync + FB_CVT_MIN_BPORCH;
	} else {
		vbi_lines = (FB_CVT_MIN_VSYNC_BP * 1000) / cvt->hperiod + 1 + FB_CVT_MIN_VPORCH;
		min_vbi_lines = cvt->vsync + FB_CVT_MIN_BPORCH + FB_CVT_MIN_VPORCH;
	}
	// The sync and the least porches must fit even where the blanking time covers fewer lines.
	return vbi_lines < min_vbi_lines ? min_vbi_lines : vbi_lines;
}

u32 fb_cvt_vtotal(const fb_cvt_data *cvt)
{
	u32 vtotal = cvt->yres / cvt->interlace;
	vtotal += 2 * cvt->vmargin + cvt->interlace / 2 + fb_cvt_vbi_lines(cvt);
	// Keeps the total odd when interlaced, so that the two fields are offset by half a line; a
	// progressive total is left alone.
	vtotal |= cvt->interlace / 2;
	return vtotal;
}

u32 fb_cvt_pixclock(const fb_cvt_data *cvt)
{
	u32 pixclock;
	if (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK)
		pixclock = (cvt->f_refresh * cvt->vtotal * cvt->htotal) / 1000;
	else
		pixclock = (cvt->htotal * 1000000) / cvt->hperiod;
	// Rounds down to a step of 250 kHz, then turns kHz into Hz: 63534 becomes 63500000. Anything
	// below 250 kHz becomes 0, which fb_find_mode_cvt refuses.
	pixclock /= 250;
	pixclock *= 250;
	pixclock *= 1000;
	return pixclock;
}

u32 fb_cvt_aspect_ratio(fb_cvt_data *cvt)
{
	u32 xres = cvt->xres, yres = cvt->yres;
	u32 aspect = ~0u;
	// Exact ratios only: 1360x768 is close to 16:9, but 768 * 16 / 9 is 1365, so it counts as
	// other.
	if (xres == (yres * 4) / 3 && !((yres * 4) % 3))
		aspect = FB_CVT_4_3;
	else if (xres == (yres * 16) / 9 && !((yres * 16) % 9))
		aspect = FB_CVT_16_9;
	else if (xres == (yres * 16) / 10 && !((yres * 16) % 10))
		aspect = FB_CVT_16_10;
	else if (xres == (yres * 5) / 4 && !((yres * 5) % 4))
		aspect = FB_CVT_5_4;
	else if (xres == (yres * 15) / 9 && !((yres * 15) % 9))
		aspect = FB_CVT_15_9;
	else {
		printk(KERN_INFO "fbcvt: Aspect ratio not CVT standard\n");
		aspect = FB_CVT_OTHER;
		cvt->status = 1;
	}
	return aspect;
}

void fb_cvt_print_name(const fb_cvt_data *cvt)
{
	char buf[80];
	u32 pixcount = (cvt->xres * (cvt->yres / cvt->interlace)) / 1000000;
	u32 pixcount_mod = (cvt->xres * (cvt->yres / cvt->interlace)) % 1000000;
	pixcount_mod /= 1000;
	int off = snprintf(buf, sizeof(buf), "fbcvt: %dx%d@%d: CVT Name - ", cvt->xres, cvt->yres,
			   cvt->refresh);
	if (cvt->status) {
		snprintf(buf + off, sizeof(buf) - (size_t)off,
			 "Not a CVT standard - %d.%03d Mega Pixel Image\n", pixcount, pixcount_mod);
	} else {
		// The name is the size in millions of pixels: 1024x768 is .786M3, the 3 marking 4:3.
		if (pixcount)
			off += snprintf(buf + off, sizeof(buf) - (size_t)off, "%d", pixcount);
		off += snprintf(buf + off, sizeof(buf) - (size_t)off, ".%03dM", pixcount_mod);
		const char *letter = "";
		switch (cvt->aspect_ratio) {
		case FB_CVT_4_3:
			letter = "3";
			break;
		case FB_CVT_16_9:
		case FB_CVT_15_9:
			letter = "9";
			break;
		case FB_CVT_16_10:
			letter = "A";
			break;
		case FB_CVT_5_4:
			letter = "4";
			break;
		}
		off += snprintf(buf + off, sizeof(buf) - (size_t)off, "%s", letter);
		if (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK)
			snprintf(buf + off, sizeof(buf) - (size_t)off, "-R");
	}
	printk(KERN_INFO "%s\n", buf);
}

void fb_cvt_convert_to_mode(const fb_cvt_data *cvt, fb_videomode *mode)
{
	mode->refresh = cvt->f_refresh;
	// Hertz to picoseconds a pixel: 63500000 gives 15748.
	mode->pixclock = 1000000000 / (cvt->pixclock / 1000);
	mode->left_margin = cvt->hblank / 2 + cvt->hmargin;  // back porch
	// Makes the porches and sync add up to the blanking plus both side margins. For 1024x768 at 60
	// without margins: 152 left, 104 sync and 48 right, 304 together.
	mode->right_margin = cvt->hblank - cvt->hsync - mode->left_margin + 2 * cvt->hmargin;
	mode->hsync_len = cvt->hsync;
	mode->upper_margin = FB_CVT_MIN_VPORCH + cvt->vmargin;
	mode->lower_margin = cvt->vtotal - cvt->yres / cvt->interlace - mode->upper_margin -
			     cvt->vsync;
	mode->vsync_len = cvt->vsync;
	mode->sync &= ~(FB_SYNC_HOR_HIGH_ACT | FB_SYNC_VERT_HIGH_ACT);
	if (cvt->flags & FB_CVT_FLAG_REDUCED_BLANK)
		mode->sync |= FB_SYNC_HOR_HIGH_ACT;
	else
		mode->sync |= FB_SYNC_VERT_HIGH_ACT;
}

}  // namespace

extern "C" {

int fb_find_mode_cvt(fb_videomode *mode, int margins, int rb)
{
	fb_cvt_data cvt = {};
	if (margins)
		cvt.flags |= FB_CVT_FLAG_MARGINS;
	if (rb)
		cvt.flags |= FB_CVT_FLAG_REDUCED_BLANK;
	if (mode->vmode & FB_VMODE_INTERLACED)
		cvt.flags |= FB_CVT_FLAG_INTERLACED;

	cvt.xres = mode->xres;
	cvt.yres = mode->yres;
	cvt.refresh = mode->refresh;
	cvt.f_refresh = cvt.refresh;
	cvt.interlace = 1;

	if (!cvt.xres || !cvt.yres || !cvt.refresh) {
		printk(KERN_INFO "fbcvt: Invalid input parameters\n");
		return 1;
	}
	if (!(cvt.refresh == 50 || cvt.refresh == 60 || cvt.refresh == 70 || cvt.refresh == 85)) {
		printk(KERN_INFO "fbcvt: Refresh rate not CVT standard\n");
		cvt.status = 1;
	}
	// Rounded before the aspect test and the margins, so both use the rounded width.
	cvt.xres &= ~(FB_CVT_CELLSIZE - 1);
	if (cvt.flags & FB_CVT_FLAG_INTERLACED) {
		cvt.interlace = 2;
		cvt.f_refresh *= 2;
	}
	if ((cvt.flags & FB_CVT_FLAG_REDUCED_BLANK) && cvt.refresh != 60) {
		printk(KERN_INFO "fbcvt: 60Hz refresh rate advised for reduced blanking\n");
		cvt.status = 1;
	}
	if (cvt.flags & FB_CVT_FLAG_MARGINS) {
		// Margins are 1.8 % a side; 1024 gives 18, cut to 16.
		cvt.hmargin = ((cvt.xres * 18) / 1000) & ~(FB_CVT_CELLSIZE - 1);
		cvt.vmargin = ((cvt.yres / cvt.interlace) * 18) / 1000;
	}
	cvt.aspect_ratio = fb_cvt_aspect_ratio(&cvt);
	cvt.active_pixels = cvt.xres + 2 * cvt.hmargin;
	// Sizes and rates whose line period or pixel clock come out as nothing are no mode, nor
	// are sizes whose timing sums would overflow 32 bits.
	if (!cvt.xres || !(cvt.yres / cvt.interlace) || cvt.f_refresh > 1000000000 / 1000000 ||
	    cvt.xres > FB_CVT_MAX_RES || cvt.yres > FB_CVT_MAX_RES) {
		printk(KERN_INFO "fbcvt: Invalid input parameters\n");
		return 1;
	}
	cvt.hperiod = fb_cvt_hperiod(&cvt);
	if (!cvt.hperiod) {
		printk(KERN_INFO "fbcvt: Invalid input parameters\n");
		return 1;
	}
	cvt.vsync = fb_cvt_vbi_tab[cvt.aspect_ratio];
	cvt.vtotal = fb_cvt_vtotal(&cvt);
	cvt.hblank = fb_cvt_hblank(&cvt);
	cvt.htotal = cvt.active_pixels + cvt.hblank;
	cvt.hsync = fb_cvt_hsync(&cvt);
	cvt.pixclock = fb_cvt_pixclock(&cvt);
	if (!cvt.pixclock) {
		printk(KERN_INFO "fbcvt: Invalid input parameters\n");
		return 1;
	}
	fb_cvt_print_name(&cvt);
	fb_cvt_convert_to_mode(&cvt, mode);
	return 0;
}
EXPORT_SYMBOL(fb_find_mode_cvt);
}
