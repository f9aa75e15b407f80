// The braille console's key and output handling: key presses and releases arrive as input
// events through the console keyboard handler, text through the console's escape machine, and
// the screen is resized between them to whatever size the input picks. Whatever arrives, every
// line sent to the terminal is one well-formed frame of 40 cells, and the review window never
// reads outside the screen (the sanitizers watch the screen buffer).
#include "host_kernel.h"
#include "null_console.h"

#include <quorv/braille.h>
#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/console_struct.h>
#include <quorv/device.h>
#include <quorv/hardirq.h>
#include <quorv/idr.h>
#include <quorv/input.h>
#include <quorv/interrupt.h>
#include <quorv/kbd_kern.h>
#include <quorv/keyboard.h>
#include <quorv/miscdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/sysrq.h>
#include <quorv/timer.h>
#include <quorv/tty.h>
#include <quorv/ve.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const consw null_con = null_console::driver();

vc_data *con;
tty_struct tty;
input_dev *keys;
console terminal;

// A frame: 0x02 '>', 40 cells and the checksum (each 0x01-escaped when 5 or less), 0x02.
void check_frame(console *, const char *text, unsigned len)
{
	const unsigned char *p = (const unsigned char *)text;
	if (len < 44 || len > BRAILLE_FRAME_MAX || p[0] != 0x02 || p[1] != '>' || p[len - 1] != 0x02)
		abort();
	unsigned char sum = '>', cells[41];
	unsigned n = 0;
	for (unsigned i = 2; i + 1 < len; i++) {
		unsigned char c = p[i];
		if (c == 0x01) {
			if (i + 2 >= len || (p[i + 1] & 0x40) == 0)
				abort();
			c = p[++i] & ~0x40;
		} else if (c <= 0x05) {
			abort();
		}
		if (n == 41)
			abort();
		cells[n++] = c;
	}
	if (n != 41)
		abort();
	for (unsigned i = 0; i < 40; i++)
		sum ^= cells[i];
	if (sum != cells[40])
		abort();
}

void world()
{
	host_reset();
	softirq_init();
	init_timers();
	current->ve_task_info.exec_env = &ve0;
	idr_init_cache();
	chrdev_init();
	if (devices_init() || classes_init())
		abort();
	proc_mkdir("bus", nullptr);
	if (misc_init() || input_init())
		abort();
	// Alt, SysRq and a letter are keys like any other here: the requests they make (a
	// restart among them) are not what is under test.
	__sysrq_enabled = 0;
	conswitchp = &null_con;
	con_init();
	con = vc_cons[0].d;
	tty.driver_data = con;
	// The console answers some sequences (identify, status) through the terminal's input.
	tty_buffer_init(&tty);
	if (kbd_init())
		abort();
	keys = input_allocate_device();
	keys->name = "braille keys";
	for (unsigned k = 1; k < 256; k++)
		input_set_capability(keys, EV_KEY, k);
	if (input_register_device(keys))
		abort();
	strcpy(terminal.name, "ttyS");
	terminal.write = check_frame;
	if (braille_register_console(&terminal, 1, nullptr, (char *)""))
		abort();
	do_softirq();
}

void send_key(unsigned code, int value)
{
	irq_enter();
	input_event(keys, EV_KEY, code, value);
	irq_exit();
}

void resize(const uint8_t *d)
{
	acquire_console_sem();
	vc_resize(con, 1 + d[0] % 160, 1 + d[1] % 64);
	release_console_sem();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!con)
		world();
	if (size < 2)
		return 0;
	resize(data);
	data += 2;
	size -= 2;
	while (size >= 2) {
		// An operation byte, then its argument: a key tapped, pressed or released (the
		// review keys are near 110, so the argument's high bit picks one of them), a run of
		// text, or a new screen size.
		uint8_t op = data[0], arg = data[1];
		data += 2;
		size -= 2;
		unsigned code = arg & 0x80 ? 102 + (arg & 0x0f) : arg;
		switch (op & 3) {
		case 0:
			send_key(code, 1);
			send_key(code, 0);
			break;
		case 1:
			send_key(code, op >> 7);
			break;
		case 2: {
			size_t n = arg % 16 < size ? arg % 16 : size;
			if (do_con_write(&tty, data, (int)n) != (int)n)
				abort();
			data += n;
			size -= n;
			break;
		}
		case 3:
			if (size < 1)
				return 0;
			uint8_t dims[2] = {arg, data[0]};
			resize(dims);
			data++;
			size--;
			break;
		}
	}
	flush_scheduled_work();
	do_softirq();
	return 0;
}
