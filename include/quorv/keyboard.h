// Key symbols and the translation tables the keyboard handler looks keys up in: 256 keymaps
// selected by the modifiers held, the function-key strings and the dead-key compositions.
#pragma once

#include <quorv/spinlock.h>
#include <quorv/types.h>

#define NR_KEYS 256
#define MAX_NR_KEYMAPS 256
#define MAX_NR_FUNC 256
#define MAX_DIACR 256
#define FUNC_BUFSIZE 153

// A symbol below 0xf000 is a Unicode character; above, bits 8-11 give the type.
#define KSYM_LATIN 0
#define KSYM_FUNC 1
#define KSYM_SPECIAL 2
#define KSYM_PAD 3
#define KSYM_DEAD 4
#define KSYM_CONSOLE 5
#define KSYM_CURSOR 6
#define KSYM_SHIFT 7
#define KSYM_META 8
#define KSYM_ASCII 9
#define KSYM_LOCK 10
#define KSYM_LETTER 11
#define KSYM_STICKY 12
#define KSYM_DEAD2 13
#define KSYM_BRAILLE 14

#define KSYM(t, v) ((u16)(0xf000 | ((t) << 8) | (v)))
#define KSYM_TYPE(x) (((x) >> 8) & 0x0f)
#define KSYM_VAL(x) ((x) & 0xff)
#define KSYM_HOLE KSYM(KSYM_SPECIAL, 0)

// Modifier bits, the index of a keymap.
#define KG_SHIFT 0
#define KG_ALTGR 1
#define KG_CTRL 2
#define KG_ALT 3
#define KG_SHIFTL 4
#define KG_SHIFTR 5
#define KG_CTRLL 6
#define KG_CTRLR 7
#define KG_CAPSSHIFT 8
#define NR_SHIFT 9

// Keyboard notifier events.
#define KBDNOTE_KEYCODE 1
#define KBDNOTE_UNBOUND 2
#define KBDNOTE_UNICODE 3
#define KBDNOTE_KEYSYM 4
#define KBDNOTE_POST_KEYSYM 5

extern "C" {
struct vc_data;

struct kbdiacruc {
	unsigned int diacr, base, result;
};

struct keyboard_notifier_param {
	vc_data *vc;
	int down;
	int shift;
	int ledstate;
	unsigned int value;
};

// The live tables. Key events read them with interrupts off under kbd_event_lock: whoever
// changes them holds that lock and frees a replaced table only after dropping it.
extern u16 *key_maps[MAX_NR_KEYMAPS];
extern unsigned int keymap_count;
extern char *func_table[MAX_NR_FUNC];
extern char func_buf[FUNC_BUFSIZE];
extern char *funcbufptr;
extern int funcbufsize;
extern int funcbufleft;
extern kbdiacruc accent_table[MAX_DIACR];
extern unsigned int accent_table_size;
extern spinlock_t kbd_event_lock;

// The character of each key code while Alt+SysRq is held; the extra key that acts as SysRq.
extern unsigned char kbd_sysrq_xlate[];
// The modifiers held down, a bit for each.
extern unsigned int shift_state;
extern int sysrq_key_scancode;

// The built-in US maps: plain, shift, AltGr, control, shift+control, alt, control+alt.
extern u16 plain_map[NR_KEYS];
extern u16 shift_map[NR_KEYS];
extern u16 altgr_map[NR_KEYS];
extern u16 ctrl_map[NR_KEYS];
extern u16 shift_ctrl_map[NR_KEYS];
extern u16 alt_map[NR_KEYS];
extern u16 ctrl_alt_map[NR_KEYS];
}
