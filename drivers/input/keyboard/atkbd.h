// The AT keyboard driver's record, tables and options, shared with its tests.
#pragma once

#include <quorv/input.h>
#include <quorv/libps2.h>
#include <quorv/mutex.h>
#include <quorv/workqueue.h>

#define ATKBD_KEYMAP_SIZE 512

// Key codes with a meaning of their own in the tables.
#define ATKBD_KEY_UNKNOWN 0
#define ATKBD_KEY_NULL 255
#define ATKBD_SCR_1 254
#define ATKBD_SCR_2 253
#define ATKBD_SCR_4 252
#define ATKBD_SCR_8 251
#define ATKBD_SCR_CLICK 250
#define ATKBD_SCR_LEFT 249
#define ATKBD_SCR_RIGHT 248
#define ATKBD_SPECIAL ATKBD_SCR_RIGHT

// `event_mask` bits.
#define ATKBD_LED_EVENT_BIT 0
#define ATKBD_REP_EVENT_BIT 1

extern "C" {
struct atkbd {
	ps2dev ps2dev;
	input_dev *dev;
	char name[64];
	char phys[32];
	unsigned short id;
	unsigned short keycode[ATKBD_KEYMAP_SIZE];
	unsigned long force_release_mask[ATKBD_KEYMAP_SIZE / 32];
	unsigned char set;
	bool translated;
	bool extra;
	bool write;
	bool softrepeat;
	bool softraw;
	bool scroll;
	bool enabled;
	unsigned char emul;
	bool resend;
	bool release;
	unsigned long xl_bit;
	unsigned int last;
	unsigned long time;
	unsigned long err_count;
	delayed_work event_work;
	unsigned long event_jiffies;
	struct mutex event_mutex;
	unsigned long event_mask;
};

extern const unsigned short atkbd_set2_keycode[ATKBD_KEYMAP_SIZE];
extern const unsigned short atkbd_set3_keycode[ATKBD_KEYMAP_SIZE];
extern const unsigned char atkbd_unxlate_table[128];

extern int atkbd_set;
extern bool atkbd_reset, atkbd_softrepeat, atkbd_softraw, atkbd_scroll, atkbd_extra;

int atkbd_init(void);
void atkbd_exit(void);
}
