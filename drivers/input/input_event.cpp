// The event path: each event is checked against the device's declared codes and its state,
// then passed to the device, to its handles, or both; the core's key autorepeat; keycode tables.
#include "input_core.h"

#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

namespace {

// Filters input events against the state kept in input_dev and delivers those that pass. A
// driver's event enters through input_event and a handler's own through input_inject_event; both
// take event_lock and call input_handle_event, which acts on the mask from handle_event: 1 for
// handlers, 2 for the device, 3 for both. The key, switch, LED and axis state and the sync flag
// change under that lock. The repeat timer takes the same lock but hands its events straight to
// input_pass_event, past the filter. The keycode calls edit the scancode table and keep keybit in
// step with it.
enum disposition : unsigned {
	INPUT_IGNORE_EVENT = 0,
	INPUT_PASS_TO_HANDLERS = 1,
	INPUT_PASS_TO_DEVICE = 2,
	INPUT_PASS_TO_ALL = 3,
};

// Multi-touch axes pass unfiltered.
bool input_abs_bypass(unsigned int code) { return code >= ABS_MT_FIRST && code <= ABS_MT_LAST; }

// The range test comes first, because test_bit on a code above max would read past the bitmap.
bool is_event_supported(unsigned int code, const unsigned long *bm, unsigned int max)
{
	return code <= max && test_bit(code, bm);
}

// Smooths jitter in three bands around the old value, narrowest first. With old 100 and fuzz 8:
// 103 lies between 96 and 104 and gives 100; 106 lies between 92 and 108 and gives (300 + 106) / 4
// = 101; 112 lies between 84 and 116 and gives 106; 120 is taken as it is. A value exactly on a
// limit falls to the next band.
int input_defuzz_abs_event(int value, int old, int fuzz)
{
	if (!fuzz)
		return value;
	if (value > old - fuzz / 2 && value < old + fuzz / 2)
		return old;
	if (value > old - fuzz && value < old + fuzz)
		return (old * 3 + value) / 4;
	if (value > old - fuzz * 2 && value < old + fuzz * 2)
		return (old + value) / 2;
	return value;
}

// The state bit and the raw value differ: any value of 2 or more differs.
bool state_differs(const unsigned long *state, unsigned int code, int value)
{
	return test_bit(code, state) != value;
}

// The disposition of one event; value becomes the defuzzed one for absolute axes.
unsigned handle_event(input_dev *dev, unsigned int type, unsigned int code, int &value)
{
	unsigned disposition = INPUT_IGNORE_EVENT;

	switch (type) {
	case EV_SYN:
		switch (code) {
		case SYN_CONFIG:
			disposition = INPUT_PASS_TO_ALL;
			break;
		case SYN_REPORT:
			// A set sync flag means nothing was passed since the last report, so the report of an
			// empty packet is dropped.
			if (!dev->sync) {
				dev->sync = true;
				disposition = INPUT_PASS_TO_HANDLERS;
			}
			break;
		case SYN_MT_REPORT:
			// The test at the end of the function leaves sync alone for EV_SYN, so it is cleared
			// here; otherwise the SYN_REPORT closing a packet of nothing but these would be
			// dropped.
			dev->sync = false;
			disposition = INPUT_PASS_TO_HANDLERS;
			break;
		}
		break;

	case EV_KEY:
		if (is_event_supported(code, dev->keybit, KEY_MAX) && state_differs(dev->key, code, value)) {
			// Value 2 is a repeat and passes without touching the key bit or the timer. A 0 or 1
			// gets here only when it differs from the stored bit, so toggling the bit stores it.
			if (value != 2) {
				__change_bit(code, dev->key);
				if (value)
					input_start_autorepeat(dev, (int)code);
				else
					input_stop_autorepeat(dev);
			}
			disposition = INPUT_PASS_TO_HANDLERS;
		}
		break;

	case EV_SW:
		if (is_event_supported(code, dev->swbit, SW_CNT - 1) && state_differs(dev->sw, code, value)) {
			__change_bit(code, dev->sw);
			disposition = INPUT_PASS_TO_HANDLERS;
		}
		break;

	case EV_ABS:
		if (is_event_supported(code, dev->absbit, ABS_CNT - 1)) {
			// Leaves before the comparison with the stored value, since one packet can carry the
			// same axis, even with equal values, for several contacts.
			if (input_abs_bypass(code)) {
				disposition = INPUT_PASS_TO_HANDLERS;
				break;
			}
			// value is a reference, so the smoothed number is also what input_handle_event passes
			// on.
			value = input_defuzz_abs_event(value, dev->abs[code], dev->absfuzz[code]);
			if (dev->abs[code] != value) {
				dev->abs[code] = value;
				disposition = INPUT_PASS_TO_HANDLERS;
			}
		}
		break;

	case EV_REL:
		// A movement of 0 is dropped; drivers may report it without checking.
		if (is_event_supported(code, dev->relbit, REL_CNT - 1) && value)
			disposition = INPUT_PASS_TO_HANDLERS;
		break;

	case EV_MSC:
		if (is_event_supported(code, dev->mscbit, MSC_CNT - 1))
			disposition = INPUT_PASS_TO_ALL;
		break;

	case EV_LED:
		if (is_event_supported(code, dev->ledbit, LED_CNT - 1) && state_differs(dev->led, code, value)) {
			__change_bit(code, dev->led);
			disposition = INPUT_PASS_TO_ALL;
		}
		break;

	case EV_SND:
		if (is_event_supported(code, dev->sndbit, SND_CNT - 1)) {
			// The bit only records on or off, while the event passes even if the bit stays: 440
			// followed by 880 leaves it set and both reach the device.
			if (!!test_bit(code, dev->snd) != !!value)
				__change_bit(code, dev->snd);
			disposition = INPUT_PASS_TO_ALL;
		}
		break;

	case EV_REP:
		// The code is checked before it indexes rep. Setting the time already in force is ignored.
		if (code <= REP_PERIOD && value >= 0 && dev->rep[code] != value) {
			dev->rep[code] = value;
			disposition = INPUT_PASS_TO_ALL;
		}
		break;

	case EV_FF:
		if (value >= 0)
			disposition = INPUT_PASS_TO_ALL;
		break;

	case EV_PWR:
		disposition = INPUT_PASS_TO_ALL;
		break;
	}

	// An accepted event opens a packet, which lets the next SYN_REPORT through.
	if (disposition != INPUT_IGNORE_EVENT && type != EV_SYN)
		dev->sync = false;
	return disposition;
}

// Needs event_lock held. The device callback runs before the handlers, and both get the value as
// handle_event left it.
void input_handle_event(input_dev *dev, unsigned int type, unsigned int code, int value)
{
	unsigned disposition = handle_event(dev, type, code, value);
	if ((disposition & INPUT_PASS_TO_DEVICE) && dev->event)
		dev->event(dev, type, code, value);
	if (disposition & INPUT_PASS_TO_HANDLERS)
		input_pass_event(dev, type, code, value);
}

// A negative scancode becomes a huge unsigned number and fails the range check. An entry size
// other than 1 or 2 is read as 32 bits.
int input_default_getkeycode(input_dev *dev, int scancode, int *keycode)
{
	if (!dev->keycodesize || (unsigned int)scancode >= dev->keycodemax)
		return -EINVAL;
	switch (dev->keycodesize) {
	case 1:
		*keycode = ((u8 *)dev->keycode)[scancode];
		break;
	case 2:
		*keycode = ((u16 *)dev->keycode)[scancode];
		break;
	default:
		*keycode = (int)((u32 *)dev->keycode)[scancode];
		break;
	}
	return 0;
}

int input_default_setkeycode(input_dev *dev, int scancode, int keycode)
{
	if ((unsigned int)scancode >= dev->keycodemax || !dev->keycodesize)
		return -EINVAL;
	// A code too wide for the entry is refused, not cut: 300 with one-byte entries leaves 300 >> 8
	// = 1. The size test also keeps the shift below the width of an int.
	if (dev->keycodesize < sizeof(keycode) && (keycode >> (dev->keycodesize * 8)))
		return -EINVAL;

	int old_keycode;
	switch (dev->keycodesize) {
	case 1: {
		u8 *k = (u8 *)dev->keycode;
		old_keycode = k[scancode];
		k[scancode] = (u8)keycode;
		break;
	}
	case 2: {
		u16 *k = (u16 *)dev->keycode;
		old_keycode = k[scancode];
		k[scancode] = (u16)keycode;
		break;
	}
	default: {
		u32 *k = (u32 *)dev->keycode;
		old_keycode = (int)k[scancode];
		k[scancode] = (u32)keycode;
		break;
	}
	}

	// Table entries can lie outside the bitmap, so the range is checked before the bit is cleared.
	if (old_keycode >= 0 && old_keycode <= KEY_MAX)
		__clear_bit(old_keycode, dev->keybit);
	__set_bit(keycode, dev->keybit);

	// The old code stays declared while another entry still maps to it.
	for (unsigned int i = 0; i < dev->keycodemax; i++) {
		int k;
		if (input_default_getkeycode(dev, (int)i, &k) == 0 && k == old_keycode) {
			__set_bit(old_keycode, dev->keybit);
			break;
		}
	}
	return 0;
}

}  // namespace

extern "C" {

// Arms the timer only if the device declares EV_REP, both times are nonzero and the timer runs
// input_repeat_key. There is one timer and one repeat_key per device, so the newest pressed key
// takes over the repeat.
void input_start_autorepeat(input_dev *dev, int code)
{
	if (test_bit(EV_REP, dev->evbit) && dev->rep[REP_PERIOD] && dev->rep[REP_DELAY] &&
	    dev->timer.function == input_repeat_key) {
		dev->repeat_key = (unsigned int)code;
		mod_timer(&dev->timer, jiffies + msecs_to_jiffies((unsigned int)dev->rep[REP_DELAY]));
	}
}

// del_timer does not wait for a handler already running; input_repeat_key therefore tests the key
// bit again under event_lock. The release of one key ends the repeat even if another is still
// down.
void input_stop_autorepeat(input_dev *dev) { del_timer(&dev->timer); }

void input_pass_event(input_dev *dev, unsigned int type, unsigned int code, int value)
{
	input_handle *grab = dev->grab;
	// A grabbing handle gets the event alone, without a test of its open count.
	if (grab) {
		grab->handler->event(grab, type, code, value);
		return;
	}
	for (input_handle *handle : list_entries(&dev->h_list, &input_handle::d_node)) {
		if (handle->open)
			handle->handler->event(handle, type, code, value);
	}
}

// Sends value 2 for the held key and arms the timer again after REP_PERIOD. A period that became 0
// ends the repeat after this event.
void input_repeat_key(unsigned long data)
{
	input_dev *dev = (input_dev *)data;
	spin_irqsave_guard guard(&dev->event_lock);

	if (test_bit(dev->repeat_key, dev->key) && is_event_supported(dev->repeat_key, dev->keybit, KEY_MAX)) {
		input_pass_event(dev, EV_KEY, dev->repeat_key, 2);
		// Mid-packet the driver sends its own report.
		if (dev->sync)
			input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
		if (dev->rep[REP_PERIOD])
			mod_timer(&dev->timer, jiffies + msecs_to_jiffies((unsigned int)dev->rep[REP_PERIOD]));
	}
}

void input_event(input_dev *dev, unsigned int type, unsigned int code, int value)
{
	if (!is_event_supported(type, dev->evbit, EV_CNT - 1))
		return;
	spin_irqsave_guard guard(&dev->event_lock);
	// Runs before the filter, so dropped events are mixed in too.
	add_input_randomness(type, code, (unsigned int)value);
	input_handle_event(dev, type, code, value);
}

void input_inject_event(input_handle *handle, unsigned int type, unsigned int code, int value)
{
	input_dev *dev = handle->dev;
	if (!is_event_supported(type, dev->evbit, EV_CNT - 1))
		return;
	spin_irqsave_guard guard(&dev->event_lock);
	// While another handle holds the grab, the injected event is dropped without an error.
	input_handle *grab = dev->grab;
	if (!grab || grab == handle)
		input_handle_event(dev, type, code, value);
}

int input_get_keycode(input_dev *dev, int scancode, int *keycode)
{
	if (scancode < 0)
		return -EINVAL;
	return dev->getkeycode(dev, scancode, keycode);
}

int input_set_keycode(input_dev *dev, int scancode, int keycode)
{
	if (scancode < 0 || keycode < 0 || keycode > KEY_MAX)
		return -EINVAL;

	// The lock spans the read of the old code, the table change and the key release, so no event
	// is handled in between. The driver's keycode callbacks thus run with interrupts off and must
	// not sleep.
	spin_irqsave_guard guard(&dev->event_lock);
	int old_keycode;
	int err = dev->getkeycode(dev, scancode, &old_keycode);
	if (err)
		return err;
	err = dev->setkeycode(dev, scancode, keycode);
	if (err)
		return err;

	// A key held under its old code would never see its release: send one now.
	if (test_bit(EV_KEY, dev->evbit) && old_keycode >= 0 && old_keycode <= KEY_MAX &&
	    !test_bit(old_keycode, dev->keybit) && test_bit(old_keycode, dev->key)) {
		// The bit is cleared by hand and the release passed directly, because handle_event would
		// refuse a code that is no longer in keybit.
		__clear_bit(old_keycode, dev->key);
		input_pass_event(dev, EV_KEY, (unsigned int)old_keycode, 0);
		if (dev->sync)
			input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
	}
	return 0;
}

void input_set_default_keycode_ops(input_dev *dev)
{
	if (!dev->getkeycode)
		dev->getkeycode = input_default_getkeycode;
	if (!dev->setkeycode)
		dev->setkeycode = input_default_setkeycode;
}

int input_event_from_user(const char __user *buffer, struct input_event *event)
{
	// copy_from_user returns the number of bytes left uncopied, so a partial copy counts as a
	// failure too.
	return copy_from_user(event, buffer, sizeof(*event)) ? -EFAULT : 0;
}

int input_event_to_user(char __user *buffer, const struct input_event *event)
{
	return copy_to_user(buffer, event, sizeof(*event)) ? -EFAULT : 0;
}

}

extern "C" int input_ff_effect_from_user(const char __user *buffer, size_t size, ff_effect *effect)
{
	// Only the exact structure size is accepted, so the copy below can neither overrun effect nor
	// fill it in part.
	if (size != sizeof(ff_effect))
		return -EINVAL;
	return copy_from_user(effect, buffer, size) ? -EFAULT : 0;
}
