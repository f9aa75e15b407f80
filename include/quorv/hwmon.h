// Hardware monitors: the class "hwmon" and its numbered devices hwmon0, hwmon1, ...
#pragma once

struct device;
struct class_;

extern "C" {
extern class_ *hwmon_class;

// The new class device under the parent, or an error pointer.
device *hwmon_device_register(device *dev);
void hwmon_device_unregister(device *dev);
int hwmon_init(void);
void hwmon_exit(void);
}
