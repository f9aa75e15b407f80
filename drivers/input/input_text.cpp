// How input devices show themselves: bitmaps as text, the module alias, the uevent variables and
// the sysfs attributes of class "input".
#include "input_core.h"

#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

namespace {

// Room left after len bytes of a size-byte buffer (never negative).
int room(int size, int len) { return len < size ? size - len : 0; }

// Writes the letter, then each set bit from min_bit up to but not including max_bit in hex with a
// comma: 'k' with bits 30 and 48 gives "k1E,30,". Returns the length the whole text needs, even if
// it was cut; once the buffer is full, room gives 0 and snprintf only counts.
int input_print_modalias_bits(char *buf, int size, char name, const unsigned long *bm,
			      unsigned int min_bit, unsigned int max_bit)
{
	int len = snprintf(buf, (size_t)size, "%c", name);
	for (unsigned int i = min_bit; i < max_bit; i++) {
		if (test_bit(i, bm))
			len += snprintf(buf + (len < size ? len : size), (size_t)room(size, len), "%X,", i);
	}
	return len;
}

// Bitmap attributes: which bitmap of the device, and how many bits it has.
struct input_bitmap_kind {
	const char *label;
	int type;  // EV_CNT for evbit itself
	// A byte offset instead of a pointer lets one constant table serve each device; bitmap_of adds
	// it to the device's address.
	size_t offset;
	int bits;
};

// The order matters: the capability attributes below pick their rows by position, so a row
// inserted in the middle would shift them.
const input_bitmap_kind input_bitmaps[] = {
	{"EV", EV_CNT, offsetof(input_dev, evbit), EV_CNT},
	{"KEY", EV_KEY, offsetof(input_dev, keybit), KEY_CNT},
	{"REL", EV_REL, offsetof(input_dev, relbit), REL_CNT},
	{"ABS", EV_ABS, offsetof(input_dev, absbit), ABS_CNT},
	{"MSC", EV_MSC, offsetof(input_dev, mscbit), MSC_CNT},
	{"LED", EV_LED, offsetof(input_dev, ledbit), LED_CNT},
	{"SND", EV_SND, offsetof(input_dev, sndbit), SND_CNT},
	{"FF", EV_FF, offsetof(input_dev, ffbit), FF_CNT},
	{"SW", EV_SW, offsetof(input_dev, swbit), SW_CNT},
};

const unsigned long *bitmap_of(input_dev *dev, const input_bitmap_kind &kind)
{
	return (const unsigned long *)((const char *)dev + kind.offset);
}

// A string the driver did not set shows as an empty line.
ssize_t input_dev_show_text(const char *text, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%s\n", text ? text : "");
}

ssize_t input_dev_show_name(device *dev, device_attribute *, char *buf)
{
	return input_dev_show_text(to_input_dev(dev)->name, buf);
}
ssize_t input_dev_show_phys(device *dev, device_attribute *, char *buf)
{
	return input_dev_show_text(to_input_dev(dev)->phys, buf);
}
ssize_t input_dev_show_uniq(device *dev, device_attribute *, char *buf)
{
	return input_dev_show_text(to_input_dev(dev)->uniq, buf);
}
ssize_t input_dev_show_modalias(device *dev, device_attribute *, char *buf)
{
	int len = input_print_modalias(buf, (int)PAGE_SIZE, to_input_dev(dev), 1);
	// The length returned above counts text that did not fit, so it is limited to what the page
	// holds before its NUL.
	return len < (int)PAGE_SIZE ? len : (int)PAGE_SIZE - 1;
}

DEVICE_ATTR(name, 0444, input_dev_show_name, nullptr);
DEVICE_ATTR(phys, 0444, input_dev_show_phys, nullptr);
DEVICE_ATTR(uniq, 0444, input_dev_show_uniq, nullptr);
DEVICE_ATTR(modalias, 0444, input_dev_show_modalias, nullptr);

attribute *input_dev_attrs[] = {
	&dev_attr_name.attr, &dev_attr_phys.attr, &dev_attr_uniq.attr, &dev_attr_modalias.attr, nullptr,
};
// Without a name the files appear directly in the device's directory; the two groups below get a
// subdirectory each.
const attribute_group input_dev_attr_group = {.name = nullptr, .is_visible = nullptr, .attrs = input_dev_attrs};

// Makes a show function and a read-only attribute for one id field, printed as at least four hex
// digits: 0x1 reads "0001".
#define INPUT_DEV_ID_ATTR(field)                                                        \
	ssize_t input_dev_show_id_##field(device *dev, device_attribute *, char *buf)  \
	{                                                                               \
		return scnprintf(buf, PAGE_SIZE, "%04x\n", to_input_dev(dev)->id.field); \
	}                                                                               \
	DEVICE_ATTR(field, 0444, input_dev_show_id_##field, nullptr)

INPUT_DEV_ID_ATTR(bustype);
INPUT_DEV_ID_ATTR(vendor);
INPUT_DEV_ID_ATTR(product);
INPUT_DEV_ID_ATTR(version);

attribute *input_dev_id_attrs[] = {
	&dev_attr_bustype.attr, &dev_attr_vendor.attr, &dev_attr_product.attr, &dev_attr_version.attr, nullptr,
};
const attribute_group input_dev_id_attr_group = {.name = "id", .is_visible = nullptr, .attrs = input_dev_id_attrs};

// index must be the row of input_bitmaps that belongs to attr; nothing checks the pair. The
// newline is appended after the bitmap only if room is left, and the result stays below PAGE_SIZE.
#define INPUT_DEV_CAP_ATTR(attr, index)                                                      \
	ssize_t input_dev_show_cap_##attr(device *dev, device_attribute *, char *buf)       \
	{                                                                                    \
		const input_bitmap_kind &kind = input_bitmaps[index];                        \
		int len = input_print_bitmap(buf, (int)PAGE_SIZE, bitmap_of(to_input_dev(dev), kind), kind.bits); \
		len += scnprintf(buf + (len < (int)PAGE_SIZE ? len : (int)PAGE_SIZE - 1),    \
				 (size_t)room((int)PAGE_SIZE, len), "\n");                    \
		return len < (int)PAGE_SIZE ? len : (int)PAGE_SIZE - 1;                      \
	}                                                                                    \
	DEVICE_ATTR(attr, 0444, input_dev_show_cap_##attr, nullptr)

INPUT_DEV_CAP_ATTR(ev, 0);
INPUT_DEV_CAP_ATTR(key, 1);
INPUT_DEV_CAP_ATTR(rel, 2);
INPUT_DEV_CAP_ATTR(abs, 3);
INPUT_DEV_CAP_ATTR(msc, 4);
INPUT_DEV_CAP_ATTR(led, 5);
INPUT_DEV_CAP_ATTR(snd, 6);
INPUT_DEV_CAP_ATTR(ff, 7);
INPUT_DEV_CAP_ATTR(sw, 8);

attribute *input_dev_caps_attrs[] = {
	&dev_attr_ev.attr, &dev_attr_key.attr, &dev_attr_rel.attr, &dev_attr_abs.attr, &dev_attr_msc.attr,
	&dev_attr_led.attr, &dev_attr_snd.attr, &dev_attr_ff.attr, &dev_attr_sw.attr, nullptr,
};
const attribute_group input_dev_caps_attr_group = {
	.name = "capabilities", .is_visible = nullptr, .attrs = input_dev_caps_attrs};

// The driver core creates these groups with each device of input_dev_type; the null ends the list.
const attribute_group *input_dev_attr_groups[] = {
	&input_dev_attr_group, &input_dev_id_attr_group, &input_dev_caps_attr_group, nullptr,
};

// Adds "name=" through add_uevent_var and then prints the bitmap right behind it in the event
// buffer, without a buffer in between.
int input_add_uevent_bm_var(kobj_uevent_env *env, const char *name, const unsigned long *bm, int bits)
{
	if (add_uevent_var(env, "%s=", name))
		return -ENOMEM;
	// Overwrite the terminating NUL of the variable just added.
	int len = input_print_bitmap(&env->buf[env->buflen - 1], (int)sizeof(env->buf) - env->buflen, bm, bits);
	// A length that reaches the size given means the text was cut, and the whole event fails
	// rather than carry half a bitmap.
	if (len >= (int)sizeof(env->buf) - env->buflen)
		return -ENOMEM;
	// buflen counts the final NUL. With buflen 10 the NUL sat at index 9; five characters go to 9
	// to 13, the new NUL to 14, and buflen becomes 15.
	env->buflen += len;
	return 0;
}

int input_add_uevent_modalias_var(kobj_uevent_env *env, input_dev *dev)
{
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	// Goes over the old NUL as the bitmap variables do. add_cr is 0, because a newline would
	// become part of the value.
	int len = input_print_modalias(&env->buf[env->buflen - 1], (int)sizeof(env->buf) - env->buflen, dev, 0);
	if (len >= (int)sizeof(env->buf) - env->buflen)
		return -ENOMEM;
	env->buflen += len;
	return 0;
}

int input_dev_uevent(device *device, kobj_uevent_env *env)
{
	input_dev *dev = to_input_dev(device);
	if (add_uevent_var(env, "PRODUCT=%x/%x/%x/%x", dev->id.bustype, dev->id.vendor, dev->id.product,
			   dev->id.version))
		return -ENOMEM;
	// Strings the driver left null are omitted, not sent empty.
	if (dev->name && add_uevent_var(env, "NAME=\"%s\"", dev->name))
		return -ENOMEM;
	if (dev->phys && add_uevent_var(env, "PHYS=\"%s\"", dev->phys))
		return -ENOMEM;
	if (dev->uniq && add_uevent_var(env, "UNIQ=\"%s\"", dev->uniq))
		return -ENOMEM;
	// Each name goes through "%s=" after its own "=": the variables read EV==3, KEY==...
	for (const input_bitmap_kind &kind : input_bitmaps) {
		// The EV row is sent for each device; the others need their event type declared.
		if (kind.type != EV_CNT && !test_bit(kind.type, dev->evbit))
			continue;
		char name[8];
		snprintf(name, sizeof(name), "%s=", kind.label);
		if (input_add_uevent_bm_var(env, name, bitmap_of(dev, kind), kind.bits))
			return -ENOMEM;
	}
	return input_add_uevent_modalias_var(env, dev);
}

// Runs when the last reference to the device is dropped. The force feedback state is reached
// through dev, so it goes before dev itself is freed.
void input_dev_release(device *device)
{
	input_dev *dev = to_input_dev(device);
	input_ff_destroy(dev);
	kfree(dev);
}

int input_dev_suspend(device *dev)
{
	input_dev *input = to_input_dev(dev);
	mutex_lock(&input->mutex);
	// Only the hardware is switched off: the bits in led and snd stay, and resume sends the state
	// from them.
	input_reset_device(input, false);
	mutex_unlock(&input->mutex);
	return 0;
}

int input_dev_resume(device *dev)
{
	input_dev *input = to_input_dev(dev);
	mutex_lock(&input->mutex);
	input_reset_device(input, true);
	mutex_unlock(&input->mutex);
	return 0;
}

// Power-off and restore around hibernation reuse the suspend and resume handlers.
const dev_pm_ops input_dev_pm_ops = {
	.suspend = input_dev_suspend,
	.resume = input_dev_resume,
	.poweroff = input_dev_suspend,
	.restore = input_dev_resume,
};

// Places the node under /dev/input. The name is freshly allocated and is the caller's to free; it
// is null when memory runs out.
char *input_devnode(device *dev, umode_t *)
{
	return kasprintf(GFP_KERNEL, "input/%s", dev_name(dev));
}

}  // namespace

extern "C" {

// Skips the zero words at the top, then prints each remaining word in hex without padding: words
// 5, 0, 1, 0 from the lowest up give "1 0 5". The zero in the middle stays, since a word's place
// tells its bits. The return value is the full length even when the text was cut.
int input_print_bitmap(char *buf, int size, const unsigned long *bitmap, int bits)
{
	int i = INPUT_LONGS(bits) - 1;
	while (i >= 0 && !bitmap[i])
		i--;
	if (i < 0)
		return snprintf(buf, (size_t)size, "0");
	int len = 0;
	for (; i >= 0; i--)
		len += snprintf(buf + (len < size ? len : size), (size_t)room(size, len), "%lx%s", bitmap[i],
				i > 0 ? " " : "");
	return len;
}

// Builds the string that module aliases are matched against: bus 0x11, vendor 1, product 2 and
// version 0xab41 start it as "input:b0011v0001p0002eAB41-", and the letter groups follow in a
// fixed order. Returns the length needed, so a result of size or more means the text was cut.
int input_print_modalias(char *buf, int size, input_dev *id, int add_cr)
{
	int len = snprintf(buf, (size_t)size, "input:b%04Xv%04Xp%04Xe%04X-", id->id.bustype, id->id.vendor,
			   id->id.product, id->id.version);
	struct group {
		char name;
		const unsigned long *bm;
		unsigned int min, max;
	};
	// Keys below KEY_MIN_INTERESTING are left out of the alias. The order of the groups is part of
	// the format.
	const group groups[] = {
		{'e', id->evbit, 0, EV_CNT}, {'k', id->keybit, KEY_MIN_INTERESTING, KEY_CNT},
		{'r', id->relbit, 0, REL_CNT}, {'a', id->absbit, 0, ABS_CNT}, {'m', id->mscbit, 0, MSC_CNT},
		{'l', id->ledbit, 0, LED_CNT}, {'s', id->sndbit, 0, SND_CNT}, {'f', id->ffbit, 0, FF_CNT},
		{'w', id->swbit, 0, SW_CNT},
	};
	for (const group &g : groups)
		len += input_print_modalias_bits(buf + (len < size ? len : size), room(size, len), g.name, g.bm,
						 g.min, g.max);
	if (add_cr)
		len += snprintf(buf + (len < size ? len : size), (size_t)room(size, len), "\n");
	return len;
}

device_type input_dev_type = {
	.name = nullptr,
	.groups = input_dev_attr_groups,
	.uevent = input_dev_uevent,
	.devnode = nullptr,
	.release = input_dev_release,
	.pm = &input_dev_pm_ops,
};

class_ input_class = {
	.name = "input",
	.devnode = input_devnode,
};

// Calls the driver directly instead of going through the event filter, which would drop an LED
// state equal to the stored one.
void input_reset_device(input_dev *dev, bool activate)
{
	if (!dev->event)
		return;
	if (test_bit(EV_LED, dev->evbit)) {
		for (unsigned int code = 0; code <= 14; code++) {
			// On activation a declared LED gets its stored state, lit or not. When turning off,
			// only a lit one gets a 0.
			if (!test_bit(code, dev->ledbit) || (!activate && !test_bit(code, dev->led)))
				continue;
			dev->event(dev, EV_LED, code, activate ? test_bit(code, dev->led) : 0);
		}
	}
	if (test_bit(EV_SND, dev->evbit)) {
		for (unsigned int code = 0; code <= 6; code++) {
			// Same choice as for the LEDs: stored state on activation, a 0 only for an active
			// sound otherwise.
			if (!test_bit(code, dev->sndbit) || (!activate && !test_bit(code, dev->snd)))
				continue;
			dev->event(dev, EV_SND, code, activate ? test_bit(code, dev->snd) : 0);
		}
	}
	// Repeat times have no off state, so they are sent on activation only.
	if (activate && test_bit(EV_REP, dev->evbit)) {
		dev->event(dev, EV_REP, REP_PERIOD, dev->rep[REP_PERIOD]);
		dev->event(dev, EV_REP, REP_DELAY, dev->rep[REP_DELAY]);
	}
}

}
