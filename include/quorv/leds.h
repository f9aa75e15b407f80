// LED triggers: named event sources that set the brightness of every LED attached to them,
// the LED device record and list they attach through, and the disk-activity trigger.
#pragma once

#include <quorv/list.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

struct device;
struct device_attribute;
struct led_trigger;

enum led_brightness : int {
	LED_OFF = 0,
	LED_HALF = 127,
	LED_FULL = 255,
};

#define LED_SUSPENDED (1 << 0)

// An LED device (registered by an LED driver on leds_list).
struct led_classdev {
	const char *name;
	int brightness;
	int max_brightness;
	int flags;
	void (*brightness_set)(led_classdev *led_cdev, enum led_brightness brightness);
	device *dev;             // its device; the driver data points back here
	list_head node;          // link in leds_list
	const char *default_trigger;
	rw_semaphore trigger_lock;
	led_trigger *trigger;
	list_head trig_list;     // link in the trigger's led_cdevs
	void *trigger_data;
};

struct led_trigger {
	const char *name;
	void (*activate)(led_classdev *led_cdev);
	void (*deactivate)(led_classdev *led_cdev);
	rwlock_t leddev_list_lock;
	list_head led_cdevs;
	list_head next_trig;
};

extern "C" {
// The registered LED devices.
extern list_head leds_list;
extern rw_semaphore leds_list_lock;

// The longest trigger name the trigger attribute takes.
#define TRIG_NAME_MAX 50

int led_trigger_register(led_trigger *trigger);
void led_trigger_unregister(led_trigger *trigger);
void led_trigger_register_simple(const char *name, led_trigger **trigger);
void led_trigger_unregister_simple(led_trigger *trigger);
void led_trigger_event(led_trigger *trigger, enum led_brightness event);
void led_trigger_set(led_classdev *led_cdev, led_trigger *trigger);
void led_trigger_set_default(led_classdev *led_cdev);
void led_trigger_remove(led_classdev *led_cdev);
// The LED's trigger attribute (its device's driver data is the LED).
ssize_t led_trigger_show(device *dev, device_attribute *attr, char *buf);
ssize_t led_trigger_store(device *dev, device_attribute *attr, const char *buf, size_t count);

// Called by disk drivers on each request: the "ide-disk" trigger lights while they come.
void ledtrig_ide_activity(void);
int ledtrig_ide_init(void);
void ledtrig_ide_exit(void);
}
