// The virtual consoles as other subsystems see them: console lifetime, the screen primitives
// the escape machine and the kernel console use, and the display drivers' registry.
#pragma once

#include <quorv/console_struct.h>
#include <quorv/consolemap.h>

#define BROKEN_GRAPHICS_PROGRAMS 1

extern "C" {
struct notifier_block;
struct tty_struct;
struct tty_driver;

struct vt_notifier_param {
	vc_data *vc;
	unsigned int c;
};

// Warns (only) when the console semaphore is not held.
void warn_console_unlocked(void);
int vc_cons_allocated(unsigned int i);
int vc_allocate(unsigned int console);
void vc_deallocate(unsigned int console);
int vc_resize(vc_data *vc, unsigned int cols, unsigned int rows);
void vc_init(vc_data *vc, unsigned int rows, unsigned int cols, int do_clear);
void visual_init(vc_data *vc, int num, int init);

void set_origin(vc_data *vc);
void save_screen(vc_data *vc);
void gotoxy(vc_data *vc, int new_x, int new_y);
void gotoxay(vc_data *vc, int new_x, int new_y);  // rows relative to the top in origin mode
void scrup(vc_data *vc, unsigned int t, unsigned int b, int nr);
void scrdown(vc_data *vc, unsigned int t, unsigned int b, int nr);
void vt_lf(vc_data *vc);
void vt_ri(vc_data *vc);
void vt_cr(vc_data *vc);
void vt_bs(vc_data *vc);
void insert_char(vc_data *vc, unsigned int nr);
void delete_char(vc_data *vc, unsigned int nr);
void csi_J(vc_data *vc, int vpar);
void csi_K(vc_data *vc, int vpar);
void update_region(vc_data *vc, unsigned long start, int count);
// The address of cell w_offset: of the screen shown when viewed, else of the console's own.
u16 *screen_pos(vc_data *vc, int w_offset, int viewed);
unsigned short screen_glyph(vc_data *vc, int offset);
void complement_pos(vc_data *vc, int offset);
// The shown console's mouse reporting mode; a report of a button at a 0-based cell.
int mouse_reporting(void);
void mouse_report(tty_struct *tty, int butt, int mrx, int mry);
// Selection (TIOCQUORV subcodes 2, 3 and 5): sel_cons holds it, -1 start when there is none.
extern vc_data *sel_cons;
int set_selection(const void __user *sel, tty_struct *tty);
int paste_selection(tty_struct *tty);
void clear_selection(void);
int sel_loadlut(const void __user *arg);
unsigned short sel_pos(int n);
int tiocquorv(tty_struct *tty, unsigned long arg);
// The cursor as two bytes, x then y.
void getconsxy(vc_data *vc, unsigned char *p);
void putconsxy(vc_data *vc, const unsigned char *p);
// Cells as the screen devices see them: without the software cursor.
u16 vcs_scr_readw(vc_data *vc, const u16 *org);
void vcs_scr_writew(vc_data *vc, u16 val, u16 *org);

// The screen devices (major 7): vcs_init at start-up, a pair of nodes for each console made.
int vcs_init(void);
void vcs_make_sysfs(unsigned int index);
void vcs_remove_sysfs(unsigned int index);
void do_update_region(vc_data *vc, unsigned long start, int count);
void invert_screen(vc_data *vc, int offset, int count, int viewed);
void update_attr(vc_data *vc);
u8 build_attr(vc_data *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic);
void set_cursor(vc_data *vc);
void hide_cursor(vc_data *vc);
void redraw_screen(vc_data *vc, int is_switch);
void update_screen_vc(vc_data *vc);
int vc_do_resize(tty_struct *tty, vc_data *vc, unsigned int cols, unsigned int rows);
void set_palette(vc_data *vc);
void reset_palette(vc_data *vc);
void default_palette(vc_data *vc);
int set_console(int nr);
// The console work does what key events may not (they run with interrupts off): the switch to
// want_console, unblanking after a key, and scrolling by scrollback_delta lines.
extern int do_poke_blanked_console;
extern int scrollback_delta;
void schedule_console_callback(void);
// Switching: change_console asks a process-controlled console's owner first;
// complete_change_console shows vc and posts the switch event.
void change_console(vc_data *new_vc);
void complete_change_console(vc_data *vc);
// Events programs wait for with VT_IOC_WAIT_EVENT; old and new are console indexes.
#define VTEV_SWITCH 0x0001
#define VTEV_BLANK 0x0002
#define VTEV_UNBLANK 0x0004
#define VTEV_RESIZE 0x0008
#define VTEV_MASK 0x000f
void vt_event_post(unsigned int event, unsigned int old_vc, unsigned int new_vc);
// Power management: no switch while do_switch is 0; move to a console and back.
void pm_set_vt_switch(int do_switch);
int vt_move_to_console(unsigned int vt, int alloc);
// Blanking: by the timer after blankinterval seconds, or asked for at once.
extern int blankinterval;
void do_blank_screen(int entering_gfx);
void blank_screen_now(void);
void set_blank_interval(int seconds);
void set_vesa_off_interval(int ticks);
void set_vesa_blank_mode(int mode);
void scrollback(vc_data *vc, int lines);
void scrollfront(vc_data *vc, int lines);
// The default colour map, 16 entries of red, green and blue bytes.
int con_set_cmap(unsigned char __user *arg);
int con_get_cmap(unsigned char __user *arg);
// Font operations (the console_font_op record of KD_IOC_FONT_OP).
#define KD_FONT_OP_SET 0
#define KD_FONT_OP_GET 1
#define KD_FONT_OP_SET_DEFAULT 2
#define KD_FONT_OP_COPY 3
#define KD_FONT_FLAG_OLD 0x80000000u  // 32-row glyph slots, width 8
#define MAX_FONT_NAME 32
struct console_font_op {
	unsigned int op;
	unsigned int flags;
	unsigned int width, height;
	unsigned int charcount;
	unsigned char __user *data;
};
int con_font_op(vc_data *vc, console_font_op *op);
struct file;
int vt_ioctl(tty_struct *tty, file *filp, unsigned int cmd, unsigned long arg);
void poke_blanked_console(void);
void unblank_screen(void);
void do_unblank_screen(int leaving_gfx);
void respond_string(const char *p, tty_struct *tty);
void vt_notify(unsigned long event, vc_data *vc, unsigned int c);
// Asks the listeners before a character is printed: nonzero when one suppresses it.
int vt_prewrite_stopped(vc_data *vc, unsigned int c);
int register_vt_notifier(notifier_block *nb);
// The display drivers' registry: a driver registered at run time drives consoles first..last
// once bound (as the default for new consoles when deflt); unbinding gives them back to the
// boot driver; only a driver bound nowhere can go. /sys/class/vtconsole/vtconN shows each.
int register_con_driver(const consw *csw, int first, int last);
int unregister_con_driver(const consw *csw);
int give_up_console(const consw *csw);
int bind_con_driver(const consw *csw, int first, int last, int deflt);
int unbind_con_driver(const consw *csw, int first, int last, int deflt);
int take_over_console(const consw *csw, int first, int last, int deflt);
int con_is_bound(const consw *csw);
int vtconsole_class_init(void);
struct class_;
extern class_ *vtconsole_class;
int unregister_vt_notifier(notifier_block *nb);

// The escape-sequence machine.
int do_con_write(tty_struct *tty, const unsigned char *buf, int count);
void reset_terminal(vc_data *vc, int do_clear);
void reset_vc(vc_data *vc);
// A console's secure-attention work (its SAK_work).
struct work_struct;
void vc_SAK(work_struct *work);

// Start-up: con_init runs from the console initcalls; vty_init from the tty core's start-up,
// with the operations /dev/tty0 gets.
int con_init(void);
struct file_operations;
int vty_init(const file_operations *console_fops);
// The tty driver of /dev/tty1 to /dev/tty63; null until vty_init.
extern tty_driver *console_driver;
}
