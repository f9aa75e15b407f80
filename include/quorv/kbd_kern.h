// Each console's keyboard state: the mode flags and LEDs the escape machine sets.
#pragma once

#include <quorv/console_struct.h>

// modeflags
#define KBDMODE_APP_KEYPAD 0  // bit numbers
#define KBDMODE_APP_CURSOR 1
#define KBDMODE_REPEAT 2
#define KBDMODE_CRLF 3

// ledmode
#define LED_SHOW_FLAGS 0
#define LED_SHOW_IOCTL 1

#define VC_SCROLLOCK 0  // bits of the LED flag state
#define VC_NUMLOCK 1
#define VC_CAPSLOCK 2

extern "C" {
struct kbd_struct {
	unsigned char lockstate;
	unsigned char slockstate;
	unsigned char ledmode : 1;
	unsigned char ledflagstate : 4;
	unsigned char default_ledflagstate : 4;
	unsigned char modeflags : 5;
	unsigned char kbdmode : 3;
};

extern kbd_struct kbd_table[MAX_NR_CONSOLES];

// Schedules the LED update of the foreground console's keyboard.
void set_leds(void);
// Sounds the bell: pitch in Hz, length in ticks.
void kd_mksound(unsigned int hz, unsigned int ticks);
}

inline int vc_kbd_mode(const kbd_struct *kbd, int flag) { return (kbd->modeflags >> flag) & 1; }
inline void set_vc_kbd_mode(kbd_struct *kbd, int flag) { kbd->modeflags |= 1 << flag; }
inline void clr_vc_kbd_mode(kbd_struct *kbd, int flag) { kbd->modeflags &= ~(1 << flag); }
inline void set_vc_kbd_led(kbd_struct *kbd, int flag) { kbd->ledflagstate |= 1 << flag; }
inline void clr_vc_kbd_led(kbd_struct *kbd, int flag) { kbd->ledflagstate &= ~(1 << flag); }
