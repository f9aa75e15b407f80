// LED triggers: the registry of triggers, attaching LEDs to them (by default name or through
// the LED's trigger attribute) and firing them.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/leds.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include <asm/page_types.h>

namespace {

// Keeps the registry of named triggers and links an LED to at most one of them. Default names are
// matched both when a trigger registers and when an LED asks for its default, so either may come
// first. led_trigger_event then passes a brightness to the LEDs on the trigger's list.
// triggers_list_lock guards the registry, trigger_lock an LED's current trigger, and
// leddev_list_lock a trigger's LEDs. When nested, triggers_list_lock or leds_list_lock comes
// first, then trigger_lock, then leddev_list_lock.
LIST_HEAD(trigger_list);
DECLARE_RWSEM(triggers_list_lock);

// Sets the LED's brightness, clamped to its range; a suspended LED only keeps the value.
void led_set_brightness(led_classdev *led, int value)
{
	// Only the upper end is cut: 1000 on an LED with a maximum of 255 becomes 255, so a caller can
	// ask for full brightness with a very large value.
	if (value > led->max_brightness)
		value = led->max_brightness;
	led->brightness = value;
	if (!(led->flags & LED_SUSPENDED) && led->brightness_set)
		led->brightness_set(led, (enum led_brightness)value);
}

// The registered trigger of that name, or null; under triggers_list_lock.
led_trigger *find_trigger(const char *name)
{
	led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig)
		if (!strcmp(name, trig->name))
			return trig;
	return nullptr;
}

}  // namespace

extern "C" {

// Detaches the LED from its present trigger, if any, then attaches the given one; null only
// detaches. Callers hold led->trigger_lock for writing. Setting the trigger the LED already has
// runs it through deactivate, off and activate again.
void led_trigger_set(led_classdev *led, led_trigger *trigger)
{
	unsigned long flags;
	if (led->trigger) {
		led_trigger *old = led->trigger;
		// Interrupts are off because a trigger may fire in an interrupt on this CPU, which would
		// then spin on the lock held here. Unlinking comes before deactivate, so events no longer
		// reach the LED while that runs.
		write_lock_irqsave(&old->leddev_list_lock, flags);
		list_del(&led->trig_list);
		write_unlock_irqrestore(&old->leddev_list_lock, flags);
		if (old->deactivate)
			old->deactivate(led);
		led->trigger = nullptr;
		led_set_brightness(led, LED_OFF);
	}
	if (trigger) {
		write_lock_irqsave(&trigger->leddev_list_lock, flags);
		list_add_tail(&led->trig_list, &trigger->led_cdevs);
		write_unlock_irqrestore(&trigger->leddev_list_lock, flags);
		led->trigger = trigger;
		if (trigger->activate)
			trigger->activate(led);
	}
}

void led_trigger_remove(led_classdev *led)
{
	down_write(&led->trigger_lock);
	led_trigger_set(led, nullptr);
	up_write(&led->trigger_lock);
}
EXPORT_SYMBOL(led_trigger_remove);

void led_trigger_set_default(led_classdev *led)
{
	if (!led->default_trigger)
		return;
	// Held until the LED is linked, so the trigger found cannot be unregistered in between.
	down_read(&triggers_list_lock);
	down_write(&led->trigger_lock);
	led_trigger *trig = find_trigger(led->default_trigger);
	if (trig)
		led_trigger_set(led, trig);
	up_write(&led->trigger_lock);
	up_read(&triggers_list_lock);
}
EXPORT_SYMBOL(led_trigger_set_default);

int led_trigger_register(led_trigger *trigger)
{
	rwlock_init(&trigger->leddev_list_lock);
	INIT_LIST_HEAD(&trigger->led_cdevs);
	// Unlinked until registered, so that a handle whose registration failed can still be
	// unregistered.
	INIT_LIST_HEAD(&trigger->next_trig);

	down_write(&triggers_list_lock);
	// Lookup and insertion share one write lock, so two triggers of the same name cannot both get
	// in.
	if (find_trigger(trigger->name)) {
		up_write(&triggers_list_lock);
		return -EEXIST;
	}
	list_add_tail(&trigger->next_trig, &trigger_list);
	up_write(&triggers_list_lock);

	down_read(&leds_list_lock);
	led_classdev *led;
	list_for_each_entry(led, &leds_list, node) {
		down_write(&led->trigger_lock);
		// An LED that already has a trigger keeps it, whether it was chosen by hand or attached by
		// default since the insertion above.
		if (!led->trigger && led->default_trigger && !strcmp(led->default_trigger, trigger->name))
			led_trigger_set(led, trigger);
		up_write(&led->trigger_lock);
	}
	up_read(&leds_list_lock);
	return 0;
}
EXPORT_SYMBOL(led_trigger_register);

void led_trigger_unregister(led_trigger *trigger)
{
	down_write(&triggers_list_lock);
	// Unlisting comes first, so no LED can newly find the trigger; the walk below then detaches
	// those that already have it.
	list_del_init(&trigger->next_trig);
	up_write(&triggers_list_lock);

	down_read(&leds_list_lock);
	led_classdev *led;
	list_for_each_entry(led, &leds_list, node) {
		down_write(&led->trigger_lock);
		if (led->trigger == trigger)
			led_trigger_set(led, nullptr);
		up_write(&led->trigger_lock);
	}
	up_read(&leds_list_lock);
}
EXPORT_SYMBOL(led_trigger_unregister);

void led_trigger_register_simple(const char *name, led_trigger **handle)
{
	led_trigger *trigger = (led_trigger *)kzalloc(sizeof(*trigger), GFP_KERNEL);
	if (trigger) {
		// The pointer is kept, not a copy, so the string must outlive the trigger.
		trigger->name = name;
		int err = led_trigger_register(trigger);
		// The trigger is handed out even after a failed registration; it has no LEDs, and
		// led_trigger_unregister_simple frees it.
		if (err < 0)
			printk(KERN_WARNING "LED trigger %s failed to register (%d)\n", name, err);
	} else {
		printk(KERN_WARNING "LED trigger %s failed to register (no memory)\n", name);
	}
	*handle = trigger;
}
EXPORT_SYMBOL(led_trigger_register_simple);

void led_trigger_unregister_simple(led_trigger *trigger)
{
	if (trigger)
		led_trigger_unregister(trigger);
	kfree(trigger);
}
EXPORT_SYMBOL(led_trigger_unregister_simple);

void led_trigger_event(led_trigger *trigger, enum led_brightness event)
{
	// Null is what led_trigger_register_simple hands out when memory runs short.
	if (!trigger)
		return;
	// Readers do not shut each other out, so interrupts can stay on here. brightness_set is called
	// under this lock and must not sleep.
	read_lock(&trigger->leddev_list_lock);
	led_classdev *led;
	list_for_each_entry(led, &trigger->led_cdevs, trig_list)
		led_set_brightness(led, event);
	read_unlock(&trigger->leddev_list_lock);
}
EXPORT_SYMBOL(led_trigger_event);

ssize_t led_trigger_show(device *dev, device_attribute *, char *buf)
{
	led_classdev *led = (led_classdev *)dev_get_drvdata(dev);
	int len = 0;

	down_read(&triggers_list_lock);
	down_read(&led->trigger_lock);
	len += sprintf(buf + len, led->trigger ? "none " : "[none] ");
	led_trigger *trig;
	list_for_each_entry(trig, &trigger_list, next_trig) {
		// The page holds the list; a name that would not fit is left out.
		if (len + (int)strlen(trig->name) + 4 >= PAGE_SIZE)
			break;
		// The 4 above stands for the brackets, the space and the final newline. With 4096-byte
		// pages and len 4080, a name of 11 letters gives 4095 and fits along with the terminating
		// zero; 12 letters give 4096 and end the list.
		len += sprintf(buf + len, trig == led->trigger ? "[%s] " : "%s ", trig->name);
	}
	up_read(&led->trigger_lock);
	up_read(&triggers_list_lock);
	len += sprintf(buf + len, "\n");
	return len;
}
EXPORT_SYMBOL(led_trigger_show);

ssize_t led_trigger_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	led_classdev *led = (led_classdev *)dev_get_drvdata(dev);
	char name[TRIG_NAME_MAX];
	// Input is cut to leave room for the terminator, then loses one trailing newline, so "timer"
	// with a newline still finds "timer".
	size_t n = count < TRIG_NAME_MAX - 1 ? count : TRIG_NAME_MAX - 1;
	memcpy(name, buf, n);
	name[n] = '\0';
	if (n && name[n - 1] == '\n')
		name[n - 1] = '\0';

	if (!strcmp(name, "none")) {
		led_trigger_remove(led);
		return count;
	}
	down_read(&triggers_list_lock);
	led_trigger *trig = find_trigger(name);
	// An unknown name leaves the LED's present trigger in place.
	if (trig) {
		down_write(&led->trigger_lock);
		led_trigger_set(led, trig);
		up_write(&led->trigger_lock);
	}
	up_read(&triggers_list_lock);
	return trig ? (ssize_t)count : -EINVAL;
}
EXPORT_SYMBOL(led_trigger_store);

}  // extern "C"
