// The AT and PS/2 keyboard: identified and programmed through the PS/2 library, its set-2
// (plain or translated to set 1) or set-3 scancodes decoded through a 512-entry key table
// into input events, with LEDs and the typematic rate sent from a work item.
#include "atkbd.h"

#include <quorv/bitmap.h>
#include <quorv/bitops.h>
#include <quorv/device.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/serio.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#undef MODULE_PARAM_PREFIX
// Drives the keyboard on a serio port. connect probes it, picks the scancode set, fills the
// keycode table and describes the input device before it lets key bytes through. atkbd_interrupt
// hands command replies to the PS/2 library and folds other bytes, with emul and release as memory
// between calls, into a table index and a key event. LED and repeat requests arrive where sleeping
// is not allowed, so they set bits that event_work turns into commands. A changed mode attribute
// swaps the input device; a self-test byte leads to reconnect, which programs the keyboard.
#define MODULE_PARAM_PREFIX "atkbd."

extern "C" {
// Only a wish: select_set may settle on another set, depending on the port and the keyboard.
int atkbd_set = 2;
// Read in probe, so it applies on reconnect as well as on the first connect.
bool atkbd_reset;
bool atkbd_softrepeat;
// connect copies this and the other mode switches into the keyboard's record; afterwards the sysfs
// attributes change the record, not these defaults.
bool atkbd_softraw = true;
bool atkbd_scroll;
bool atkbd_extra;
}
// Permission 0 keeps the parameters out of sysfs, so they are set at boot or load time only, for
// instance as atkbd.set=3.
module_param_named(set, atkbd_set, int, 0);
module_param_named(reset, atkbd_reset, bool, 0);
module_param_named(softrepeat, atkbd_softrepeat, bool, 0);
module_param_named(softraw, atkbd_softraw, bool, 0);
module_param_named(scroll, atkbd_scroll, bool, 0);
module_param_named(extra, atkbd_extra, bool, 0);

namespace {

// Keyboard commands.
#define ATKBD_CMD_SETLEDS 0x10ed
#define ATKBD_CMD_EX_SETLEDS 0x20eb
// The PS/2 library reads the counts from the command word: the low byte is sent, the next four
// bits say how many bytes come back and the top four how many parameters go out. 0x02f2 sends f2
// and reads two bytes; 0x11f0 sends one parameter and reads one.
#define ATKBD_CMD_GETID 0x02f2
#define ATKBD_CMD_OK_GETID 0x02e8
#define ATKBD_CMD_SETREP 0x10f3
#define ATKBD_CMD_ENABLE 0x00f4
#define ATKBD_CMD_SETALL_MBR 0x00fa
#define ATKBD_CMD_RESET_BAT 0x02ff
#define ATKBD_CMD_EX_ENABLE 0x10ea
#define ATKBD_CMD_SSCANSET 0x10f0
#define ATKBD_CMD_GSCANSET 0x11f0

// Bytes with a protocol meaning.
#define ATKBD_RET_BAT 0xaa
#define ATKBD_RET_EMUL0 0xe0
#define ATKBD_RET_EMUL1 0xe1
#define ATKBD_RET_RELEASE 0xf0
#define ATKBD_RET_ACK 0xfa
#define ATKBD_RET_NAK 0xfe
#define ATKBD_RET_ERR 0xff
#define ATKBD_RET_HANJA 0xf1
#define ATKBD_RET_HANGEUL 0xf2

#define ATKBD_KEY_HANGEUL 122
#define ATKBD_KEY_HANJA 123

// Order of the protocol bytes in `xl_bit`.
const unsigned char xl_bytes[] = {ATKBD_RET_BAT, ATKBD_RET_ERR, ATKBD_RET_ACK,
				  ATKBD_RET_NAK, ATKBD_RET_HANJA, ATKBD_RET_HANGEUL};

// Set-2 indexes of the keys that scroll when "scroll" is on.
struct scroll_key {
	unsigned short keycode;
	unsigned char set2;
};
// These indexes are all 0x80 or higher, the half used for e0-prefixed codes; set_keycode_table
// relies on that for translated ports.
const scroll_key scroll_keys[] = {
	{ATKBD_SCR_1, 0xc5}, {ATKBD_SCR_2, 0x9d}, {ATKBD_SCR_4, 0xa4}, {ATKBD_SCR_8, 0x9b},
	{ATKBD_SCR_CLICK, 0xe0}, {ATKBD_SCR_LEFT, 0xcb}, {ATKBD_SCR_RIGHT, 0xd2},
};

// Milliseconds in ascending order, as the search in set_repeat_rate needs. The position is what
// the keyboard is sent: 32 periods fill five bits and the four delays two more.
const short rate_periods[] = {33,  37,  42,  46,  50,  54,  58,  63,  67,  75,  83,
			      92,  100, 109, 116, 125, 133, 149, 167, 182, 200, 217,
			      232, 250, 270, 303, 333, 370, 400, 435, 470, 500};
const short rate_delays[] = {250, 500, 750, 1000};

// The fix-ups a machine's firmware identity installs.
void (*atkbd_platform_fixup)(atkbd *, const void *data);
const void *atkbd_platform_fixup_data;
// Called with each byte before decoding; it may return another code and change emul.
unsigned int (*atkbd_platform_scancode_fixup)(atkbd *, unsigned int);

extern serio_driver atkbd_drv;

// Turns a scancode and its prefix into a place in the 512-entry table. In set 2, bit 7 of the code
// moves to bit 8, which frees bit 7 for the e0 prefix: 0x83 gives 0x103, and e0 75 gives 0xf5. In
// set 3 the code stays and a prefix adds 0x100.
unsigned int table_index(atkbd *kbd, unsigned char code)
{
	if (kbd->set == 3)
		return kbd->emul ? 0x100 | code : code;
	unsigned int idx = (code & 0x7f) | ((code & 0x80) << 1);
	if (kbd->emul == 1)
		idx |= 0x80;
	return idx;
}

// A protocol byte stays one unless its low seven bits were last seen as a key press: then it
// is that key's release.
bool is_protocol_byte(atkbd *kbd, unsigned char code)
{
	for (unsigned int i = 0; i < sizeof(xl_bytes); i++) {
		if (code == xl_bytes[i])
			return !test_bit(i, &kbd->xl_bit);
	}
	return false;
}

// Remembers which codes that look like a protocol byte without bit 7 are held down. On a
// translated port 0x2a sets the first bit, so a following 0xaa is read as that key's release and
// clears it; 0xaa without the press is the self-test result.
void update_xl_bit(atkbd *kbd, unsigned char code)
{
	for (unsigned int i = 0; i < sizeof(xl_bytes); i++) {
		if (!((code ^ xl_bytes[i]) & 0x7f)) {
			if (code & 0x80)
				__clear_bit(i, &kbd->xl_bit);
			else
				__set_bit(i, &kbd->xl_bit);
			break;
		}
	}
}

// Closes the packet after the one event, so a press and a forced release right behind it reach
// readers as two separate reports.
void report_key(input_dev *dev, unsigned int code, int value)
{
	input_event(dev, EV_KEY, code, value);
	input_sync(dev);
}

irqreturn_t atkbd_interrupt(serio *port, unsigned char data, unsigned int flags)
{
	auto *kbd = (atkbd *)serio_get_drvdata(port);
	input_dev *dev = kbd->dev;
	unsigned int code = data;
	int scroll = 0, hscroll = 0, click = -1;

	// A byte the port lost or garbled ends a command waiting for one instead of answering it.
	if (unlikely(flags & (SERIO_TIMEOUT | SERIO_PARITY)) &&
	    (kbd->ps2dev.flags & (PS2_FLAG_ACK | PS2_FLAG_CMD))) {
		ps2_cmd_aborted(&kbd->ps2dev);
		return IRQ_HANDLED;
	}
	// A byte the library does not take as an acknowledgement goes on and is decoded as usual.
	if (unlikely(kbd->ps2dev.flags & PS2_FLAG_ACK) && ps2_handle_ack(&kbd->ps2dev, code))
		return IRQ_HANDLED;
	if (unlikely(kbd->ps2dev.flags & PS2_FLAG_CMD)) {
		ps2_handle_response(&kbd->ps2dev, code);
		return IRQ_HANDLED;
	}
	// Tested after the command replies, so probing and programming work while key decoding is
	// switched off.
	if (!kbd->enabled)
		return IRQ_HANDLED;

	// Reports the byte as received, before a fix-up changes it. The input core drops it unless
	// MSC_RAW is declared, which set_device_attrs does only without softraw.
	input_event(dev, EV_MSC, MSC_RAW, code);
	if (atkbd_platform_scancode_fixup)
		code = atkbd_platform_scancode_fixup(kbd, code);

	if (kbd->translated) {
		// A translated port marks a release with bit 7 rather than an f0 prefix. After a prefix
		// the byte is always part of a key; otherwise prefixes and protocol bytes must keep their
		// bit 7 for the switch below.
		if (kbd->emul || (code != ATKBD_RET_EMUL0 && code != ATKBD_RET_EMUL1 && !is_protocol_byte(kbd, code))) {
			kbd->release = code >> 7;
			code &= 0x7f;
		}
		// Bytes behind a prefix are not recorded, so e0 2a does not make a later 0xaa look like a
		// release.
		if (!kbd->emul)
			update_xl_bit(kbd, data);
	}

	switch (code) {
	case ATKBD_RET_BAT:
		// The keyboard has restarted and lost its settings. Decoding stops at once and stays off
		// until reconnect has programmed it again.
		kbd->enabled = false;
		serio_reconnect(kbd->ps2dev.serio);
		return IRQ_HANDLED;
	case ATKBD_RET_EMUL0:
		kbd->emul = 1;
		return IRQ_HANDLED;
	case ATKBD_RET_EMUL1:
		kbd->emul = 2;
		return IRQ_HANDLED;
	case ATKBD_RET_RELEASE:
		kbd->release = true;
		return IRQ_HANDLED;
	case ATKBD_RET_ACK:
	case ATKBD_RET_NAK:
		if (printk_ratelimit())
			printk(KERN_WARNING "atkbd: Spurious %s on %s. Some program might be trying access hardware directly.\n",
			       code == ATKBD_RET_ACK ? "ACK" : "NAK", port->phys);
		return IRQ_HANDLED;
	case ATKBD_RET_ERR:
		kbd->err_count++;
		return IRQ_HANDLED;
	default:
		break;
	}

	// Must come before the countdown below, because the index depends on emul.
	code = table_index(kbd, code);
	// After e0, emul goes from 1 to 0 and decoding goes on. After e1 it goes from 2 to 1 and this
	// byte is dropped; only the next one counts. In set 2, e1 14 77 thus ends as index 0xf7.
	if (kbd->emul && --kbd->emul)
		return IRQ_HANDLED;

	unsigned int keycode = kbd->keycode[code];
	// Sent ahead of the key event so that both share a packet and a reader can tell which scancode
	// made the key.
	if (keycode != ATKBD_KEY_NULL)
		input_event(dev, EV_MSC, MSC_SCAN, code);

	switch (keycode) {
	case ATKBD_KEY_NULL:
		break;
	case ATKBD_KEY_UNKNOWN:
		printk(KERN_WARNING "atkbd: Unknown key %s (%s set %d, code %#x on %s).\n",
		       kbd->release ? "released" : "pressed", kbd->translated ? "translated" : "raw", kbd->set, code,
		       port->phys);
		// Splits the index back into prefix and code: 0x9f is printed as e01f.
		printk(KERN_WARNING "atkbd: Use 'setkeycodes %s%02x <keycode>' to make it known.\n",
		       code & 0x80 ? "e0" : "", code & 0x7f);
		input_sync(dev);
		break;
	case ATKBD_SCR_1:
		// A press scrolls one step up and a release one step down: 1 - 2 * 0 = 1 and 1 - 2 * 1 =
		// -1. The larger steps below work the same way.
		scroll = 1 - 2 * kbd->release;
		break;
	case ATKBD_SCR_2:
		scroll = 2 - 4 * kbd->release;
		break;
	case ATKBD_SCR_4:
		scroll = 4 - 8 * kbd->release;
		break;
	case ATKBD_SCR_8:
		scroll = 8 - 16 * kbd->release;
		break;
	case ATKBD_SCR_CLICK:
		click = !kbd->release;
		break;
	case ATKBD_SCR_LEFT:
		hscroll = -1;
		break;
	case ATKBD_SCR_RIGHT:
		hscroll = 1;
		break;
	default: {
		int value;
		if (kbd->release) {
			value = 0;
			// Forgets the key, so a quick new press is not taken for a doubled one.
			kbd->last = 0;
		} else if (!kbd->softrepeat && test_bit(keycode, dev->key)) {
			// A repeat inside half the delay is the keyboard sending the press twice.
			value = time_before(jiffies, kbd->time) && kbd->last == code ? 1 : 2;
		} else {
			// With softrepeat a repeated press also lands here; the core drops a second 1 for a
			// key that is down and makes the repeats with its own timer.
			value = 1;
			kbd->last = code;
			// Until then another press byte of this index is reported as 1, which the core ignores
			// while the key is down. With a delay of 250 ms the window is 125 ms; later bytes
			// count as repeats.
			kbd->time = jiffies + msecs_to_jiffies(dev->rep[REP_DELAY]) / 2;
		}
		report_key(dev, keycode, value);
		// For keys that send no release, one follows the press at once; without it the key would
		// stay down in the core's state.
		if (value && test_bit(code, kbd->force_release_mask))
			report_key(dev, keycode, 0);
	}
	}

	if (kbd->scroll) {
		// click is -1 when this byte was no click key. Wheel steps of 0 need no such test, as the
		// core drops them.
		if (click != -1)
			input_report_key(dev, BTN_MIDDLE, click);
		input_report_rel(dev, REL_WHEEL, scroll);
		input_report_rel(dev, REL_HWHEEL, hscroll);
		input_sync(dev);
	}
	// Cleared only once a whole scancode is used up. The f0 case returns earlier, so the flag
	// lasts until the code that follows.
	kbd->release = false;
	return IRQ_HANDLED;
}

// The port's receiver is paused while the flag changes, so the interrupt handler does not run in
// the middle of a switch; disable does the same.
void enable(atkbd *kbd)
{
	serio_pause_rx(kbd->ps2dev.serio);
	kbd->enabled = true;
	serio_continue_rx(kbd->ps2dev.serio);
}

void disable(atkbd *kbd)
{
	serio_pause_rx(kbd->ps2dev.serio);
	kbd->enabled = false;
	serio_continue_rx(kbd->ps2dev.serio);
}

// Builds the mask from dev->led instead of the event's value, so several quick changes end in one
// command with the latest state. ps2_command waits for the keyboard, so the caller must be able to
// sleep.
int send_leds(atkbd *kbd)
{
	input_dev *dev = kbd->dev;
	unsigned char param[2];
	param[0] = (test_bit(LED_SCROLLL, dev->led) ? 0x01 : 0) | (test_bit(LED_NUML, dev->led) ? 0x02 : 0) |
		   (test_bit(LED_CAPSL, dev->led) ? 0x04 : 0);
	if (ps2_command(&kbd->ps2dev, param, ATKBD_CMD_SETLEDS))
		return -1;
	// Set only for a keyboard that accepted the extra mode in select_set; the second command
	// carries the additional LEDs.
	if (kbd->extra) {
		param[0] = 0;
		param[1] = (test_bit(LED_COMPOSE, dev->led) ? 0x01 : 0) | (test_bit(LED_SLEEP, dev->led) ? 0x02 : 0) |
			   (test_bit(LED_SUSPEND, dev->led) ? 0x04 : 0) | (test_bit(LED_MISC, dev->led) ? 0x10 : 0) |
			   (test_bit(LED_MUTE, dev->led) ? 0x20 : 0);
		if (ps2_command(&kbd->ps2dev, param, ATKBD_CMD_EX_SETLEDS))
			return -1;
	}
	return 0;
}

// Rounds both times up to the next step the keyboard knows, or to the last step if they are
// larger, and writes them back to dev->rep. A period of 40 and a delay of 300 become 42 (i = 2)
// and 500 (j = 1), and the parameter is 2 | (1 << 5) = 0x22.
int set_repeat_rate(atkbd *kbd)
{
	input_dev *dev = kbd->dev;
	unsigned int i = 0, j = 0;
	while (i < ARRAY_SIZE(rate_periods) - 1 && rate_periods[i] < dev->rep[REP_PERIOD])
		i++;
	dev->rep[REP_PERIOD] = rate_periods[i];
	while (j < ARRAY_SIZE(rate_delays) - 1 && rate_delays[j] < dev->rep[REP_DELAY])
		j++;
	dev->rep[REP_DELAY] = rate_delays[j];
	unsigned char param = i | (j << 5);
	return ps2_command(&kbd->ps2dev, &param, ATKBD_CMD_SETREP);
}

void event_work(work_struct *work)
{
	auto *kbd = container_of(work, atkbd, event_work.work);
	mutex_lock(&kbd->event_mutex);
	if (!kbd->enabled) {
		// A reconnect is under way: try again later.
		schedule_delayed_work(&kbd->event_work, msecs_to_jiffies(100));
	} else {
		// The bit is cleared before the state is read, so a change during the command sets it
		// again and gets its own run.
		if (test_and_clear_bit(ATKBD_LED_EVENT_BIT, &kbd->event_mask))
			send_leds(kbd);
		if (test_and_clear_bit(ATKBD_REP_EVENT_BIT, &kbd->event_mask))
			set_repeat_rate(kbd);
	}
	mutex_unlock(&kbd->event_mutex);
}

void schedule_event_work(atkbd *kbd, int bit)
{
	// Spaces out commands: a request within 50 ms of the last one waits 50 ms, a later one runs at
	// once.
	unsigned long delay = msecs_to_jiffies(50);
	if (time_after(jiffies, kbd->event_jiffies + delay))
		delay = 0;
	kbd->event_jiffies = jiffies;
	// The bit must be set before the work is queued. If the work is already pending, queuing it
	// again does nothing, and the pending run picks up the new bit.
	set_bit(bit, &kbd->event_mask);
	barrier();  // x86 keeps stores in order; the compiler must too
	schedule_delayed_work(&kbd->event_work, delay);
}

// The input core calls this with event_lock held and interrupts off, where ps2_command cannot
// wait, so it only schedules work. The value is not passed on: the work reads dev->led and
// dev->rep. A port without a write method refuses everything.
int atkbd_event(input_dev *dev, unsigned int type, unsigned int code, int value)
{
	auto *kbd = (atkbd *)input_get_drvdata(dev);
	if (!kbd->write)
		return -1;
	switch (type) {
	case EV_LED:
		schedule_event_work(kbd, ATKBD_LED_EVENT_BIT);
		return 0;
	case EV_REP:
		// With softrepeat the core's timer uses dev->rep itself and the keyboard need not know.
		if (!kbd->softrepeat)
			schedule_event_work(kbd, ATKBD_REP_EVENT_BIT);
		return 0;
	default:
		return -1;
	}
}

// Returns 0 with kbd->id set if a keyboard answers, and -1 otherwise. A failed reset is only
// logged, and the identification goes on.
int probe(atkbd *kbd)
{
	ps2dev *ps2dev = &kbd->ps2dev;
	unsigned char param[2];

	if (atkbd_reset && ps2_command(ps2dev, nullptr, ATKBD_CMD_RESET_BAT))
		printk(KERN_WARNING "atkbd: keyboard reset failed on %s\n", ps2dev->serio->phys);

	param[0] = param[1] = 0xa5;
	if (ps2_command(ps2dev, param, ATKBD_CMD_GETID)) {
		// Some keyboards do not answer get id; one that takes LEDs is still a keyboard.
		param[0] = 0;
		if (ps2_command(ps2dev, param, ATKBD_CMD_SETLEDS))
			return -1;
		kbd->id = 0xabba;
		return 0;
	}
	if (!ps2_is_keyboard_id(param[0]))
		return -1;
	// The first reply byte becomes the high half: ab 83 gives 0xab83.
	kbd->id = (param[0] << 8) | param[1];
	if (kbd->id == 0xaca1 && kbd->translated) {
		printk(KERN_ERR "atkbd: NCD terminal keyboards are only supported on non-translating\n");
		printk(KERN_ERR "atkbd: controllers. Use i8042.direct=1 to disable translation.\n");
		return -1;
	}
	return 0;
}

// Returns the set the keyboard ends up in, which need not be target_set, and updates kbd->extra.
// The caller stores the result and must rebuild the key table if it differs from before.
int select_set(atkbd *kbd, int target_set, bool allow_extra)
{
	ps2dev *ps2dev = &kbd->ps2dev;
	unsigned char param[2];

	kbd->extra = false;
	// Translation works on set 2, so a translated port stays there and no command is sent.
	if (kbd->translated)
		return 2;
	if (kbd->id == 0xaca1) {
		param[0] = 3;
		ps2_command(ps2dev, param, ATKBD_CMD_SSCANSET);
		return 3;
	}
	// The extra mode is tried first and belongs to set 2, so once it is accepted a wish for set 3
	// is dropped.
	if (allow_extra) {
		param[0] = 0x71;
		if (!ps2_command(ps2dev, param, ATKBD_CMD_EX_ENABLE)) {
			kbd->extra = true;
			return 2;
		}
	}
	if (target_set != 3)
		return 2;
	// A keyboard that answers this command gets the id it returns and stays in set 2.
	if (!ps2_command(ps2dev, param, ATKBD_CMD_OK_GETID)) {
		kbd->id = param[0] << 8 | param[1];
		return 2;
	}
	param[0] = 3;
	if (ps2_command(ps2dev, param, ATKBD_CMD_SSCANSET))
		return 2;
	// Parameter 0 asks for the current set; the reply overwrites param[0] and shows whether set 3
	// really took hold.
	param[0] = 0;
	if (ps2_command(ps2dev, param, ATKBD_CMD_GSCANSET))
		return 2;
	if (param[0] != 3) {
		// The keyboard did not stay in set 3: back to set 2.
		param[0] = 2;
		if (ps2_command(ps2dev, param, ATKBD_CMD_SSCANSET))
			return 2;
	}
	ps2_command(ps2dev, param, ATKBD_CMD_SETALL_MBR);
	// param[0] is 3 from the reply, or 2 if the fallback above was taken.
	return param[0] == 3 ? 3 : 2;
}

// Turns the LEDs off, sets the fastest repeat and lets the keyboard send keys. Parameter 0 means
// the first entries of the rate tables, 33 and 250 ms, the values set_device_attrs puts in
// dev->rep.
int activate(atkbd *kbd)
{
	unsigned char param = 0;
	if (ps2_command(&kbd->ps2dev, &param, ATKBD_CMD_SETLEDS))
		return -1;
	param = 0;
	if (ps2_command(&kbd->ps2dev, &param, ATKBD_CMD_SETREP))
		return -1;
	if (ps2_command(&kbd->ps2dev, nullptr, ATKBD_CMD_ENABLE)) {
		printk(KERN_ERR "atkbd: Failed to enable keyboard on %s\n", kbd->ps2dev.serio->phys);
		return -1;
	}
	return 0;
}

// Rebuilds the table for the current set, translated and scroll values, so those must be final
// before the call. It starts from zero: key remappings and force_release entries made at run time
// are lost.
void set_keycode_table(atkbd *kbd)
{
	memset(kbd->keycode, 0, sizeof(kbd->keycode));
	bitmap_zero(kbd->force_release_mask, ATKBD_KEYMAP_SIZE);

	if (kbd->translated) {
		for (unsigned int i = 0; i < 128; i++) {
			// The port delivers translated codes, so each is mapped back to its set-2 code s to
			// find the key. The upper half, i | 0x80, holds the e0-prefixed codes.
			unsigned int s = atkbd_unxlate_table[i];
			kbd->keycode[i] = atkbd_set2_keycode[s];
			kbd->keycode[i | 0x80] = atkbd_set2_keycode[s | 0x80];
			if (kbd->scroll) {
				for (const scroll_key &k : scroll_keys) {
					if ((s | 0x80) == k.set2)
						kbd->keycode[i | 0x80] = k.keycode;
				}
			}
		}
	} else if (kbd->set == 3) {
		memcpy(kbd->keycode, atkbd_set3_keycode, sizeof(kbd->keycode));
	} else {
		memcpy(kbd->keycode, atkbd_set2_keycode, sizeof(kbd->keycode));
		if (kbd->scroll) {
			for (const scroll_key &k : scroll_keys)
				kbd->keycode[k.set2] = k.keycode;
		}
	}

	// These two keys send a single byte and no release. In set 2, 0xf2 lands at index 0x172 and
	// 0xf1 at 0x171. On a translated port they are kept whole as protocol bytes, so they reach the
	// same places.
	unsigned int hangeul = table_index(kbd, ATKBD_RET_HANGEUL);
	kbd->keycode[hangeul] = ATKBD_KEY_HANGEUL;
	__set_bit(hangeul, kbd->force_release_mask);
	unsigned int hanja = table_index(kbd, ATKBD_RET_HANJA);
	kbd->keycode[hanja] = ATKBD_KEY_HANJA;
	__set_bit(hanja, kbd->force_release_mask);

	// Comes last, because the mask was cleared above and a machine's entries have to be set again
	// after each rebuild.
	if (atkbd_platform_fixup)
		atkbd_platform_fixup(kbd, atkbd_platform_fixup_data);
}

// Describes kbd->dev from the record: name, ids, event types and key bits. Run it after
// set_keycode_table and after each change of the mode flags, but before the device is registered.
// It adds bits to keybit without clearing old ones.
void set_device_attrs(atkbd *kbd)
{
	input_dev *dev = kbd->dev;

	if (kbd->extra)
		snprintf(kbd->name, sizeof(kbd->name), "AT Set 2 Extra keyboard");
	else
		snprintf(kbd->name, sizeof(kbd->name), "AT %s Set %d keyboard", kbd->translated ? "Translated" : "Raw",
			 kbd->set);
	snprintf(kbd->phys, sizeof(kbd->phys), "%s/input0", kbd->ps2dev.serio->phys);

	dev->name = kbd->name;
	dev->phys = kbd->phys;
	dev->id.bustype = BUS_I8042;
	dev->id.vendor = 0x0001;
	dev->id.product = kbd->translated ? 1 : kbd->set;
	dev->id.version = kbd->id;
	dev->event = atkbd_event;
	dev->dev.parent = &kbd->ps2dev.serio->dev;
	input_set_drvdata(dev, kbd);

	dev->evbit[0] = BIT_MASK(EV_KEY) | BIT_MASK(EV_REP) | BIT_MASK(EV_MSC);
	// LEDs are declared only if the port can be written to; a listen-only port could not set them.
	if (kbd->write) {
		dev->evbit[0] |= BIT_MASK(EV_LED);
		dev->ledbit[0] = BIT_MASK(LED_NUML) | BIT_MASK(LED_CAPSL) | BIT_MASK(LED_SCROLLL);
	}
	if (kbd->extra)
		dev->ledbit[0] |= BIT_MASK(LED_COMPOSE) | BIT_MASK(LED_SUSPEND) | BIT_MASK(LED_SLEEP) |
				  BIT_MASK(LED_MUTE) | BIT_MASK(LED_MISC);
	if (!kbd->softrepeat) {
		dev->rep[REP_DELAY] = 250;
		dev->rep[REP_PERIOD] = 33;
	}
	// With softraw, MSC_RAW is not declared, and the core's filter drops the raw bytes the
	// interrupt handler reports.
	dev->mscbit[0] = kbd->softraw ? BIT_MASK(MSC_SCAN) : BIT_MASK(MSC_RAW) | BIT_MASK(MSC_SCAN);
	if (kbd->scroll) {
		dev->evbit[0] |= BIT_MASK(EV_REL);
		dev->relbit[0] = BIT_MASK(REL_WHEEL) | BIT_MASK(REL_HWHEEL);
		__set_bit(BTN_MIDDLE, dev->keybit);
	}

	// Points the core at the record's own table of 16-bit entries, so the default keycode calls
	// edit what the interrupt handler reads.
	dev->keycode = kbd->keycode;
	dev->keycodesize = sizeof(unsigned short);
	dev->keycodemax = ATKBD_KEYMAP_SIZE;
	for (unsigned int i = 0; i < ATKBD_KEYMAP_SIZE; i++) {
		// Codes from ATKBD_SPECIAL upward are the driver's own markers, such as the scroll keys,
		// and are not keys to announce.
		if (kbd->keycode[i] && kbd->keycode[i] < ATKBD_SPECIAL)
			__set_bit(kbd->keycode[i], dev->keybit);
	}
}

extern const attribute_group atkbd_attribute_group;

// Resets the keyboard, so whatever uses it next finds it with its power-on settings.
void cleanup(serio *port)
{
	auto *kbd = (atkbd *)serio_get_drvdata(port);
	disable(kbd);
	ps2_command(&kbd->ps2dev, nullptr, ATKBD_CMD_RESET_BAT);
}

void disconnect(serio *port)
{
	auto *kbd = (atkbd *)serio_get_drvdata(port);
	disable(kbd);
	cancel_delayed_work_sync(&kbd->event_work);
	sysfs_remove_group(&port->dev.kobj, &atkbd_attribute_group);
	input_unregister_device(kbd->dev);
	// The port is closed before the record is freed, because the interrupt handler reads the
	// record from the port.
	serio_close(port);
	serio_set_drvdata(port, nullptr);
	kfree(kbd);
}

int connect(serio *port, serio_driver *drv)
{
	auto *kbd = (atkbd *)kzalloc(sizeof(atkbd), GFP_KERNEL);
	input_dev *dev = input_allocate_device();
	int err = -ENOMEM;
	if (!kbd || !dev)
		goto fail1;

	kbd->dev = dev;
	ps2_init(&kbd->ps2dev, port);
	INIT_DELAYED_WORK(&kbd->event_work, event_work);
	mutex_init(&kbd->event_mutex);

	// A port of another type, such as a serial adapter, keeps write false, and the driver then
	// only listens.
	switch (port->id.type) {
	case SERIO_8042_XL:
		kbd->translated = true;
		[[fallthrough]];
	case SERIO_8042:
		if (port->write)
			kbd->write = true;
		break;
	default:
		break;
	}
	kbd->softraw = atkbd_softraw;
	kbd->softrepeat = atkbd_softrepeat;
	kbd->scroll = atkbd_scroll;
	// When the core makes the repeats, raw bytes are not reported either; apply_softrepeat keeps
	// the same rule.
	if (kbd->softrepeat)
		kbd->softraw = true;

	// Must be set before the port opens, since bytes may arrive at once and atkbd_interrupt takes
	// the record from here.
	serio_set_drvdata(port, kbd);
	err = serio_open(port, drv);
	if (err)
		goto fail2;

	if (kbd->write) {
		if (probe(kbd)) {
			err = -ENODEV;
			goto fail3;
		}
		kbd->set = select_set(kbd, atkbd_set, atkbd_extra);
		activate(kbd);
	} else {
		// Nothing can be asked of such a keyboard, so set 2 is assumed and the id is a fixed
		// value.
		kbd->set = 2;
		kbd->id = 0xab00;
	}

	// The order matters: the table depends on the chosen set, and the key bits of the device are
	// read from the table.
	set_keycode_table(kbd);
	set_device_attrs(kbd);

	err = sysfs_create_group(&port->dev.kobj, &atkbd_attribute_group);
	if (err)
		goto fail3;
	enable(kbd);
	err = input_register_device(kbd->dev);
	if (err)
		goto fail4;
	return 0;

// The labels undo the steps in reverse and fall through, down to freeing both allocations.
fail4:
	sysfs_remove_group(&port->dev.kobj, &atkbd_attribute_group);
fail3:
	serio_close(port);
fail2:
	serio_set_drvdata(port, nullptr);
fail1:
	input_free_device(dev);
	kfree(kbd);
	return err;
}

// Programs the keyboard again after a restart while keeping the input device and its key table. On
// failure it returns -1 with decoding still off.
int reconnect(serio *port)
{
	auto *kbd = (atkbd *)serio_get_drvdata(port);
	serio_driver *drv = port->drv;
	if (!kbd || !drv) {
		printk(KERN_DEBUG "atkbd: reconnect request, but serio is disconnected, ignoring...\n");
		return -1;
	}
	disable(kbd);
	if (kbd->write) {
		if (probe(kbd))
			return -1;
		// The table was built for kbd->set. If the keyboard now ends up in another set, the table
		// no longer fits and the reconnect fails.
		if (kbd->set != select_set(kbd, kbd->set, kbd->extra))
			return -1;
		activate(kbd);
		// The keyboard came back with its defaults: restore what the input device holds.
		send_leds(kbd);
		if (!kbd->softrepeat)
			set_repeat_rate(kbd);
	}
	enable(kbd);
	return 0;
}

// Sysfs attributes of the port: each runs with the port's driver mutex and the port bound here.
ssize_t attr_call(device *dev, char *buf, ssize_t (*handler)(atkbd *, char *))
{
	serio *port = to_serio_port(dev);
	if (mutex_lock_interruptible(&port->drv_mutex))
		return -EINTR;
	ssize_t ret;
	// The port can be unbound or bound to another driver by now, and its data would then not be an
	// atkbd record; the driver mutex keeps this from changing during the handler.
	if (port->drv != &atkbd_drv)
		ret = -ENODEV;
	else
		ret = handler((atkbd *)serio_get_drvdata(port), buf);
	mutex_unlock(&port->drv_mutex);
	return ret;
}

ssize_t attr_set(device *dev, const char *buf, size_t count, ssize_t (*handler)(atkbd *, const char *, size_t))
{
	serio *port = to_serio_port(dev);
	if (mutex_lock_interruptible(&port->drv_mutex))
		return -EINTR;
	ssize_t ret;
	if (port->drv != &atkbd_drv) {
		ret = -ENODEV;
	} else {
		auto *kbd = (atkbd *)serio_get_drvdata(port);
		// Decoding is off while the handler changes the record, so the interrupt handler does not
		// see a half-built table. Commands still work, as their replies are handled before the
		// enabled test.
		disable(kbd);
		ret = handler(kbd, buf, count);
		enable(kbd);
	}
	mutex_unlock(&port->drv_mutex);
	return ret;
}

int parse_bool(const char *buf, unsigned long *value)
{
	// Accepts 0 and 1 only; text that is not a number and larger values give -EINVAL.
	if (strict_strtoul(buf, 10, value) || *value > 1)
		return -EINVAL;
	return 0;
}

// Registers a fresh input device with the record's new settings; the old one goes on success,
// and on failure the caller's restore puts the old settings back.
ssize_t swap_device(atkbd *kbd, size_t count, void (*apply)(atkbd *, unsigned long), unsigned long value,
		    void (*restore)(atkbd *, unsigned long), unsigned long old)
{
	input_dev *old_dev = kbd->dev;
	input_dev *new_dev = input_allocate_device();
	if (!new_dev)
		return -ENOMEM;
	// Done first, because set_device_attrs fills whatever kbd->dev points to.
	kbd->dev = new_dev;
	// Must run before set_device_attrs, which reads the changed flags. A new device is needed
	// because the announced keys and event types may differ.
	apply(kbd, value);
	set_device_attrs(kbd);
	int err = input_register_device(kbd->dev);
	if (err) {
		input_free_device(new_dev);
		kbd->dev = old_dev;
		restore(kbd, old);
		set_device_attrs(kbd);
		return err;
	}
	// The old device goes only after the new one is registered, so a failure above still leaves a
	// working one.
	input_unregister_device(old_dev);
	return count;
}

void apply_softraw(atkbd *kbd, unsigned long v) { kbd->softraw = v; }
void apply_scroll(atkbd *kbd, unsigned long v)
{
	kbd->scroll = v;
	set_keycode_table(kbd);
}
void apply_softrepeat(atkbd *kbd, unsigned long v)
{
	kbd->softrepeat = v;
	// Turning softrepeat off again leaves softraw on, which is why undoing a failed change needs
	// the packed restore below.
	if (v)
		kbd->softraw = true;
}
// Both flags packed: bit 0 softrepeat, bit 1 softraw.
void restore_softrepeat(atkbd *kbd, unsigned long v)
{
	kbd->softrepeat = v & 1;
	kbd->softraw = v & 2;
}
// The set in bits 0-7, `extra` in bit 8.
void apply_set_extra(atkbd *kbd, unsigned long v)
{
	// Unpacks 0x103 as set 3 with extra wanted. kbd->set takes what select_set returns, so a
	// keyboard that refuses stays in its real set and the write still succeeds.
	kbd->set = select_set(kbd, v & 0xff, v & 0x100);
	activate(kbd);
	set_keycode_table(kbd);
}

ssize_t show_err_count(atkbd *kbd, char *buf) { return sprintf(buf, "%lu\n", kbd->err_count); }
ssize_t show_set(atkbd *kbd, char *buf) { return sprintf(buf, "%d\n", kbd->set); }
ssize_t show_softraw(atkbd *kbd, char *buf) { return sprintf(buf, "%d\n", kbd->softraw ? 1 : 0); }
ssize_t show_softrepeat(atkbd *kbd, char *buf) { return sprintf(buf, "%d\n", kbd->softrepeat ? 1 : 0); }
ssize_t show_scroll(atkbd *kbd, char *buf) { return sprintf(buf, "%d\n", kbd->scroll ? 1 : 0); }
ssize_t show_extra(atkbd *kbd, char *buf) { return sprintf(buf, "%d\n", kbd->extra ? 1 : 0); }
ssize_t show_force_release(atkbd *kbd, char *buf)
{
	// Two bytes are held back for the newline and the NUL added below.
	int len = bitmap_scnlistprintf(buf, PAGE_SIZE - 2, kbd->force_release_mask, ATKBD_KEYMAP_SIZE);
	buf[len++] = '\n';
	buf[len] = '\0';
	return len;
}

ssize_t set_softraw(atkbd *kbd, const char *buf, size_t count)
{
	unsigned long v;
	if (parse_bool(buf, &v))
		return -EINVAL;
	// Writing the current value again succeeds without replacing the input device.
	if (kbd->softraw == (bool)v)
		return count;
	return swap_device(kbd, count, apply_softraw, v, apply_softraw, kbd->softraw);
}

ssize_t set_scroll(atkbd *kbd, const char *buf, size_t count)
{
	unsigned long v;
	if (parse_bool(buf, &v))
		return -EINVAL;
	if (kbd->scroll == (bool)v)
		return count;
	return swap_device(kbd, count, apply_scroll, v, apply_scroll, kbd->scroll);
}

ssize_t set_softrepeat(atkbd *kbd, const char *buf, size_t count)
{
	unsigned long v;
	// Needs a port that can be written to, since the repeat setting concerns commands to the
	// keyboard.
	if (!kbd->write)
		return -EIO;
	if (parse_bool(buf, &v))
		return -EINVAL;
	if (kbd->softrepeat == (bool)v)
		return count;
	// The old flags are packed for the undo: softrepeat off with softraw on gives 2.
	return swap_device(kbd, count, apply_softrepeat, v, restore_softrepeat,
			   (kbd->softrepeat ? 1 : 0) | (kbd->softraw ? 2 : 0));
}

ssize_t set_set(atkbd *kbd, const char *buf, size_t count)
{
	unsigned long v;
	if (!kbd->write)
		return -EIO;
	if (strict_strtoul(buf, 10, &v) || (v != 2 && v != 3))
		return -EINVAL;
	if (kbd->set == v)
		return count;
	// Set 2 with extra on packs as 0x102; the same function applies the new pair and, if
	// registration fails, the old one.
	unsigned long old = kbd->set | (kbd->extra ? 0x100 : 0);
	return swap_device(kbd, count, apply_set_extra, v | (kbd->extra ? 0x100 : 0), apply_set_extra, old);
}

ssize_t set_extra(atkbd *kbd, const char *buf, size_t count)
{
	unsigned long v;
	if (!kbd->write)
		return -EIO;
	if (parse_bool(buf, &v))
		return -EINVAL;
	if (kbd->extra == (bool)v)
		return count;
	// Only the extra bit changes; the current set is passed along as the one wanted.
	unsigned long old = kbd->set | (kbd->extra ? 0x100 : 0);
	return swap_device(kbd, count, apply_set_extra, kbd->set | (v ? 0x100 : 0), apply_set_extra, old);
}

ssize_t set_force_release(atkbd *kbd, const char *buf, size_t count)
{
	unsigned long mask[ATKBD_KEYMAP_SIZE / 32];
	int err = bitmap_parselist(buf, mask, ATKBD_KEYMAP_SIZE);
	if (err)
		return err;
	memcpy(kbd->force_release_mask, mask, sizeof(mask));
	return count;
}

// Makes the sysfs wrappers and the attribute for one name. With a null store the attribute gets no
// write method, so the do_set wrapper generated for it is not called.
#define ATKBD_ATTR(name, mode, store)                                                                  \
	ssize_t do_show_##name(device *d, device_attribute *, char *b) { return attr_call(d, b, show_##name); } \
	ssize_t do_set_##name(device *d, device_attribute *, const char *b, size_t c)                  \
	{                                                                                              \
		return attr_set(d, b, c, store);                                                       \
	}                                                                                              \
	device_attribute atkbd_attr_##name = {{#name, nullptr, mode}, do_show_##name, store ? do_set_##name : nullptr};

ATKBD_ATTR(extra, 0644, set_extra)
ATKBD_ATTR(force_release, 0644, set_force_release)
ATKBD_ATTR(scroll, 0644, set_scroll)
ATKBD_ATTR(set, 0644, set_set)
ATKBD_ATTR(softrepeat, 0644, set_softrepeat)
ATKBD_ATTR(softraw, 0644, set_softraw)
ATKBD_ATTR(err_count, 0444, nullptr)

attribute *atkbd_attributes[] = {
	&atkbd_attr_extra.attr, &atkbd_attr_force_release.attr, &atkbd_attr_scroll.attr, &atkbd_attr_set.attr,
	&atkbd_attr_softrepeat.attr, &atkbd_attr_softraw.attr, &atkbd_attr_err_count.attr, nullptr,
};

const attribute_group atkbd_attribute_group = {.name = nullptr, .is_visible = nullptr, .attrs = atkbd_attributes};

// Machines whose keys send no release for some scancodes (set 2 only).
void apply_force_release(atkbd *kbd, const void *data)
{
	// The lists hold set-2 table indexes, which would mark other keys in set 3.
	if (kbd->set != 2)
		return;
	for (const unsigned int *i = (const unsigned int *)data; *i; i++)
		__set_bit(*i, kbd->force_release_mask);
}

// Only stores the list, as no keyboard exists yet; set_keycode_table applies it later. Returning 0
// lets dmi_check_system go on, and a later matching row would replace this one.
int install_force_release(const dmi_system_id *id)
{
	atkbd_platform_fixup = apply_force_release;
	atkbd_platform_fixup_data = id->driver_data;
	return 0;
}

// These keys send e0 64 to e0 66 on release where a plain code with bit 7 set is expected.
// Dropping the prefix and setting the bit turns e0 64 into 0xe4, which decodes as the release of
// 0x64.
unsigned int oqo_fixup(atkbd *kbd, unsigned int code)
{
	if (kbd->translated && kbd->emul == 1 && (code == 0x64 || code == 0x65 || code == 0x66)) {
		kbd->emul = 0;
		code |= 0x80;
	}
	return code;
}

int install_oqo(const dmi_system_id *)
{
	atkbd_platform_scancode_fixup = oqo_fixup;
	return 0;
}

// Lists end with 0.
const unsigned int dell_release[] = {0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8f, 0x93, 0};
const unsigned int hp2133_release[] = {0x94, 0};
const unsigned int volume_release[] = {0xae, 0xb0, 0};
const unsigned int samsung_release[] = {0x82, 0x83, 0x84, 0x86, 0x88, 0x89, 0xb3, 0xf7, 0xf9, 0};
const unsigned int amilo_pi3525_release[] = {0x20, 0xa0, 0x2e, 0xae, 0x30, 0xb0, 0};
const unsigned int amilo_xi3650_release[] = {0x67, 0xed, 0x90, 0xa2, 0x99, 0xa4, 0xae, 0xb0, 0};
const unsigned int soltech_release[] = {0xa0, 0xae, 0xb0, 0};

// Matches vendor and product name, and both must fit; the list travels as driver_data to
// install_force_release.
#define RELEASE_ROW(vendor, product, list) \
	{install_force_release, nullptr, {DMI_MATCH(DMI_SYS_VENDOR, vendor), DMI_MATCH(DMI_PRODUCT_NAME, product)}, (void *)(list)}
// Matches the chassis type in place of a product name, so one row covers many models of a vendor.
#define DELL_ROW(vendor) \
	{install_force_release, nullptr, {DMI_MATCH(DMI_SYS_VENDOR, vendor), DMI_MATCH(DMI_CHASSIS_TYPE, "8")}, (void *)dell_release}

// The empty row ends the table.
const dmi_system_id dmi_quirk_table[] = {
	DELL_ROW("Dell Inc."),
	DELL_ROW("Dell Computer Corporation"),
	RELEASE_ROW("Hewlett-Packard", "HP 2133", hp2133_release),
	RELEASE_ROW("Hewlett-Packard", "Pavilion ZV6100", volume_release),
	RELEASE_ROW("Hewlett-Packard", "Presario R4000", volume_release),
	RELEASE_ROW("Hewlett-Packard", "Presario R4100", volume_release),
	RELEASE_ROW("Hewlett-Packard", "Presario R4200", volume_release),
	RELEASE_ROW("INVENTEC", "SYMPHONY 6.0/7.0", volume_release),
	RELEASE_ROW("FUJITSU SIEMENS", "AMILO Pa 1510", volume_release),
	RELEASE_ROW("SAMSUNG ELECTRONICS CO., LTD.", "NC10", samsung_release),
	RELEASE_ROW("SAMSUNG ELECTRONICS CO., LTD.", "NC20", samsung_release),
	RELEASE_ROW("SAMSUNG ELECTRONICS CO., LTD.", "SQ45S70S", samsung_release),
	RELEASE_ROW("FUJITSU SIEMENS", "AMILO Pi 3525", amilo_pi3525_release),
	RELEASE_ROW("FUJITSU SIEMENS", "AMILO Xi 3650", amilo_xi3650_release),
	RELEASE_ROW("Soltech Corporation", "TA12", soltech_release),
	{install_oqo, nullptr, {DMI_MATCH(DMI_SYS_VENDOR, "OQO"), DMI_MATCH(DMI_PRODUCT_NAME, "ZEPTO")}, nullptr},
	{},
};

// The serial entry accepts only the PS2SER protocol; connect treats such a port as listen-only.
const serio_device_id atkbd_serio_ids[] = {
	{SERIO_8042, SERIO_ANY, SERIO_ANY, SERIO_ANY},
	{SERIO_8042_XL, SERIO_ANY, SERIO_ANY, SERIO_ANY},
	{SERIO_RS232, SERIO_ANY, SERIO_PS2SER, SERIO_ANY},
	{},
};

}  // namespace

namespace {
serio_driver atkbd_drv = {
	.private_ = nullptr,
	.description = "AT and PS/2 keyboard driver",
	.id_table = atkbd_serio_ids,
	.manual_bind = false,
	.write_wakeup = nullptr,
	.interrupt = atkbd_interrupt,
	.connect = connect,
	.reconnect = reconnect,
	.disconnect = disconnect,
	.cleanup = cleanup,
	.driver = {.name = "atkbd", .bus = nullptr, .owner = nullptr, .mod_name = nullptr,
		   .suppress_bind_attrs = false, .probe = nullptr, .remove = nullptr, .shutdown = nullptr,
		   .suspend = nullptr, .resume = nullptr, .groups = nullptr, .pm = nullptr, .p = nullptr},
};
}  // namespace

extern "C" {

int atkbd_init(void)
{
	// Runs before registration, because registering can connect keyboards and their key tables
	// need the fix-ups. No match is the normal case, so the result is not used.
	dmi_check_system(dmi_quirk_table);
	return serio_register_driver(&atkbd_drv);
}

void atkbd_exit(void) { serio_unregister_driver(&atkbd_drv); }

}  // extern "C"

device_initcall(atkbd_init);
