// Host stand-in of the tty core calls the serial drivers make:
// drivers register into nothing and received bytes are kept for the test to read.
#include "host_kernel.h"
#include "tty_sink_host.h"

#include <quorv/device.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_flip.h>

namespace {
// What the drivers did to the tty side, gathered until reset clears it. Reading it through the
// host calls consumes nothing.
std::string received;
int hangups;
int waits;
}

std::string host_tty_received() { return received; }
int host_tty_hangups() { return hangups; }
int host_tty_waits_until_sent() { return waits; }

extern "C" {
const ktermios tty_std_termios = {
	.c_iflag = 0x0100 | 0x0400,
	.c_oflag = 0x0001 | 0x0004,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0200 | 0x0400 | 0x0800 | 0x8000,
	.c_line = 0,
	.c_cc = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0, 0, 0},
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

// The record is zeroed and belongs to the caller until put_tty_driver. There is no reference
// count, so the first put frees it.
tty_driver *alloc_tty_driver(int lines)
{
	tty_driver *driver = (tty_driver *)kzalloc(sizeof(tty_driver), GFP_KERNEL);
	if (driver)
		driver->num = lines;
	return driver;
}
void put_tty_driver(tty_driver *driver) { kfree(driver); }
// Only the pointer is stored, so the operations table must outlive the driver.
void tty_set_operations(tty_driver *driver, const tty_operations *op) { driver->ops = op; }
int tty_register_driver(tty_driver *) { return 0; }
int tty_unregister_driver(tty_driver *) { return 0; }
device *tty_register_device(tty_driver *, unsigned, device *) { return nullptr; }
void tty_unregister_device(tty_driver *, unsigned) {}
// The copy has no bound: buf must hold the name and its closing zero, which is 9 bytes for a null
// tty.
char *tty_name(tty_struct *tty, char *buf)
{
	strcpy(buf, tty ? tty->name : "NULL tty");
	return buf;
}
int tty_hung_up_p(file *) { return 0; }
void tty_wakeup(tty_struct *) {}
// This and tty_vhangup add to one counter, so a test sees the sum and not which was called.
void tty_hangup(tty_struct *) { hangups++; }
void tty_vhangup(tty_struct *) { hangups++; }
void do_SAK(tty_struct *) {}
void tty_kref_put(tty_struct *) {}
// Returns at once whatever the timeout; only the request is counted.
void tty_wait_until_sent(tty_struct *, long) { waits++; }
void tty_ldisc_flush(tty_struct *) {}
void tty_driver_flush_buffer(tty_struct *) {}
// Appending by size keeps zero bytes in the input. The per-character flags are dropped, and the
// whole size is reported as taken, so a driver never sees a full buffer. The bytes can be read
// before any tty_flip_buffer_push.
int tty_insert_flip_string_flags(tty_struct *, const unsigned char *chars, const char *, size_t size)
{
	received.append((const char *)chars, size);
	return (int)size;
}
void tty_flip_buffer_push(tty_struct *) {}
}

namespace {
void reset()
{
	received.clear();
	hangups = 0;
	waits = 0;
}
HOST_RESET_HOOK(reset);
}
