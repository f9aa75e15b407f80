// What start-up sets up before drivers plug into the frames, done once per program: the
// driver core, the id tables, the frames' own start-up (the "ide-disk" trigger among them),
// a class for test LEDs and a controller device to hang SPI masters and supplies under.
#pragma once

#include "../../../drivers/base/base.h"

#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/hwmon.h>
#include <quorv/idr.h>
#include <quorv/leds.h>
#include <quorv/power_supply.h>
#include <quorv/regulator.h>
#include <quorv/spi.h>

struct frames_world {
	class_ *led_class;
	device *controller;
};

inline frames_world *frames_up()
{
	static frames_world world = [] {
		frames_world w{};
		idr_init_cache();
		if (devices_init() || buses_init() || classes_init() || spi_init() ||
		    power_supply_class_init() || hwmon_init() || ledtrig_ide_init() || regulator_init())
			return w;
		w.led_class = class_create(nullptr, "leds");
		w.controller = __root_device_register("controller", nullptr);
		if (IS_ERR(w.led_class) || IS_ERR(w.controller))
			w.led_class = nullptr;
		return w;
	}();
	return world.led_class ? &world : nullptr;
}

// A test LED: registered on leds_list with its own device, recording what it was set to.
struct test_led {
	led_classdev cdev{};
	int last_set = -1;
	int sets = 0;

	static void set(led_classdev *c, enum led_brightness b)
	{
		test_led *l = container_of(c, test_led, cdev);
		l->last_set = b;
		l->sets++;
	}

	void add(frames_world *w, const char *name, int max = 255, const char *default_trigger = nullptr)
	{
		cdev.name = name;
		cdev.max_brightness = max;
		cdev.brightness_set = set;
		cdev.default_trigger = default_trigger;
		init_rwsem(&cdev.trigger_lock);
		cdev.dev = device_create(w->led_class, nullptr, 0, &cdev, "%s", name);
		down_write(&leds_list_lock);
		list_add_tail(&cdev.node, &leds_list);
		up_write(&leds_list_lock);
		led_trigger_set_default(&cdev);
	}

	void remove()
	{
		down_write(&leds_list_lock);
		list_del(&cdev.node);
		up_write(&leds_list_lock);
		led_trigger_remove(&cdev);
		device_unregister(cdev.dev);
	}
};
