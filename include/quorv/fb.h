// Framebuffers: the record of a graphics framebuffer, its operations, the screen-information
// records user space sees through /dev/fbN, colour maps, video modes and the core's calls.
#pragma once

#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

#define FB_MAJOR 29
#define FB_MAX 32

// ioctls of /dev/fbN
#define FBIOGET_VSCREENINFO 0x4600
#define FBIOPUT_VSCREENINFO 0x4601
#define FBIOGET_FSCREENINFO 0x4602
#define FBIOGETCMAP 0x4604
#define FBIOPUTCMAP 0x4605
#define FBIOPAN_DISPLAY 0x4606
#define FBIO_CURSOR 0xC0484608
#define FBIOGET_CON2FBMAP 0x460F
#define FBIOPUT_CON2FBMAP 0x4610
#define FBIOBLANK 0x4611

#define FB_TYPE_PACKED_PIXELS 0
#define FB_TYPE_TEXT 3

#define FB_VISUAL_MONO01 0
#define FB_VISUAL_MONO10 1
#define FB_VISUAL_TRUECOLOR 2
#define FB_VISUAL_PSEUDOCOLOR 3
#define FB_VISUAL_DIRECTCOLOR 4
#define FB_VISUAL_STATIC_PSEUDOCOLOR 5

#define FB_ACCEL_NONE 0

#define FB_ACTIVATE_NOW 0
#define FB_ACTIVATE_NXTOPEN 1
#define FB_ACTIVATE_TEST 2
#define FB_ACTIVATE_MASK 15
#define FB_ACTIVATE_ALL 0x40
#define FB_ACTIVATE_FORCE 0x80
#define FB_ACTIVATE_INV_MODE 0x100

#define FB_SYNC_HOR_HIGH_ACT 1
#define FB_SYNC_VERT_HIGH_ACT 2

#define FB_VMODE_NONINTERLACED 0
#define FB_VMODE_INTERLACED 1
#define FB_VMODE_DOUBLE 2
#define FB_VMODE_MASK 255
#define FB_VMODE_YWRAP 256

#define FB_ROTATE_UR 0
#define FB_ROTATE_CW 1
#define FB_ROTATE_UD 2
#define FB_ROTATE_CCW 3

#define FB_BLANK_UNBLANK 0
#define FB_BLANK_NORMAL 1
#define FB_BLANK_VSYNC_SUSPEND 2
#define FB_BLANK_HSYNC_SUSPEND 3
#define FB_BLANK_POWERDOWN 4

// fb_info flags
#define FBINFO_MODULE 0x0001
#define FBINFO_HWACCEL_DISABLED 0x0002
#define FBINFO_PARTIAL_PAN_OK 0x0040
#define FBINFO_READS_FAST 0x0080
#define FBINFO_HWACCEL_COPYAREA 0x0100
#define FBINFO_HWACCEL_IMAGEBLIT 0x0400
#define FBINFO_HWACCEL_YPAN 0x2000
#define FBINFO_HWACCEL_YWRAP 0x4000
#define FBINFO_MISC_USEREVENT 0x10000
#define FBINFO_MISC_TILEBLITTING 0x20000
#define FBINFO_MISC_ALWAYS_SETPAR 0x40000
#define FBINFO_MISC_FIRMWARE 0x80000
#define FBINFO_FOREIGN_ENDIAN 0x100000

#define FBINFO_STATE_RUNNING 0
#define FBINFO_STATE_SUSPENDED 1

// Notifier events
#define FB_EVENT_MODE_CHANGE 1
#define FB_EVENT_SUSPEND 2
#define FB_EVENT_RESUME 3
#define FB_EVENT_MODE_DELETE 4
#define FB_EVENT_FB_REGISTERED 5
#define FB_EVENT_FB_UNREGISTERED 6
#define FB_EVENT_GET_CONSOLE_MAP 7
#define FB_EVENT_SET_CONSOLE_MAP 8
#define FB_EVENT_BLANK 9
#define FB_EVENT_NEW_MODELIST 10
#define FB_EVENT_MODE_CHANGE_ALL 11
#define FB_EVENT_CONBLANK 12
#define FB_EVENT_GET_REQ 13
#define FB_EVENT_FB_UNBIND 14

// fb_pixmap flags
#define FB_PIXMAP_DEFAULT 1
#define FB_PIXMAP_IO 4
#define FB_PIXMAP_SYNC 0x100

// fb_videomode flag bits
#define FB_MODE_IS_DETAILED 1
#define FB_MODE_IS_STANDARD 2
#define FB_MODE_IS_VESA 4
#define FB_MODE_IS_CALCULATED 8
#define FB_MODE_IS_FIRST 0x10
#define FB_MODE_IS_FROM_VAR 0x20

#define FB_PIXMAP_SIZE 8192

// fb_get_mode: what the value is
#define FB_MAXTIMINGS 0
#define FB_VSYNCTIMINGS 1
#define FB_HSYNCTIMINGS 2
#define FB_DCLKTIMINGS 3
#define FB_IGNOREMON 0x100

// fb_monspecs misc bits
#define FB_MISC_PRIM_COLOR 1
#define FB_MISC_1ST_DETAIL 2

extern "C" {
struct device;
struct file;
struct module;
struct notifier_block;
struct vm_area_struct;
struct backlight_device;

struct fb_bitfield {
	u32 offset;
	u32 length;
	u32 msb_right;
};

struct fb_var_screeninfo {
	u32 xres, yres;
	u32 xres_virtual, yres_virtual;
	u32 xoffset, yoffset;
	u32 bits_per_pixel;
	u32 grayscale;
	fb_bitfield red, green, blue, transp;
	u32 nonstd;
	u32 activate;
	u32 height, width;
	u32 accel_flags;
	u32 pixclock;
	u32 left_margin, right_margin, upper_margin, lower_margin;
	u32 hsync_len, vsync_len;
	u32 sync;
	u32 vmode;
	u32 rotate;
	u32 reserved[5];
};
static_assert(sizeof(fb_var_screeninfo) == 160);

struct fb_fix_screeninfo {
	char id[16];
	unsigned long smem_start;
	u32 smem_len;
	u32 type;
	u32 type_aux;
	u32 visual;
	u16 xpanstep;
	u16 ypanstep;
	u16 ywrapstep;
	u32 line_length;
	unsigned long mmio_start;
	u32 mmio_len;
	u32 accel;
	u16 reserved[3];
};
static_assert(sizeof(fb_fix_screeninfo) == 68);

struct fb_cmap {
	u32 start;
	u32 len;
	u16 *red, *green, *blue, *transp;
};

struct fb_cmap_user {
	u32 start;
	u32 len;
	u16 *red, *green, *blue, *transp;  // user addresses
};

struct fb_con2fbmap {
	u32 console;
	u32 framebuffer;
};

struct fb_chroma {
	u32 redx, greenx, bluex, whitex;
	u32 redy, greeny, bluey, whitey;
};

struct fb_videomode {
	const char *name;
	u32 refresh;
	u32 xres, yres;
	u32 pixclock;
	u32 left_margin, right_margin, upper_margin, lower_margin;
	u32 hsync_len, vsync_len;
	u32 sync;
	u32 vmode;
	u32 flag;
};
static_assert(sizeof(fb_videomode) == 56);

struct fb_modelist {
	list_head list;
	fb_videomode mode;
};

struct fb_monspecs {
	fb_chroma chroma;
	fb_videomode *modedb;
	u8 manufacturer[4];
	u8 monitor[14];
	u8 serial_no[14];
	u8 ascii[14];
	u32 modedb_len;
	u32 model;
	u32 serial;
	u32 year;
	u32 week;
	u32 hfmin, hfmax;
	u32 dclkmin, dclkmax;
	u16 input;
	u16 dpms;
	u16 signal;
	u16 vfmin, vfmax;
	u16 gamma;
	u16 gtf : 1;
	u16 misc;
	u8 version;
	u8 revision;
	u8 max_x;
	u8 max_y;
};

struct fb_info;

struct fb_pixmap {
	u8 *addr;
	u32 size;
	u32 offset;
	u32 buf_align;
	u32 scan_align;
	u32 access_align;
	u32 flags;
	u32 blit_x;
	u32 blit_y;
	void (*writeio)(fb_info *info, void *dst, void *src, unsigned int size);
	void (*readio)(fb_info *info, void *dst, void *src, unsigned int size);
};

struct fb_blit_caps {
	u32 x;
	u32 y;
	u32 len;
	u32 flags;
};

struct fb_event {
	fb_info *info;
	void *data;
};

// Drawing requests
struct fb_fillrect {
	u32 dx, dy, width, height;
	u32 color;
	u32 rop;  // ROP_COPY or ROP_XOR
};
#define ROP_COPY 0
#define ROP_XOR 1

struct fb_copyarea {
	u32 dx, dy, width, height;
	u32 sx, sy;
};

struct fb_image {
	u32 dx, dy, width, height;
	u32 fg_color, bg_color;
	u8 depth;  // 1: a bit mask in fg/bg colours, else pixels at the framebuffer's depth
	const char *data;
	fb_cmap cmap;
};

struct fbcurpos {
	u16 x, y;
};

#define FB_CUR_SETIMAGE 0x01
#define FB_CUR_SETPOS 0x02
#define FB_CUR_SETHOT 0x04
#define FB_CUR_SETCMAP 0x08
#define FB_CUR_SETSHAPE 0x10
#define FB_CUR_SETSIZE 0x20
#define FB_CUR_SETALL 0xFF

struct fb_cursor {
	u16 set;
	u16 enable;
	u16 rop;
	const char *mask;
	fbcurpos hot;
	fb_image image;
};

// Drawing by tiles, for drivers that keep the console's glyphs themselves: positions and
// sizes in cells, glyphs by index into the set last given with fb_settile.
struct fb_tilemap {
	u32 width, height;  // of a glyph, in pixels
	u32 depth;          // 1
	u32 length;         // glyphs
	const u8 *data;     // height rows of (width + 7) / 8 bytes per glyph
};

struct fb_tilerect {
	u32 sx, sy, width, height;
	u32 index;  // the glyph filling every cell
	u32 fg, bg;
	u32 rop;
};

struct fb_tilearea {
	u32 sx, sy, dx, dy, width, height;
};

struct fb_tileblit {
	u32 sx, sy, width, height;
	u32 fg, bg;
	u32 length;   // glyphs in indices
	u32 *indices;
};

// Cursor modes and shapes of fb_tilecursor
#define FB_TILE_CURSOR_NONE 0
#define FB_TILE_CURSOR_UNDERLINE 1
#define FB_TILE_CURSOR_LOWER_THIRD 2
#define FB_TILE_CURSOR_LOWER_HALF 3
#define FB_TILE_CURSOR_TWO_THIRDS 4
#define FB_TILE_CURSOR_FULL 5

struct fb_tilecursor {
	u32 sx, sy;
	u32 mode;   // 1 draw, 0 erase
	u32 shape;  // FB_TILE_CURSOR_*
	u32 fg, bg;
};

struct fb_tile_ops {
	// The records are named with "struct": two of the slots share their names.
	void (*fb_settile)(fb_info *info, struct fb_tilemap *map);
	void (*fb_tilecopy)(fb_info *info, struct fb_tilearea *area);
	void (*fb_tilefill)(fb_info *info, struct fb_tilerect *rect);
	void (*fb_tileblit)(fb_info *info, struct fb_tileblit *blit);
	void (*fb_tilecursor)(fb_info *info, struct fb_tilecursor *cursor);
	int (*fb_get_tilemax)(fb_info *info);  // glyphs the driver can hold
};

// Deferred I/O parameters of a framebuffer in system memory (the driver's).
struct fb_deferred_io {
	unsigned long delay;  // ticks from the first write to the flush; 0: a second
	mutex lock;           // guards pagelist
	list_head pagelist;   // pages written since the last flush, in page order
	void (*deferred_io)(fb_info *info, list_head *pagelist);
};

struct fb_ops {
	module *owner;
	int (*fb_open)(fb_info *info, int user);
	int (*fb_release)(fb_info *info, int user);
	ssize_t (*fb_read)(fb_info *info, char *buf, size_t count, loff_t *ppos);
	ssize_t (*fb_write)(fb_info *info, const char *buf, size_t count, loff_t *ppos);
	int (*fb_check_var)(fb_var_screeninfo *var, fb_info *info);
	int (*fb_set_par)(fb_info *info);
	int (*fb_setcolreg)(unsigned regno, unsigned red, unsigned green, unsigned blue, unsigned transp,
			    fb_info *info);
	int (*fb_setcmap)(fb_cmap *cmap, fb_info *info);
	int (*fb_blank)(int blank, fb_info *info);
	int (*fb_pan_display)(fb_var_screeninfo *var, fb_info *info);
	void (*fb_fillrect)(fb_info *info, const fb_fillrect *rect);
	void (*fb_copyarea)(fb_info *info, const fb_copyarea *region);
	void (*fb_imageblit)(fb_info *info, const fb_image *image);
	int (*fb_cursor)(fb_info *info, fb_cursor *cursor);
	void (*fb_rotate)(fb_info *info, int angle);
	int (*fb_sync)(fb_info *info);
	int (*fb_ioctl)(fb_info *info, unsigned int cmd, unsigned long arg);
	int (*fb_compat_ioctl)(fb_info *info, unsigned cmd, unsigned long arg);
	int (*fb_mmap)(fb_info *info, vm_area_struct *vma);
	void (*fb_get_caps)(fb_info *info, fb_blit_caps *caps, fb_var_screeninfo *var);
	void (*fb_destroy)(fb_info *info);
};

#define FB_BL_CURVE_LEN 128

// One per framebuffer; allocated zeroed by framebuffer_alloc.
struct fb_info {
	int node;
	int flags;
	mutex lock;
	mutex mm_lock;
	fb_var_screeninfo var;
	fb_fix_screeninfo fix;
	fb_monspecs monspecs;
	work_struct queue;
	fb_pixmap pixmap;
	fb_pixmap sprite;
	fb_cmap cmap;
	list_head modelist;
	fb_videomode *mode;
	backlight_device *bl_dev;
	mutex bl_curve_mutex;
	u8 bl_curve[FB_BL_CURVE_LEN];
	delayed_work deferred_work;
	fb_deferred_io *fbdefio;
	const fb_ops *fbops;
	device *device;  // the parent device, null for none
	struct device *dev;  // the class device fbN
	int class_flag;
	fb_tile_ops *tileops;
	u8 *screen_base;
	unsigned long screen_size;
	void *pseudo_palette;
	u32 state;
	void *fbcon_par;
	void *par;
	u64 aperture_base;
	u64 aperture_size;
};

extern fb_info *registered_fb[FB_MAX];
extern int num_registered_fb;
extern char *fb_mode_option;

// Registry and life cycle
fb_info *framebuffer_alloc(size_t size, device *dev);
void framebuffer_release(fb_info *info);
int register_framebuffer(fb_info *fb_info);
int unregister_framebuffer(fb_info *fb_info);
int lock_fb_info(fb_info *info);
inline void unlock_fb_info(fb_info *info) { mutex_unlock(&info->lock); }

// Screen operations
int fb_set_var(fb_info *info, fb_var_screeninfo *var);
int fb_pan_display(fb_info *info, fb_var_screeninfo *var);
int fb_blank(fb_info *info, int blank);
void fb_set_suspend(fb_info *info, int state);
int fb_new_modelist(fb_info *info);

// Notifier
int fb_register_client(notifier_block *nb);
int fb_unregister_client(notifier_block *nb);
int fb_notifier_call_chain(unsigned long val, void *v);

// Services for drivers and consoles
int fb_get_color_depth(fb_var_screeninfo *var, fb_fix_screeninfo *fix);
void fb_pad_aligned_buffer(u8 *dst, u32 d_pitch, u8 *src, u32 s_pitch, u32 height);
void fb_pad_unaligned_buffer(u8 *dst, u32 d_pitch, u8 *src, u32 idx, u32 height, u32 shift_high,
			     u32 shift_low, u32 mod);
u8 *fb_get_buffer_offset(fb_info *info, fb_pixmap *buf, u32 size);
int fb_get_options(const char *name, char **option);
int fb_show_logo(fb_info *info, int rotate);
int fb_prepare_logo(fb_info *info, int rotate);
int fb_setup(char *options);

// The framebuffer console's drawing sets, installed into its per-framebuffer state: upright
// ("bit"), the three rotations, and tiles for drivers with tile operations; and the cursor
// drawn in software for drivers without one.
struct fbcon_ops;
struct vc_data;
void fbcon_set_bitops(fbcon_ops *ops);
void fbcon_set_rotate(fbcon_ops *ops);
void fbcon_rotate_cw(fbcon_ops *ops);
void fbcon_rotate_ud(fbcon_ops *ops);
void fbcon_rotate_ccw(fbcon_ops *ops);
void fbcon_set_tileops(vc_data *vc, fb_info *info);
int soft_cursor(fb_info *info, fb_cursor *cursor);

// Colour maps
int fb_alloc_cmap(fb_cmap *cmap, int len, int transp);
void fb_dealloc_cmap(fb_cmap *cmap);
const fb_cmap *fb_default_cmap(int len);
int fb_copy_cmap(const fb_cmap *from, fb_cmap *to);
int fb_cmap_to_user(const fb_cmap *from, fb_cmap_user *to);
int fb_set_cmap(fb_cmap *cmap, fb_info *info);
int fb_set_user_cmap(fb_cmap_user *cmap, fb_info *info);
void fb_invert_cmaps(void);

// Software drawing: device memory (cfb_) and system memory (sys_)
void cfb_fillrect(fb_info *info, const fb_fillrect *rect);
void cfb_copyarea(fb_info *info, const fb_copyarea *area);
void cfb_imageblit(fb_info *info, const fb_image *image);
void sys_fillrect(fb_info *info, const fb_fillrect *rect);
void sys_copyarea(fb_info *info, const fb_copyarea *area);
void sys_imageblit(fb_info *info, const fb_image *image);

// Deferred I/O: set fbdefio, then init before registering; cleanup after unregistering.
void fb_deferred_io_init(fb_info *info);
void fb_deferred_io_cleanup(fb_info *info);

// Read and write for framebuffers in system memory
ssize_t fb_sys_read(fb_info *info, char *buf, size_t count, loff_t *ppos);
ssize_t fb_sys_write(fb_info *info, const char *buf, size_t count, loff_t *ppos);

void fb_bl_default_curve(fb_info *fb_info, u8 off, u8 min, u8 max);

// sysfs attributes of the class device
int fb_init_device(fb_info *fb_info);
void fb_cleanup_device(fb_info *head);

// Mode database
extern const fb_videomode vesa_modes[];
#define VESA_MODEDB_SIZE 34
void fb_var_to_videomode(fb_videomode *mode, const fb_var_screeninfo *var);
void fb_videomode_to_var(fb_var_screeninfo *var, const fb_videomode *mode);
int fb_mode_is_equal(const fb_videomode *m1, const fb_videomode *m2);
int fb_add_videomode(const fb_videomode *mode, list_head *head);
void fb_delete_videomode(const fb_videomode *mode, list_head *head);
void fb_destroy_modelist(list_head *head);
int fb_videomode_to_modelist(const fb_videomode *modedb, int num, list_head *head);
const fb_videomode *fb_match_mode(const fb_var_screeninfo *var, list_head *head);
const fb_videomode *fb_find_best_mode(const fb_var_screeninfo *var, list_head *head);
const fb_videomode *fb_find_nearest_mode(const fb_videomode *mode, list_head *head);
const fb_videomode *fb_find_best_display(const fb_monspecs *specs, list_head *head);
int fb_find_mode(fb_var_screeninfo *var, fb_info *info, const char *mode_option,
		 const fb_videomode *db, unsigned int dbsize, const fb_videomode *default_mode,
		 unsigned int default_bpp);

// Monitor data and timing generators
int fb_parse_edid(unsigned char *edid, fb_var_screeninfo *var);
void fb_edid_to_monspecs(unsigned char *edid, fb_monspecs *specs);
void fb_destroy_modedb(fb_videomode *modedb);
int fb_get_mode(int flags, u32 val, fb_var_screeninfo *var, fb_info *info);
int fb_validate_mode(const fb_var_screeninfo *var, fb_info *info);
const unsigned char *fb_firmware_edid(device *device);
int fb_find_mode_cvt(fb_videomode *mode, int margins, int rb);

// 1 if the framebuffer shows the display the firmware booted on, else 0.
int fb_is_primary_device(fb_info *info);
}
