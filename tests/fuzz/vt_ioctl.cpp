// The console calls that parse tables from a program: key entries, key strings, accent tables,
// font operations, screen maps and Unicode maps, keyboard modes and lock flags, each record
// taken from the input. Pointers inside a record are the harness's: none, an address that
// faults, or a buffer holding the rest of the input. Whatever arrives gets an answer; the
// keyboard then still takes key events (letters, Shift, Caps Lock, AltGr, a dead key, F1)
// through the tables the calls left behind.
#include "host_kernel.h"
#include "null_console.h"

#include <quorv/cdev.h>
#include <quorv/console.h>
#include <quorv/console_struct.h>
#include <quorv/device.h>
#include <quorv/hardirq.h>
#include <quorv/idr.h>
#include <quorv/input.h>
#include <quorv/interrupt.h>
#include <quorv/miscdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/ve.h>
#include <quorv/kbd_kern.h>
#include <quorv/kd.h>
#include <quorv/timer.h>
#include <quorv/tty.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A font of any shape is taken and given back as stored.
unsigned char font_store[65536];
console_font font_now = {8, 16, 256, font_store};
int null_font_set(vc_data *, console_font *f, unsigned)
{
	unsigned size = (f->width + 7) / 8 * 32 * f->charcount;
	memcpy(font_store, f->data, size);
	font_now = {f->width, f->height, f->charcount, font_store};
	return 0;
}
int null_font_get(vc_data *, console_font *f)
{
	f->width = font_now.width;
	f->height = font_now.height;
	f->charcount = font_now.charcount;
	if (f->data)
		memcpy(f->data, font_store, (font_now.width + 7) / 8 * 32 * font_now.charcount);
	return 0;
}

consw with_fonts()
{
	consw d = null_console::driver();
	d.con_font_set = null_font_set;
	d.con_font_get = null_font_get;
	return d;
}
const consw null_con = with_fonts();

const unsigned int commands[] = {
	KD_IOC_GET_KEY_ENTRY, KD_IOC_SET_KEY_ENTRY, KD_IOC_GET_KEY_STRING, KD_IOC_SET_KEY_STRING,
	KD_IOC_GET_ACCENTS, KD_IOC_SET_ACCENTS, KD_IOC_GET_ACCENTS_UNI, KD_IOC_SET_ACCENTS_UNI,
	KD_IOC_FONT_OP, KD_IOC_GET_FONTX, KD_IOC_PUT_FONTX, KD_IOC_GET_UNIMAP, KD_IOC_PUT_UNIMAP,
	KD_IOC_CLEAR_UNIMAP, KD_IOC_GET_SCREEN_MAP, KD_IOC_PUT_SCREEN_MAP, KD_IOC_GET_UNI_SCREEN_MAP,
	KD_IOC_PUT_UNI_SCREEN_MAP, KD_IOC_SET_KBD_MODE, KD_IOC_SET_LOCK_FLAGS, KD_IOC_SET_META,
	KD_IOC_GET_COLORMAP, KD_IOC_PUT_COLORMAP,
};

// Where a record's pointer field sits, for the commands whose records carry one.
int pointer_offset(unsigned int cmd)
{
	switch (cmd) {
	case KD_IOC_FONT_OP: return 20;
	case KD_IOC_GET_FONTX:
	case KD_IOC_PUT_FONTX:
	case KD_IOC_GET_UNIMAP:
	case KD_IOC_PUT_UNIMAP: return 4;
	default: return -1;
	}
}

vc_data *con;
tty_struct tty;
input_dev *keyboard;
unsigned char record[1 << 12];
unsigned char user_buf[1 << 18];  // room for the largest read a record can ask for

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!con) {
		host_reset();
		softirq_init();
		current->ve_task_info.exec_env = &ve0;
		init_timers();
		idr_init_cache();
		chrdev_init();
		if (devices_init() || classes_init())
			abort();
		if (!proc_find_child(&proc_root, "bus", 3))
			proc_mkdir("bus", nullptr);
		if (misc_init() || input_init() || kbd_init())
			abort();
		conswitchp = &null_con;
		con_init();
		con = vc_cons[0].d;
		tty.driver_data = con;
		// The keys go nowhere: the console has no tty open.
		keyboard = input_allocate_device();
		keyboard->name = "fuzz keyboard";
		for (unsigned k = 1; k < 256; k++)
			input_set_capability(keyboard, EV_KEY, k);
		if (input_register_device(keyboard))
			abort();
		do_softirq();
	}
	if (size < 3)
		return 0;
	unsigned int cmd = commands[data[0] % (sizeof(commands) / sizeof(commands[0]))];
	unsigned char where = data[1];
	size_t rec = size - 2 < 64 ? size - 2 : 64;
	memset(record, 0, sizeof(record));
	memcpy(record, data + 2, rec);
	memset(user_buf, 0, sizeof(user_buf));
	for (size_t i = 0, j = 2 + rec; j < size && i < sizeof(user_buf); i++, j++)
		user_buf[i] = data[j];
	int off = pointer_offset(cmd);
	if (off >= 0) {
		unsigned char *p = where % 3 == 0 ? nullptr : where % 3 == 1 ? (unsigned char *)16 : user_buf;
		memcpy(record + off, &p, sizeof(p));
	}
	unsigned long arg = (unsigned long)record;
	// Commands that take a number rather than a record.
	if (cmd == KD_IOC_SET_KBD_MODE || cmd == KD_IOC_SET_LOCK_FLAGS || cmd == KD_IOC_SET_META)
		arg = record[0];
	else if (where & 0x80)
		arg = 16;  // the record itself faults
	vt_ioctl(&tty, nullptr, cmd, arg);

	// Keys still go through whatever tables are left: a press and release of a few keys.
	for (unsigned code : {30u, 42u, 30u, 58u, 1u, 100u, 40u, 30u, 59u})
		for (int down : {1, 0}) {
			irq_enter();
			input_event(keyboard, EV_KEY, code, down);
			irq_exit();
		}
	flush_scheduled_work();
	do_softirq();
	return 0;
}
