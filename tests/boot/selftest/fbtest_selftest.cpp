// A framebuffer in system memory with deferred I/O, tile drawing and a backlight that lights
// it, for the test image ("selftest=fbtest", late): the driver's callbacks print what they are
// given, so that a program mapping, writing, reading and blanking it, and a console drawn on
// it, can be followed on the console. A second one goes away when a program closes it; a
// third never lets a console go.
#include <quorv/backlight.h>
#include <quorv/err.h>
#include <quorv/fb.h>
#include <quorv/list.h>
#include <quorv/mm_types.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>
#include <quorv/workqueue.h>

namespace {

constexpr u32 WIDTH = 128, HEIGHT = 128, BPP = 32;
constexpr u32 SIZE = WIDTH * HEIGHT * BPP / 8;  // 64 KiB: 16 pages

fb_info *test_info;
u32 pseudo_palette[16];

void fbtest_deferred_io(fb_info *, list_head *pagelist)
{
	char line[128];
	int len = 0;
	for (page *pg : list_entries(pagelist, &page::lru))
		len += snprintf(line + len, sizeof(line) - (size_t)len, " %lu", pg->index);
	printk(KERN_INFO "fbtest: deferred io pages:%s\n", line);
}

fb_deferred_io fbtest_defio = {.delay = 0, .lock = {}, .pagelist = {}, .deferred_io = fbtest_deferred_io};

int fbtest_blank(int level, fb_info *)
{
	printk(KERN_INFO "fbtest: blank %d\n", level);
	return 0;
}

// Only the one mode there is: a new mode list keeps exactly that mode.
int fbtest_check_var(fb_var_screeninfo *var, fb_info *)
{
	if (var->xres != WIDTH || var->yres != HEIGHT || var->xres_virtual != WIDTH ||
	    var->yres_virtual != HEIGHT || var->bits_per_pixel != BPP)
		return -EINVAL;
	return 0;
}

int fbtest_setcolreg(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned,
		     fb_info *info)
{
	if (regno >= 16)
		return 1;
	((u32 *)info->pseudo_palette)[regno] = (red >> 8) << 16 | (green >> 8) << 8 | (blue >> 8);
	return 0;
}

// Tiles: the driver draws the glyphs the console handed over itself, and prints each run of
// text it is asked to draw (runs of blanks and the blinking cursor are left out).
fb_tilemap tiles;

void fbtest_settile(fb_info *, fb_tilemap *map)
{
	tiles = *map;
	printk(KERN_INFO "fbtest: settile %ux%u %u glyphs\n", map->width, map->height, map->length);
}

void draw_tile(fb_info *info, u32 index, u32 sx, u32 sy, u32 fg, u32 bg)
{
	if (!tiles.data || index >= tiles.length)
		return;
	fb_image image = {};
	image.dx = sx * tiles.width;
	image.dy = sy * tiles.height;
	image.width = tiles.width;
	image.height = tiles.height;
	image.fg_color = fg;
	image.bg_color = bg;
	image.depth = 1;
	image.data = (const char *)tiles.data + index * ((tiles.width + 7) / 8) * tiles.height;
	sys_imageblit(info, &image);
}

void fbtest_tileblit(fb_info *info, fb_tileblit *blit)
{
	char text[64];
	u32 n = 0;
	bool blank = true;
	for (u32 i = 0; i < blit->length; i++) {
		u32 c = blit->indices[i];
		draw_tile(info, c, blit->sx + i, blit->sy, blit->fg, blit->bg);
		if (n < sizeof(text) - 1)
			text[n++] = (c >= 0x20 && c < 0x7f) ? (char)c : '.';
		blank = blank && c == ' ';
	}
	text[n] = 0;
	if (!blank)
		printk(KERN_INFO "fbtest: tileblit %u,%u: %s\n", blit->sy, blit->sx, text);
}

void fbtest_tilefill(fb_info *info, fb_tilerect *rect)
{
	for (u32 y = 0; y < rect->height; y++)
		for (u32 x = 0; x < rect->width; x++)
			draw_tile(info, rect->index, rect->sx + x, rect->sy + y, rect->fg, rect->bg);
}

void fbtest_tilecopy(fb_info *info, fb_tilearea *area)
{
	u32 w = tiles.width, h = tiles.height;
	fb_copyarea copy = {area->dx * w, area->dy * h, area->width * w, area->height * h,
			    area->sx * w, area->sy * h};
	sys_copyarea(info, &copy);
}

void fbtest_tilecursor(fb_info *, fb_tilecursor *) {}

int fbtest_tilemax(fb_info *)
{
	return 256;
}

fb_tile_ops fbtest_tile_ops = {
	.fb_settile = fbtest_settile,
	.fb_tilecopy = fbtest_tilecopy,
	.fb_tilefill = fbtest_tilefill,
	.fb_tileblit = fbtest_tileblit,
	.fb_tilecursor = fbtest_tilecursor,
	.fb_get_tilemax = fbtest_tilemax,
};

const fb_ops fbtest_ops = {
	.owner = nullptr,
	.fb_read = fb_sys_read,
	.fb_write = fb_sys_write,
	.fb_check_var = fbtest_check_var,
	.fb_setcolreg = fbtest_setcolreg,
	.fb_blank = fbtest_blank,
	.fb_fillrect = sys_fillrect,
	.fb_copyarea = sys_copyarea,
	.fb_imageblit = sys_imageblit,
};

int bl_update_status(backlight_device *bd)
{
	printk(KERN_INFO "fbtest: backlight brightness %d power %d fb_blank %d\n", bd->props.brightness,
	       bd->props.power, bd->props.fb_blank);
	return 0;
}

int bl_get_brightness(backlight_device *bd)
{
	return bd->props.fb_blank ? 0 : bd->props.brightness;
}

int bl_check_fb(fb_info *info)
{
	return info == test_info;
}

const backlight_ops fbtest_bl_ops = {
	.options = 0,
	.update_status = bl_update_status,
	.get_brightness = bl_get_brightness,
	.check_fb = bl_check_fb,
};

// A cleared screen of WIDTH x HEIGHT true-colour pixels in vmalloc memory, drawn by ops.
fb_info *new_screen(const char *id, const fb_ops *ops)
{
	u8 *screen = (u8 *)vmalloc(SIZE);
	fb_info *info = framebuffer_alloc(0, nullptr);
	if (!screen || !info) {
		printk(KERN_ERR "fbtest: no memory\n");
		return nullptr;
	}
	memset(screen, 0, SIZE);
	strcpy(info->fix.id, id);
	info->screen_base = screen;
	info->fix.smem_len = SIZE;
	info->fix.line_length = WIDTH * BPP / 8;
	info->fix.type = FB_TYPE_PACKED_PIXELS;
	info->fix.visual = FB_VISUAL_TRUECOLOR;
	info->var.xres = info->var.xres_virtual = WIDTH;
	info->var.yres = info->var.yres_virtual = HEIGHT;
	info->var.bits_per_pixel = BPP;
	info->var.red = {16, 8, 0};
	info->var.green = {8, 8, 0};
	info->var.blue = {0, 8, 0};
	info->pseudo_palette = pseudo_palette;
	info->fbops = ops;
	info->flags = FBINFO_READS_FAST;
	return info;
}

// A second framebuffer of two modes that goes away when a program closes it, as an unplugged
// device's does: unregistered from a work item, whatever consoles are shown on it.
fb_info *unplug_info;
work_struct unplug_work;

void fbunplug_work(work_struct *)
{
	printk(KERN_INFO "fbtest: fbunplug unregistered (%d)\n", unregister_framebuffer(unplug_info));
}

// Two modes: the full screen and its top left quarter.
int fbunplug_check_var(fb_var_screeninfo *var, fb_info *)
{
	bool full = var->xres == WIDTH && var->yres == HEIGHT;
	bool quarter = var->xres == WIDTH / 2 && var->yres == HEIGHT / 2;
	if ((!full && !quarter) || var->xres_virtual != var->xres || var->yres_virtual != var->yres ||
	    var->bits_per_pixel != BPP)
		return -EINVAL;
	return 0;
}

// The console's opens (user 0): a release it did not open is reported.
int unplug_console_opens;

int fbunplug_open(fb_info *, int user)
{
	if (!user)
		unplug_console_opens++;
	return 0;
}

int fbunplug_release(fb_info *, int user)
{
	if (user)
		schedule_work(&unplug_work);
	else if (unplug_console_opens)
		unplug_console_opens--;
	else
		printk(KERN_ERR "fbtest: fbunplug released by the console unopened\n");
	return 0;
}

const fb_ops fbunplug_ops = {
	.owner = nullptr,
	.fb_open = fbunplug_open,
	.fb_release = fbunplug_release,
	.fb_check_var = fbunplug_check_var,
	.fb_fillrect = sys_fillrect,
	.fb_copyarea = sys_copyarea,
	.fb_imageblit = sys_imageblit,
};

// A framebuffer whose driver never lets the console go once it has it.
int fbstuck_release(fb_info *, int user)
{
	return user ? 0 : -EBUSY;
}

const fb_ops fbstuck_ops = {
	.owner = nullptr,
	.fb_release = fbstuck_release,
	.fb_fillrect = sys_fillrect,
	.fb_copyarea = sys_copyarea,
	.fb_imageblit = sys_imageblit,
};

void fbunplug_register(void)
{
	fb_info *info = new_screen("fbunplug", &fbunplug_ops);
	if (!info)
		return;
	INIT_WORK(&unplug_work, fbunplug_work);
	unplug_info = info;
	printk(KERN_INFO "fbtest: fbunplug registered (%d)\n", register_framebuffer(info));
	fb_var_screeninfo quarter = info->var;
	quarter.xres = quarter.xres_virtual = WIDTH / 2;
	quarter.yres = quarter.yres_virtual = HEIGHT / 2;
	fb_videomode mode;
	fb_var_to_videomode(&mode, &quarter);
	fb_add_videomode(&mode, &info->modelist);
	fb_info *stuck = new_screen("fbstuck", &fbstuck_ops);
	if (stuck)
		printk(KERN_INFO "fbtest: fbstuck registered (%d)\n", register_framebuffer(stuck));
}

void fbtest_selftest()
{
	fb_info *info = new_screen("fbtest", &fbtest_ops);
	if (!info)
		return;
	test_info = info;
	info->flags = FBINFO_READS_FAST | FBINFO_MISC_TILEBLITTING;
	info->tileops = &fbtest_tile_ops;
	info->fbdefio = &fbtest_defio;
	fb_deferred_io_init(info);
	fb_alloc_cmap(&info->cmap, 16, 0);
	int err = register_framebuffer(info);
	printk(KERN_INFO "fbtest: fb%d registered (%d)\n", info->node, err);

	backlight_device *bd = backlight_device_register("fbtest_bl", info->dev, info, &fbtest_bl_ops);
	if (IS_ERR(bd)) {
		printk(KERN_ERR "fbtest: backlight %ld\n", PTR_ERR(bd));
		return;
	}
	bd->props.max_brightness = 100;
	bd->props.brightness = 50;
	info->bl_dev = bd;
	fb_bl_default_curve(info, 0, 10, 100);
	printk(KERN_INFO "fbtest: backlight registered\n");
	fbunplug_register();
}

}  // namespace

LATE_BOOT_SELFTEST("fbtest", fbtest_selftest);
