// The virtual consoles as terminals: the tty driver behind /dev/tty1 to /dev/tty63 (4:1 to
// 4:63), and /dev/tty0 (4:0), which is always the foreground console.
#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/kbd_kern.h>
#include <quorv/kdev_t.h>
#include <quorv/panic.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/vt_kern.h>

#define TTY_MAJOR 4
#define CON_WRITE_ROOM 32768

extern "C" {
tty_driver *console_driver;
}

namespace {

cdev vc0_cdev;

// Ties the tty and its console to each other: driver_data and vc_tty are set together under the
// console semaphore. A tty that already has its console skips all this and returns 0.
int con_open(tty_struct *tty, file *)
{
	unsigned currcons = (unsigned)tty->index;
	int ret = 0;
	acquire_console_sem();
	if (!tty->driver_data) {
		ret = vc_allocate(currcons);
		if (!ret) {
			vc_data *vc = vc_cons[currcons].d;
			// -ERESTARTSYS lets the open be tried again; con_shutdown clears vc_tty and so clears
			// the way.
			if (vc->vc_tty) {  // the old terminal is still being closed
				release_console_sem();
				return -ERESTARTSYS;
			}
			tty->driver_data = vc;
			vc->vc_tty = tty;
			// A size already set is kept; the console's own is taken just when rows and columns
			// are both zero.
			if (!tty->winsize.ws_row && !tty->winsize.ws_col) {
				tty->winsize.ws_row = (unsigned short)vc->vc_rows;
				tty->winsize.ws_col = (unsigned short)vc->vc_cols;
			}
			if (vc->vc_utf)
				tty->termios->c_iflag |= INPUT_UTF8;
			else
				tty->termios->c_iflag &= ~INPUT_UTF8;
		}
	}
	release_console_sem();
	return ret;
}

void con_close(tty_struct *, file *) {}

// Lets the console go before tty_shutdown runs, so that vc_tty does not point at a tty being torn
// down and a new tty can take the console.
void con_shutdown(tty_struct *tty)
{
	vc_data *vc = (vc_data *)tty->driver_data;
	BUG_ON(vc == nullptr);
	acquire_console_sem();
	vc->vc_tty = nullptr;
	release_console_sem();
	tty_shutdown(tty);
}

int con_write(tty_struct *tty, const unsigned char *buf, int count)
{
	int retval = do_con_write(tty, buf, count);
	// Taking the semaphore may sleep, which an interrupt must not do, so the cursor is left alone
	// there.
	if (!in_interrupt()) {
		acquire_console_sem();
		if (vc_data *vc = (vc_data *)tty->driver_data)
			set_cursor(vc);
		release_console_sem();
	}
	return retval;
}

int con_put_char(tty_struct *tty, unsigned char ch)
{
	// 0 tells the caller that the character was not taken.
	if (in_interrupt())
		return 0;
	return do_con_write(tty, &ch, 1);
}

void con_flush_chars(tty_struct *tty)
{
	if (in_interrupt())
		return;
	acquire_console_sem();
	if (vc_data *vc = (vc_data *)tty->driver_data)
		set_cursor(vc);
	release_console_sem();
}

// A fixed figure, not a measure of free space. A stopped terminal reports no room, which holds
// writers back.
int con_write_room(tty_struct *tty) { return tty->stopped ? 0 : CON_WRITE_ROOM; }
int con_chars_in_buffer(tty_struct *) { return 0; }
void con_throttle(tty_struct *) {}

void con_unthrottle(tty_struct *tty)
{
	if (vc_data *vc = (vc_data *)tty->driver_data)
		wake_up_interruptible(&vc->paste_wait);
}

// A stopped console shows Scroll Lock.
void con_stop(tty_struct *tty)
{
	if (!tty || tty->index >= MAX_NR_CONSOLES || !vc_cons_allocated((unsigned)tty->index))
		return;
	set_vc_kbd_led(&kbd_table[tty->index], LOCKLED_SCROLL);
	set_leds();
}

void con_start(tty_struct *tty)
{
	if (!tty || tty->index >= MAX_NR_CONSOLES || !vc_cons_allocated((unsigned)tty->index))
		return;
	clr_vc_kbd_led(&kbd_table[tty->index], LOCKLED_SCROLL);
	set_leds();
}

int vt_resize(tty_struct *tty, winsize *ws)
{
	vc_data *vc = (vc_data *)tty->driver_data;
	acquire_console_sem();
	// winsize names rows first, but vc_do_resize takes columns first.
	int ret = vc_do_resize(tty, vc, ws->ws_col, ws->ws_row);
	release_console_sem();
	return ret;
}

const tty_operations con_ops = {
	.open = con_open,
	.close = con_close,
	.shutdown = con_shutdown,
	.write = con_write,
	.put_char = con_put_char,
	.flush_chars = con_flush_chars,
	.write_room = con_write_room,
	.chars_in_buffer = con_chars_in_buffer,
	.ioctl = vt_ioctl,
	.throttle = con_throttle,
	.unthrottle = con_unthrottle,
	.stop = con_stop,
	.start = con_start,
	.resize = vt_resize,
};

}  // namespace

// Registers /dev/tty0 as a character device of its own, apart from the driver for the numbered
// consoles. The steps that register devices or allocate the driver panic on failure, so the code
// after them can use console_driver unchecked.
extern "C" int vty_init(const file_operations *console_fops)
{
	cdev_init(&vc0_cdev, console_fops);
	if (cdev_add(&vc0_cdev, MKDEV(TTY_MAJOR, 0U), 1) ||
	    register_chrdev_region(MKDEV(TTY_MAJOR, 0U), 1, "/dev/vc/0") < 0)
		panic("Couldn't register /dev/tty0 driver\n");
	(void)device_create(tty_class, nullptr, MKDEV(TTY_MAJOR, 0U), nullptr, "tty0");
	vcs_init();

	console_driver = alloc_tty_driver(MAX_NR_CONSOLES);
	if (!console_driver)
		panic("Couldn't allocate console driver\n");
	console_driver->owner = nullptr;
	console_driver->name = "tty";
	// Index 0 becomes tty1 with minor 1, which leaves minor 0 to tty0.
	console_driver->name_base = 1;
	console_driver->major = TTY_MAJOR;
	console_driver->minor_start = 1;
	console_driver->type = TTY_DRIVER_TYPE_CONSOLE;
	// The starting settings and the operations must be in place before tty_register_driver, since
	// terminals can be opened from then on.
	console_driver->init_termios = tty_std_termios;
	if (default_utf8)
		console_driver->init_termios.c_iflag |= INPUT_UTF8;
	console_driver->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_RESET_TERMIOS;
	tty_set_operations(console_driver, &con_ops);
	if (tty_register_driver(console_driver))
		panic("Couldn't register console driver\n");
	acquire_console_sem();
	console_map_init();
	release_console_sem();
	kbd_init();
	return 0;
}
