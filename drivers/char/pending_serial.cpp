// The tty core calls the serial drivers make, until the tty core is built: drivers register
// into nothing, no tty is ever opened, and received bytes have no reader.
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>

extern "C" {
const ktermios tty_std_termios = {
	.c_iflag = 0x0100 | 0x0400,  // ICRNL | IXON
	.c_oflag = 0x0001 | 0x0004,  // OPOST | ONLCR
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0200 | 0x0400 | 0x0800 | 0x8000,
	.c_line = 0,
	.c_cc = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0, 0, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

tty_driver *alloc_tty_driver(int lines)
{
	tty_driver *driver = (tty_driver *)kzalloc(sizeof(tty_driver), GFP_KERNEL);
	if (driver) {
		kref_init(&driver->kref);
		driver->magic = TTY_DRIVER_MAGIC;
		driver->num = lines;
	}
	return driver;
}

void put_tty_driver(tty_driver *driver) { kfree(driver); }
void tty_set_operations(tty_driver *driver, const tty_operations *op) { driver->ops = op; }
int tty_register_driver(tty_driver *) { return 0; }
int tty_unregister_driver(tty_driver *) { return 0; }
device *tty_register_device(tty_driver *, unsigned, device *) { return nullptr; }
void tty_unregister_device(tty_driver *, unsigned) {}

void tty_wakeup(tty_struct *) {}
int tty_insert_flip_string_flags(tty_struct *, const unsigned char *, const char *, size_t) { return 0; }
void tty_flip_buffer_push(tty_struct *) {}
}
