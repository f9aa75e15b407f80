// The framebuffer console: virtual consoles shown on framebuffers. Each console is mapped to a
// framebuffer and keeps its display parameters; text is drawn through the framebuffer's
// operation set for its rotation; the console follows the framebuffers' events and takes the
// consoles over from the text console as soon as one is registered.
#include <quorv/console.h>
#include <quorv/crc32.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fb.h>
#include <quorv/font.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/module.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vt_buffer.h>
#include <quorv/vt_kern.h>

#include "fbcon.h"
#include "../fb_internal.h"

extern "C" {
// Serves the VT layer's console operations by drawing on framebuffers. A console number leads
// through con2fb_map to a framebuffer, whose fbcon_par holds the drawing state, while fb_display
// keeps that console's mode, font, rotation and scroll settings. Most operations look up the
// framebuffer, give up when it is missing or inactive, and call the drawing methods
// set_blitting_type chose. Framebuffer events enter through fbcon_event_notify and change mapping,
// size or blanking. A takeover needs the map filled first, because the VT layer's calls to
// fbcon_init look it up.
fbcon_display fb_display[MAX_NR_CONSOLES];
}

namespace {

#define FBCON_CURSOR_PERIOD 50  // ticks: a fifth of a second at 250 Hz

// Index into registered_fb for each console, or -1 for none. Code that changes an entry must also
// see to the framebuffer left behind, as set_con2fb_map does.
s8 con2fb_map[MAX_NR_CONSOLES];
// The framebuffer that a takeover gives to its consoles; -1 means that none has been chosen, and
// then fbcon_init does nothing.
int info_idx = -1;
// Set through the cursor_blink attribute; while it is nonzero fbcon_add_cursor_timer starts no
// timer.
int fbcon_cursor_noblink;
// Set once fbcon_exit has released the drawing state and cleared by the next successful
// fbcon_startup. In between, events other than registration and unregistration are ignored.
int fbcon_has_exited;
// Set when a console has been fully initialised; before that an unbind request has nothing to move
// and is answered with 0.
int fbcon_has_console_bind;
int fbcon_has_sysfs;
int primary_device = -1;
device *fbcon_device;
extern const consw fb_con;

// The one colour map shared by all consoles: fbcon_set_palette_cmap refills these arrays and hands
// them to the framebuffer through palette_cmap, which points at them.
u16 palette_red[16], palette_green[16], palette_blue[16];
fb_cmap palette_cmap = {0, 16, palette_red, palette_green, palette_blue, nullptr};

int fbcon_set_origin(vc_data *vc);

// The framebuffer console unit is shown on; none while it is mapped to none (-1).
fb_info *console_info(int unit)
{
	int idx = con2fb_map[unit];
	return idx >= 0 ? registered_fb[idx] : nullptr;
}

fb_info *vc_info(const vc_data *vc) { return console_info((int)vc->vc_num); }

// Tells whether drawing must be held back. A new fbcon_ops starts with graphics set to 1, so
// nothing is drawn until fbcon_init or con2fb_init_display clears it.
bool fbcon_is_inactive(const vc_data *vc, const fb_info *info)
{
	const fbcon_ops *ops = (const fbcon_ops *)info->fbcon_par;
	return info->state != FBINFO_STATE_RUNNING || vc->vc_mode != KDMODE_TEXT || !ops ||
	       ops->graphics;
}

// The framebuffer's cursor blink: a timer that hands the work to the framebuffer's queue.
void fb_flashcursor(work_struct *work)
{
	fb_info *info = container_of(work, fb_info, queue);
	acquire_console_sem();
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	// The semaphore is already held here, so the current console cannot be switched between this
	// lookup and the drawing below.
	vc_data *vc = ops && ops->currcon != -1 ? vc_cons[ops->currcon].d : nullptr;
	// Work queued before a switch or a remapping can still arrive; it is dropped when the console
	// is now hidden, belongs to another framebuffer or has its cursor turned off.
	if (!vc || !con_is_visible(vc) || console_info(vc->vc_num) != info ||
	    !vc->vc_deccm) {
		release_console_sem();
		return;
	}
	int c = scr_readw((u16 *)vc->vc_pos);
	// Each run inverts the cursor: a drawn one is erased, an erased one drawn. With cursor_flash
	// 0, after an erase request, it stays erased whatever the timer does.
	int mode = (!ops->cursor_flash || ops->cursor_state.enable) ? CURSOR_OP_ERASE : CURSOR_OP_DRAW;
	// the cursor blinks where the scrolled-back view shows it
	int lines = vc->vc_num == (unsigned)fg_console ? softback_lines : 0;
	ops->cursor(vc, info, mode, lines, get_color(vc, info, (u16)c, 1),
		    get_color(vc, info, (u16)c, 0));
	release_console_sem();
}

void cursor_timer_handler(unsigned long dev_addr)
{
	fb_info *info = (fb_info *)dev_addr;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	// A timer handler must not sleep, and drawing needs the console semaphore, so the work goes to
	// fb_flashcursor. The handler then arms itself again and runs until fbcon_del_cursor_timer.
	schedule_work(&info->queue);
	mod_timer(&ops->cursor_timer, jiffies + FBCON_CURSOR_PERIOD);
}

void fbcon_add_cursor_timer(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	// The framebuffer's work item is used only when it is free or already ours. The flag keeps a
	// timer that is pending from being initialised and added a second time, so callers may ask
	// repeatedly.
	if ((!info->queue.func || info->queue.func == fb_flashcursor) &&
	    !(ops->flags & FBCON_FLAGS_CURSOR_TIMER) && !fbcon_cursor_noblink) {
		if (!info->queue.func)
			INIT_WORK(&info->queue, fb_flashcursor);
		init_timer(&ops->cursor_timer);
		ops->cursor_timer.function = cursor_timer_handler;
		ops->cursor_timer.expires = jiffies + FBCON_CURSOR_PERIOD;
		ops->cursor_timer.data = (unsigned long)info;
		add_timer(&ops->cursor_timer);
		ops->flags |= FBCON_FLAGS_CURSOR_TIMER;
	}
}

void fbcon_del_cursor_timer(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (info->queue.func == fb_flashcursor && (ops->flags & FBCON_FLAGS_CURSOR_TIMER)) {
		// The synchronous form waits for a handler in progress, which would otherwise arm the
		// timer again after its deletion. Callers may come here with no timer running; the flag
		// then skips it.
		del_timer_sync(&ops->cursor_timer);
		ops->flags &= ~FBCON_FLAGS_CURSOR_TIMER;
	}
}

void fbcon_set_rotation(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	// Tile framebuffers are always drawn upright, as are displays whose stored rotation is not one
	// of 0 to 3.
	if (!(info->flags & FBINFO_MISC_TILEBLITTING) && ops->p->con_rotate < 4)
		ops->rotate = ops->p->con_rotate;
	else
		ops->rotate = 0;
}

void set_blitting_type(vc_data *vc, fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	// Must come first: fbcon_set_rotation reads the wanted rotation through ops->p. The rotation
	// in turn has to be settled before the drawing methods are chosen.
	ops->p = &fb_display[vc->vc_num];
	fbcon_set_rotation(info);
	if ((info->flags & FBINFO_MISC_TILEBLITTING) && info->tileops)
		fbcon_set_tileops(vc, info);
	else
		fbcon_set_bitops(ops);
}

int fbcon_prepare_rotated_font(fb_info *info, vc_data *vc)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	int err = 0;
	if (ops->rotate_font) {
		err = ops->rotate_font(info, vc);
		if (err) {
			// no room for turned glyphs: upright
			fb_display[vc->vc_num].con_rotate = 0;
			// The methods chosen earlier were for the turned display, so they are chosen again for
			// rotation 0. The error still goes to the caller, some of which repeat this step.
			set_blitting_type(vc, info);
		}
	}
	return err;
}

void var_to_display(fbcon_display *disp, const fb_var_screeninfo *var, fb_info *info)
{
	disp->xres_virtual = var->xres_virtual;
	disp->yres_virtual = var->yres_virtual;
	disp->bits_per_pixel = var->bits_per_pixel;
	disp->grayscale = var->grayscale;
	disp->nonstd = var->nonstd;
	disp->accel_flags = var->accel_flags;
	disp->height = var->height;
	disp->width = var->width;
	disp->red = var->red;
	disp->green = var->green;
	disp->blue = var->blue;
	disp->transp = var->transp;
	disp->rotate = var->rotate;
	// The mode points into the framebuffer's own mode list and is null when nothing there matches.
	// It is valid only as long as that list, which is why fbcon_new_modelist and
	// fbcon_fb_unregistered replace or clear it.
	disp->mode = fb_match_mode(var, &info->modelist);
}

int var_to_display_checked(fbcon_display *disp, const fb_var_screeninfo *var, fb_info *info)
{
	var_to_display(disp, var, info);
	return disp->mode ? 0 : -EINVAL;
}

// The reverse of var_to_display. The timings come from the mode, and without one var keeps those
// it came with; the remaining fields are written afterwards so that the display's own values win.
void display_to_var(fb_var_screeninfo *var, const fbcon_display *disp)
{
	if (disp->mode)
		fb_videomode_to_var(var, disp->mode);
	var->xres_virtual = disp->xres_virtual;
	var->yres_virtual = disp->yres_virtual;
	var->bits_per_pixel = disp->bits_per_pixel;
	var->grayscale = disp->grayscale;
	var->nonstd = disp->nonstd;
	var->accel_flags = disp->accel_flags;
	var->height = disp->height;
	var->width = disp->width;
	var->red = disp->red;
	var->green = disp->green;
	var->blue = disp->blue;
	var->transp = disp->transp;
	var->rotate = disp->rotate;
}

// The scrolling strategy for the console's display on this framebuffer.
void updatescrollmode(fbcon_display *p, fb_info *info, vc_data *vc)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	int fh = (int)vc->vc_font.height;
	int cap = info->flags;
	// With the display turned sideways, text rows advance along the framebuffer's x axis, so the
	// horizontal step and sizes take the place of the vertical ones here and below.
	u16 t = (u16)fbcon_swap_x(ops->rotate, info->fix.ypanstep, info->fix.xpanstep);
	u16 ywrap = (u16)fbcon_swap_x(ops->rotate, info->fix.ywrapstep, t);
	int yres = (int)fbcon_swap_x(ops->rotate, info->var.yres, info->var.xres);
	int vyres = (int)fbcon_swap_x(ops->rotate, info->var.yres_virtual, info->var.xres_virtual);
	// Panning can scroll by text rows only if a row is a whole number of pan steps and there is
	// memory beyond the screen. A 16-line font works with a step of 1, 2, 4, 8 or 16, not with 3.
	bool good_pan = (cap & FBINFO_HWACCEL_YPAN) && t && !(fh % t) && vyres > yres;
	// Wrapping also needs the virtual and visible heights to be whole rows, since a glyph must not
	// be split where the memory wraps, and it is not used on a sideways display.
	bool good_wrap = (cap & FBINFO_HWACCEL_YWRAP) && ywrap && !(fh % ywrap) && !(vyres % fh) &&
			 !(yres % fh) && !(ops->rotate & 1);
	bool reading_fast = (cap & FBINFO_READS_FAST) != 0;
	bool fast_copyarea = (cap & (FBINFO_HWACCEL_COPYAREA | FBINFO_HWACCEL_DISABLED)) ==
			     FBINFO_HWACCEL_COPYAREA;
	bool fast_imageblit = (cap & (FBINFO_HWACCEL_IMAGEBLIT | FBINFO_HWACCEL_DISABLED)) ==
			      FBINFO_HWACCEL_IMAGEBLIT;

	// Text rows that fit in the virtual height: 960 lines with a 16-line font give 60.
	p->vrows = vyres / fh;
	// When the console has fewer rows than the screen could hold, the unused rows are taken off.
	// With 25 rows of 16 lines on 480 visible lines, (480 - 400) / 16 removes 5.
	if (yres > fh * ((int)vc->vc_rows + 1))
		p->vrows -= (yres - (fh * (int)vc->vc_rows)) / fh;
	if ((yres % fh) && (vyres % fh < yres % fh))
		p->vrows--;

	if (good_wrap || good_pan) {
		// Where reading video memory or copying areas is fast, text on the screen is moved;
		// otherwise it is drawn again from the console's buffer, which avoids reading the
		// framebuffer.
		if (reading_fast || fast_copyarea)
			p->scrollmode = good_wrap ? SCROLL_WRAP_MOVE : SCROLL_PAN_MOVE;
		else
			p->scrollmode = good_wrap ? SCROLL_REDRAW : SCROLL_PAN_REDRAW;
	} else {
		if (reading_fast || (fast_copyarea && !fast_imageblit))
			p->scrollmode = SCROLL_MOVE;
		else
			p->scrollmode = SCROLL_REDRAW;
	}
}

void fbcon_set_font_for(vc_data *vc, fb_info *info, fbcon_display *p)
{
	const font_desc *font = nullptr;
	// A font chosen by name comes first; if none was named or the name is unknown, one is picked
	// to suit the resolution and the glyph sizes the framebuffer can blit.
	if (fontname[0])
		font = find_font(fontname);
	if (!font)
		font = get_default_font((int)info->var.xres, (int)info->var.yres,
					info->pixmap.blit_x, info->pixmap.blit_y);
	vc->vc_font.width = (unsigned)font->width;
	vc->vc_font.height = (unsigned)font->height;
	vc->vc_font.data = (unsigned char *)font->data;
	vc->vc_font.charcount = 256;
	p->fontdata = (const u8 *)font->data;
	// Built-in fonts have no header with count and references before their glyphs, so the FNT
	// macros must not be used on them. This flag is what the other methods test before doing so.
	p->userfont = 0;
}

// The glyph count of the console's font, and the colour and cell masks that follow from it
// and from the framebuffer's depth.
void fbcon_set_font_masks(vc_data *vc, fb_info *info, const fbcon_display *p)
{
	if (p->userfont)
		vc->vc_font.charcount = (unsigned)FNTCHARCNT(p->fontdata);
	else
		vc->vc_font.charcount = 256;
	vc->vc_can_do_color = (fb_get_color_depth(&info->var, &info->fix) != 1);
	// The mask covers the low three bits of both colours in a cell. A 512-glyph font takes bit 8
	// for the glyph number and pushes the attribute up by one, which turns 0x7700 into 0xee00
	// below.
	vc->vc_complement_mask = vc->vc_can_do_color ? 0x7700 : 0x0800;
	if (vc->vc_font.charcount == 256) {
		vc->vc_hi_font_mask = 0;
	} else {
		vc->vc_hi_font_mask = 0x100;
		if (vc->vc_can_do_color)
			vc->vc_complement_mask <<= 1;
	}
}

// A framebuffer becomes the console's: its driver pinned and opened, its drawing state made.
int con2fb_acquire_newinfo(vc_data *vc, fb_info *info, int unit, int oldidx)
{
	// Taken in the order module, open, memory, and undone in reverse on failure. Every failing
	// path also puts oldidx back into the map, because set_con2fb_map has already written the new
	// index.
	if (!try_module_get(info->fbops->owner))
		goto fail_nodev;
	if (info->fbops->fb_open && info->fbops->fb_open(info, 0)) {
		module_put(info->fbops->owner);
		goto fail_nodev;
	}
	{
		fbcon_ops *ops = (fbcon_ops *)kzalloc(sizeof(fbcon_ops), GFP_KERNEL);
		if (!ops) {
			if (info->fbops->fb_release)
				info->fbops->fb_release(info, 0);
			module_put(info->fbops->owner);
			con2fb_map[unit] = (s8)oldidx;
			return -ENOMEM;
		}
		// The value -1 matches no real rotation or console, so both count as not yet set. Drawing
		// stays blocked by graphics until the display has been initialised.
		ops->cur_rotate = -1;
		ops->currcon = -1;
		ops->graphics = 1;
		info->fbcon_par = ops;
		set_blitting_type(vc, info);
	}
	return 0;

fail_nodev:
	con2fb_map[unit] = (s8)oldidx;
	return -ENODEV;
}

// The VT layer calls this when the driver is bound; null means failure. With no framebuffer yet it
// just returns the description, and otherwise it opens the chosen framebuffer and gives it drawing
// state, so later acquisition finds fbcon_par set.
const char *fbcon_startup(void)
{
	const char *display_desc = "frame buffer device";
	if (!num_registered_fb || info_idx == -1)
		return display_desc;
	fb_info *info = registered_fb[info_idx];
	if (!info)
		return nullptr;
	vc_data *vc = vc_cons[fg_console].d;
	if (!try_module_get(info->fbops->owner))
		return nullptr;
	if (info->fbops->fb_open && info->fbops->fb_open(info, 0)) {
		module_put(info->fbops->owner);
		return nullptr;
	}
	fbcon_ops *ops = (fbcon_ops *)kzalloc(sizeof(fbcon_ops), GFP_KERNEL);
	if (!ops) {
		if (info->fbops->fb_release)
			info->fbops->fb_release(info, 0);
		module_put(info->fbops->owner);
		return nullptr;
	}
	ops->currcon = -1;
	ops->graphics = 1;
	ops->cur_rotate = -1;
	info->fbcon_par = ops;
	fbcon_display *p = &fb_display[fg_console];
	p->con_rotate = initial_rotation;
	set_blitting_type(vc, info);
	if (info->fix.type != FB_TYPE_TEXT)
		fbcon_softback_setup();

	if (!p->fontdata)
		fbcon_set_font_for(vc, info, p);
	// An 8x16 font on 640x480 gives 80 columns and 30 rows; turned sideways, the axes change
	// places and it gives 60 columns and 40 rows.
	int cols = (int)FBCON_SWAP(ops->rotate, info->var.xres, info->var.yres) /
		   (int)vc->vc_font.width;
	int rows = (int)FBCON_SWAP(ops->rotate, info->var.yres, info->var.xres) /
		   (int)vc->vc_font.height;
	vc_resize(vc, (unsigned)cols, (unsigned)rows);
	fbcon_add_cursor_timer(info);
	fbcon_has_exited = 0;
	return display_desc;
}

// Prepares one console: display settings, drawing state, font, glyph map, then size and scrolling.
// The order matters, since the size depends on font and rotation and the scroll strategy on the
// resulting number of rows.
void fbcon_init(vc_data *vc, int init)
{
	fb_info *info = vc_info(vc);
	if (info_idx == -1 || !info)
		return;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	vc_data **default_mode = vc->vc_display_fg;
	vc_data *svc = *default_mode;
	fbcon_display *t, *p = &fb_display[vc->vc_num];
	int cap = info->flags;

	// A var that matches no mode of the framebuffer's list ends the initialisation here, before
	// the font or the size is touched.
	if (var_to_display_checked(p, &info->var, info))
		return;
	if (!ops) {
		if (con2fb_acquire_newinfo(vc, info, vc->vc_num, -1))
			return;
		ops = (fbcon_ops *)info->fbcon_par;
	}

	// A console without font shares the visible one's, or takes the default.
	t = &fb_display[fg_console];
	if (!p->fontdata) {
		if (t->fontdata) {
			vc_data *fvc = vc_cons[fg_console].d;
			vc->vc_font.data = (unsigned char *)(p->fontdata = t->fontdata);
			vc->vc_font.width = fvc->vc_font.width;
			vc->vc_font.height = fvc->vc_font.height;
			p->userfont = t->userfont;
			// The two consoles now use the same glyph memory, and each counts as one reference, so
			// freeing one console's font leaves the other's intact.
			if (p->userfont)
				FNTREFCOUNT(p->fontdata)++;
		} else {
			fbcon_set_font_for(vc, info, p);
		}
	}
	fbcon_set_font_masks(vc, info, p);
	// The visible console gets a default Unicode map if it has none, so that there is something to
	// copy for this one.
	if (!*svc->vc_uni_pagedir_loc)
		con_set_default_unimap(svc);
	if (!*vc->vc_uni_pagedir_loc)
		con_copy_unimap(vc, svc);

	p->con_rotate = initial_rotation;
	set_blitting_type(vc, info);

	int cols = (int)FBCON_SWAP(ops->rotate, info->var.xres, info->var.yres) /
		   (int)vc->vc_font.width;
	int rows = (int)FBCON_SWAP(ops->rotate, info->var.yres, info->var.xres) /
		   (int)vc->vc_font.height;

	if (con_is_visible(vc) && vc->vc_mode == KDMODE_TEXT) {
		// The flag makes the driver set its hardware mode once, not for every console initialised
		// on the same framebuffer. A failure is logged and initialisation goes on.
		if (info->fbops->fb_set_par && !(ops->flags & FBCON_FLAGS_INIT)) {
			int ret = info->fbops->fb_set_par(info);
			if (ret)
				printk(KERN_ERR "fbcon_init: detected unhandled fb_set_par error, "
						"error code %d\n", ret);
		}
		ops->flags |= FBCON_FLAGS_INIT;
	}
	ops->graphics = 0;
	// A provisional strategy for the time of the resize; updatescrollmode below replaces it once
	// the number of rows is known.
	p->scrollmode = (cap & (FBINFO_HWACCEL_COPYAREA | FBINFO_HWACCEL_DISABLED)) ==
					FBINFO_HWACCEL_COPYAREA
				? SCROLL_MOVE
				: SCROLL_REDRAW;
	// On first initialisation the size is just recorded; later, vc_resize also has to fit the text
	// the console already holds.
	if (init) {
		vc->vc_cols = (unsigned)cols;
		vc->vc_rows = (unsigned)rows;
	} else {
		vc_resize(vc, (unsigned)cols, (unsigned)rows);
	}
	updatescrollmode(p, info, vc);
	if (con_is_visible(vc))
		fbcon_softback_fit(vc);
	// set_blitting_type above pointed the shared drawing state at this console's display; it goes
	// back to the foreground console's before the rotated font is prepared.
	ops->p = &fb_display[fg_console];
	if (fbcon_prepare_rotated_font(info, vc))
		set_blitting_type(vc, info);
	fbcon_has_console_bind = 1;
}

void fbcon_free_font(fbcon_display *p)
{
	// The allocation begins FONT_EXTRA_WORDS ints before the glyphs, so that address is the one to
	// free, and only when the last console using the font lets go.
	if (p->userfont && p->fontdata && (--FNTREFCOUNT(p->fontdata) == 0))
		kfree((const char *)p->fontdata - FONT_EXTRA_WORDS * sizeof(int));
	p->fontdata = nullptr;
	p->userfont = 0;
}

// Releases the drawing state of framebuffers that some console maps to. The flag makes a second
// call harmless, as fbcon_deinit may come here for several consoles.
void fbcon_exit(void)
{
	if (fbcon_has_exited)
		return;
	fbcon_softback_free();
	for (int i = 0; i < FB_MAX; i++) {
		fb_info *info = registered_fb[i];
		if (!info)
			continue;
		bool mapped = false;
		for (int j = first_fb_vc; j <= last_fb_vc; j++) {
			if (con2fb_map[j] == i)
				mapped = true;
		}
		if (!mapped)
			continue;
		fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
		if (info->queue.func == fb_flashcursor)
			cancel_work_sync(&info->queue);
		if (ops) {
			fbcon_del_cursor_timer(info);
			kfree(ops->cursor_src);
			kfree(ops->fontbuffer);
			kfree(ops->cursor_data);
			kfree(ops);
			// Cleared so that a later acquisition makes new state instead of using the freed one.
			info->fbcon_par = nullptr;
		}
		if (info->queue.func == fb_flashcursor)
			info->queue.func = nullptr;
		if (info->fbops->fb_release)
			info->fbops->fb_release(info, 0);
		module_put(info->fbops->owner);
	}
	fbcon_has_exited = 1;
}

// The font reference is dropped on every path, also when the console has no framebuffer. Once the
// VT layer has nothing bound to this driver, the last call tears everything down.
void fbcon_deinit(vc_data *vc)
{
	fbcon_display *p = &fb_display[vc->vc_num];
	int idx = con2fb_map[vc->vc_num];
	if (idx == -1)
		goto finished;
	{
		fb_info *info = registered_fb[idx];
		if (!info)
			goto finished;
		fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
		if (!ops)
			goto finished;
		if (con_is_visible(vc))
			fbcon_del_cursor_timer(info);
		// The next initialisation will then have the driver set its hardware mode again.
		ops->flags &= ~FBCON_FLAGS_INIT;
	}
finished:
	fbcon_free_font(p);
	if (!con_is_bound(&fb_con))
		fbcon_exit();
}

void fbcon_clear(vc_data *vc, int sy, int sx, int height, int width)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return;
	if (!height || !width)
		return;
	fbcon_clear_rows(vc, info, &fb_display[vc->vc_num], sy, sx, height, width);
}

void fbcon_putcs(vc_data *vc, const unsigned short *s, int count, int ypos, int xpos)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fbcon_display *p = &fb_display[vc->vc_num];
	// Foreground and background come from the first cell and apply to the whole run, so the cells
	// passed in one call must share their attribute. real_y turns the text row into a row of the
	// scrolled framebuffer memory.
	ops->putcs(vc, info, s, count, real_y(p, ypos), xpos, get_color(vc, info, scr_readw(s), 1),
		   get_color(vc, info, scr_readw(s), 0));
}

void fbcon_putc(vc_data *vc, int c, int ypos, int xpos)
{
	unsigned short chr;
	// fbcon_putcs reads its cells with scr_readw, so the single cell is stored with the matching
	// writer.
	scr_writew((u16)c, &chr);
	fbcon_putcs(vc, &chr, 1, ypos, xpos);
}

void fbcon_clear_margins(vc_data *vc, int bottom_only)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	ops->clear_margins(vc, info, bottom_only);
}

void fbcon_cursor(vc_data *vc, int mode)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return;
	int lines = 0;
	// fbcon_scrolldelta passes this flag when it moves through the history itself. Without it the
	// erase would call fbcon_set_origin, which calls fbcon_scrolldelta again, and the view would
	// jump back to the live screen.
	if (mode & FBCON_CURSOR_SOFTBACK) {
		mode &= ~FBCON_CURSOR_SOFTBACK;
		lines = softback_lines;
	} else if (softback_lines) {
		// Text is about to change: back to the live screen, even with the cursor hidden.
		fbcon_set_origin(vc);
	}
	if (vc->vc_deccm != 1)
		return;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	int c = scr_readw((u16 *)vc->vc_pos);
	// A software cursor is not drawn by the blink timer, so the timer stops.
	if (vc->vc_cursor_type & CURSOR_SOFTWARE)
		fbcon_del_cursor_timer(info);
	else
		fbcon_add_cursor_timer(info);
	// Read by fb_flashcursor: after an erase request the blink work may only erase, until a later
	// call draws the cursor again.
	ops->cursor_flash = (mode == CURSOR_OP_ERASE) ? 0 : 1;
	ops->cursor(vc, info, mode, lines, get_color(vc, info, (u16)c, 1),
		    get_color(vc, info, (u16)c, 0));
}

void fbcon_bmove(vc_data *vc, int sy, int sx, int dy, int dx, int height, int width)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return;
	if (!width || !height)
		return;
	fbcon_bmove_rows(vc, info, &fb_display[vc->vc_num], sy, sx, dy, dx, height, width);
}

int fbcon_scroll(vc_data *vc, int t, int b, int dir, int count)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return -EINVAL;
	// The cursor is part of the picture; left in place, it would be moved along with the text.
	fbcon_cursor(vc, CURSOR_OP_ERASE);
	if (count > (int)vc->vc_rows)
		count = (int)vc->vc_rows;
	// Rows about to leave the top are offered to the scrollback history before the screen changes.
	// Directions other than up and down are answered with 0 and nothing is moved.
	if (dir == SCROLL_UP)
		fbcon_softback_note(vc, t, count);
	else if (dir != SCROLL_DOWN)
		return 0;
	return fbcon_scroll_rows(vc, info, &fb_display[vc->vc_num], t, b, dir, count);
}

void fbcon_set_palette_cmap(vc_data *vc, fb_info *info, const unsigned char *table)
{
	int depth = fb_get_color_depth(&info->var, &info->fix);
	// Above eight colours the console's own palette is used. Multiplying by 257 stretches 8 bits
	// over 16, so 0x80 becomes 0x8080 and 0xff becomes 0xffff; table gives the colour register for
	// each console colour.
	if (depth > 3) {
		for (int i = 0, j = 0; i < 16; i++) {
			int k = table[i];
			palette_red[k] = (u16)(vc->vc_palette[j++] * 257);
			palette_green[k] = (u16)(vc->vc_palette[j++] * 257);
			palette_blue[k] = (u16)(vc->vc_palette[j++] * 257);
		}
		palette_cmap.len = 16;
	} else {
		// Shallower displays get a default map of the size they can show, for example 4 entries at
		// a depth of 2.
		palette_cmap.len = 1u << depth;
		fb_copy_cmap(fb_default_cmap((int)palette_cmap.len), &palette_cmap);
	}
	palette_cmap.start = 0;
	fb_set_cmap(&palette_cmap, info);
}

int fbcon_set_palette(vc_data *vc, const unsigned char *table)
{
	fb_info *info = vc_info(vc);
	if (!info || fbcon_is_inactive(vc, info))
		return -EINVAL;
	// Success without effect: fbcon_switch sets the palette again when the console is shown.
	if (!con_is_visible(vc))
		return 0;
	fbcon_set_palette_cmap(vc, info, table);
	return 0;
}

// Brings a console to the screen: the framebuffer takes the console's mode first, then drawing
// methods, colours and scroll strategy are derived from it, and the pan position returns to the
// top. The console must have been initialised, as the drawing state is used without a test.
int fbcon_switch(vc_data *vc)
{
	fb_info *info = vc_info(vc);
	if (!info)
		return 1;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fbcon_display *p = &fb_display[vc->vc_num];
	fb_info *old_info = nullptr;
	// The ring held the previous console's rows; the VT layer redraws the new one whole.
	if (fbcon_softback_on())
		fbcon_softback_fit(vc);
	// Has to be read before the loop below overwrites currcon with the new console.
	if (ops->currcon != -1)
		old_info = console_info(ops->currcon);

	// Every framebuffer with drawing state learns the new console, not just the one it is shown
	// on. Blink work on the others then finds that the console maps elsewhere and draws nothing.
	for (int i = 0; i < FB_MAX; i++) {
		if (registered_fb[i] && registered_fb[i]->fbcon_par)
			((fbcon_ops *)registered_fb[i]->fbcon_par)->currcon = vc->vc_num;
	}
	fb_var_screeninfo var = info->var;
	display_to_var(&var, p);
	var.activate = FB_ACTIVATE_NOW;
	// display_to_var may replace vmode with that of the stored mode; flags outside the mode mask
	// are carried over from the framebuffer's current setting.
	var.vmode |= info->var.vmode & ~FB_VMODE_MASK;
	fb_set_var(info, &var);
	ops->var = info->var;

	// Coming from another framebuffer, the driver is told to set its hardware even if the mode is
	// unchanged. FBINFO_MISC_ALWAYS_SETPAR asks for this on switches within one framebuffer too.
	if (old_info && (old_info != info || (info->flags & FBINFO_MISC_ALWAYS_SETPAR))) {
		if (info->fbops->fb_set_par) {
			int ret = info->fbops->fb_set_par(info);
			if (ret)
				printk(KERN_ERR "fbcon_switch: detected unhandled fb_set_par error, "
						"error code %d\n", ret);
		}
		if (old_info != info)
			fbcon_del_cursor_timer(old_info);
	}
	if (fbcon_is_inactive(vc, info) || ops->blank_state != FB_BLANK_UNBLANK)
		fbcon_del_cursor_timer(info);
	else
		fbcon_add_cursor_timer(info);

	set_blitting_type(vc, info);
	ops->cursor_reset = 1;
	if (fbcon_prepare_rotated_font(info, vc))
		set_blitting_type(vc, info);

	vc->vc_can_do_color = (fb_get_color_depth(&info->var, &info->fix) != 1);
	vc->vc_complement_mask = vc->vc_can_do_color ? 0x7700 : 0x0800;
	if (p->userfont && FNTCHARCNT(vc->vc_font.data) > 256)
		vc->vc_complement_mask <<= 1;

	updatescrollmode(p, info, vc);
	switch (p->scrollmode) {
	case SCROLL_WRAP_MOVE:
		// How many rows panning can go back. With 100 virtual and 30 visible rows, wrapping leaves
		// 70, while panning without wrap leaves 40, as it keeps a second screenful apart; the
		// remaining strategies have none.
		scrollback_phys_max = p->vrows - (int)vc->vc_rows;
		break;
	case SCROLL_PAN_MOVE:
	case SCROLL_PAN_REDRAW:
		scrollback_phys_max = max(p->vrows - 2 * (int)vc->vc_rows, 0);
		break;
	default:
		scrollback_phys_max = 0;
	}
	scrollback_max = 0;
	scrollback_current = 0;
	if (!fbcon_is_inactive(vc, info)) {
		ops->var.xoffset = ops->var.yoffset = p->yscroll = 0;
		ops->update_start(info);
	}
	fbcon_set_palette(vc, color_table);
	fbcon_clear_margins(vc, 0);
	return 1;
}

// Blanks by drawing when the framebuffer cannot do it itself.
void fbcon_generic_blank(vc_data *vc, fb_info *info, int blank)
{
	if (blank) {
		unsigned short charmask = vc->vc_hi_font_mask ? 0x1ff : 0xff;
		unsigned short oldc = vc->vc_video_erase_char;
		// Keeping just the glyph bits makes the attribute 0, black on black: 0x0720 becomes
		// 0x0020. The console's own erase cell is put back right after the clearing.
		vc->vc_video_erase_char &= charmask;
		fbcon_clear(vc, 0, 0, (int)vc->vc_rows, (int)vc->vc_cols);
		vc->vc_video_erase_char = oldc;
	}
	if (!lock_fb_info(info))
		return;
	fb_event event = {info, &blank};
	// Listeners such as a backlight get the level through this event, on blanking and unblanking
	// alike.
	fb_notifier_call_chain(FB_EVENT_CONBLANK, &event);
	unlock_fb_info(info);
}

int fbcon_blank(vc_data *vc, int blank, int mode_switch)
{
	fb_info *info = vc_info(vc);
	if (!info)
		return 0;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (mode_switch) {
		fb_var_screeninfo var = info->var;
		// Leaving text mode, drawing stops at once. On return the mode is forced, since a graphics
		// program may have changed the hardware, and drawing is allowed again afterwards.
		ops->graphics = 1;
		if (!blank) {
			var.activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
			fb_set_var(info, &var);
			ops->graphics = 0;
			ops->var = info->var;
		}
	}
	if (!fbcon_is_inactive(vc, info)) {
		if (ops->blank_state != blank) {
			ops->blank_state = blank;
			fbcon_cursor(vc, blank ? CURSOR_OP_ERASE : CURSOR_OP_DRAW);
			ops->cursor_flash = !blank;
			// A nonzero result from fb_blank means that the framebuffer did not blank itself, so
			// the screen is cleared instead. With FBINFO_MISC_USEREVENT set the framebuffer is not
			// asked.
			if (!(info->flags & FBINFO_MISC_USEREVENT) && fb_blank(info, blank))
				fbcon_generic_blank(vc, info, blank);
		}
		if (!blank)
			update_screen_vc(vc);
	}
	if (mode_switch || fbcon_is_inactive(vc, info) || ops->blank_state != FB_BLANK_UNBLANK)
		fbcon_del_cursor_timer(info);
	else
		fbcon_add_cursor_timer(info);
	return 0;
}

int fbcon_get_font(vc_data *vc, console_font *font)
{
	const u8 *fontdata = fb_display[vc->vc_num].fontdata;
	font->width = vc->vc_font.width;
	font->height = vc->vc_font.height;
	font->charcount = vc->vc_hi_font_mask ? 512 : 256;
	// A caller without a buffer asks for the dimensions alone.
	if (!font->data || !fontdata)
		return 0;
	u8 *data = font->data;
	// Glyphs are stored packed but handed out in slots of 32 rows. An 8x16 glyph fills the first
	// 16 bytes of a 32-byte slot and zeros fill the rest; a 12-pixel row takes 2 bytes.
	u32 w = (font->width + 7) / 8;
	u32 bytes = w > 3 ? 4 : w;  // 1, 2, 3 or 4 bytes a row in 32-row slots
	for (u32 i = 0; i < font->charcount; i++) {
		for (u32 j = 0; j < 32; j++) {
			for (u32 k = 0; k < bytes; k++)
				data[k] = (j < font->height && k < w) ? fontdata[j * w + k] : 0;
			data += bytes;
		}
		fontdata += w * font->height;
	}
	return 0;
}

// Installs a font on the console: the cells move to or from 512 glyphs, the console takes
// the new size or is redrawn.
int fbcon_do_set_font(vc_data *vc, int w, int h, const u8 *data, int userfont)
{
	fb_info *info = vc_info(vc);
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fbcon_display *p = &fb_display[vc->vc_num];
	int cnt = userfont ? FNTCHARCNT(data) : 256;
	const u8 *old_data = nullptr;
	// Leaves the scrolled-back view before the glyph size and cell layout change under it.
	if (con_is_visible(vc) && softback_lines)
		fbcon_set_origin(vc);
	if (p->userfont)
		old_data = p->fontdata;
	vc->vc_font.data = (unsigned char *)(p->fontdata = data);
	p->userfont = userfont;
	// The new reference is taken before the old one is dropped at the end. If both are the same
	// font, its count cannot reach zero in between and free the glyphs in use.
	if (userfont)
		FNTREFCOUNT(data)++;
	bool resize = (w != (int)vc->vc_font.width) || (h != (int)vc->vc_font.height);
	vc->vc_font.width = (unsigned)w;
	vc->vc_font.height = (unsigned)h;
	vc->vc_font.charcount = (unsigned)cnt;

	// Going back to 256 glyphs, bit 8 of each cell returns to the attribute, which moves down by
	// one: 0x0e41 becomes 0x0741. A glyph number above 255 loses its top bit, so 0x0f41 also
	// becomes 0x0741.
	if (vc->vc_hi_font_mask && cnt == 256) {
		vc->vc_hi_font_mask = 0;
		if (vc->vc_can_do_color) {
			vc->vc_complement_mask >>= 1;
			vc->vc_s_complement_mask >>= 1;
			unsigned short *cp = (unsigned short *)vc->vc_origin;
			for (unsigned count = vc->vc_screenbuf_size / 2; count--; cp++) {
				unsigned short c = scr_readw(cp);
				scr_writew((u16)(((c & 0xfe00) >> 1) | (c & 0xff)), cp);
			}
			unsigned short c = vc->vc_video_erase_char;
			vc->vc_video_erase_char = (u16)(((c & 0xfe00) >> 1) | (c & 0xff));
			vc->vc_attr >>= 1;
		}
	} else if (!vc->vc_hi_font_mask && cnt == 512) {
		// The opposite change: bit 8 becomes the ninth glyph bit and colour attributes move up, so
		// 0x0741 becomes 0x0e41. Monochrome cells keep their layout and only have bit 8 cleared.
		// The erase cell must follow, or new blanks would have wrong colours.
		vc->vc_hi_font_mask = 0x100;
		if (vc->vc_can_do_color) {
			vc->vc_complement_mask <<= 1;
			vc->vc_s_complement_mask <<= 1;
		}
		unsigned short *cp = (unsigned short *)vc->vc_origin;
		for (unsigned count = vc->vc_screenbuf_size / 2; count--; cp++) {
			unsigned short c = scr_readw(cp);
			if (vc->vc_can_do_color)
				scr_writew((u16)(((c & 0xff00) << 1) | (c & 0xff)), cp);
			else
				scr_writew((u16)(c & ~0x100), cp);
		}
		unsigned short c = vc->vc_video_erase_char;
		if (vc->vc_can_do_color) {
			vc->vc_video_erase_char = (u16)(((c & 0xff00) << 1) | (c & 0xff));
			vc->vc_attr <<= 1;
		} else {
			vc->vc_video_erase_char = (u16)(c & ~0x100);
		}
	}

	// A new glyph size changes how many columns and rows fit; with the same size, a redraw of the
	// visible console is enough.
	if (resize) {
		int cols = (int)FBCON_SWAP(ops->rotate, info->var.xres, info->var.yres) / w;
		int rows = (int)FBCON_SWAP(ops->rotate, info->var.yres, info->var.xres) / h;
		vc_resize(vc, (unsigned)cols, (unsigned)rows);
		if (con_is_visible(vc))
			fbcon_softback_fit(vc);
	} else if (con_is_visible(vc) && vc->vc_mode == KDMODE_TEXT) {
		fbcon_clear_margins(vc, 0);
		update_screen_vc(vc);
	}
	if (old_data && (--FNTREFCOUNT(old_data) == 0))
		kfree((const char *)old_data - FONT_EXTRA_WORDS * sizeof(int));
	return 0;
}

// Takes the font of another console by sharing its glyphs. The same pointer means that nothing
// needs to change; a console without font or not allocated gives -ENODEV.
int fbcon_copy_font(vc_data *vc, int con)
{
	if (con < 0 || con >= MAX_NR_CONSOLES)
		return -EINVAL;
	fbcon_display *od = &fb_display[con];
	console_font *f = &vc->vc_font;
	if (od->fontdata == f->data)
		return 0;
	if (!od->fontdata)
		return -ENODEV;
	vc_data *ovc = vc_cons[con].d;
	if (!ovc)
		return -ENODEV;
	return fbcon_do_set_font(vc, (int)ovc->vc_font.width, (int)ovc->vc_font.height, od->fontdata,
				 od->userfont);
}

int fbcon_set_font(vc_data *vc, console_font *font, unsigned)
{
	fb_info *info = vc_info(vc);
	if (!info)
		return -EINVAL;
	unsigned charcount = font->charcount;
	int w = (int)font->width, h = (int)font->height;
	if (charcount != 256 && charcount != 512)
		return -EINVAL;
	if (w < 1 || w > 32 || h < 1 || h > 32)
		return -EINVAL;
	// Bit n - 1 of blit_x stands for a glyph width of n pixels, and blit_y does the same for
	// heights: an 8x16 font needs bit 7 and bit 15.
	if (!(info->pixmap.blit_x & (1u << (w - 1))) || !(info->pixmap.blit_y & (1u << (h - 1))))
		return -EINVAL;
	if ((info->flags & FBINFO_MISC_TILEBLITTING) && info->tileops &&
	    info->tileops->fb_get_tilemax(info) < (int)charcount)
		return -EINVAL;
	const u8 *data = font->data;
	// Bytes in one glyph row, rounded up: 8 pixels take 1, 12 take 2. With 256 glyphs of 8x16 the
	// font itself is 4096 bytes.
	u32 pitch = ((u32)w + 7) >> 3;
	u32 cellsize = pitch * (u32)h;
	u32 size = cellsize * charcount;
	u8 *new_data = (u8 *)kmalloc(FONT_EXTRA_WORDS * sizeof(int) + size, GFP_USER);
	if (!new_data)
		return -ENOMEM;
	// From here on the pointer names the glyphs, and the FNT macros reach the header in front of
	// them. Freeing needs the same offset taken off again.
	new_data += FONT_EXTRA_WORDS * sizeof(int);
	FNTSIZE(new_data) = (int)size;
	FNTCHARCNT(new_data) = (int)charcount;
	// Starts at zero because fbcon_do_set_font adds the reference of the console that installs it.
	FNTREFCOUNT(new_data) = 0;
	// The caller's glyphs lie in slots of 32 rows and are packed to their real height: for 8x16,
	// 16 bytes are copied out of every 32.
	for (u32 i = 0; i < charcount; i++)
		memcpy(new_data + i * cellsize, data + i * 32 * pitch, cellsize);
	FNTSUM(new_data) = (int)crc32_le(0, new_data, size);

	// The same font already loaded on another console is shared.
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		vc_data *tmp = vc_cons[i].d;
		// Checksum and size rule out most fonts cheaply; the byte comparison then decides, so
		// equal checksums alone never merge two fonts.
		if (fb_display[i].userfont && fb_display[i].fontdata &&
		    FNTSUM(fb_display[i].fontdata) == FNTSUM(new_data) &&
		    FNTSIZE(fb_display[i].fontdata) == FNTSIZE(new_data) && tmp &&
		    tmp->vc_font.width == (unsigned)w &&
		    !memcmp(fb_display[i].fontdata, new_data, size)) {
			kfree(new_data - FONT_EXTRA_WORDS * sizeof(int));
			new_data = (u8 *)fb_display[i].fontdata;
			break;
		}
	}
	return fbcon_do_set_font(vc, w, h, new_data, 1);
}

// Goes back to a built-in font, by name or, without one, the best for this screen. The size is
// reported to the caller through font.
int fbcon_set_def_font(vc_data *vc, console_font *font, char *name)
{
	fb_info *info = vc_info(vc);
	if (!info)
		return -EINVAL;
	const font_desc *f;
	if (!name)
		f = get_default_font((int)info->var.xres, (int)info->var.yres, info->pixmap.blit_x,
				     info->pixmap.blit_y);
	else if (!(f = find_font(name)))
		return -ENOENT;
	font->width = (unsigned)f->width;
	font->height = (unsigned)f->height;
	return fbcon_do_set_font(vc, f->width, f->height, (const u8 *)f->data, 0);
}

int fbcon_resize(vc_data *vc, unsigned width, unsigned height, unsigned)
{
	fb_info *info = vc_info(vc);
	if (!info)
		return -EINVAL;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fbcon_display *p = &fb_display[vc->vc_num];
	fb_var_screeninfo var = info->var;
	int fw = (int)vc->vc_font.width, fh = (int)vc->vc_font.height;
	// Width and height in the framebuffer's own orientation, so that they can be compared with its
	// unrotated mode.
	int virt_w = (int)FBCON_SWAP(ops->rotate, width, height);
	int virt_h = (int)FBCON_SWAP(ops->rotate, height, width);
	int virt_fw = (int)FBCON_SWAP(ops->rotate, fw, fh);
	int virt_fh = (int)FBCON_SWAP(ops->rotate, fh, fw);
	int x_diff = (int)info->var.xres - virt_w * virt_fw;
	int y_diff = (int)info->var.yres - virt_h * virt_fh;
	// The current mode stays if the text fits with no more than one glyph left over in either
	// direction. 80x30 cells of 8x16 fill 640x480 exactly; 100x37 needs 800x592 and so looks for a
	// larger mode.
	if (x_diff < 0 || x_diff > virt_fw || y_diff < 0 || y_diff > virt_fh) {
		display_to_var(&var, p);
		var.xres = (u32)(virt_w * virt_fw);
		var.yres = (u32)(virt_h * virt_fh);
		const fb_videomode *mode = fb_find_best_mode(&var, &info->modelist);
		if (!mode)
			return -EINVAL;
		display_to_var(&var, p);
		fb_videomode_to_var(&var, mode);
		// The best mode in the list may still be too small, in which case the resize is refused
		// and nothing has been changed.
		if ((int)var.xres < virt_w * virt_fw || (int)var.yres < virt_h * virt_fh)
			return -EINVAL;
		// A hidden console keeps the mode for its next switch; only the shown one sets it now.
		if (con_is_visible(vc)) {
			var.activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
			fb_set_var(info, &var);
			var_to_display(p, &info->var, info);
			ops->var = info->var;
		} else {
			var_to_display(p, &var, info);
		}
	}
	updatescrollmode(p, info, vc);
	return 0;
}

// Shows older text in one of two ways: from the saved history when that is on, otherwise by
// panning over rows still in framebuffer memory. A negative count goes back in time, a positive
// one towards the live screen.
int fbcon_scrolldelta(vc_data *vc, int lines)
{
	fb_info *info = vc_info(vc);
	if (!info)
		return 0;
	if (fbcon_softback_on()) {
		if (vc->vc_num != (unsigned)fg_console || vc->vc_mode != KDMODE_TEXT || !lines ||
		    fbcon_is_inactive(vc, info))
			return 0;
		fbcon_cursor(vc, CURSOR_OP_ERASE | FBCON_CURSOR_SOFTBACK);
		fbcon_softback_scroll(vc, lines);
		fbcon_cursor(vc, CURSOR_OP_DRAW | FBCON_CURSOR_SOFTBACK);
		return 0;
	}
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	fbcon_display *disp = &fb_display[fg_console];
	// The current scroll strategy keeps no earlier rows in memory.
	if (!scrollback_phys_max)
		return -ENOSYS;
	int offset = scrollback_current;
	scrollback_current -= lines;
	if (scrollback_current < 0)
		scrollback_current = 0;
	else if (scrollback_current > scrollback_max)
		scrollback_current = scrollback_max;
	if (scrollback_current == offset)
		return 0;
	if (fbcon_is_inactive(vc, info))
		return 0;
	fbcon_cursor(vc, CURSOR_OP_ERASE);
	offset = disp->yscroll - scrollback_current;
	int limit = disp->vrows;
	switch (disp->scrollmode) {
	case SCROLL_WRAP_MOVE:
		info->var.vmode |= FB_VMODE_YWRAP;
		break;
	case SCROLL_PAN_MOVE:
	case SCROLL_PAN_REDRAW:
		limit -= (int)vc->vc_rows;
		info->var.vmode &= ~FB_VMODE_YWRAP;
		break;
	}
	if (limit <= 0)
		return 0;
	if (offset < 0)
		offset += limit;
	else if (offset >= limit)
		offset -= limit;
	ops->var.xoffset = 0;
	ops->var.yoffset = (u32)(offset * (int)vc->vc_font.height);
	ops->update_start(info);
	// The cursor belongs to the live screen, so it is drawn only when the view is back there.
	if (!scrollback_current)
		fbcon_cursor(vc, CURSOR_OP_DRAW);
	return 0;
}

// Scrolls forward by exactly the number of lines the view is behind, which ends at the live
// screen.
int fbcon_set_origin(vc_data *vc)
{
	if (softback_lines)
		fbcon_scrolldelta(vc, softback_lines);
	return 0;
}

void fbcon_invert_region(vc_data *vc, u16 *p, int cnt)
{
	for (; cnt--; p = fbcon_softback_next(vc, p)) {
		u16 a = scr_readw(p);
		// Monochrome cells flip one attribute bit. In colour the two 3-bit colours change places
		// and the bits above them stay: 0x0741 becomes 0x7041, or 0x0e41 becomes 0xe041 with a
		// 512-glyph font. A second call restores the cell.
		if (!vc->vc_can_do_color)
			a ^= 0x0800;
		else if (vc->vc_hi_font_mask == 0x100)
			a = (u16)(((a) & 0x11ff) | (((a) & 0xe000) >> 4) | (((a) & 0x0e00) << 4));
		else
			a = (u16)(((a) & 0x88ff) | (((a) & 0x7000) >> 4) | (((a) & 0x0700) << 4));
		scr_writew(a, p);
	}
}

// A mode change or rotation on the framebuffer: its current console takes the new size.
void fbcon_modechanged(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops || ops->currcon < 0)
		return;
	vc_data *vc = vc_cons[ops->currcon].d;
	if (!vc || vc->vc_mode != KDMODE_TEXT || console_info(ops->currcon) != info)
		return;
	fbcon_display *p = &fb_display[vc->vc_num];
	set_blitting_type(vc, info);
	// A hidden current console just has its drawing methods refreshed. For a visible one the new
	// var is stored and the size, scroll strategy, history, pan position and palette follow from
	// it before the redraw.
	if (con_is_visible(vc)) {
		var_to_display(p, &info->var, info);
		int cols = (int)FBCON_SWAP(ops->rotate, info->var.xres, info->var.yres) /
			   (int)vc->vc_font.width;
		int rows = (int)FBCON_SWAP(ops->rotate, info->var.yres, info->var.xres) /
			   (int)vc->vc_font.height;
		vc_resize(vc, (unsigned)cols, (unsigned)rows);
		updatescrollmode(p, info, vc);
		fbcon_softback_fit(vc);
		scrollback_max = 0;
		scrollback_current = 0;
		if (!fbcon_is_inactive(vc, info)) {
			ops->var.xoffset = ops->var.yoffset = p->yscroll = 0;
			ops->update_start(info);
		}
		if (fbcon_prepare_rotated_font(info, vc))
			set_blitting_type(vc, info);
		fbcon_set_palette(vc, color_table);
		update_screen_vc(vc);
	}
}

void fbcon_set_all_vcs(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops)
		return;
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		vc_data *vc = vc_cons[i].d;
		if (!vc || vc->vc_mode != KDMODE_TEXT || console_info(i) != info)
			continue;
		// Visible consoles are left for fbcon_modechanged at the end, which also redraws.
		if (con_is_visible(vc))
			continue;
		fbcon_display *p = &fb_display[vc->vc_num];
		set_blitting_type(vc, info);
		var_to_display(p, &info->var, info);
		int cols = (int)FBCON_SWAP(ops->rotate, info->var.xres, info->var.yres) /
			   (int)vc->vc_font.width;
		int rows = (int)FBCON_SWAP(ops->rotate, info->var.yres, info->var.xres) /
			   (int)vc->vc_font.height;
		vc_resize(vc, (unsigned)cols, (unsigned)rows);
	}
	// Runs last because the loop pointed the shared drawing state at hidden consoles' displays;
	// this call points it back at the current one.
	fbcon_modechanged(info);
}

int fbcon_takeover(int show_logo)
{
	if (!num_registered_fb)
		return -ENODEV;
	(void)show_logo;
	// Filled before the takeover, which leads to fbcon_init for the consoles and fails to find a
	// framebuffer otherwise. If the VT layer refuses, map and info_idx go back to -1 and a later
	// registration can try again.
	for (int i = first_fb_vc; i <= last_fb_vc; i++)
		con2fb_map[i] = (s8)info_idx;
	int err = take_over_console(&fb_con, first_fb_vc, last_fb_vc, fbcon_is_default);
	if (err) {
		for (int i = first_fb_vc; i <= last_fb_vc; i++)
			con2fb_map[i] = -1;
		info_idx = -1;
	}
	return err;
}

// A framebuffer's drawing state goes with its last console.
void con2fb_free_ops(fb_info *info)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	kfree(ops->cursor_data);  // the cursor's mask
	kfree(ops->cursor_src);
	kfree(ops->fontbuffer);
	kfree(ops);
	info->fbcon_par = nullptr;
}

// The framebuffer the console left: when no console remains on it, it is released. When it
// cannot be, the new framebuffer goes back as it was: released only if this mapping took it.
int con2fb_release_oldinfo(vc_data *vc, fb_info *oldinfo, fb_info *newinfo, int unit, int oldidx,
			   bool acquired)
{
	// Asked first, while everything can still be put back: a refusal restores the old mapping and,
	// if needed, undoes the acquisition.
	if (oldinfo->fbops->fb_release && oldinfo->fbops->fb_release(oldinfo, 0)) {
		con2fb_map[unit] = (s8)oldidx;
		if (acquired) {
			con2fb_free_ops(newinfo);
			if (newinfo->fbops->fb_release)
				newinfo->fbops->fb_release(newinfo, 0);
			module_put(newinfo->fbops->owner);
		}
		return -ENODEV;
	}
	fbcon_del_cursor_timer(oldinfo);
	con2fb_free_ops(oldinfo);
	module_put(oldinfo->fbops->owner);
	// The old driver's release may have altered hardware that both framebuffers share, so the new
	// one sets its mode again.
	if (newinfo && newinfo->fbops->fb_set_par) {
		int ret = newinfo->fbops->fb_set_par(newinfo);
		if (ret)
			printk(KERN_ERR "con2fb_release_oldinfo: detected unhandled fb_set_par error, "
					"error code %d\n", ret);
	}
	(void)vc;
	return 0;
}

// The last step of a remapping: the same work as fbcon_init for one console on its new
// framebuffer, followed by a redraw of the foreground console. It expects the drawing state to
// exist.
void con2fb_init_display(vc_data *vc, fb_info *info, int unit, int show_logo)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	ops->currcon = fg_console;
	if (info->fbops->fb_set_par && !(ops->flags & FBCON_FLAGS_INIT)) {
		int ret = info->fbops->fb_set_par(info);
		if (ret)
			printk(KERN_ERR "con2fb_init_display: detected unhandled fb_set_par error, "
					"error code %d\n", ret);
	}
	ops->flags |= FBCON_FLAGS_INIT;
	ops->graphics = 0;
	// the console's display from the framebuffer
	fbcon_display *p = &fb_display[unit];
	if (var_to_display_checked(p, &info->var, info))
		return;
	if (!p->fontdata) {
		fbcon_display *t = &fb_display[fg_console];
		vc_data *fvc = vc_cons[fg_console].d;
		if (t->fontdata) {
			vc->vc_font.data = (unsigned char *)(p->fontdata = t->fontdata);
			vc->vc_font.width = fvc->vc_font.width;
			vc->vc_font.height = fvc->vc_font.height;
			p->userfont = t->userfont;
			// Shared glyphs count one reference per console, as in fbcon_init.
			if (p->userfont)
				FNTREFCOUNT(p->fontdata)++;
		} else {
			fbcon_set_font_for(vc, info, p);
		}
	}
	fbcon_set_font_masks(vc, info, p);
	if (!*vc->vc_uni_pagedir_loc)
		con_copy_unimap(vc, vc_cons[fg_console].d);
	set_blitting_type(vc, info);
	int cols = (int)FBCON_SWAP(ops->rotate, info->var.xres, info->var.yres) /
		   (int)vc->vc_font.width;
	int rows = (int)FBCON_SWAP(ops->rotate, info->var.yres, info->var.xres) /
		   (int)vc->vc_font.height;
	vc_resize(vc, (unsigned)cols, (unsigned)rows);
	updatescrollmode(p, info, vc);
	if (con_is_visible(vc))
		fbcon_softback_fit(vc);
	if (fbcon_prepare_rotated_font(info, vc))
		set_blitting_type(vc, info);
	(void)show_logo;
	update_screen_vc(vc_cons[fg_console].d);
}

// Moves a console to another framebuffer: the new one is acquired first, the old one released if
// this was its last console, and only then is the display set up. An error leaves the old mapping
// in place.
int set_con2fb_map(int unit, int newidx, int user)
{
	vc_data *vc = vc_cons[unit].d;
	int oldidx = con2fb_map[unit];
	fb_info *info = newidx >= 0 && newidx < FB_MAX ? registered_fb[newidx] : nullptr;
	if (oldidx == newidx)
		return 0;
	if (!info || fbcon_has_exited)
		return -EINVAL;
	bool any_mapped = false;
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (con2fb_map[i] != -1)
			any_mapped = true;
	}
	// With no console mapped yet there is nothing to move; the framebuffer becomes the chosen one
	// and the whole range is taken over, not just this unit.
	if (!any_mapped) {
		info_idx = newidx;
		return fbcon_takeover(0);
	}
	if (!vc)
		return -EINVAL;
	fb_info *oldinfo = oldidx >= 0 ? registered_fb[oldidx] : nullptr;
	acquire_console_sem();
	// Written before the scans below, which must see the map as it will be. The methods called
	// next put oldidx back when they fail.
	con2fb_map[unit] = (s8)newidx;
	int err = 0;
	bool found = false;
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (i != unit && con2fb_map[i] == newidx)
			found = true;
	}
	bool acquired = false;
	// fbcon_startup may have opened this framebuffer already, and then its state must not be made
	// twice. acquired remembers who took it, so that a failed release undoes just this call's
	// work.
	if (!found && !info->fbcon_par) {
		err = con2fb_acquire_newinfo(vc, info, unit, oldidx);
		acquired = !err;
	}
	if (!err && oldinfo) {
		bool still = false;
		for (int i = first_fb_vc; i <= last_fb_vc; i++) {
			if (con2fb_map[i] == oldidx)
				still = true;
		}
		if (!still)
			err = con2fb_release_oldinfo(vc, oldinfo, info, unit, oldidx, acquired);
	}
	if (!err) {
		int show_logo = 0;  // no boot logo is built in
		if (!found)
			fbcon_add_cursor_timer(info);
		// Remembered beyond unregistration: when a framebuffer with this number registers again,
		// fbcon_fb_registered gives it the console back.
		con2fb_map_boot[unit] = (s8)newidx;
		con2fb_init_display(vc, info, unit, show_logo);
	}
	bool idx_mapped = false;
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (con2fb_map[i] == info_idx)
			idx_mapped = true;
	}
	// info_idx has to name a framebuffer that still has consoles, so it follows when its last one
	// has moved away.
	if (!idx_mapped)
		info_idx = newidx;
	release_console_sem();
	return err;
}

// Answers 1 when a console on this framebuffer still has the mode stored, which tells the caller
// that it is in use.
int fbcon_mode_deleted(fb_info *info, const fb_videomode *mode)
{
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		int j = con2fb_map[i];
		if (j == -1 || registered_fb[j] != info)
			continue;
		const fb_videomode *m = fb_display[i].mode;
		if (m && fb_mode_is_equal(m, mode))
			return 1;
	}
	return 0;
}

// The first framebuffer that a console was assigned to at boot starts the takeover. Once one is
// chosen, later ones receive the consoles that the boot map reserves for them.
int fbcon_fb_registered(fb_info *info)
{
	int idx = info->node;
	if (info_idx == -1) {
		for (int i = first_fb_vc; i <= last_fb_vc; i++) {
			if (con2fb_map_boot[i] == idx) {
				info_idx = idx;
				break;
			}
		}
		if (info_idx != -1)
			return fbcon_takeover(1);
		return 0;
	}
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (con2fb_map_boot[i] == idx)
			set_con2fb_map(i, idx, 0);
	}
	return 0;
}

int fbcon_fb_unregistered(fb_info *info)
{
	int idx = info->node;
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (con2fb_map[i] == idx) {
			con2fb_map[i] = -1;
			fb_display[i].mode = nullptr;  // in the mode list just freed
		}
	}
	// If the chosen framebuffer is the one leaving, another takes its role. The test against info
	// skips the leaving one in case it is still listed.
	if (idx == info_idx) {
		info_idx = -1;
		for (int i = 0; i < FB_MAX; i++) {
			if (registered_fb[i] && registered_fb[i] != info) {
				info_idx = i;
				break;
			}
		}
	}
	if (info_idx != -1) {
		// Consoles left without a framebuffer fall back to the chosen one; this changes only the
		// map, and the drawing state is made when it is needed.
		for (int i = first_fb_vc; i <= last_fb_vc; i++) {
			if (con2fb_map[i] == -1)
				con2fb_map[i] = (s8)info_idx;
		}
	}
	if (primary_device == idx)
		primary_device = -1;
	if (!num_registered_fb)
		unregister_con_driver(&fb_con);
	return 0;
}

// An unbind request: consoles on this framebuffer move to another one, or the console driver
// lets them go; the answer keeps the framebuffer when that fails.
int fbcon_fb_unbind(int idx)
{
	int new_idx = -1;
	// Any other framebuffer that already shows a console will do as the new home; without one, the
	// VT layer has to take the consoles back.
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (con2fb_map[i] != idx && con2fb_map[i] != -1) {
			new_idx = con2fb_map[i];
			break;
		}
	}
	if (new_idx != -1) {
		for (int i = first_fb_vc; i <= last_fb_vc; i++) {
			if (con2fb_map[i] == idx)
				set_con2fb_map(i, new_idx, 0);
		}
		return 0;
	}
	return unbind_con_driver(&fb_con, first_fb_vc, last_fb_vc, fbcon_is_default);
}

void fbcon_fb_blanked(fb_info *info, int blank)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops || ops->currcon < 0)
		return;
	vc_data *vc = vc_cons[ops->currcon].d;
	if (!vc || vc->vc_mode != KDMODE_TEXT || console_info(ops->currcon) != info)
		return;
	if (con_is_visible(vc)) {
		if (blank)
			do_blank_screen(0);
		else
			do_unblank_screen(0);
	}
	// Recorded for a hidden console too, because fbcon_switch consults it when deciding whether
	// the cursor may blink.
	ops->blank_state = blank;
}

// A console's display from a var: applied when the console is shown, else kept for later.
void fbcon_set_disp(fb_info *info, fb_var_screeninfo *var, int unit)
{
	vc_data *vc = vc_cons[unit].d;
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!vc || !ops)
		return;
	fbcon_display *p = &fb_display[unit];
	if (var_to_display_checked(p, var, info))
		return;
	if (con_is_visible(vc)) {
		var->activate = FB_ACTIVATE_NOW | FB_ACTIVATE_FORCE;
		fb_set_var(info, var);
		ops->var = info->var;
	}
	// Uses the var after fb_set_var, which may have adjusted the requested resolution, so the size
	// matches what the screen really shows.
	int cols = (int)FBCON_SWAP(ops->rotate, var->xres, var->yres) / (int)vc->vc_font.width;
	int rows = (int)FBCON_SWAP(ops->rotate, var->yres, var->xres) / (int)vc->vc_font.height;
	vc_resize(vc, (unsigned)cols, (unsigned)rows);
	if (con_is_visible(vc))
		update_screen_vc(vc);
}

void fbcon_new_modelist(fb_info *info)
{
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		if (console_info(i) != info || !fb_display[i].mode)
			continue;
		// The old list is freed after this event: no display may keep a mode of it, also
		// that of a console not allocated now.
		const fb_videomode *mode = fb_find_nearest_mode(fb_display[i].mode, &info->modelist);
		fb_display[i].mode = mode;
		if (!mode || !vc_cons[i].d)
			continue;
		fb_var_screeninfo var = {};
		// The display's stored settings come first and the timings of the new mode are laid over
		// them.
		display_to_var(&var, &fb_display[i]);
		fb_videomode_to_var(&var, mode);
		fbcon_set_disp(info, &var, i);
	}
}

void fbcon_get_requirement(fb_info *info, fb_blit_caps *caps)
{
	// With flags set, the needs of all text consoles on the framebuffer are combined; otherwise
	// those of the foreground console alone are reported. Sizes are bits as in blit_x, so 8x16
	// sets bit 7 in x and bit 15 in y.
	if (caps->flags) {
		for (int i = first_fb_vc; i <= last_fb_vc; i++) {
			vc_data *vc = vc_cons[i].d;
			if (vc && vc->vc_mode == KDMODE_TEXT && info->node == con2fb_map[i]) {
				caps->x |= 1u << (vc->vc_font.width - 1);
				caps->y |= 1u << (vc->vc_font.height - 1);
				u32 charcnt = vc->vc_hi_font_mask ? 512 : 256;
				if (caps->len < charcnt)
					caps->len = charcnt;
			}
		}
	} else {
		vc_data *vc = vc_cons[fg_console].d;
		if (vc && vc->vc_mode == KDMODE_TEXT && info->node == con2fb_map[fg_console]) {
			caps->x = 1u << (vc->vc_font.width - 1);
			caps->y = 1u << (vc->vc_font.height - 1);
			caps->len = vc->vc_hi_font_mask ? 512 : 256;
		}
	}
}

int fbcon_event_notify(notifier_block *, unsigned long action, void *data)
{
	fb_event *event = (fb_event *)data;
	fb_info *info = event->info;
	int ret = 0;
	// A released console driver still has to follow framebuffers coming and going, as a new one
	// can start it again.
	if (fbcon_has_exited && !(action == FB_EVENT_FB_REGISTERED || action == FB_EVENT_FB_UNREGISTERED))
		return 0;
	switch (action) {
	case FB_EVENT_SUSPEND:
		if (info->fbcon_par && ((fbcon_ops *)info->fbcon_par)->currcon >= 0) {
			vc_data *vc = vc_cons[((fbcon_ops *)info->fbcon_par)->currcon].d;
			if (vc)
				fbcon_cursor(vc, CURSOR_OP_ERASE);
		}
		break;
	case FB_EVENT_RESUME:
		if (info->fbcon_par && ((fbcon_ops *)info->fbcon_par)->currcon >= 0) {
			vc_data *vc = vc_cons[((fbcon_ops *)info->fbcon_par)->currcon].d;
			if (vc && con_is_visible(vc))
				update_screen_vc(vc);
		}
		break;
	case FB_EVENT_MODE_CHANGE:
		fbcon_modechanged(info);
		break;
	case FB_EVENT_MODE_CHANGE_ALL:
		fbcon_set_all_vcs(info);
		break;
	case FB_EVENT_MODE_DELETE:
		ret = fbcon_mode_deleted(info, (const fb_videomode *)event->data);
		break;
	case FB_EVENT_FB_UNBIND:
		ret = fbcon_has_console_bind ? fbcon_fb_unbind(info->node) : 0;
		break;
	case FB_EVENT_FB_REGISTERED:
		ret = fbcon_fb_registered(info);
		break;
	case FB_EVENT_FB_UNREGISTERED:
		ret = fbcon_fb_unregistered(info);
		break;
	case FB_EVENT_SET_CONSOLE_MAP: {
		fb_con2fbmap *con2fb = (fb_con2fbmap *)event->data;
		// Callers count consoles from 1, the map from 0.
		ret = set_con2fb_map((int)con2fb->console - 1, (int)con2fb->framebuffer, 1);
		break;
	}
	case FB_EVENT_GET_CONSOLE_MAP: {
		fb_con2fbmap *con2fb = (fb_con2fbmap *)event->data;
		// Widened with its sign, so an unmapped console is reported as 0xffffffff.
		con2fb->framebuffer = (u32)(s32)con2fb_map[con2fb->console - 1];
		break;
	}
	case FB_EVENT_BLANK:
		fbcon_fb_blanked(info, *(int *)event->data);
		break;
	case FB_EVENT_NEW_MODELIST:
		fbcon_new_modelist(info);
		break;
	case FB_EVENT_GET_REQ:
		fbcon_get_requirement(info, (fb_blit_caps *)event->data);
		break;
	}
	return ret;
}

notifier_block fbcon_event_notifier = {.notifier_call = fbcon_event_notify};


// The rotation of the foreground console, or of every text console on its framebuffer.
void fbcon_rotate(fb_info *info, u32 rotate)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops || ops->currcon < 0 || console_info(ops->currcon) != info)
		return;
	fbcon_display *p = &fb_display[ops->currcon];
	// fbcon_modechanged reads this through set_blitting_type, then works out columns and rows for
	// the turned screen.
	p->con_rotate = (int)rotate;
	fbcon_modechanged(info);
}

void fbcon_rotate_all(fb_info *info, u32 rotate)
{
	fbcon_ops *ops = (fbcon_ops *)info->fbcon_par;
	if (!ops || ops->currcon < 0 || console_info(ops->currcon) != info)
		return;
	for (int i = first_fb_vc; i <= last_fb_vc; i++) {
		vc_data *vc = vc_cons[i].d;
		if (!vc || vc->vc_mode != KDMODE_TEXT || console_info(i) != info)
			continue;
		fb_display[i].con_rotate = (int)rotate;
	}
	// The rotation is stored for all of the framebuffer's text consoles first, then applied to
	// hidden and visible ones in one pass.
	fbcon_set_all_vcs(info);
}

fb_info *fg_info(void)
{
	int idx = con2fb_map[fg_console];
	return idx >= 0 ? registered_fb[idx] : nullptr;
}

ssize_t store_rotate(device *, device_attribute *, const char *buf, size_t count)
{
	if (fbcon_has_exited)
		return (ssize_t)count;
	acquire_console_sem();
	fb_info *info = fg_info();
	if (info) {
		u32 rotate = (u32)simple_strtoul(buf, nullptr, 0);
		// A number above 3 counts as upright here, whereas store_rotate_all ignores such a number.
		fbcon_rotate(info, rotate > 3 ? 0 : rotate);
	}
	release_console_sem();
	return (ssize_t)count;
}

ssize_t store_rotate_all(device *, device_attribute *, const char *buf, size_t count)
{
	if (fbcon_has_exited)
		return (ssize_t)count;
	acquire_console_sem();
	fb_info *info = fg_info();
	u32 rotate = (u32)simple_strtoul(buf, nullptr, 0);
	if (info && rotate <= 3)
		fbcon_rotate_all(info, rotate);
	release_console_sem();
	return (ssize_t)count;
}

ssize_t show_rotate(device *, device_attribute *, char *buf)
{
	int rotate = 0;
	if (!fbcon_has_exited) {
		acquire_console_sem();
		fb_info *info = fg_info();
		if (info && info->fbcon_par)
			rotate = fb_display[fg_console].con_rotate;
		release_console_sem();
	}
	return snprintf(buf, PAGE_SIZE, "%d\n", rotate);
}

ssize_t show_cursor_blink(device *, device_attribute *, char *buf)
{
	// Reported when there is no drawing state to ask; otherwise 1 or 0 tells whether the blink
	// timer runs, not merely whether blinking is allowed.
	int blink = -1;
	if (!fbcon_has_exited) {
		acquire_console_sem();
		fb_info *info = fg_info();
		fbcon_ops *ops = info ? (fbcon_ops *)info->fbcon_par : nullptr;
		if (ops)
			blink = (ops->flags & FBCON_FLAGS_CURSOR_TIMER) ? 1 : 0;
		release_console_sem();
	}
	return snprintf(buf, PAGE_SIZE, "%d\n", blink);
}

ssize_t store_cursor_blink(device *, device_attribute *, const char *buf, size_t count)
{
	if (fbcon_has_exited)
		return (ssize_t)count;
	acquire_console_sem();
	fb_info *info = fg_info();
	if (info && info->fbcon_par) {
		if (simple_strtoul(buf, nullptr, 0)) {
			// The permission must be given before the timer is requested, since
			// fbcon_add_cursor_timer refuses while it is withheld.
			fbcon_cursor_noblink = 0;
			fbcon_add_cursor_timer(info);
		} else {
			fbcon_cursor_noblink = 1;
			fbcon_del_cursor_timer(info);
		}
	}
	release_console_sem();
	return (ssize_t)count;
}

device_attribute device_attrs[] = {
	{{"rotate", nullptr, 0644}, show_rotate, store_rotate},
	{{"rotate_all", nullptr, 0200}, nullptr, store_rotate_all},
	{{"cursor_blink", nullptr, 0644}, show_cursor_blink, store_cursor_blink},
};

void fbcon_init_device(void)
{
	fbcon_has_sysfs = 1;
	for (size_t i = 0; i < ARRAY_SIZE(device_attrs); i++) {
		if (device_create_file(fbcon_device, &device_attrs[i])) {
			// Removes the attributes created before the failing one: if the third fails, i counts
			// down over 1 and 0. The console works without them.
			while (i--)
				device_remove_file(fbcon_device, &device_attrs[i]);
			fbcon_has_sysfs = 0;
			return;
		}
	}
}

// Listens for framebuffer events first, then looks for framebuffers registered already. If there
// is one the consoles are taken over now, otherwise when one arrives; a missing sysfs device is
// only logged.
int fb_console_init(void)
{
	acquire_console_sem();
	fb_register_client(&fbcon_event_notifier);
	device *dev = fb_class ? device_create(fb_class, nullptr, 0, nullptr, "fbcon") : nullptr;
	if (IS_ERR_OR_NULL(dev)) {
		printk(KERN_WARNING "Unable to create device for fbcon; errno = %ld\n",
		       dev ? PTR_ERR(dev) : -ENODEV);
		fbcon_device = nullptr;
	} else {
		fbcon_device = dev;
		fbcon_init_device();
	}
	// Zero is a valid framebuffer number, so the zeroed map has to be marked as empty before any
	// takeover.
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		con2fb_map[i] = -1;
	release_console_sem();
	// The lowest registered number wins.
	for (int i = 0; i < FB_MAX; i++) {
		if (registered_fb[i]) {
			info_idx = i;
			break;
		}
	}
	if (info_idx != -1)
		fbcon_takeover(0);
	return 0;
}

// The entry points the VT layer calls. Its address also identifies this driver when it is taken
// over, unbound or unregistered, so there must be just this one table.
const consw fb_con = {
	.owner = nullptr,
	.con_startup = fbcon_startup,
	.con_init = fbcon_init,
	.con_deinit = fbcon_deinit,
	.con_clear = fbcon_clear,
	.con_putc = fbcon_putc,
	.con_putcs = fbcon_putcs,
	.con_cursor = fbcon_cursor,
	.con_scroll = fbcon_scroll,
	.con_bmove = fbcon_bmove,
	.con_switch = fbcon_switch,
	.con_blank = fbcon_blank,
	.con_font_set = fbcon_set_font,
	.con_font_get = fbcon_get_font,
	.con_font_default = fbcon_set_def_font,
	.con_font_copy = fbcon_copy_font,
	.con_resize = fbcon_resize,
	.con_set_palette = fbcon_set_palette,
	.con_scrolldelta = fbcon_scrolldelta,
	.con_set_origin = fbcon_set_origin,
	.con_save_screen = nullptr,
	.con_build_attr = nullptr,
	.con_invert_region = fbcon_invert_region,
	.con_screen_pos = fbcon_screen_pos,
	.con_getxy = fbcon_getxy,
};

}  // namespace

device_initcall(fb_console_init);
