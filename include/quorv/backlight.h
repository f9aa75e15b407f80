// Display backlights: one sysfs class for brightness and power, following framebuffer
// blanking.
#pragma once

#include <quorv/device.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>

// backlight_properties.state
#define BL_CORE_SUSPENDED 0x01
#define BL_CORE_FBBLANK 0x02
// backlight_ops.options
#define BL_CORE_SUSPENDRESUME 0x01

// Why a change event is sent.
#define BACKLIGHT_UPDATE_HOTKEY 0
#define BACKLIGHT_UPDATE_SYSFS 1

extern "C" {
struct backlight_device;
struct fb_info;

struct backlight_ops {
	unsigned int options;
	int (*update_status)(backlight_device *bd);
	int (*get_brightness)(backlight_device *bd);
	int (*check_fb)(fb_info *info);
};

struct backlight_properties {
	int brightness;
	int max_brightness;
	int power;
	int fb_blank;
	unsigned int state;
};

struct backlight_device {
	backlight_properties props;
	mutex update_lock;
	mutex ops_lock;
	const backlight_ops *ops;
	notifier_block fb_notif;
	struct device dev;
};

inline backlight_device *to_backlight_device(struct device *dev)
{
	return container_of(dev, backlight_device, dev);
}

backlight_device *backlight_device_register(const char *name, struct device *dev, void *devdata,
					    const backlight_ops *ops);
void backlight_device_unregister(backlight_device *bd);
void backlight_force_update(backlight_device *bd, int reason);
int backlight_update_status(backlight_device *bd);
int backlight_class_init(void);
void backlight_class_exit(void);
}
