// Host stand-in of the class-device calls for drivers that only make nodes: every class and
// device made is recorded, and a test can make the next creation fail.
#pragma once

#include <string>
#include <vector>

#include <quorv/types.h>

struct class_;
struct device;

struct host_class_device {
	std::string class_name;
	u32 devt;
	device *parent;
	void *drvdata;
	std::string name;
	device *dev;
};

// The devices created and not yet destroyed, oldest first.
const std::vector<host_class_device> &host_class_devices();
// The devices destroyed, in order.
const std::vector<host_class_device> &host_destroyed_class_devices();
// The classes made and not destroyed, by name.
std::vector<std::string> host_class_names();
// Makes the next device_create (or class creation) fail with err.
void host_fail_next_device_create(int err);
void host_fail_next_class_create(int err);
