// The disk-activity trigger "ide-disk": lit while requests keep arriving, off about 10 ms
// after the last one.
#include <climits>

#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/leds.h>
#include <quorv/timer.h>

namespace {

constexpr unsigned int blink_ms = 10;

led_trigger *ide_trigger;
// Counted without a lock: a lost increment only shortens the blink.
int activity;
int last_activity;
timer_list activity_timer;

void ide_timer_function(unsigned long)
{
	if (last_activity != activity) {
		last_activity = activity;
		led_trigger_event(ide_trigger, (enum led_brightness)INT_MAX);
		mod_timer(&activity_timer, jiffies + msecs_to_jiffies(blink_ms));
	} else {
		led_trigger_event(ide_trigger, LED_OFF);
	}
}

}  // namespace

extern "C" {

void ledtrig_ide_activity(void)
{
	activity++;
	if (!timer_pending(&activity_timer))
		mod_timer(&activity_timer, jiffies + msecs_to_jiffies(blink_ms));
}
EXPORT_SYMBOL(ledtrig_ide_activity);

int ledtrig_ide_init(void)
{
	setup_timer(&activity_timer, ide_timer_function, 0);
	led_trigger_register_simple("ide-disk", &ide_trigger);
	return 0;
}

void ledtrig_ide_exit(void)
{
	del_timer_sync(&activity_timer);
	led_trigger_unregister_simple(ide_trigger);
	ide_trigger = nullptr;
}

}  // extern "C"

device_initcall(ledtrig_ide_init);
