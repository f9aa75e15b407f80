// Video modes: conversion to and from screen information, a framebuffer's mode list, lookups
// in it, and the mode strings drivers and "video=" give ("1024x768-16@60", "800x600M").
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fb.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "modedb_internal.h"

extern "C" {
// The mode string "video=" gave without a driver's name: every driver's default.
char *fb_mode_option;
EXPORT_SYMBOL(fb_mode_option);
}

namespace {

u32 mode_abs_diff(u32 a, u32 b)
{
	return a > b ? a - b : b - a;
}

// Ask the driver whether it can show the mode at the depth; var is left filled with it.
int fb_try_mode(fb_var_screeninfo *var, fb_info *info, const fb_videomode *mode, unsigned int bpp)
{
	var->xres = mode->xres;
	var->yres = mode->yres;
	var->xres_virtual = mode->xres;
	var->yres_virtual = mode->yres;
	var->xoffset = 0;
	var->yoffset = 0;
	var->bits_per_pixel = bpp;
	var->activate |= FB_ACTIVATE_TEST;
	var->pixclock = mode->pixclock;
	var->left_margin = mode->left_margin;
	var->right_margin = mode->right_margin;
	var->upper_margin = mode->upper_margin;
	var->lower_margin = mode->lower_margin;
	var->hsync_len = mode->hsync_len;
	var->vsync_len = mode->vsync_len;
	var->sync = mode->sync;
	var->vmode = mode->vmode;
	int err = 0;
	if (info && info->fbops && info->fbops->fb_check_var)
		err = info->fbops->fb_check_var(var, info);
	var->activate &= ~FB_ACTIVATE_TEST;
	return err;
}

// What a mode string says, read from its end.
struct mode_request {
	unsigned name_len;
	unsigned refresh;
	unsigned bpp;
	unsigned xres, yres;
	bool refresh_specified, bpp_specified, yres_specified, res_specified;
	bool cvt, rb, margins, interlace;
};

unsigned parse_decimal(const char *s)
{
	return (unsigned)simple_strtoul(s, nullptr, 10);
}

void parse_mode_string(const char *name, mode_request *req)
{
	unsigned name_len = (unsigned)strlen(name);
	req->name_len = name_len;
	int i;
	for (i = (int)name_len - 1; i >= 0; i--) {
		char c = name[i];
		if (c == '@') {
			req->name_len = (unsigned)i;
			if (req->refresh_specified || req->bpp_specified || req->yres_specified)
				break;
			req->refresh = parse_decimal(&name[i + 1]);
			req->refresh_specified = true;
			req->cvt = false;
		} else if (c == '-') {
			req->name_len = (unsigned)i;
			if (req->bpp_specified || req->yres_specified)
				break;
			req->bpp = parse_decimal(&name[i + 1]);
			req->bpp_specified = true;
			req->cvt = false;
		} else if (c == 'x') {
			if (req->yres_specified)
				break;
			req->yres = parse_decimal(&name[i + 1]);
			req->yres_specified = true;
		} else if (c >= '0' && c <= '9') {
			// part of a number read at its separator
		} else if (c == 'M') {
			if (!req->yres_specified)
				req->cvt = true;
		} else if (c == 'R') {
			if (!req->cvt)
				req->rb = true;
		} else if (c == 'm') {
			if (!req->cvt)
				req->margins = true;
		} else if (c == 'i') {
			if (!req->cvt)
				req->interlace = true;
		} else {
			break;
		}
	}
	if (i < 0 && req->yres_specified) {
		req->xres = parse_decimal(name);
		req->res_specified = true;
	}
}

// The CVT step: 1 when a computed mode of the requested size is usable.
bool fb_find_cvt_mode(fb_var_screeninfo *var, fb_info *info, const mode_request *req,
		      unsigned bpp)
{
	fb_videomode cvt_mode = {};
	cvt_mode.xres = req->xres;
	cvt_mode.yres = req->yres;
	cvt_mode.refresh = req->refresh_specified ? req->refresh : 60;
	cvt_mode.vmode = req->interlace ? FB_VMODE_INTERLACED : 0;
	if (fb_find_mode_cvt(&cvt_mode, req->margins, req->rb))
		return false;
	return !fb_try_mode(var, info, &cvt_mode, bpp);
}

bool monitor_limits_known(const fb_info *info)
{
	const fb_monspecs *m = &info->monspecs;
	return m->vfmin && m->vfmax && m->hfmin && m->hfmax && m->dclkmax;
}

bool row_named(const fb_videomode *row, const char *name, unsigned name_len)
{
	return row->name && strlen(row->name) == name_len && !strncmp(row->name, name, name_len);
}

}  // namespace

extern "C" {

void fb_var_to_videomode(fb_videomode *mode, const fb_var_screeninfo *var)
{
	mode->name = nullptr;
	mode->xres = var->xres;
	mode->yres = var->yres;
	mode->pixclock = var->pixclock;
	mode->hsync_len = var->hsync_len;
	mode->vsync_len = var->vsync_len;
	mode->left_margin = var->left_margin;
	mode->right_margin = var->right_margin;
	mode->upper_margin = var->upper_margin;
	mode->lower_margin = var->lower_margin;
	mode->sync = var->sync;
	mode->vmode = var->vmode & FB_VMODE_MASK;
	mode->flag = FB_MODE_IS_FROM_VAR;
	mode->refresh = 0;
	if (!var->pixclock)
		return;
	u32 pixclock = (1000000000 / var->pixclock) * 1000;
	u32 htotal = var->xres + var->right_margin + var->hsync_len + var->left_margin;
	u32 vtotal = var->yres + var->lower_margin + var->vsync_len + var->upper_margin;
	if (var->vmode & FB_VMODE_INTERLACED)
		vtotal /= 2;
	if (var->vmode & FB_VMODE_DOUBLE)
		vtotal *= 2;
	// A record whose totals are zero names no rate rather than dividing by zero.
	if (htotal && vtotal)
		mode->refresh = pixclock / htotal / vtotal;
}

void fb_videomode_to_var(fb_var_screeninfo *var, const fb_videomode *mode)
{
	var->xres = mode->xres;
	var->yres = mode->yres;
	var->xres_virtual = mode->xres;
	var->yres_virtual = mode->yres;
	var->xoffset = 0;
	var->yoffset = 0;
	var->pixclock = mode->pixclock;
	var->left_margin = mode->left_margin;
	var->right_margin = mode->right_margin;
	var->upper_margin = mode->upper_margin;
	var->lower_margin = mode->lower_margin;
	var->hsync_len = mode->hsync_len;
	var->vsync_len = mode->vsync_len;
	var->sync = mode->sync;
	var->vmode = mode->vmode & FB_VMODE_MASK;
}

int fb_mode_is_equal(const fb_videomode *m1, const fb_videomode *m2)
{
	return m1->xres == m2->xres && m1->yres == m2->yres && m1->pixclock == m2->pixclock &&
	       m1->hsync_len == m2->hsync_len && m1->vsync_len == m2->vsync_len &&
	       m1->left_margin == m2->left_margin && m1->right_margin == m2->right_margin &&
	       m1->upper_margin == m2->upper_margin && m1->lower_margin == m2->lower_margin &&
	       m1->sync == m2->sync && m1->vmode == m2->vmode;
}

int fb_add_videomode(const fb_videomode *mode, list_head *head)
{
	for (fb_modelist *m : list_entries(head, &fb_modelist::list)) {
		if (fb_mode_is_equal(&m->mode, mode))
			return 0;
	}
	fb_modelist *modelist = (fb_modelist *)kmalloc(sizeof(*modelist), GFP_KERNEL);
	if (!modelist)
		return -ENOMEM;
	modelist->mode = *mode;
	list_add_tail(&modelist->list, head);
	return 0;
}

void fb_delete_videomode(const fb_videomode *mode, list_head *head)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, head) {
		fb_modelist *m = list_entry(pos, fb_modelist, list);
		if (fb_mode_is_equal(&m->mode, mode)) {
			list_del(pos);
			kfree(m);
		}
	}
}

void fb_destroy_modelist(list_head *head)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, head) {
		list_del(pos);
		kfree(list_entry(pos, fb_modelist, list));
	}
}

int fb_videomode_to_modelist(const fb_videomode *modedb_, int num, list_head *head)
{
	INIT_LIST_HEAD(head);
	for (int i = 0; i < num; i++) {
		int err = fb_add_videomode(&modedb_[i], head);
		if (err)
			return err;
	}
	return 0;
}

const fb_videomode *fb_match_mode(const fb_var_screeninfo *var, list_head *head)
{
	fb_videomode mode;
	fb_var_to_videomode(&mode, var);
	for (fb_modelist *m : list_entries(head, &fb_modelist::list)) {
		if (fb_mode_is_equal(&m->mode, &mode))
			return &m->mode;
	}
	return nullptr;
}

const fb_videomode *fb_find_best_mode(const fb_var_screeninfo *var, list_head *head)
{
	const fb_videomode *best = nullptr;
	u32 best_diff = ~0u;
	for (fb_modelist *m : list_entries(head, &fb_modelist::list)) {
		const fb_videomode *mode = &m->mode;
		if (mode->xres < var->xres || mode->yres < var->yres)
			continue;
		u32 diff = (mode->xres - var->xres) + (mode->yres - var->yres);
		if (diff < best_diff) {
			best_diff = diff;
			best = mode;
		} else if (diff == best_diff && mode->refresh > best->refresh) {
			best = mode;
		}
	}
	return best;
}

const fb_videomode *fb_find_nearest_mode(const fb_videomode *mode, list_head *head)
{
	const fb_videomode *best = nullptr;
	u32 min_diff = ~0u, min_refresh_diff = ~0u;
	for (fb_modelist *m : list_entries(head, &fb_modelist::list)) {
		const fb_videomode *cur = &m->mode;
		u32 diff = mode_abs_diff(cur->xres, mode->xres) + mode_abs_diff(cur->yres, mode->yres);
		if (diff < min_diff) {
			min_diff = diff;
			best = cur;
		} else if (diff == min_diff) {
			u32 rdiff = mode_abs_diff(cur->refresh, mode->refresh);
			if (rdiff < min_refresh_diff) {
				min_refresh_diff = rdiff;
				best = cur;
			}
		}
	}
	return best;
}

const fb_videomode *fb_find_best_display(const fb_monspecs *specs, list_head *head)
{
	if (!head->prev || !head->next || list_empty(head))
		return nullptr;
	const fb_videomode *m1 = nullptr, *md = nullptr;
	for (fb_modelist *m : list_entries(head, &fb_modelist::list)) {
		if (!m1)
			m1 = &m->mode;
		if (m->mode.flag & FB_MODE_IS_FIRST) {
			md = &m->mode;
			break;
		}
	}
	if (specs->misc & FB_MISC_1ST_DETAIL)
		return md;
	if (specs->max_x && specs->max_y) {
		fb_var_screeninfo var = {};
		var.xres = specs->max_x * 7200 / 254;
		var.yres = specs->max_y * 7200 / 254;
		const fb_videomode *best = fb_find_best_mode(&var, head);
		if (best)
			return best;
	}
	return md ? md : m1;
}

int fb_find_mode(fb_var_screeninfo *var, fb_info *info, const char *mode_option,
		 const fb_videomode *db, unsigned int dbsize, const fb_videomode *default_mode,
		 unsigned int default_bpp)
{
	if (!db) {
		db = modedb;
		dbsize = MODEDB_SIZE;
	}
	if (!default_mode)
		default_mode = &db[0];
	if (!default_bpp)
		default_bpp = 8;
	if (!mode_option)
		mode_option = fb_mode_option;

	if (mode_option) {
		mode_request req = {};
		parse_mode_string(mode_option, &req);
		unsigned bpp = req.bpp_specified ? req.bpp : default_bpp;

		if (req.cvt && req.res_specified && fb_find_cvt_mode(var, info, &req, bpp))
			return 1;

		unsigned target = 60;
		if (!req.refresh_specified && db != modedb && info && monitor_limits_known(info))
			target = 1000;

		int best = -1;
		u32 best_diff = ~0u;
		for (unsigned i = 0; i < dbsize; i++) {
			bool match = row_named(&db[i], mode_option, req.name_len) ||
				     (req.res_specified && db[i].xres == req.xres && db[i].yres == req.yres);
			if (!match || fb_try_mode(var, info, &db[i], bpp))
				continue;
			if (req.refresh_specified && db[i].refresh == req.refresh)
				return 1;
			u32 diff = mode_abs_diff(db[i].refresh, req.refresh_specified ? req.refresh : target);
			if (diff < best_diff) {
				best_diff = diff;
				best = (int)i;
			}
		}
		if (best >= 0) {
			fb_try_mode(var, info, &db[best], bpp);
			return req.refresh_specified ? 2 : 1;
		}

		u32 best_score = 2 * (req.xres + req.yres);
		best = -1;
		for (unsigned i = 0; i < dbsize; i++) {
			if (fb_try_mode(var, info, &db[i], bpp))
				continue;
			u32 score = mode_abs_diff(db[i].xres, req.xres) + mode_abs_diff(db[i].yres, req.yres);
			if (db[i].xres < req.xres || db[i].yres < req.yres)
				score += req.xres + req.yres;
			if (score < best_score) {
				best_score = score;
				best = (int)i;
			}
		}
		if (best >= 0) {
			fb_try_mode(var, info, &db[best], bpp);
			return 5;
		}
	}

	if (!fb_try_mode(var, info, default_mode, default_bpp))
		return 3;
	for (unsigned i = 0; i < dbsize; i++) {
		if (!fb_try_mode(var, info, &db[i], default_bpp))
			return 4;
	}
	return 0;
}
}
