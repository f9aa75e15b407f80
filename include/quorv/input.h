// The input core: devices that produce key, pointer and switch events, handlers that consume
// them, and the handles joining each matching pair.
#pragma once

#include <quorv/device.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>

// Event types; the number is the ABI.
#define EV_SYN 0x00
#define EV_KEY 0x01
#define EV_REL 0x02
#define EV_ABS 0x03
#define EV_MSC 0x04
#define EV_SW 0x05
#define EV_LED 0x11
#define EV_SND 0x12
#define EV_REP 0x14
#define EV_FF 0x15
#define EV_PWR 0x16
#define EV_CNT 0x20

#define SYN_REPORT 0
#define SYN_CONFIG 1
#define SYN_MT_REPORT 2

// Codes accepted per type (the bitmap sizes).
#define KEY_MAX 0x2ff
#define KEY_CNT (KEY_MAX + 1)
#define REL_CNT 0x10
#define ABS_CNT 0x40
#define MSC_CNT 0x08
#define SW_CNT 0x10
#define LED_CNT 0x10
#define SND_CNT 0x08
#define FF_CNT 0x80

// The first key code the module alias lists.
#define KEY_MIN_INTERESTING 113
// The multi-touch axes, never fuzz-filtered.
#define ABS_MT_FIRST 0x30
#define ABS_MT_LAST 0x39

#define REP_DELAY 0
#define REP_PERIOD 1

// Key codes: the first, a letter, the first above the keyboard's own, the first of the
// remote-control range.
#define KEY_ESC 1
#define KEY_A 30
#define KEY_UNKNOWN 240
#define KEY_OK 0x160

// Codes pointing devices use.
#define REL_X 0x00
#define REL_Y 0x01
#define REL_HWHEEL 0x06
#define REL_WHEEL 0x08
#define ABS_X 0x00
#define ABS_Y 0x01
#define ABS_PRESSURE 0x18
#define ABS_TOOL_WIDTH 0x1c
#define BTN_0 0x100
#define BTN_1 0x101
#define BTN_2 0x102
#define BTN_3 0x103
#define BTN_4 0x104
#define BTN_LEFT 0x110
#define BTN_RIGHT 0x111
#define BTN_MIDDLE 0x112
#define BTN_SIDE 0x113
#define BTN_EXTRA 0x114
#define BTN_FORWARD 0x115
#define BTN_BACK 0x116
#define BTN_TASK 0x117
#define BTN_TRIGGER 0x120
#define BTN_TOOL_FINGER 0x145
#define BTN_TOUCH 0x14a
#define BTN_STYLUS 0x14b
#define BTN_STYLUS2 0x14c

#define MSC_SCAN 0x04
#define MSC_RAW 0x03

// Keyboard LEDs.
#define LED_NUML 0x00
#define LED_CAPSL 0x01
#define LED_SCROLLL 0x02
#define LED_COMPOSE 0x03
#define LED_KANA 0x04
#define LED_SLEEP 0x05
#define LED_SUSPEND 0x06
#define LED_MUTE 0x07
#define LED_MISC 0x08

#define SOUND_CODE_BELL 0x01
#define SOUND_CODE_TONE 0x02

// Force-feedback codes: effect types, periodic waveforms, gain and autocentre.
#define FF_RUMBLE 0x50
#define FF_PERIODIC 0x51
#define FF_CONSTANT 0x52
#define FF_SPRING 0x53
#define FF_FRICTION 0x54
#define FF_DAMPER 0x55
#define FF_INERTIA 0x56
#define FF_RAMP 0x57
#define FF_EFFECT_MIN FF_RUMBLE
#define FF_EFFECT_MAX FF_RAMP
#define FF_SQUARE 0x58
#define FF_TRIANGLE 0x59
#define FF_SINE 0x5a
#define FF_SAW_UP 0x5b
#define FF_SAW_DOWN 0x5c
#define FF_CUSTOM 0x5d
#define FF_WAVEFORM_MIN FF_SQUARE
#define FF_WAVEFORM_MAX FF_CUSTOM
#define FF_GAIN 0x60
#define FF_AUTOCENTER 0x61

// Character major of the input handlers' nodes.
#define INPUT_MAJOR 13

// input_device_id flags: which id fields a row matches.
#define INPUT_DEVICE_ID_MATCH_BUS 0x01
#define INPUT_DEVICE_ID_MATCH_VENDOR 0x02
#define INPUT_DEVICE_ID_MATCH_PRODUCT 0x04
#define INPUT_DEVICE_ID_MATCH_VERSION 0x08
#define INPUT_DEVICE_ID_MATCH_EVBIT 0x10
#define INPUT_DEVICE_ID_MATCH_KEYBIT 0x20
#define INPUT_DEVICE_ID_MATCH_RELBIT 0x40
#define INPUT_DEVICE_ID_MATCH_ABSBIT 0x80

// Bus numbers of input_id.
#define BUS_PCI 0x01
#define BUS_I8042 0x11

// Bitmaps are arrays of 32-bit words.
#define INPUT_LONGS(bits) (((bits) + 31) / 32)

extern "C" {
struct file;
struct file_operations;
struct ff_device;
struct input_handle;

struct input_event_time {
	s32 tv_sec;
	s32 tv_usec;
};

// The record handlers hand to user space.
struct input_event {
	input_event_time time;
	u16 type;
	u16 code;
	s32 value;
};
static_assert(sizeof(input_event) == 16);

struct input_id {
	u16 bustype;
	u16 vendor;
	u16 product;
	u16 version;
};

struct ff_envelope {
	u16 attack_length;
	u16 attack_level;
	u16 fade_length;
	u16 fade_level;
};

struct ff_periodic_effect {
	u16 waveform;
	u16 period;
	s16 magnitude;
	s16 offset;
	u16 phase;
	ff_envelope envelope;
};

struct ff_rumble_effect {
	u16 strong_magnitude;
	u16 weak_magnitude;
};

// A force-feedback effect as user programs upload it.
struct ff_effect {
	u16 type;
	s16 id;  // -1 asks for a new slot
	u16 direction;
	struct {
		u16 button;
		u16 interval;
	} trigger;
	struct {
		u16 length;
		u16 delay;
	} replay;
	union {
		ff_periodic_effect periodic;
		ff_rumble_effect rumble;
		u32 raw[7];
	} u;
};
static_assert(sizeof(ff_effect) == 44);

struct input_dev {
	const char *name;
	const char *phys;
	const char *uniq;
	input_id id;

	unsigned long evbit[INPUT_LONGS(EV_CNT)];
	unsigned long keybit[INPUT_LONGS(KEY_CNT)];
	unsigned long relbit[INPUT_LONGS(REL_CNT)];
	unsigned long absbit[INPUT_LONGS(ABS_CNT)];
	unsigned long mscbit[INPUT_LONGS(MSC_CNT)];
	unsigned long ledbit[INPUT_LONGS(LED_CNT)];
	unsigned long sndbit[INPUT_LONGS(SND_CNT)];
	unsigned long ffbit[INPUT_LONGS(FF_CNT)];
	unsigned long swbit[INPUT_LONGS(SW_CNT)];

	unsigned int keycodemax;
	unsigned int keycodesize;  // 1, 2 or 4 bytes per entry
	void *keycode;             // the driver's table
	int (*setkeycode)(input_dev *dev, int scancode, int keycode);
	int (*getkeycode)(input_dev *dev, int scancode, int *keycode);

	ff_device *ff;
	unsigned int repeat_key;
	timer_list timer;
	bool sync;  // the last event passed was a sync report

	int abs[ABS_CNT];
	int rep[2];  // delay and period in ms

	unsigned long key[INPUT_LONGS(KEY_CNT)];
	unsigned long led[INPUT_LONGS(LED_CNT)];
	unsigned long snd[INPUT_LONGS(SND_CNT)];
	unsigned long sw[INPUT_LONGS(SW_CNT)];

	int absmax[ABS_CNT];
	int absmin[ABS_CNT];
	int absfuzz[ABS_CNT];
	int absflat[ABS_CNT];
	int absres[ABS_CNT];

	int (*open)(input_dev *dev);
	void (*close)(input_dev *dev);
	int (*flush)(input_dev *dev, file *file);
	int (*event)(input_dev *dev, unsigned int type, unsigned int code, int value);

	input_handle *grab;
	spinlock_t event_lock;  // taken with interrupts off
	struct mutex mutex;     // open, close, grab, flush
	unsigned int users;
	bool going_away;
	device dev;
	list_head h_list;
	list_head node;
};

struct input_device_id {
	unsigned long flags;
	u16 bustype;
	u16 vendor;
	u16 product;
	u16 version;
	unsigned long evbit[INPUT_LONGS(EV_CNT)];
	unsigned long keybit[INPUT_LONGS(KEY_CNT)];
	unsigned long relbit[INPUT_LONGS(REL_CNT)];
	unsigned long absbit[INPUT_LONGS(ABS_CNT)];
	unsigned long mscbit[INPUT_LONGS(MSC_CNT)];
	unsigned long ledbit[INPUT_LONGS(LED_CNT)];
	unsigned long sndbit[INPUT_LONGS(SND_CNT)];
	unsigned long ffbit[INPUT_LONGS(FF_CNT)];
	unsigned long swbit[INPUT_LONGS(SW_CNT)];
	unsigned long driver_info;
};

struct input_handler {
	void *private_;  // `private` is a C++ keyword
	void (*event)(input_handle *handle, unsigned int type, unsigned int code, int value);
	int (*connect)(input_handler *handler, input_dev *dev, const input_device_id *id);
	void (*disconnect)(input_handle *handle);
	void (*start)(input_handle *handle);
	const file_operations *fops;
	int minor;  // first of its 32 minors
	const char *name;
	const input_device_id *id_table;
	const input_device_id *blacklist;
	list_head h_list;
	list_head node;
};

struct input_handle {
	void *private_;
	int open;  // opens through this handle
	const char *name;
	input_dev *dev;
	input_handler *handler;
	list_head d_node;
	list_head h_node;
};

inline input_dev *to_input_dev(device *d) { return container_of(d, input_dev, dev); }

input_dev *input_allocate_device(void);
void input_free_device(input_dev *dev);
[[nodiscard]] int input_register_device(input_dev *dev);
void input_unregister_device(input_dev *dev);
void input_set_capability(input_dev *dev, unsigned int type, unsigned int code);

void input_event(input_dev *dev, unsigned int type, unsigned int code, int value);
void input_inject_event(input_handle *handle, unsigned int type, unsigned int code, int value);

[[nodiscard]] int input_register_handler(input_handler *handler);
void input_unregister_handler(input_handler *handler);
[[nodiscard]] int input_register_handle(input_handle *handle);
void input_unregister_handle(input_handle *handle);

[[nodiscard]] int input_open_device(input_handle *handle);
void input_close_device(input_handle *handle);
[[nodiscard]] int input_grab_device(input_handle *handle);
void input_release_device(input_handle *handle);
int input_flush_device(input_handle *handle, file *file);

int input_get_keycode(input_dev *dev, int scancode, int *keycode);
int input_set_keycode(input_dev *dev, int scancode, int keycode);

int input_event_from_user(const char __user *buffer, struct input_event *event);
int input_event_to_user(char __user *buffer, const struct input_event *event);
// Copies an effect of exactly sizeof(ff_effect) bytes; -EINVAL for any other size.
int input_ff_effect_from_user(const char __user *buffer, size_t size, ff_effect *effect);

// A device's force-feedback state: the driver's operations and one owner per effect slot.
struct ff_device {
	int (*upload)(input_dev *dev, ff_effect *effect, ff_effect *old);
	int (*erase)(input_dev *dev, int effect_id);
	int (*playback)(input_dev *dev, int effect_id, int value);
	void (*set_gain)(input_dev *dev, u16 gain);
	void (*set_autocenter)(input_dev *dev, u16 magnitude);
	void (*destroy)(ff_device *ff);
	void *private_;  // driver data, freed with the state
	unsigned long ffbit[INPUT_LONGS(FF_CNT)];  // what the hardware plays
	struct mutex mutex;
	int max_effects;
	ff_effect *effects;
	file **effect_owners;  // none: the slot is free
};

[[nodiscard]] int input_ff_create(input_dev *dev, int max_effects);
void input_ff_destroy(input_dev *dev);
int input_ff_upload(input_dev *dev, ff_effect *effect, file *file);
int input_ff_erase(input_dev *dev, int effect_id, file *file);
int input_ff_event(input_dev *dev, unsigned int type, unsigned int code, int value);

// The module alias of a device ("input:b...-e...,k...") into buf; the length it needs.
int input_print_modalias(char *buf, int size, input_dev *id, int add_cr);

extern class_ input_class;
int input_init(void);
void input_exit(void);
}

inline void input_report_key(input_dev *dev, unsigned int code, int value)
{
	input_event(dev, EV_KEY, code, !!value);
}
inline void input_report_rel(input_dev *dev, unsigned int code, int value)
{
	input_event(dev, EV_REL, code, value);
}
inline void input_report_abs(input_dev *dev, unsigned int code, int value)
{
	input_event(dev, EV_ABS, code, value);
}
inline void input_sync(input_dev *dev) { input_event(dev, EV_SYN, SYN_REPORT, 0); }
inline void input_set_drvdata(input_dev *dev, void *data) { dev_set_drvdata(&dev->dev, data); }
inline void *input_get_drvdata(input_dev *dev) { return dev_get_drvdata(&dev->dev); }
