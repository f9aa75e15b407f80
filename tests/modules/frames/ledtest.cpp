// A test LED on leds_list: its own class "leds" with /sys/class/leds/ledtest/trigger,
// following "ide-disk" by default; writing to "activity" reports disk requests to that
// trigger, "lit" counts the times the LED was switched on and "brightness" shows its value.
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/leds.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>

namespace {

class_ *leds_class;
led_classdev led;
int lit;

void led_set(led_classdev *, enum led_brightness value)
{
	if (value)
		lit++;
}

ssize_t brightness_show(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", led.brightness); }
ssize_t lit_show(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", lit); }
ssize_t activity_store(device *, device_attribute *, const char *, size_t count)
{
	ledtrig_ide_activity();
	return count;
}

device_attribute attrs[] = {
	__ATTR(trigger, 0644, led_trigger_show, led_trigger_store),
	__ATTR(brightness, 0444, brightness_show, nullptr),
	__ATTR(lit, 0444, lit_show, nullptr),
	__ATTR(activity, 0200, nullptr, activity_store),
};

int ledtest_init()
{
	leds_class = class_create(THIS_MODULE, "leds");
	if (IS_ERR(leds_class))
		return (int)PTR_ERR(leds_class);
	led.name = "ledtest";
	led.max_brightness = LED_FULL;
	led.brightness_set = led_set;
	led.default_trigger = "ide-disk";
	init_rwsem(&led.trigger_lock);
	led.dev = device_create(leds_class, nullptr, 0, &led, "%s", led.name);
	if (IS_ERR(led.dev)) {
		class_destroy(leds_class);
		return (int)PTR_ERR(led.dev);
	}
	for (auto &a : attrs)
		device_create_file(led.dev, &a);
	down_write(&leds_list_lock);
	list_add_tail(&led.node, &leds_list);
	up_write(&leds_list_lock);
	led_trigger_set_default(&led);
	printk(KERN_INFO "ledtest: %s on trigger %s\n", led.name, led.trigger ? "ide-disk" : "none");
	return 0;
}

void ledtest_exit()
{
	down_write(&leds_list_lock);
	list_del(&led.node);
	up_write(&leds_list_lock);
	led_trigger_remove(&led);
	for (auto &a : attrs)
		device_remove_file(led.dev, &a);
	device_unregister(led.dev);
	class_destroy(leds_class);
}

}  // namespace

module_init(ledtest_init);
module_exit(ledtest_exit);
MODULE_LICENSE("GPL");
