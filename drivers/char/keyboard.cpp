// The console keyboard: an input handler that turns key events into characters and actions for
// the foreground console. Keys go through the keymap the held modifiers select; the symbol's
// type picks the handler. Events arrive with interrupts off under the device's event lock:
// nothing here sleeps or takes the console semaphore; switching, unblanking and scrolling go
// to the console work, the LEDs to a tasklet.
#include <asm/irq_regs.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/input.h>
#include <quorv/jiffies.h>
#include <quorv/kbd_kern.h>
#include <quorv/keyboard.h>
#include <quorv/notifier.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/reboot.h>
#include <quorv/sched_debug.h>
#include <quorv/show_mem.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/sysrq.h>
#include <quorv/termios.h>
#include <quorv/timer.h>
#include <quorv/tty.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/vt_kern.h>
#include <quorv/interrupt.h>

// Carries each input event from kbd_event to kbd_keycode, which follows Alt+SysRq, emits raw codes
// where asked, selects a keymap and hands the symbol to a k_ function; the resulting bytes reach
// the tty's flip buffer through put_queue and puts_queue. Modifier counts, the pending accent and
// the Alt+keypad number are single globals that follow whichever console is in front, while modes
// and locks are kept per console in kbd_table. The event path runs under kbd_event_lock. LEDs are
// never set there: kbd_bh compares the wanted set with the last one sent. The LED tasklet starts
// disabled, so kbd_init has to succeed before any of that runs.
#define KEY_LEFTALT 56
#define KEY_RIGHTALT 100
#define KEY_SYSRQ 99
#define KEY_PAUSE 119
#define KEY_HANGEUL 122
#define KEY_HANJA 123
#define KEY_BRL_DOT1 497
#define KEY_BRL_DOT8 504
#define BTN_MISC 0x100
#define BRL_UC_ROW 0x2800
#define KBD_DEFMODE ((1 << KBDMODE_REPEAT) | (1 << KBDMODE_META_ESC))
#define NR_FN_HANDLERS 20
#define FN_SAK 15

extern "C" {
// Indexed by vc_num, so a console's modes and locks survive while another console is in front.
kbd_struct kbd_table[MAX_NR_CONSOLES];
DEFINE_SPINLOCK(kbd_event_lock);
// A second key code that acts as SysRq beside KEY_SYSRQ; see is_sysrq_key.
int sysrq_key_scancode = KEY_SYSRQ;
vt_spawn_console vt_spawn_con = {__SPIN_LOCK_UNLOCKED(vt_spawn_con.lock), nullptr, 0};

// The character of each key while Alt+SysRq is held.
unsigned char kbd_sysrq_xlate[KEY_CNT] =
	"\000\0331234567890-=\177\t"         // 0-15
	"qwertyuiop[]\r\000as"               // 16-31
	"dfghjkl;'`\000\\zxcv"               // 32-47
	"bnm,./\000*\000 \000\201\202\203\204\205"  // 48-63
	"\206\207\210\211\212\000\000789-456+1"  // 64-79
	"230.\000\000<\213\214";                 // 80-88
}

namespace {

ATOMIC_NOTIFIER_HEAD(keyboard_notifier_list);

}  // namespace

// This declaration gives the definition below it C linkage.
extern "C" unsigned int shift_state;
// One bit per modifier, set while at least one key of that modifier is held; it is part of the
// keymap index in kbd_keycode.
unsigned int shift_state;

namespace {

// How many keys of each modifier are down. With both Shift keys held the count is 2, and releasing
// one leaves 1, so the modifier stays on.
unsigned char shift_down[NR_SHIFT];
// One bit per key code, kept apart from shift_down so that compute_shiftstate can rebuild the
// modifiers from the keys really held.
unsigned long key_down[INPUT_LONGS(KEY_CNT)];
// The accent waiting for its base character, 0 when none is pending.
unsigned int diacr;
// Set by the compose key: the next character is stored as an accent instead of being typed.
bool dead_key_next;
// The number being typed with Alt+keypad; -1 means no digit yet, since 0 is a valid number.
int npadch = -1;
// Whether the current event is an autorepeat. Toggles and modifier counts test it, so a held key
// acts once.
bool rep;
unsigned char ledstate = 0xff;  // unknown: the first update sends them all
unsigned char ledioctl;
int sysrq_alt;
bool sysrq_down;
// The Alt key that began the SysRq sequence. sysrq_alt is already cleared when that key's release
// is examined, so the release is matched against this copy.
int sysrq_alt_use;
// Milliseconds within which the releases of a chord's dots count as one chord; 0 commits the chord
// at the first release instead.
int brl_timeout = 300;
// How many chords are merged into one pattern; 0 makes each chord a dead key that later patterns
// combine with.
int brl_nbchords = 1;

struct ledptr {
	unsigned int *addr;
	unsigned int mask;
	bool valid;
} ledptrs[3];

void kbd_bh(unsigned long);
// Disabled until kbd_init has registered the handler. Scheduling it earlier only leaves it
// pending.
DECLARE_TASKLET_DISABLED(keyboard_tasklet, kbd_bh, 0);
timer_list kd_mksound_timer;

// Scan codes of the PC's first set for the key codes; 0x100 asks for an 0xe0 prefix.
const unsigned short x86_keycodes[256] = {
	0,     1,     2,     3,     4,     5,     6,     7,     8,     9,     10,    11,
	12,    13,    14,    15,    16,    17,    18,    19,    20,    21,    22,    23,
	24,    25,    26,    27,    28,    29,    30,    31,    32,    33,    34,    35,
	36,    37,    38,    39,    40,    41,    42,    43,    44,    45,    46,    47,
	48,    49,    50,    51,    52,    53,    54,    55,    56,    57,    58,    59,
	60,    61,    62,    63,    64,    65,    66,    67,    68,    69,    70,    71,
	72,    73,    74,    75,    76,    77,    78,    79,    80,    81,    82,    83,
	84,    0x76,  0x56,  0x57,  0x58,  0x73,  0,     0,     0,     0,     0,     0,
	0x11c, 0x11d, 0x135, 0,     0x138, 0,     0x147, 0x148, 0x149, 0x14b, 0x14d, 0x14f,
	0x150, 0x151, 0x152, 0x153, 0,     0,     0,     0,     0,     0,     0,     0,
	0,     0,     0,     0,     0,     0x15b, 0x15c, 0x15d,
};

inline kbd_struct *kbd_of(vc_data *vc) { return &kbd_table[vc->vc_num]; }
inline bool in_raw_mode(const kbd_struct *kbd)
{
	return kbd->kbdmode == KBDTRANS_RAW || kbd->kbdmode == KBDTRANS_MEDIUMRAW;
}

// A character typed as a code: UTF-8 in Unicode mode, else its 8-bit form when it has one.
void put_char_code(vc_data *vc, unsigned int c)
{
	if (kbd_of(vc)->kbdmode == KBDTRANS_UNICODE) {
		to_utf8(vc, c);
		return;
	}
	// A character with no 8-bit form is dropped.
	int b = conv_uni_to_8bit(c);
	if (b != -1)
		put_queue(vc, b);
}

void applkey(vc_data *vc, int key, bool mode)
{
	// Mode selects the introducer: key 'A' gives ESC O A when true and ESC [ A when false.
	char buf[] = {0x1b, mode ? 'O' : '[', (char)key, 0};
	puts_queue(vc, buf);
}

// Combines the pending dead key with ch; a key that does not combine types the accent first.
unsigned int handle_diacr(vc_data *vc, unsigned int ch)
{
	// The pending accent is consumed first, so each path out of here leaves none behind.
	unsigned int d = diacr;
	diacr = 0;
	// Two braille patterns merge by OR, as their low bytes are dot masks: 0x2801 and 0x2802 give
	// 0x2803.
	if ((d & ~0xffu) == BRL_UC_ROW) {
		if ((ch & ~0xffu) == BRL_UC_ROW)
			return d | ch;
	} else {
		// Bounds the search by the smaller of the count in use and the table's size.
		unsigned int n = accent_table_size < MAX_DIACR ? accent_table_size : MAX_DIACR;
		for (unsigned int i = 0; i < n; i++)
			if (accent_table[i].diacr == d && accent_table[i].base == ch)
				return accent_table[i].result;
	}
	// A space, an empty braille pattern or the accent typed twice gives the accent itself as a
	// character.
	if (ch == ' ' || ch == BRL_UC_ROW || ch == d)
		return d;
	put_char_code(vc, d);
	return ch;
}

int notify(unsigned long event, keyboard_notifier_param *param)
{
	return atomic_notifier_call_chain(&keyboard_notifier_list, event, param);
}

// Special functions.

void fn_enter(vc_data *vc)
{
	// A pending accent would otherwise be attached to the first character of the next line.
	if (diacr) {
		put_char_code(vc, diacr);
		diacr = 0;
	}
	put_queue(vc, 13);
	if (vc_kbd_mode(kbd_of(vc), KBDMODE_CRLF))
		put_queue(vc, 10);
}

void fn_caps_toggle(vc_data *vc)
{
	if (!rep)
		chg_vc_kbd_led(kbd_of(vc), LOCKLED_CAPS);
}

void fn_caps_on(vc_data *vc)
{
	if (!rep)
		set_vc_kbd_led(kbd_of(vc), LOCKLED_CAPS);
}

void fn_bare_num(vc_data *vc)
{
	if (!rep)
		chg_vc_kbd_led(kbd_of(vc), LOCKLED_NUM);
}

void fn_num(vc_data *vc)
{
	// In application keypad mode Num Lock sends ESC O P and leaves the lock alone; fn_bare_num
	// toggles the lock in either mode.
	if (vc_kbd_mode(kbd_of(vc), KBDMODE_APP_KEYPAD))
		applkey(vc, 'P', true);
	else
		fn_bare_num(vc);
}

// The console to switch to from the current one (or the one a pending switch goes to).
void switch_by(int step)
{
	// Starting from a pending switch lets quick presses add up: from console 2, two steps forward
	// ask for 4 even if the first switch has not happened yet, provided 3 and 4 are allocated.
	int cur = want_console >= 0 ? want_console : fg_console;
	int i = cur;
	do {
		// Adding MAX_NR_CONSOLES keeps the operand from going negative: from console 0 a step of
		// -1 wraps to the last one. The loop ends back at cur when no other console is allocated.
		i = (i + step + MAX_NR_CONSOLES) % MAX_NR_CONSOLES;
	} while (i != cur && !vc_cons_allocated((unsigned)i));
	set_console(i);
}

void fn_dec_console(vc_data *) { switch_by(-1); }
void fn_inc_console(vc_data *) { switch_by(1); }
void fn_lastcons(vc_data *) { set_console(last_console); }

void fn_send_intr(vc_data *vc)
{
	tty_struct *tty = vc->vc_tty;
	if (!tty)
		return;
	// The character is a dummy; the TTY_BREAK flag tells the line discipline that a break arrived.
	tty_insert_flip_char(tty, 0, TTY_BREAK);
	con_schedule_flip(tty);
}

void fn_hold(vc_data *vc)
{
	tty_struct *tty = vc->vc_tty;
	if (rep || !tty)
		return;
	if (tty->stopped)
		start_tty(tty);
	else
		stop_tty(tty);
}

void scroll_by(vc_data *vc, int sign)
{
	// Half a screen for each press, 12 lines on a 25-row console. Presses add up until the console
	// work uses the total.
	scrollback_delta += sign * (int)(vc->vc_rows / 2);
	schedule_console_callback();
}

void fn_scroll_forw(vc_data *vc) { scroll_by(vc, 1); }
void fn_scroll_back(vc_data *vc) { scroll_by(vc, -1); }
void fn_null(vc_data *) { compute_shiftstate(); }
// The key comes from the keyboard's interrupt: the registers are those of what it interrupted.
void fn_show_ptregs(vc_data *)
{
	pt_regs *regs = get_irq_regs();
	if (regs)
		show_regs(regs);
}
void fn_show_mem(vc_data *) { show_mem(); }
void fn_show_state(vc_data *) { show_state_filter(0); }
void fn_boot_it(vc_data *) { ctrl_alt_del(); }
void fn_compose(vc_data *) { dead_key_next = true; }
// The console's own work: its tty's processes go and the console itself is reset.
void fn_SAK(vc_data *) { schedule_work(&vc_cons[fg_console].SAK_work); }

void fn_spawn_con(vc_data *)
{
	spin_lock(&vt_spawn_con.lock);
	// kill_pid returns non-zero when the signal could not be sent. The reference is then dropped
	// and the pointer cleared, so a later press does not use a released pid.
	if (vt_spawn_con.pid && kill_pid(vt_spawn_con.pid, vt_spawn_con.sig, 1)) {
		put_pid(vt_spawn_con.pid);
		vt_spawn_con.pid = nullptr;
	}
	spin_unlock(&vt_spawn_con.lock);
}

using fn_handler_fn = void (*)(vc_data *vc);
// Indexed by the symbol's value, so the order is fixed by the keymaps. Entry 15 has to stay
// fn_SAK, because k_spec lets FN_SAK through in raw mode by that number.
const fn_handler_fn fn_handler[NR_FN_HANDLERS] = {
	fn_null, fn_enter, fn_show_ptregs, fn_show_mem, fn_show_state, fn_send_intr, fn_lastcons,
	fn_caps_toggle, fn_num, fn_hold, fn_scroll_forw, fn_scroll_back, fn_boot_it, fn_caps_on,
	fn_compose, fn_SAK, fn_dec_console, fn_inc_console, fn_spawn_con, fn_bare_num,
};

// Key-symbol handlers: the value is the symbol's low byte, up a release.

void k_unicode(vc_data *vc, unsigned int value, bool up)
{
	if (up)
		return;
	// The old accent is resolved before dead_key_next is looked at, so a compose sequence may
	// store an already combined character as its new accent.
	if (diacr)
		value = handle_diacr(vc, value);
	// Compose, then an apostrophe, then e: the apostrophe stops here as the accent, and the e goes
	// through handle_diacr to look up the pair.
	if (dead_key_next) {
		dead_key_next = false;
		diacr = value;
		return;
	}
	put_char_code(vc, value);
}

void k_self(vc_data *vc, unsigned char value, bool up) { k_unicode(vc, conv_8bit_to_uni(value), up); }

void k_deadunicode(vc_data *vc, unsigned int value, bool up)
{
	if (up)
		return;
	// Two dead keys in a row are combined first, and the result becomes the pending accent.
	diacr = diacr ? handle_diacr(vc, value) : value;
}

void k_dead2(vc_data *vc, unsigned char value, bool up) { k_deadunicode(vc, value, up); }

void k_dead(vc_data *vc, unsigned char value, bool up)
{
	// Older keymaps number their accents: value 1 is the apostrophe, and values past the end are
	// ignored.
	static const unsigned char ret_diacr[] = {'`', '\'', '^', '~', '"', ','};
	if (value < sizeof(ret_diacr))
		k_deadunicode(vc, ret_diacr[value], up);
}

void k_fn(vc_data *vc, unsigned char value, bool up)
{
	if (!up && func_table[value])
		puts_queue(vc, func_table[value]);
}

void k_spec(vc_data *vc, unsigned char value, bool up)
{
	if (up || value >= NR_FN_HANDLERS)
		return;
	// A program reading raw codes handles its own special keys; only the secure attention key
	// still acts.
	if (in_raw_mode(kbd_of(vc)) && value != FN_SAK)
		return;
	fn_handler[value](vc);
}

void k_cur(vc_data *vc, unsigned char value, bool up)
{
	// Values 0 to 3 are down, left, right and up, so value 0 sends ESC [ B, or ESC O B in
	// application cursor mode.
	static const char cur_chars[] = "BDCA";
	if (!up && value < 4)
		applkey(vc, cur_chars[value], vc_kbd_mode(kbd_of(vc), KBDMODE_APP_CURSOR));
}

void k_pad(vc_data *vc, unsigned char value, bool up)
{
	// Both strings are indexed by the same value and hold 21 characters each. The bound below uses
	// this one, so a change to either needs the same change in the other.
	static const char pad_chars[] = "0123456789+-*/\015,.?()#";
	static const char app_map[] = "pqrstuvwxylSRQMnnmPQS";
	kbd_struct *kbd = kbd_of(vc);
	if (up || value >= sizeof(pad_chars) - 1)
		return;
	// Holding Shift bypasses application mode, and the key then acts as a plain keypad key.
	if (vc_kbd_mode(kbd, KBDMODE_APP_KEYPAD) && !shift_down[KG_SHIFT]) {
		applkey(vc, app_map[value], true);
		return;
	}
	// With Num Lock off the digits, comma and dot are editing and cursor keys. The remaining
	// values, such as the operators and Enter, fall through to the plain character.
	if (!vc_kbd_led(kbd, LOCKLED_NUM)) {
		switch (value) {
		case 15: case 16: k_fn(vc, 22, false); return;  // comma, dot: Remove
		case 0: k_fn(vc, 21, false); return;            // Insert
		case 1: k_fn(vc, 23, false); return;            // Select
		case 2: k_cur(vc, 0, false); return;
		case 3: k_fn(vc, 25, false); return;  // Page Down
		case 4: k_cur(vc, 1, false); return;
		case 5: applkey(vc, 'G', vc_kbd_mode(kbd, KBDMODE_APP_KEYPAD)); return;
		case 6: k_cur(vc, 2, false); return;
		case 7: k_fn(vc, 20, false); return;  // Find
		case 8: k_cur(vc, 3, false); return;
		case 9: k_fn(vc, 24, false); return;  // Page Up
		default: break;
		}
	}
	put_queue(vc, pad_chars[value]);
	// Value 14 is the keypad's Enter, a carriage return that gains a line feed in CRLF mode, as in
	// fn_enter.
	if (value == 14 && vc_kbd_mode(kbd, KBDMODE_CRLF))
		put_queue(vc, 10);
}

void k_cons(vc_data *, unsigned char value, bool up)
{
	if (!up)
		set_console(value);
}

void k_shift(vc_data *vc, unsigned char value, bool up)
{
	unsigned int old_state = shift_state;
	if (rep)
		return;
	if (value == KG_CAPSSHIFT) {  // counts as shift and ends Caps Lock
		value = KG_SHIFT;
		if (!up)
			clr_vc_kbd_led(kbd_of(vc), LOCKLED_CAPS);
	}
	if (value >= NR_SHIFT)
		return;
	if (up) {
		// A release may arrive without its press having been counted, for example after
		// compute_shiftstate reset the counts; the test keeps the count from wrapping to 255.
		if (shift_down[value])
			shift_down[value]--;
	} else {
		shift_down[value]++;
	}
	if (shift_down[value])
		shift_state |= 1u << value;
	else
		shift_state &= ~(1u << value);
	// The number goes out when a modifier's last held key is released. Outside Unicode mode only
	// its low byte is sent: 321 gives 65.
	if (up && shift_state != old_state && npadch != -1) {  // Alt released after Alt+keypad
		if (kbd_of(vc)->kbdmode == KBDTRANS_UNICODE)
			to_utf8(vc, (unsigned int)npadch);
		else
			put_queue(vc, npadch & 0xff);
		npadch = -1;
	}
}

void k_meta(vc_data *vc, unsigned char value, bool up)
{
	if (up)
		return;
	// Meta is sent either as an ESC prefix or as the high bit: for 'a' (0x61) that is 0x1b 0x61,
	// or 0xe1.
	if (vc_kbd_mode(kbd_of(vc), KBDMODE_META_ESC)) {
		put_queue(vc, 0x1b);
		put_queue(vc, value);
	} else {
		put_queue(vc, value | 0x80);
	}
}

void k_ascii(vc_data *, unsigned char value, bool up)
{
	unsigned int base = 10;
	if (up)
		return;
	// Values 0 to 9 are decimal digits, and 10 to 25 are the hexadecimal digits 0 to 15. Decimal
	// keys 6 and 5 build 6 and then 6 * 10 + 5 = 65.
	if (value >= 10) {
		value = (unsigned char)(value - 10);
		base = 16;
	}
	if (value >= base)
		return;
	// Unsigned: a long run of digits wraps instead of overflowing.
	npadch = npadch == -1 ? value : (int)((unsigned int)npadch * base + value);
}

void k_lock(vc_data *vc, unsigned char value, bool up)
{
	if (up || rep || value >= 8)
		return;
	chg_vc_kbd_lock(kbd_of(vc), value);
}

void k_slock(vc_data *vc, unsigned char value, bool up)
{
	kbd_struct *kbd = kbd_of(vc);
	// The key also counts as an ordinary modifier while held; the sticky bit set below is what
	// outlasts its release.
	k_shift(vc, value, up);
	if (up || rep || value >= 8)
		return;
	chg_vc_kbd_slock(kbd, value);
	// Sticky modifiers add up, and the sum may select a keymap that does not exist. The earlier
	// ones are then cleared and this one is toggled on again.
	if (!key_maps[kbd->lockstate ^ kbd->slockstate]) {  // no map: this modifier alone
		kbd->slockstate = 0;
		chg_vc_kbd_slock(kbd, value);
	}
}

void k_lowercase(vc_data *, unsigned char, bool)
{
	printk(KERN_ERR "keyboard.c: k_lowercase was called - impossible\n");
}

void k_ignore(vc_data *, unsigned char, bool) {}

// Braille: dots pressed together make one chord; chords accumulate into a pattern.
unsigned int brl_pressed, brl_committing;
// When the current chord's first counted release came, in jiffies.
unsigned long brl_releasestart;
unsigned int brl_committed, brl_chords;

void brl_commit(vc_data *vc, unsigned int pattern)
{
	// With no chord count set, the pattern becomes a pending accent, and handle_diacr merges the
	// next pattern into it.
	if (!brl_nbchords) {
		k_deadunicode(vc, BRL_UC_ROW | pattern, false);
		return;
	}
	brl_committed |= pattern;
	// With the default of 1, each chord is typed at once; with 2, the dots 0x01 and then 0x08 come
	// out as the single character 0x2809.
	if (++brl_chords >= (unsigned int)brl_nbchords) {
		unsigned int dots = brl_committed;
		brl_committed = 0;
		brl_chords = 0;
		k_unicode(vc, BRL_UC_ROW | dots, false);
	}
}

void k_brl(vc_data *vc, unsigned char value, bool up)
{
	if (kbd_of(vc)->kbdmode != KBDTRANS_UNICODE) {
		if (!up)
			printk("keyboard mode must be unicode for braille patterns\n");
		return;
	}
	// Value 0 is the blank pattern and needs no chord.
	if (!value) {
		k_unicode(vc, BRL_UC_ROW, up);
		return;
	}
	if (value > 8)
		return;
	// Dot 1 is bit 0 and dot 8 is bit 7, the layout of the low byte of a Unicode braille
	// character.
	unsigned int dot = 1u << (value - 1);
	if (!up) {
		brl_pressed |= dot;
		if (!brl_timeout)
			brl_committing = brl_pressed;
		return;
	}
	if (brl_timeout) {
		// The first release takes a snapshot of all dots held. With dots 1 and 2 down it is 0x03;
		// releasing both in time types 0x2803. If dot 2 is released more than brl_timeout later,
		// the snapshot is taken again and only 0x2802 is typed.
		if (!brl_committing ||
		    time_after(jiffies, brl_releasestart + msecs_to_jiffies((unsigned)brl_timeout))) {
			brl_committing = brl_pressed;
			brl_releasestart = jiffies;
		}
		brl_pressed &= ~dot;
		if (!brl_pressed && brl_committing) {
			brl_commit(vc, brl_committing);
			brl_committing = 0;
		}
		return;
	}
	// With no timeout each press refreshed the snapshot. The first release types it, and the
	// chord's other releases find nothing left to commit.
	if (brl_committing) {
		brl_commit(vc, brl_committing);
		brl_committing = 0;
	}
	brl_pressed &= ~dot;
}

using k_handler_fn = void (*)(vc_data *vc, unsigned char value, bool up);
// Indexed by the symbol's type. Each entry is called for presses and releases alike and has to
// sort them out by its up argument.
const k_handler_fn k_handler[16] = {
	k_self, k_fn,   k_spec, k_pad,       k_dead,  k_cons,  k_cur, k_shift,
	k_meta, k_ascii, k_lock, k_lowercase, k_slock, k_dead2, k_brl, k_ignore,
};

// Raw mode without a raw-byte device: the scan codes a PC keyboard would have sent.
int emulate_raw(vc_data *vc, unsigned int keycode, unsigned char up_flag)
{
	// Pause, the two Korean keys and SysRq have sequences that one table entry cannot express, so
	// they are handled before the table.
	if (keycode == KEY_PAUSE) {
		put_queue(vc, 0xe1);
		put_queue(vc, 0x1d | up_flag);
		put_queue(vc, 0x45 | up_flag);
		return 0;
	}
	if (keycode == KEY_HANGEUL || keycode == KEY_HANJA) {
		// These two keys send a code on the press only.
		if (!up_flag)
			put_queue(vc, keycode == KEY_HANGEUL ? 0xf2 : 0xf1);
		return 0;
	}
	if (keycode == KEY_SYSRQ || (keycode == (unsigned)sysrq_key_scancode && sysrq_alt)) {
		// With Alt held the key sends the single code 0x54; alone it sends two prefixed codes,
		// 0xe0 0x2a 0xe0 0x37, each with 0x80 added on release.
		if (sysrq_alt) {
			put_queue(vc, 0x54 | up_flag);
		} else {
			put_queue(vc, 0xe0);
			put_queue(vc, 0x2a | up_flag);
			put_queue(vc, 0xe0);
			put_queue(vc, 0x37 | up_flag);
		}
		return 0;
	}
	// -1 tells the caller that the key has no code; nothing has been queued by then.
	if (keycode >= 256 || !x86_keycodes[keycode])
		return -1;
	unsigned int code = x86_keycodes[keycode];
	// Key code 103 maps to 0x148: a press sends 0xe0 0x48 and a release 0xe0 0xc8.
	if (code & 0x100)
		put_queue(vc, 0xe0);
	put_queue(vc, (int)((code & 0x7f) | up_flag));
	return 0;
}

// A program that does not echo and has not read its input gets no more repeats. The console
// driver holds no output of its own, so the count that matters is the discipline's input.
bool input_unread(tty_struct *tty)
{
	if (!tty || !tty->termios || (tty->termios->c_lflag & ECHO))
		return false;
	// The reference keeps the discipline from going away during the call and has to be dropped
	// before returning.
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (!ld)
		return false;
	bool unread = ld->ops->chars_in_buffer && ld->ops->chars_in_buffer(tty) > 0;
	tty_ldisc_deref(ld);
	return unread;
}

bool is_sysrq_key(unsigned int keycode)
{
	return keycode == KEY_SYSRQ || keycode == (unsigned)sysrq_key_scancode;
}

void kbd_keycode(unsigned int keycode, int down, bool hw_raw)
{
	vc_data *vc = vc_cons[fg_console].d;
	if (!vc)
		return;
	tty_struct *tty = vc->vc_tty;
	if (tty && !tty->driver_data)
		tty->driver_data = vc;
	kbd_struct *kbd = kbd_of(vc);

	// Has to run before emulate_raw and the SysRq test, as both read sysrq_alt. It stores which
	// Alt key was pressed, not just that one was.
	if (keycode == KEY_LEFTALT || keycode == KEY_RIGHTALT)
		sysrq_alt = down ? (int)keycode : 0;
	// The input layer reports 0 for a release, 1 for a press and 2 for an autorepeat.
	rep = down == 2;

	bool raw_mode = kbd->kbdmode == KBDTRANS_RAW;
	// The order of the tests matters: emulate_raw does the queueing, and the rate limit is
	// consulted only when there is something to report.
	if (raw_mode && !hw_raw && emulate_raw(vc, keycode, down ? 0 : 0x80) && keycode < BTN_MISC &&
	    printk_ratelimit())
		printk(KERN_WARNING "keyboard.c: can't emulate rawmode for keycode %d\n", keycode);

	if (is_sysrq_key(keycode)) {
		// While the sequence is active, the SysRq key's own repeats and release are swallowed.
		if (sysrq_down)
			return;
		if (down == 1 && sysrq_alt) {
			sysrq_down = true;
			sysrq_alt_use = sysrq_alt;
			return;
		}
	}
	// Only the release of the Alt key that started the sequence ends it, so SysRq itself may be
	// let go and several commands given in a row.
	if (sysrq_down && !down && (int)keycode == sysrq_alt_use)
		sysrq_down = false;
	// A press is consumed as a command and reaches neither key_down nor the keymaps. Releases go
	// on below, so keys held since before the sequence are still cleared.
	if (sysrq_down && down && !rep) {
		handle_sysrq(keycode < KEY_CNT ? kbd_sysrq_xlate[keycode] : 0, tty);
		return;
	}

	if (kbd->kbdmode == KBDTRANS_MEDIUMRAW) {
		// Codes below 128 fit one byte with 0x80 marking release. Larger ones take three: key 200
		// pressed sends 0x00 0x81 0xc8, and its release starts with 0x80 instead.
		if (keycode < 128) {
			put_queue(vc, (int)(keycode | (down ? 0 : 0x80)));
		} else {
			put_queue(vc, down ? 0 : 0x80);
			put_queue(vc, (int)((keycode >> 7) | 0x80));
			put_queue(vc, (int)((keycode & 0x7f) | 0x80));
		}
		// From here on medium raw is treated like raw: the codes are already out, and only
		// modifiers and special keys are still followed.
		raw_mode = true;
	}

	if (keycode < KEY_CNT) {
		if (down)
			set_bit((int)keycode, key_down);
		else
			clear_bit((int)keycode, key_down);
	}

	// Placed after the raw codes and the key_down update, so dropping a repeat affects only
	// translated input.
	if (rep && (!vc_kbd_mode(kbd, KBDMODE_REPEAT) || input_unread(tty)))
		return;

	// Sticky and held modifiers add up, and a lock inverts its own: with Shift locked (bit 0 set),
	// holding Shift gives 1 ^ 1 = 0, the plain map.
	unsigned int shift_final = (kbd->slockstate | shift_state) ^ kbd->lockstate;
	// Keeps the index within key_maps.
	shift_final &= MAX_NR_KEYMAPS - 1;
	keyboard_notifier_param param = {vc, down, (int)shift_final, kbd->ledflagstate, keycode};
	u16 *key_map = key_maps[shift_final];
	// A listener may claim the key, or no map may exist for these modifiers. Either way the
	// modifiers are rebuilt from the keys held and the sticky ones dropped, so that no stale
	// combination stays selected.
	if (notify(KBDNOTE_KEYCODE, &param) == NOTIFY_STOP || !key_map) {
		notify(KBDNOTE_UNBOUND, &param);
		compute_shiftstate();
		kbd->slockstate = 0;
		return;
	}

	unsigned int keysym;
	// Keymaps cover the first NR_KEYS codes. The braille keys lie beyond and get their symbol
	// computed: 497 becomes dot 1 and 504 dot 8. Other high codes have no meaning here.
	if (keycode < NR_KEYS)
		keysym = key_map[keycode];
	else if (keycode >= KEY_BRL_DOT1 && keycode <= KEY_BRL_DOT8)
		keysym = KSYM(KSYM_BRAILLE, keycode - KEY_BRL_DOT1 + 1);
	else
		return;

	// Symbols below 0xf000 are Unicode characters themselves and skip the handler table, and with
	// it any pending accent.
	if (keysym < 0xf000) {
		param.value = keysym;
		if (notify(KBDNOTE_UNICODE, &param) == NOTIFY_STOP)
			return;
		if (down && !raw_mode)
			to_utf8(vc, keysym);
		return;
	}

	unsigned int type = KSYM_TYPE(keysym);
	// Letters are the symbols Caps Lock affects: the symbol is taken from the map with Shift
	// inverted, so Shift with Caps Lock gives the unshifted letter. Only symbols read from a
	// keymap can have this type, so keycode is a valid index into the other map.
	if (type == KSYM_LETTER) {
		type = KSYM_LATIN;
		if (vc_kbd_led(kbd, LOCKLED_CAPS)) {
			u16 *other = key_maps[shift_final ^ (1u << KG_SHIFT)];
			if (other)
				keysym = other[keycode];
		}
	}
	param.value = keysym;
	if (notify(KBDNOTE_KEYSYM, &param) == NOTIFY_STOP)
		return;
	// Modifiers have to be followed in raw mode too, or their counts would be wrong once the
	// console returns to translation. k_spec filters the special keys further.
	if (raw_mode && type != KSYM_SPECIAL && type != KSYM_SHIFT)
		return;

	k_handler[type](vc, (unsigned char)KSYM_VAL(keysym), !down);

	// The handler may have toggled a lock, so listeners get the LED flags as they are now.
	param.ledstate = kbd->ledflagstate;
	notify(KBDNOTE_POST_KEYSYM, &param);
	// A sticky modifier lasts until the next key of another type. The sticky key's own release has
	// the sticky type, so it does not cancel itself.
	if (type != KSYM_STICKY)
		kbd->slockstate = 0;
}

// A device on the PC keyboard controller that reports its raw bytes.
bool hw_raw(const input_dev *dev)
{
	return test_bit(EV_MSC, dev->evbit) && test_bit(MSC_RAW, dev->mscbit) &&
	       dev->id.bustype == BUS_I8042 && dev->id.vendor == 0x0001 && dev->id.product == 0x0001;
}

void kbd_event(input_handle *handle, unsigned int type, unsigned int code, int value)
{
	bool raw = hw_raw(handle->dev);
	spin_lock(&kbd_event_lock);
	// Bytes from a device that reports them go to a raw console unchanged; kbd_keycode gets the
	// same flag and does not emulate them a second time.
	if (type == EV_MSC && code == MSC_RAW && raw) {
		vc_data *vc = vc_cons[fg_console].d;
		if (vc && kbd_of(vc)->kbdmode == KBDTRANS_RAW)
			put_queue(vc, value);
	}
	if (type == EV_KEY)
		kbd_keycode(code, value, raw);
	spin_unlock(&kbd_event_lock);
	// Any event may have changed a lock, so the LEDs are compared again after each one; kbd_bh
	// returns early when nothing differs.
	tasklet_schedule(&keyboard_tasklet);
	do_poke_blanked_console = 1;
	schedule_console_callback();
}

// The LEDs the foreground console shows.
unsigned char getleds(void)
{
	kbd_struct *kbd = &kbd_table[fg_console];
	// Once a program has set the LEDs by hand, the lock flags no longer show.
	if (kbd->ledmode == LEDMODE_IOCTL)
		return ledioctl;
	unsigned char leds = kbd->ledflagstate;
	if (kbd->ledmode == LEDMODE_MEM) {
		for (int i = 0; i < 3; i++) {
			if (!ledptrs[i].valid)
				continue;
			if (*ledptrs[i].addr & ledptrs[i].mask)
				leds |= (unsigned char)(1 << i);
			else
				leds &= (unsigned char)~(1 << i);
		}
	}
	return leds;
}

void send_leds(input_handle *handle, unsigned char leds)
{
	// Bit 0 is Scroll Lock, bit 1 Num Lock and bit 2 Caps Lock, the same layout setledstate
	// accepts.
	input_inject_event(handle, EV_LED, LED_SCROLLL, !!(leds & 0x01));
	input_inject_event(handle, EV_LED, LED_NUML, !!(leds & 0x02));
	input_inject_event(handle, EV_LED, LED_CAPSL, !!(leds & 0x04));
	input_inject_event(handle, EV_SYN, SYN_REPORT, 0);
}

int kbd_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	unsigned int i;
	// A keyboard is a device with at least one key code from 1 to 0xff; one with only buttons is
	// refused unless it can make sound, which kd_mksound needs.
	for (i = 1; i < BTN_MISC; i++)
		if (test_bit((int)i, dev->keybit))
			break;
	if (i == BTN_MISC && !test_bit(EV_SND, dev->evbit))
		return -ENODEV;
	input_handle *handle = (input_handle *)kzalloc(sizeof(*handle), GFP_KERNEL);
	if (!handle)
		return -ENOMEM;
	handle->dev = dev;
	handle->handler = handler;
	handle->name = "kbd";
	int error = input_register_handle(handle);
	if (error)
		goto err_free;
	error = input_open_device(handle);
	if (error)
		goto err_unregister;
	return 0;
// The labels undo the steps in reverse order, each falling through to the next.
err_unregister:
	input_unregister_handle(handle);
err_free:
	kfree(handle);
	return error;
}

void kbd_disconnect(input_handle *handle)
{
	// The device is closed and the handle taken off the lists before its memory goes, so no list
	// walk meets a freed handle.
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(handle);
}

// A new keyboard shows the LEDs the others show.
void kbd_start(input_handle *handle)
{
	// Disabling waits for a running kbd_bh, so ledstate cannot change between the test and the
	// send. The disable count nests, so this pair does not enable the tasklet before kbd_init
	// does.
	tasklet_disable(&keyboard_tasklet);
	// 0xff means nothing has been sent yet; the first kbd_bh run will then reach this keyboard
	// with the others.
	if (ledstate != 0xff)
		send_leds(handle, ledstate);
	tasklet_enable(&keyboard_tasklet);
}

// Matching is by event type alone, keys or sound, and the empty entry ends the table. kbd_connect
// makes the finer choice.
const input_device_id kbd_ids[] = {
	{.flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = {1u << EV_KEY}},
	{.flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = {1u << EV_SND}},
	{},
};

input_handler kbd_handler = {
	.event = kbd_event,
	.connect = kbd_connect,
	.disconnect = kbd_disconnect,
	.start = kbd_start,
	.name = "kbd",
	.id_table = kbd_ids,
	.h_list = LIST_HEAD_INIT(kbd_handler.h_list),
};

void kbd_bh(unsigned long)
{
	unsigned char leds = getleds();
	if (leds == ledstate)
		return;
	input_handle *handle;
	list_for_each_entry(handle, &kbd_handler.h_list, h_node) {
		send_leds(handle, leds);
	}
	// Recorded after every handle has been served; it is also the value kbd_start gives to a new
	// keyboard.
	ledstate = leds;
}


}  // namespace

extern "C" {

void put_queue(vc_data *vc, int ch)
{
	tty_struct *tty = vc->vc_tty;
	// A console nobody has open has no tty, and the character is dropped.
	if (!tty)
		return;
	tty_insert_flip_char(tty, (unsigned char)ch, 0);
	con_schedule_flip(tty);
}

void puts_queue(vc_data *vc, const char *cp)
{
	tty_struct *tty = vc->vc_tty;
	if (!tty)
		return;
	// The whole string is inserted before one flip, so an escape sequence is handed on together.
	while (*cp)
		tty_insert_flip_char(tty, (unsigned char)*cp++, 0);
	con_schedule_flip(tty);
}

void con_schedule_flip(tty_struct *t)
{
	unsigned long flags;
	spin_lock_irqsave(&t->buf.lock, flags);
	// Commit marks how far the flip work may read, so characters inserted since the last call
	// become visible here. There is no tail while nothing has been buffered.
	if (t->buf.tail)
		t->buf.tail->commit = t->buf.tail->used;
	spin_unlock_irqrestore(&t->buf.lock, flags);
	schedule_delayed_work(&t->buf.work, 0);
}

void to_utf8(vc_data *vc, unsigned int c)
{
	// The length follows from the range: 0x20ac takes three bytes, 0xe2 0x82 0xac.
	if (c < 0x80) {
		put_queue(vc, (int)c);
	} else if (c < 0x800) {
		put_queue(vc, (int)(0xc0 | (c >> 6)));
		put_queue(vc, (int)(0x80 | (c & 0x3f)));
	} else if (c < 0x10000) {
		// Surrogates and 0xffff are not characters and send nothing, as does anything from
		// 0x110000 up.
		if ((c >= 0xd800 && c < 0xe000) || c == 0xffff)
			return;
		put_queue(vc, (int)(0xe0 | (c >> 12)));
		put_queue(vc, (int)(0x80 | ((c >> 6) & 0x3f)));
		put_queue(vc, (int)(0x80 | (c & 0x3f)));
	} else if (c < 0x110000) {
		put_queue(vc, (int)(0xf0 | (c >> 18)));
		put_queue(vc, (int)(0x80 | ((c >> 12) & 0x3f)));
		put_queue(vc, (int)(0x80 | ((c >> 6) & 0x3f)));
		put_queue(vc, (int)(0x80 | (c & 0x3f)));
	}
}

void compute_shiftstate(void)
{
	// State and counts are cleared together and rebuilt together, as k_shift derives one from the
	// other.
	shift_state = 0;
	for (unsigned char &d : shift_down)
		d = 0;
	// The plain map decides which held keys are modifiers; without it all of them count as
	// released.
	u16 *map = key_maps[0];
	if (!map)
		return;
	for (int k = 0; k < NR_KEYS; k++) {
		if (!test_bit(k, key_down))
			continue;
		unsigned int sym = map[k];
		// Only shift and sticky symbols hold a modifier number. A Unicode symbol has no type and
		// is ruled out first.
		if (sym < 0xf000 || (KSYM_TYPE(sym) != KSYM_SHIFT && KSYM_TYPE(sym) != KSYM_STICKY))
			continue;
		unsigned int val = KSYM_VAL(sym);
		if (val == KG_CAPSSHIFT)
			val = KG_SHIFT;
		if (val >= NR_SHIFT)
			continue;
		shift_down[val]++;
		shift_state |= 1u << val;
	}
}

void set_leds(void) { tasklet_schedule(&keyboard_tasklet); }

void setledstate(kbd_struct *kbd, unsigned int led)
{
	// A value of 0 to 7 is taken as the three LED bits; any higher bit hands the LEDs back to the
	// lock flags.
	if (!(led & ~7u)) {
		ledioctl = (unsigned char)led;
		kbd->ledmode = LEDMODE_IOCTL;
	} else {
		kbd->ledmode = LEDMODE_FLAGS;
	}
	set_leds();
}

unsigned char getledstate(void) { return ledstate; }

// Doubles as the timer's callback, hence the unused argument.
void kd_nosound(unsigned long)
{
	input_handle *handle;
	list_for_each_entry(handle, &kbd_handler.h_list, h_node) {
		if (!test_bit(EV_SND, handle->dev->evbit))
			continue;
		if (test_bit(SOUND_CODE_TONE, handle->dev->sndbit))
			input_inject_event(handle, EV_SND, SOUND_CODE_TONE, 0);
		if (test_bit(SOUND_CODE_BELL, handle->dev->sndbit))
			input_inject_event(handle, EV_SND, SOUND_CODE_BELL, 0);
	}
}

void kd_mksound(unsigned int hz, unsigned int ticks)
{
	// A stop still pending from an earlier sound would otherwise cut this one short.
	del_timer(&kd_mksound_timer);
	if (!hz) {
		kd_nosound(0);
		return;
	}
	input_handle *handle;
	// The first device able to make a sound gets it, a real tone being preferred to a fixed bell
	// on that device. kd_nosound silences all of them.
	list_for_each_entry(handle, &kbd_handler.h_list, h_node) {
		input_dev *dev = handle->dev;
		if (!test_bit(EV_SND, dev->evbit))
			continue;
		if (test_bit(SOUND_CODE_TONE, dev->sndbit)) {
			input_inject_event(handle, EV_SND, SOUND_CODE_TONE, (int)hz);
			break;
		}
		if (test_bit(SOUND_CODE_BELL, dev->sndbit)) {
			input_inject_event(handle, EV_SND, SOUND_CODE_BELL, 1);
			break;
		}
	}
	// With ticks at 0 the sound lasts until the next call.
	if (ticks && kd_mksound_timer.function)  // the timer is set up with the handler
		mod_timer(&kd_mksound_timer, jiffies + ticks);
}

int kbd_rate(kbd_repeat *r)
{
	int delay = 0, period = 0;
	input_handle *handle;
	list_for_each_entry(handle, &kbd_handler.h_list, h_node) {
		input_dev *dev = handle->dev;
		if (!test_bit(EV_REP, dev->evbit))
			continue;
		// A value of 0 or less leaves that setting alone, so a request with neither set only reads
		// the rates.
		if (r->delay > 0)
			input_inject_event(handle, EV_REP, REP_DELAY, r->delay);
		if (r->period > 0)
			input_inject_event(handle, EV_REP, REP_PERIOD, r->period);
		delay = dev->rep[REP_DELAY];
		period = dev->rep[REP_PERIOD];
	}
	// The caller gets the rates of the last repeating keyboard in the list, or zeros when there is
	// none.
	r->delay = delay;
	r->period = period;
	return 0;
}

int setkeycode(unsigned int scancode, unsigned int keycode)
{
	// The result when no keyboard is attached; otherwise the last device's error, if none accepts
	// the code.
	int error = -ENODEV;
	input_handle *handle;
	list_for_each_entry(handle, &kbd_handler.h_list, h_node) {
		error = input_set_keycode(handle->dev, (int)scancode, (int)keycode);
		if (!error)
			break;
	}
	return error;
}

int getkeycode(unsigned int scancode)
{
	int error = -ENODEV;
	input_handle *handle;
	list_for_each_entry(handle, &kbd_handler.h_list, h_node) {
		int keycode;
		error = input_get_keycode(handle->dev, (int)scancode, &keycode);
		// Key codes and errors share the return value: a negative one is an error.
		if (!error)
			return keycode;
	}
	return error;
}

int register_keyboard_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&keyboard_notifier_list, nb);
}

int unregister_keyboard_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&keyboard_notifier_list, nb);
}

int kbd_init(void)
{
	// The table is filled before the handler is registered, since events may arrive as soon as it
	// is.
	for (kbd_struct &kbd : kbd_table) {
		kbd.ledflagstate = 0;
		kbd.default_ledflagstate = 0;
		kbd.ledmode = LEDMODE_FLAGS;
		kbd.lockstate = 0;
		kbd.slockstate = 0;
		kbd.modeflags = KBD_DEFMODE;
		kbd.kbdmode = default_utf8 ? KBDTRANS_UNICODE : KBDTRANS_XLATE;
	}
	setup_timer(&kd_mksound_timer, kd_nosound, 0);
	int error = input_register_handler(&kbd_handler);
	if (error)
		return error;
	// Reached only when the handler is registered. The run scheduled next sends the first LED
	// state, as ledstate still holds 0xff.
	tasklet_enable(&keyboard_tasklet);
	tasklet_schedule(&keyboard_tasklet);
	return 0;
}
}
