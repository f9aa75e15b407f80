// The virtual consoles' records: one vc_data per allocated console, and the operation table
// (consw) of the display driver that shows a console.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

#define MAX_NR_CONSOLES 63  // consoles 0..62, tty1..tty63 to users
#define VC_LIMIT MAX_NR_CONSOLES
#define MIN_NR_CONSOLES 1
#define CON_DRIVER_LIMIT 16
#define NPAR 16  // escape parameters

// vc_mode
#define KDMODE_TEXT 0
#define KDMODE_GRAPHICS 1

// con_font_set flags
#define KD_FONT_FLAG_DONT_RECALC 1  // keep the cell height

// con_cursor modes
#define CURSOR_OP_DRAW 1
#define CURSOR_OP_ERASE 2
#define CURSOR_OP_MOVE 3

// con_scroll directions
#define SCROLL_UP 1
#define SCROLL_DOWN 2

// vc_cursor_type: the shape in bits 0-3, software-cursor flags and attribute bits above.
#define CURSOR_DEFAULT 0
#define CURSOR_NONE 1
#define CURSOR_UNDERLINE 2
#define CURSOR_LOWER_THIRD 3
#define CURSOR_LOWER_HALF 4
#define CURSOR_TWO_THIRDS 5
#define CURSOR_BLOCK 6
#define CURSOR_SOFTWARE 0x10
#define CURSOR_ALWAYS_BG 0x20
#define CURSOR_INVERT_FG_BG 0x40
#define CURSOR_SHAPE(t) ((t) & 0x0f)

// Translation tables (vc_G0_charset, vc_G1_charset).
#define XLAT_LATIN1 0
#define XLAT_VT100_GRAPHICS 1
#define XLAT_PC437 2
#define XLAT_USER 3

// vt notifier events
#define VTN_ALLOCATE 1
#define VTN_DEALLOCATE 2
#define VTN_WRITE 3
#define VTN_UPDATE 4
#define VTN_PREWRITE 5

extern "C" {
struct tty_struct;
struct module;
struct pid;
struct vc_data;

struct console_font {
	unsigned int width, height;
	unsigned int charcount;
	unsigned char *data;
};

// How a console gives way to another: at once, or when its controlling process agrees.
#define VTMODE_AUTO 0
#define VTMODE_PROCESS 1

struct vt_mode {
	char mode;
	char waitv;
	short relsig;
	short acqsig;
	short frsig;
};

struct consw {
	module *owner;
	const char *(*con_startup)(void);
	void (*con_init)(vc_data *vc, int init);
	void (*con_deinit)(vc_data *vc);
	void (*con_clear)(vc_data *vc, int y, int x, int height, int width);
	void (*con_putc)(vc_data *vc, int cell, int y, int x);
	void (*con_putcs)(vc_data *vc, const unsigned short *cells, int count, int y, int x);
	void (*con_cursor)(vc_data *vc, int mode);
	int (*con_scroll)(vc_data *vc, int top, int bottom, int dir, int lines);
	void (*con_bmove)(vc_data *vc, int sy, int sx, int dy, int dx, int height, int width);
	int (*con_switch)(vc_data *vc);
	int (*con_blank)(vc_data *vc, int blank, int mode_switch);
	int (*con_font_set)(vc_data *vc, console_font *font, unsigned flags);
	int (*con_font_get)(vc_data *vc, console_font *font);
	int (*con_font_default)(vc_data *vc, console_font *font, char *name);
	int (*con_font_copy)(vc_data *vc, int con);
	int (*con_resize)(vc_data *vc, unsigned width, unsigned height, unsigned user);
	int (*con_set_palette)(vc_data *vc, const unsigned char *table);
	int (*con_scrolldelta)(vc_data *vc, int lines);
	int (*con_set_origin)(vc_data *vc);
	void (*con_save_screen)(vc_data *vc);
	u8 (*con_build_attr)(vc_data *vc, u8 color, u8 intensity, u8 blink, u8 underline,
			     u8 reverse, u8 italic);
	void (*con_invert_region)(vc_data *vc, u16 *p, int count);
	u16 *(*con_screen_pos)(vc_data *vc, int offset);
	unsigned long (*con_getxy)(vc_data *vc, unsigned long position, int *px, int *py);
};

struct vc_data {
	unsigned short vc_num;
	unsigned int vc_cols, vc_rows;
	unsigned int vc_size_row;
	unsigned int vc_scan_lines;
	unsigned long vc_origin;
	unsigned long vc_scr_end;
	unsigned long vc_visible_origin;
	unsigned int vc_top, vc_bottom;
	const consw *vc_sw;
	unsigned short *vc_screenbuf;
	unsigned int vc_screenbuf_size;
	unsigned char vc_mode;
	unsigned char vc_attr;
	unsigned char vc_def_color;
	unsigned char vc_color;
	unsigned char vc_s_color;
	unsigned char vc_ulcolor;
	unsigned char vc_itcolor;
	unsigned char vc_halfcolor;
	unsigned int vc_cursor_type;
	unsigned short vc_complement_mask;
	unsigned short vc_s_complement_mask;
	unsigned int vc_x, vc_y;
	unsigned int vc_saved_x, vc_saved_y;
	unsigned long vc_pos;
	unsigned short vc_hi_font_mask;
	console_font vc_font;
	unsigned short vc_video_erase_char;
	unsigned int vc_state;
	unsigned int vc_npar, vc_par[NPAR];
	tty_struct *vc_tty;
	vt_mode vt_mode;
	pid *vt_pid;
	int vt_newvt;
	wait_queue_head_t paste_wait;
	unsigned int vc_charset : 1;
	unsigned int vc_s_charset : 1;
	unsigned int vc_disp_ctrl : 1;
	unsigned int vc_toggle_meta : 1;
	unsigned int vc_decscnm : 1;
	unsigned int vc_decom : 1;
	unsigned int vc_decawm : 1;
	unsigned int vc_deccm : 1;
	unsigned int vc_decim : 1;
	unsigned int vc_deccolm : 1;
	unsigned int vc_intensity : 2;
	unsigned int vc_italic : 1;
	unsigned int vc_underline : 1;
	unsigned int vc_blink : 1;
	unsigned int vc_reverse : 1;
	unsigned int vc_s_intensity : 2;
	unsigned int vc_s_italic : 1;
	unsigned int vc_s_underline : 1;
	unsigned int vc_s_blink : 1;
	unsigned int vc_s_reverse : 1;
	unsigned int vc_ques : 1;
	unsigned int vc_need_wrap : 1;
	unsigned int vc_can_do_color : 1;
	unsigned int vc_report_mouse : 2;
	unsigned char vc_utf : 1;
	unsigned char vc_utf_count;
	int vc_utf_char;
	unsigned int vc_tab_stop[8];
	unsigned char vc_palette[16 * 3];
	unsigned short *vc_translate;
	unsigned char vc_G0_charset;
	unsigned char vc_G1_charset;
	unsigned char vc_saved_G0;
	unsigned char vc_saved_G1;
	unsigned int vc_resize_user;
	unsigned int vc_bell_pitch;
	unsigned int vc_bell_duration;
	vc_data **vc_display_fg;
	unsigned long vc_uni_pagedir;
	unsigned long *vc_uni_pagedir_loc;
};

struct vc {
	vc_data *d;
	work_struct SAK_work;
};

extern vc vc_cons[MAX_NR_CONSOLES];
extern const consw *conswitchp;
extern int fg_console, last_console, want_console;
extern int console_blanked;
// Kernel messages go to console kmsg_redirect - 1, or the foreground one when 0.
extern int kmsg_redirect;
// Switching locked by a program, or held back by power management.
extern int vt_dont_switch, disable_vt_switch;
extern int default_utf8;
extern unsigned char color_table[16];
extern int default_red[16], default_grn[16], default_blu[16];

// The console's own cell is the one its display shows.
inline bool con_is_visible(const vc_data *vc) { return *vc->vc_display_fg == vc; }
}

extern "C" {
// The display drivers built in: the VGA text console and the one that shows nothing.
extern const consw vga_con;
extern const consw dummy_con;
// 1 when "nomodeset" asks graphics drivers to leave the adapter in text mode.
int vgacon_text_force(void);
}
