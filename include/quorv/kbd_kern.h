// Each console's keyboard state (modes, locks, LEDs) and the keyboard handler's services to the
// console layer: queueing characters into a console's input, the LEDs, the bell, the repeat rate
// and the device key-code tables.
#pragma once

#include <quorv/console_struct.h>
#include <quorv/spinlock.h>

// modeflags: bit numbers
#define KBDMODE_APP_KEYPAD 0
#define KBDMODE_APP_CURSOR 1
#define KBDMODE_REPEAT 2
#define KBDMODE_CRLF 3
#define KBDMODE_META_ESC 4

// kbdmode
#define KBDTRANS_XLATE 0
#define KBDTRANS_MEDIUMRAW 1
#define KBDTRANS_RAW 2
#define KBDTRANS_UNICODE 3

// ledmode
#define LEDMODE_FLAGS 0
#define LEDMODE_IOCTL 1
#define LEDMODE_MEM 2

// Bits of the LED flag state.
#define LOCKLED_SCROLL 0
#define LOCKLED_NUM 1
#define LOCKLED_CAPS 2
#define LOCKLED_KANA 3

extern "C" {
struct tty_struct;

struct kbd_struct {
	unsigned char lockstate;
	unsigned char slockstate;
	unsigned char ledmode : 2;
	unsigned char ledflagstate : 4;
	unsigned char default_ledflagstate : 4;
	unsigned char kbdmode : 2;
	unsigned char modeflags : 5;
};

struct kbd_repeat {
	int delay;   // ms
	int period;  // ms
};

extern kbd_struct kbd_table[MAX_NR_CONSOLES];

// The process the spawn-console key signals.
struct pid;
struct vt_spawn_console {
	spinlock_t lock;
	struct pid *pid;
	int sig;
};
extern vt_spawn_console vt_spawn_con;

int kbd_init(void);
// Schedules the LED update of the foreground console's keyboard.
void set_leds(void);
void setledstate(kbd_struct *kbd, unsigned int led);
unsigned char getledstate(void);
void compute_shiftstate(void);
// Sounds the bell: pitch in Hz, length in ticks (0: until stopped); hz 0 stops it.
void kd_mksound(unsigned int hz, unsigned int ticks);
void kd_nosound(unsigned long ignored);
int kbd_rate(kbd_repeat *rep);
int setkeycode(unsigned int scancode, unsigned int keycode);
int getkeycode(unsigned int scancode);
struct notifier_block;
int register_keyboard_notifier(notifier_block *nb);
int unregister_keyboard_notifier(notifier_block *nb);

// A console's input: characters go into its tty's flip buffer, nothing without a tty.
void put_queue(vc_data *vc, int ch);
void puts_queue(vc_data *vc, const char *cp);
void to_utf8(vc_data *vc, unsigned int c);
void con_schedule_flip(tty_struct *t);
}

inline int vc_kbd_mode(const kbd_struct *kbd, int flag) { return (kbd->modeflags >> flag) & 1; }
inline int vc_kbd_led(const kbd_struct *kbd, int flag) { return (kbd->ledflagstate >> flag) & 1; }
inline void set_vc_kbd_mode(kbd_struct *kbd, int flag) { kbd->modeflags |= 1 << flag; }
inline void clr_vc_kbd_mode(kbd_struct *kbd, int flag) { kbd->modeflags &= ~(1 << flag); }
inline void set_vc_kbd_led(kbd_struct *kbd, int flag) { kbd->ledflagstate |= 1 << flag; }
inline void clr_vc_kbd_led(kbd_struct *kbd, int flag) { kbd->ledflagstate &= ~(1 << flag); }
inline void chg_vc_kbd_led(kbd_struct *kbd, int flag) { kbd->ledflagstate ^= 1 << flag; }
inline int vc_kbd_lock(const kbd_struct *kbd, int flag) { return (kbd->lockstate >> flag) & 1; }
inline void chg_vc_kbd_lock(kbd_struct *kbd, int flag) { kbd->lockstate ^= 1 << flag; }
inline void chg_vc_kbd_slock(kbd_struct *kbd, int flag) { kbd->slockstate ^= 1 << flag; }
