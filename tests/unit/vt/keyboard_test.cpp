// The console keyboard as an input handler: key events sent through the input core reach the
// foreground console's tty through its flip buffers. Keymap lookup with the modifiers, Caps Lock,
// dead keys, Alt+keypad codes, the raw modes, repeats, SysRq, the LEDs sent back to the device,
// switching consoles through the console work, tables with hostile entries, and selection.
#include <gtest/gtest.h>

#include "../input/input_world.h"
#include "capable_host.h"
#include "fake_display.h"
#include "host_kernel.h"

#include <quorv/bitops.h>
#include <quorv/hardirq.h>
#include <quorv/errno.h>
#include <quorv/input.h>
#include <quorv/kbd_kern.h>
#include <quorv/kd.h>
#include <quorv/keyboard.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/vt_kern.h>
#include <quorv/workqueue.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// What the line discipline received, until the test reads it.
std::string received;

void record_input(tty_struct *, const unsigned char *cp, char *, int count)
{
	received.append((const char *)cp, (size_t)count);
}
ssize_t unread_input(tty_struct *) { return (ssize_t)received.size(); }

tty_ldisc_ops recorder_ops = {.name = "recorder", .chars_in_buffer = unread_input, .receive_buf = record_input};
tty_ldisc recorder = {&recorder_ops, {1}};  // the tty's own reference, never dropped

std::vector<std::pair<unsigned, int>> leds_seen;  // (LED, on) as the device got them

int keyboard_device_event(input_dev *, unsigned int type, unsigned int code, int value)
{
	if (type == EV_LED)
		leds_seen.emplace_back(code, value);
	return 0;
}

enum : unsigned {
	K_ESC = 1, K_1 = 2, K_2 = 3, K_Q = 16, K_E = 18, K_P = 25, K_ENTER = 28, K_CTRL = 29, K_A = 30,
	K_C = 46, K_X = 45, K_LSHIFT = 42, K_ALT = 56, K_SPACE = 57, K_CAPS = 58, K_F1 = 59, K_F2 = 60,
	K_NUM = 69, K_KP8 = 72, K_KP2 = 80, K_KP5 = 76, K_KP6 = 77, K_SYSRQ = 99, K_UP = 103,
	K_PAUSE = 119, K_APOSTROPHE = 40,
};

bool led_sent(unsigned led, int on)
{
	return std::find(leds_seen.begin(), leds_seen.end(), std::make_pair(led, on)) != leds_seen.end();
}

class keyboard : public testing::Test {
protected:
	vc_data *vc = nullptr;
	tty_struct tty{};
	ktermios termios{};
	input_dev *dev = nullptr;

	static void SetUpTestSuite()
	{
		console_world();
		input_world_once();
		ASSERT_TRUE(keyboard_handler_once());
	}

	void SetUp() override
	{
		host_reset();
		console_world();
		conswitchp = &fake_con;
		vc_cons[0].d = nullptr;
		con_init();
		vc = vc_cons[0].d;
		ASSERT_NE(vc, nullptr);
		kbd_struct *kbd = &kbd_table[0];
		kbd->kbdmode = KBDTRANS_XLATE;
		kbd->modeflags = (1 << KBDMODE_REPEAT) | (1 << KBDMODE_META_ESC);
		kbd->ledflagstate = 0;
		kbd->ledmode = LEDMODE_FLAGS;
		kbd->lockstate = kbd->slockstate = 0;

		tty_buffer_init(&tty);
		termios = tty_std_termios;
		tty.termios = &termios;
		tty.ldisc = &recorder;
		tty.receive_room = 4096;
		set_bit(TTY_LDISC, &tty.flags);
		vc->vc_tty = &tty;
		tty.driver_data = vc;
		received.clear();
		leds_seen.clear();
		dev = add_keyboard(false);
	}

	void TearDown() override
	{
		if (dev)
			input_unregister_device(dev);
		flush_scheduled_work();
		do_softirq();
		vc->vc_tty = nullptr;
		tty_buffer_free_all(&tty);
	}

	// A keyboard with the keys and LEDs of a PC's; a genuine one on the controller reports
	// its raw bytes as well.
	static input_dev *add_keyboard(bool genuine)
	{
		input_dev *d = input_allocate_device();
		d->name = "test keyboard";
		d->event = keyboard_device_event;
		for (unsigned k = 1; k < 256; k++)
			input_set_capability(d, EV_KEY, k);
		input_set_capability(d, EV_LED, LED_NUML);
		input_set_capability(d, EV_LED, LED_CAPSL);
		input_set_capability(d, EV_LED, LED_SCROLLL);
		if (genuine) {
			input_set_capability(d, EV_MSC, MSC_RAW);
			d->id = {BUS_I8042, 1, 1, 0xab41};
		}
		EXPECT_EQ(input_register_device(d), 0);
		return d;
	}

	// Events come from the keyboard's interrupt handler.
	void event(unsigned type, unsigned code, int value)
	{
		irq_enter();
		input_event(dev, type, code, value);
		irq_exit();
	}
	void key(unsigned code, int value) { event(EV_KEY, code, value); }
	void tap(unsigned code)
	{
		key(code, 1);
		key(code, 0);
	}
	// Keys held in order around a tap of the last one.
	void chord(const std::vector<unsigned> &k)
	{
		for (size_t i = 0; i + 1 < k.size(); i++)
			key(k[i], 1);
		tap(k.back());
		for (size_t i = k.size() - 1; i-- > 0;)
			key(k[i], 0);
	}
	std::string take()
	{
		flush_scheduled_work();  // the flip work hands the bytes on
		std::string s = received;
		received.clear();
		return s;
	}
};

struct typing_case {
	const char *name;
	unsigned kbdmode;
	unsigned modeflags_extra;
	std::vector<std::vector<unsigned>> chords;
	std::string expect;
};

TEST_F(keyboard, KeysReachTheForegroundConsoleThroughTheKeymaps)
{
	const typing_case cases[] = {
		{"letter", KBDTRANS_XLATE, 0, {{K_Q}}, "q"},
		{"shifted letter and digit", KBDTRANS_XLATE, 0, {{K_LSHIFT, K_Q}, {K_LSHIFT, K_1}}, "Q!"},
		{"control", KBDTRANS_XLATE, 0, {{K_CTRL, K_C}}, "\x03"},
		{"alt sends an escape prefix", KBDTRANS_XLATE, 0, {{K_ALT, K_A}}, "\x1b" "a"},
		{"enter and escape", KBDTRANS_XLATE, 0, {{K_ENTER}, {K_ESC}}, "\r\x1b"},
		{"enter in newline mode", KBDTRANS_XLATE, 1 << KBDMODE_CRLF, {{K_ENTER}}, "\r\n"},
		{"function key", KBDTRANS_XLATE, 0, {{K_F1}}, "\x1b[[A"},
		{"cursor key", KBDTRANS_XLATE, 0, {{K_UP}}, "\x1b[A"},
		{"cursor key in cursor-key mode", KBDTRANS_XLATE, 1 << KBDMODE_APP_CURSOR, {{K_UP}}, "\x1bOA"},
		{"keypad without Num Lock", KBDTRANS_XLATE, 0, {{K_KP8}}, "\x1b[A"},
		{"keypad without Num Lock, cursor-key mode", KBDTRANS_XLATE, 1 << KBDMODE_APP_CURSOR,
		 {{K_KP8}}, "\x1bOA"},
		{"keypad with Num Lock", KBDTRANS_XLATE, 0, {{K_NUM}, {K_KP8}, {K_NUM}}, "8"},
		{"application keypad", KBDTRANS_XLATE, 1 << KBDMODE_APP_KEYPAD, {{K_KP8}}, "\x1bOx"},
		{"Caps Lock", KBDTRANS_XLATE, 0, {{K_CAPS}, {K_Q}, {K_LSHIFT, K_Q}, {K_1}, {K_CAPS}, {K_Q}},
		 "Qq1q"},
		{"Alt+keypad code, 8-bit", KBDTRANS_XLATE, 0, {{K_ALT, K_KP2, K_KP6, K_KP5}}, "\x09"},
		{"Alt+keypad code, Unicode", KBDTRANS_UNICODE, 0, {{K_ALT, K_KP2, K_KP6, K_KP5}},
		 "\xc4\x89"},
		{"unbound: shift+alt has no map", KBDTRANS_XLATE, 0, {{K_LSHIFT, K_ALT, K_A}, {K_A}}, "a"},
		{"medium raw", KBDTRANS_MEDIUMRAW, 0, {{K_A}, {K_UP}, {200}}, "\x1e\x9e\x67\xe7\x00\x81\xc8\x80\x81\xc8"s},
		{"raw, emulated", KBDTRANS_RAW, 0, {{K_A}, {K_UP}, {K_PAUSE}},
		 "\x1e\x9e\xe0\x48\xe0\xc8\xe1\x1d\x45\xe1\x9d\xc5"},
	};
	for (const typing_case &c : cases) {
		SCOPED_TRACE(c.name);
		kbd_table[0].kbdmode = (unsigned char)c.kbdmode;
		kbd_table[0].modeflags = (unsigned char)(kbd_table[0].modeflags | c.modeflags_extra);
		for (const auto &ch : c.chords)
			chord(ch);
		EXPECT_EQ(take(), c.expect);
		kbd_table[0].modeflags = (unsigned char)(kbd_table[0].modeflags & ~c.modeflags_extra);
	}
}

TEST_F(keyboard, DeadKeysComposeWithTheAccentTable)
{
	u16 saved = plain_map[K_APOSTROPHE];
	plain_map[K_APOSTROPHE] = KSYM(KSYM_DEAD, 1);  // dead acute
	const struct {
		unsigned kbdmode;
		unsigned next;
		std::string expect;
	} cases[] = {
		{KBDTRANS_UNICODE, K_E, "\xc3\xa9"},
		{KBDTRANS_XLATE, K_E, "\xe9"},
		{KBDTRANS_XLATE, K_SPACE, "'"},
		{KBDTRANS_XLATE, K_X, "'x"},
		{KBDTRANS_XLATE, K_ENTER, "'\r"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.expect);
		kbd_table[0].kbdmode = (unsigned char)c.kbdmode;
		tap(K_APOSTROPHE);
		EXPECT_EQ(take(), "");
		tap(c.next);
		EXPECT_EQ(take(), c.expect);
	}
	plain_map[K_APOSTROPHE] = saved;
}

TEST_F(keyboard, RepeatsStopWhileANonEchoingProgramHasNotRead)
{
	key(K_Q, 1);
	key(K_Q, 2);
	EXPECT_EQ(take(), "qq");  // echoing: every repeat arrives
	termios.c_lflag &= ~ECHO;
	key(K_Q, 2);
	flush_scheduled_work();
	key(K_Q, 2);  // the first repeat is still unread
	EXPECT_EQ(take(), "q");
	kbd_table[0].modeflags &= ~(1 << KBDMODE_REPEAT);
	key(K_Q, 2);
	key(K_Q, 0);
	EXPECT_EQ(take(), "");
}

TEST_F(keyboard, SysRqHoldsTheKeysUntilAltIsReleased)
{
	key(K_ALT, 1);
	key(K_SYSRQ, 1);
	tap(K_X);
	key(K_SYSRQ, 0);  // released before Alt: still in SysRq mode
	tap(K_X);
	key(K_ALT, 0);
	tap(K_X);
	EXPECT_EQ(take(), "x");
}

TEST_F(keyboard, RawBytesOfAGenuinePcKeyboardPassUnchanged)
{
	input_unregister_device(dev);
	dev = add_keyboard(true);
	kbd_table[0].kbdmode = KBDTRANS_RAW;
	event(EV_MSC, MSC_RAW, 0xe0);
	event(EV_MSC, MSC_RAW, 0x48);
	key(K_UP, 1);  // no emulated scan codes beside the real ones
	key(K_UP, 0);
	EXPECT_EQ(take(), "\xe0\x48");
}

TEST_F(keyboard, LockKeysLightTheLedsOfEveryKeyboard)
{
	tap(K_CAPS);
	EXPECT_EQ(kbd_table[0].ledflagstate, 1 << LOCKLED_CAPS);
	EXPECT_TRUE(led_sent(LED_CAPSL, 1));
	leds_seen.clear();
	input_dev *second = add_keyboard(false);  // a new keyboard is told the current LEDs
	EXPECT_TRUE(led_sent(LED_CAPSL, 1));
	input_unregister_device(second);
	leds_seen.clear();
	tap(K_CAPS);
	EXPECT_TRUE(led_sent(LED_CAPSL, 0));
	setledstate(&kbd_table[0], 1 << LOCKLED_NUM);  // the ioctl's value wins over the flags
	do_softirq();                                  // the LED tasklet runs
	EXPECT_EQ(getledstate(), 1 << LOCKLED_NUM);
	EXPECT_TRUE(led_sent(LED_NUML, 1));
	setledstate(&kbd_table[0], 0xff);
	do_softirq();
	EXPECT_EQ(getledstate(), 0);
}

TEST_F(keyboard, AltFunctionKeysSwitchConsolesThroughTheConsoleWork)
{
	acquire_console_sem();
	ASSERT_EQ(vc_allocate(1), 0);
	release_console_sem();
	chord({K_ALT, K_F2});
	flush_scheduled_work();
	EXPECT_EQ(fg_console, 1);
	chord({K_ALT, K_F1});
	flush_scheduled_work();
	EXPECT_EQ(fg_console, 0);
	chord({K_ALT, 66});  // Alt+F8: no such console, nothing happens
	flush_scheduled_work();
	EXPECT_EQ(fg_console, 0);
	EXPECT_EQ(take(), "");
	acquire_console_sem();
	vc_deallocate(1);
	release_console_sem();
}

// The secure-attention key runs the foreground console's own work, which also puts a console
// left in graphics mode with a raw keyboard back to text and the default keyboard mode.
TEST_F(keyboard, TheSecureAttentionKeyResetsTheForegroundConsole)
{
	u16 saved = plain_map[K_PAUSE];
	plain_map[K_PAUSE] = KSYM(KSYM_SPECIAL, 15);
	vc->vc_tty = nullptr;  // no line open: what is left to see is the console's reset
	vc->vc_mode = KDMODE_GRAPHICS;
	kbd_table[0].kbdmode = KBDTRANS_MEDIUMRAW;
	tap(K_PAUSE);
	flush_scheduled_work();
	EXPECT_EQ(vc->vc_mode, KDMODE_TEXT);
	EXPECT_EQ(kbd_table[0].kbdmode, default_utf8 ? KBDTRANS_UNICODE : KBDTRANS_XLATE);
	plain_map[K_PAUSE] = saved;
	vc->vc_tty = &tty;
}

// Every symbol of every type on one key, pressed, repeated and released: nothing may reach
// outside the handler's state, whatever the table holds.
TEST_F(keyboard, HostileKeymapEntriesAreHarmless)
{
	u16 saved = plain_map[K_P];
	for (unsigned type = 0; type < 16; type++) {
		for (unsigned value = 0; value < 256; value++) {
			if (type == KSYM_CONSOLE || (type == KSYM_SPECIAL && (value == 12 || value == 4 ||
									       value == 3 || value == 9)))
				continue;  // switching, reboot, dumps and hold are tested elsewhere
			plain_map[K_P] = KSYM(type, value);
			key(K_P, 1);
			key(K_P, 2);
			key(K_P, 0);
		}
	}
	plain_map[K_P] = saved;
	compute_shiftstate();  // a sticky key's release may have met another map: start clean
	kbd_table[0].lockstate = kbd_table[0].slockstate = 0;
	kbd_table[0].ledflagstate = 0;
	kbd_table[0].modeflags = (1 << KBDMODE_REPEAT) | (1 << KBDMODE_META_ESC);
	kbd_table[0].kbdmode = KBDTRANS_XLATE;
	tap(K_ENTER);  // flushes any dead key or Alt+keypad number left behind
	take();
	tap(K_Q);
	EXPECT_EQ(take(), "q");
}

// The control calls on the console's tty, as a program makes them.
class keyboard_ioctl : public keyboard {
protected:
	kbdiacrsuc saved_accents{};

	// The accent table is the program's, not the console's: a test that replaces it puts
	// the default back for the tests after it.
	void SetUp() override
	{
		keyboard::SetUp();
		ASSERT_EQ(ioctl(KD_IOC_GET_ACCENTS_UNI, &saved_accents), 0);
	}
	void TearDown() override
	{
		host_set_capable(true);
		EXPECT_EQ(ioctl(KD_IOC_SET_ACCENTS_UNI, &saved_accents), 0);
		keyboard::TearDown();
	}
	int ioctl(unsigned cmd, unsigned long arg) { return vt_ioctl(&tty, nullptr, cmd, arg); }
	template <typename T> int ioctl(unsigned cmd, T *arg) { return ioctl(cmd, (unsigned long)arg); }
	unsigned short entry(unsigned table, unsigned index)
	{
		kbentry e = {(unsigned char)table, (unsigned char)index, 0};
		EXPECT_EQ(ioctl(KD_IOC_GET_KEY_ENTRY, &e), 0);
		return e.kb_value;
	}
	int set_entry(unsigned table, unsigned index, unsigned value)
	{
		kbentry e = {(unsigned char)table, (unsigned char)index, (unsigned short)value};
		return ioctl(KD_IOC_SET_KEY_ENTRY, &e);
	}
};

const unsigned long bad_user = 16;  // the host's faulting page

TEST_F(keyboard_ioctl, BadInputGetsAClearError)
{
	kbdiacrsuc acc{};
	acc.kb_cnt = 256;
	const struct {
		const char *name;
		unsigned cmd;
		unsigned long arg;
		int err;
	} cases[] = {
		{"keyboard mode 7", KD_IOC_SET_KBD_MODE, 7, -EINVAL},
		{"display mode 4", KD_IOC_SET_MODE, 4, -EINVAL},
		{"meta mode 5", KD_IOC_SET_META, 5, -EINVAL},
		{"activate 0", VT_IOC_ACTIVATE, 0, -ENXIO},
		{"activate 64", VT_IOC_ACTIVATE, 64, -ENXIO},
		{"wait for 0", VT_IOC_WAIT_ACTIVE, 0, -ENXIO},
		{"wait for 64", VT_IOC_WAIT_ACTIVE, 64, -ENXIO},
		{"deallocate 64", VT_IOC_DEALLOCATE, 64, -ENXIO},
		{"deallocate the one shown", VT_IOC_DEALLOCATE, 1, -EBUSY},
		{"high font mask, bad pointer", VT_IOC_GET_HIGH_FONT_MASK, bad_user, -EFAULT},
		{"256 accents", KD_IOC_SET_ACCENTS_UNI, (unsigned long)&acc, -EINVAL},
		{"256 8-bit accents", KD_IOC_SET_ACCENTS, (unsigned long)&acc, -EINVAL},
		{"key entry, bad pointer", KD_IOC_GET_KEY_ENTRY, bad_user, -EFAULT},
		{"set key entry, bad pointer", KD_IOC_SET_KEY_ENTRY, bad_user, -EFAULT},
		{"accents, bad pointer", KD_IOC_GET_ACCENTS_UNI, bad_user, -EFAULT},
		{"set accents, bad pointer", KD_IOC_SET_ACCENTS, bad_user, -EFAULT},
		{"state, bad pointer", VT_IOC_GET_STATE, bad_user, -EFAULT},
		{"keyboard type, bad pointer", KD_IOC_KBD_TYPE, bad_user, -EFAULT},
		{"not a console call", 0x5401, 0, -ENOIOCTLCMD},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ioctl(c.cmd, c.arg), c.err) << c.name;

	const struct {
		unsigned table, index, value;
		int err;
	} entries[] = {
		{0, 16, 0xff71, -EINVAL},               // type 15
		{0, 16, KSYM(KSYM_SPECIAL, 20), -EINVAL},  // no such special function
		{0, 16, KSYM(KSYM_DEAD, 6), -EINVAL},
		{0, 16, 0x00e9, -EINVAL},  // a Unicode value outside Unicode mode
	};
	for (const auto &c : entries)
		EXPECT_EQ(set_entry(c.table, c.index, c.value), c.err) << std::hex << c.value;
	EXPECT_EQ(entry(0, 16), 0xfb71);

	host_set_capable(false);  // not the caller's terminal and no privilege
	EXPECT_EQ(ioctl(KD_IOC_SET_KBD_MODE, K_RAW), -EPERM);
	EXPECT_EQ(set_entry(0, 16, KSYM(KSYM_LATIN, 'x')), -EPERM);
	EXPECT_EQ(ioctl(VT_IOC_ACTIVATE, 1), -EPERM);
	EXPECT_EQ(ioctl(KD_IOC_SET_ACCENTS_UNI, &acc), -EPERM);
	EXPECT_EQ(entry(0, 16), 0xfb71);
	EXPECT_EQ(kbd_table[0].kbdmode, KBDTRANS_XLATE);
}

TEST_F(keyboard_ioctl, KeymapsChangedByTheCallsReachTheKeys)
{
	unsigned char type = 0;
	ASSERT_EQ(ioctl(KD_IOC_KBD_TYPE, &type), 0);
	EXPECT_EQ(type, KB_101);
	EXPECT_EQ(entry(0, K_Q), 0xfb71);
	EXPECT_EQ(entry(9, 0), K_NOSUCHMAP);  // shift+alt: no map
	EXPECT_EQ(entry(9, K_A), K_HOLE);

	// A new map for shift+alt, built before it is put in place.
	ASSERT_EQ(set_entry(9, K_A, KSYM(KSYM_LATIN, '@')), 0);
	EXPECT_EQ(entry(9, 0), K_ALLOCATED);
	EXPECT_EQ(entry(9, K_Q), KSYM_HOLE);
	chord({K_LSHIFT, K_ALT, K_A});
	EXPECT_EQ(take(), "@");
	ASSERT_EQ(set_entry(9, 0, K_NOSUCHMAP), 0);  // freed: the key is unbound again
	EXPECT_EQ(entry(9, 0), K_NOSUCHMAP);
	chord({K_LSHIFT, K_ALT, K_A});
	EXPECT_EQ(take(), "");
	// A hole as reads give it back (what a keymap dump holds for a missing map) is stored as a
	// hole, in either keyboard mode, not as the character 0x200.
	for (int mode : {K_XLATE, K_UNICODE}) {
		ASSERT_EQ(ioctl(KD_IOC_SET_KBD_MODE, mode), 0);
		ASSERT_EQ(set_entry(9, K_A, K_HOLE), 0) << mode;
		EXPECT_EQ(entry(9, 0), K_ALLOCATED);
		EXPECT_EQ(entry(9, K_A), KSYM_HOLE);
		chord({K_LSHIFT, K_ALT, K_A});
		EXPECT_EQ(take(), "") << mode;
		ASSERT_EQ(set_entry(9, 0, K_NOSUCHMAP), 0);
	}
	ASSERT_EQ(ioctl(KD_IOC_SET_KBD_MODE, K_XLATE), 0);
	ASSERT_EQ(set_entry(0, 0, K_NOSUCHMAP), 0);  // the plain map is never freed
	EXPECT_EQ(entry(0, K_Q), 0xfb71);

	// A dead key and an accent table replaced whole.
	ASSERT_EQ(set_entry(0, K_APOSTROPHE, KSYM(KSYM_DEAD, 1)), 0);
	kbdiacrsuc acc{};
	acc.kb_cnt = 1;
	acc.kbdiacruc[0] = {'\'', 'x', 0x20ac};
	ASSERT_EQ(ioctl(KD_IOC_SET_ACCENTS_UNI, &acc), 0);
	ASSERT_EQ(ioctl(KD_IOC_SET_KBD_MODE, K_UNICODE), 0);
	tap(K_APOSTROPHE);
	tap(K_X);
	tap(K_APOSTROPHE);
	tap(K_E);  // no longer in the table
	EXPECT_EQ(take(), "\xe2\x82\xac'e");
	kbdiacrsuc back{};
	ASSERT_EQ(ioctl(KD_IOC_GET_ACCENTS_UNI, &back), 0);
	EXPECT_EQ(back.kb_cnt, 1u);
	EXPECT_EQ(back.kbdiacruc[0].result, 0x20acu);
	ASSERT_EQ(set_entry(0, K_APOSTROPHE, KSYM(KSYM_LATIN, '\'')), 0);
	int mode = -1;
	ASSERT_EQ(ioctl(KD_IOC_GET_KBD_MODE, &mode), 0);
	EXPECT_EQ(mode, K_UNICODE);
	ASSERT_EQ(ioctl(KD_IOC_SET_KBD_MODE, K_XLATE), 0);
}

// A function key's string replaced while keys arrive: the new one is built whole before it
// is swapped in; a string past 511 characters is cut there.
TEST_F(keyboard_ioctl, FunctionKeyStringsAreReplacedWhole)
{
	struct {
		unsigned char func;
		char text[512];
	} kbs{};
	kbs.func = 0;  // F1
	strcpy(kbs.text, "hello");
	ASSERT_EQ(ioctl(KD_IOC_SET_KEY_STRING, &kbs), 0);
	tap(K_F1);
	EXPECT_EQ(take(), "hello");
	tap(K_F2);
	EXPECT_EQ(take(), "\033[[B");  // the keys after it keep theirs

	std::string long_text(600, 'x');
	struct {
		unsigned char func;
		char text[600];
	} big{};
	big.func = 0;
	memcpy(big.text, long_text.data(), sizeof(big.text));
	ASSERT_EQ(ioctl(KD_IOC_SET_KEY_STRING, &big), 0);
	kbs = {};
	kbs.func = 0;
	ASSERT_EQ(ioctl(KD_IOC_GET_KEY_STRING, &kbs), 0);
	EXPECT_EQ(std::string(kbs.text), long_text.substr(0, 511));

	strcpy(kbs.text, "\033[[A");  // the built-in string back
	ASSERT_EQ(ioctl(KD_IOC_SET_KEY_STRING, &kbs), 0);
	EXPECT_EQ(ioctl(KD_IOC_GET_KEY_STRING, bad_user), -EFAULT);
	EXPECT_EQ(ioctl(KD_IOC_SET_KEY_STRING, bad_user), -EFAULT);
}

TEST_F(keyboard_ioctl, ActivateSwitchesThroughTheConsoleWork)
{
	ASSERT_EQ(ioctl(VT_IOC_ACTIVATE, 2), 0);  // allocates the second console
	flush_scheduled_work();
	EXPECT_EQ(fg_console, 1);
	EXPECT_EQ(ioctl(VT_IOC_WAIT_ACTIVE, 2), 0);
	vt_stat st{};
	ASSERT_EQ(ioctl(VT_IOC_GET_STATE, &st), 0);
	EXPECT_EQ(st.v_active, 2);
	EXPECT_EQ(st.v_state & 1, 1);
	int first_free = 0;
	ASSERT_EQ(ioctl(VT_IOC_FIRST_FREE, &first_free), 0);
	EXPECT_EQ(first_free, 1);  // no console tty is open
	ASSERT_EQ(ioctl(VT_IOC_ACTIVATE, 1), 0);
	flush_scheduled_work();
	EXPECT_EQ(fg_console, 0);
	int vmode = -1;
	ASSERT_EQ(ioctl(KD_IOC_SET_MODE, 3), 0);  // counts as text
	ASSERT_EQ(ioctl(KD_IOC_GET_MODE, &vmode), 0);
	EXPECT_EQ(vmode, KDMODE_TEXT);
	ASSERT_EQ(ioctl(VT_IOC_DEALLOCATE, 2), 0);  // neither shown nor open: it goes
	EXPECT_FALSE(vc_cons_allocated(1));
	ASSERT_EQ(ioctl(VT_IOC_ACTIVATE, 3), 0);
	flush_scheduled_work();
	EXPECT_EQ(ioctl(VT_IOC_DEALLOCATE, 3), -EBUSY);
	ASSERT_EQ(ioctl(VT_IOC_ACTIVATE, 1), 0);
	flush_scheduled_work();
	ASSERT_EQ(ioctl(VT_IOC_DEALLOCATE, 0), 0);  // every console that is not busy
	EXPECT_FALSE(vc_cons_allocated(2));
	EXPECT_TRUE(vc_cons_allocated(0));
}

}  // namespace

namespace {

// Selection through the console's multiplexed request: by word and by character, pasted into
// the console's tty; mouse programs that asked for reports get one instead.
class selection : public keyboard {
protected:
	void TearDown() override
	{
		acquire_console_sem();
		clear_selection();
		release_console_sem();
		vc->vc_report_mouse = 0;
		keyboard::TearDown();
	}
	void write(const std::string &s)
	{
		ASSERT_EQ(do_con_write(&tty, (const unsigned char *)s.data(), (int)s.size()), (int)s.size());
	}
	int request(char subcode, const void *data = nullptr, size_t len = 0)
	{
		char buf[16] = {subcode};
		if (data)
			memcpy(buf + 1, data, len);
		return vt_ioctl(&tty, nullptr, TIOCQUORV, (unsigned long)buf);
	}
	int select(u16 xs, u16 ys, u16 xe, u16 ye, u16 mode)
	{
		const u16 v[5] = {xs, ys, xe, ye, mode};
		return request(2, v, sizeof(v));
	}
	std::string paste()
	{
		take();
		EXPECT_EQ(request(3), 0);
		return take();
	}
};

TEST_F(selection, WordsSpacesAndRows)
{
	write("\033[2J\033[Hfoo bar\r\nnext");
	const struct {
		u16 xs, ys, xe, ye, mode;
		const char *text;
	} cases[] = {
		{6, 1, 6, 1, 1, "bar"},           // by word, from its 'a'
		{4, 1, 4, 1, 1, " "},             // the space between the words, alone
		{2, 1, 2, 2, 0, "oo bar\rne"},    // by character over two rows: the spaces give way to CR
		{3, 2, 3, 2, 2, "next\r"},        // the whole row
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		ASSERT_EQ(select(c.xs, c.ys, c.xe, c.ye, c.mode), 0);
		EXPECT_EQ(paste(), c.text);
	}
}

// A new complement mask ends the selection first, with the mask it was drawn in: the cells
// come back as they were.
TEST_F(selection, NewComplementMaskClearsTheSelection)
{
	write("\033[2J\033[Hfoo bar");
	const u16 *row = (const u16 *)vc->vc_origin;
	const std::vector<u16> before(row, row + 7);
	ASSERT_EQ(select(5, 1, 7, 1, 0), 0);  // "bar"
	EXPECT_NE(row[5], before[5]);
	write("\033[?1;2m");
	EXPECT_EQ(std::vector<u16>(row, row + 7), before);
	EXPECT_EQ(vc->vc_complement_mask, 0x0102);
	write("\033[?m");
}

TEST_F(selection, MouseProgramsGetAReport)
{
	vc->vc_report_mouse = 2;
	take();
	ASSERT_EQ(select(3, 4, 3, 4, 16 | 1), 0);
	EXPECT_EQ(take(), "\033[M!#$");  // button 1 at column 3, row 4
}

TEST_F(selection, BadRequests)
{
	EXPECT_EQ(select(1, 1, 1, 1, 5), -EINVAL);
	EXPECT_EQ(request(8), -EINVAL);
	EXPECT_EQ(request(16), -EINVAL);
	EXPECT_EQ(request(12), 0);  // the console shown
	EXPECT_EQ(vt_ioctl(&tty, nullptr, TIOCQUORV, (unsigned long)bad_user), -EFAULT);
	EXPECT_EQ(vt_ioctl(&tty, nullptr, TIOCQUORV, 4096 - 1), -EFAULT);
}

}  // namespace
