// Host stand-in of the class-device calls (see device_class_host.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device_class_host.h"
#include "host_kernel.h"

#include <quorv/device.h>
#include <quorv/err.h>

namespace {
std::vector<std::unique_ptr<class_>> classes;
// Owns every device until the reset: destroying one only moves its record from live to destroyed,
// so the dev pointers in both lists stay valid for the rest of the test.
std::vector<std::unique_ptr<device>> devices;
std::vector<host_class_device> live, destroyed;
// Error codes in the form ERR_PTR takes; 0 means that no failure is due.
int fail_device, fail_class;

void device_class_host_reset()
{
	live.clear();
	destroyed.clear();
	devices.clear();
	classes.clear();
	fail_device = fail_class = 0;
}
HOST_RESET_HOOK(device_class_host_reset);
}  // namespace

const std::vector<host_class_device> &host_class_devices() { return live; }
const std::vector<host_class_device> &host_destroyed_class_devices() { return destroyed; }
std::vector<std::string> host_class_names()
{
	std::vector<std::string> names;
	for (const auto &c : classes)
		names.push_back(c->name);
	return names;
}
void host_fail_next_device_create(int err) { fail_device = err; }
void host_fail_next_class_create(int err) { fail_class = err; }

extern "C" {

class_ *__class_create(module *owner, const char *name, lock_class_key *)
{
	if (fail_class) {
		int err = fail_class;
		// Cleared before returning, so one request fails one creation and the next call succeeds
		// again.
		fail_class = 0;
		return (class_ *)ERR_PTR(err);
	}
	auto cls = std::make_unique<class_>();
	cls->name = name;
	cls->owner = owner;
	classes.push_back(std::move(cls));
	return classes.back().get();
}

void class_destroy(class_ *cls)
{
	// The result of a failed creation may be passed in unchecked.
	if (!cls || IS_ERR(cls))
		return;
	for (auto it = classes.begin(); it != classes.end(); ++it) {
		if (it->get() == cls) {
			classes.erase(it);
			return;
		}
	}
}

device *device_create_vargs(class_ *cls, device *parent, u32 devt, void *drvdata, const char *fmt, va_list args)
{
	if (fail_device) {
		int err = fail_device;
		fail_device = 0;
		return (device *)ERR_PTR(err);
	}
	// Longer names are cut to 63 characters and the terminator.
	char name[64];
	vsnprintf(name, sizeof(name), fmt, args);
	auto dev = std::make_unique<device>();
	dev->devt = devt;
	dev->parent = parent;
	dev->class_ = cls;
	devices.push_back(std::move(dev));
	// The record copies the class name, so it outlives class_destroy; a null or error class gives
	// an empty name. drvdata is kept in the record alone, not in the device.
	live.push_back({cls && !IS_ERR(cls) ? cls->name : "", devt, parent, drvdata, name, devices.back().get()});
	return devices.back().get();
}

device *device_create(class_ *cls, device *parent, u32 devt, void *drvdata, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	device *dev = device_create_vargs(cls, parent, devt, drvdata, fmt, args);
	va_end(args);
	return dev;
}

// Class devices that their owner unregisters directly (the backing devices' class) go the same way.
void device_unregister(device *dev)
{
	for (auto it = live.begin(); it != live.end(); ++it) {
		if (it->dev == dev) {
			destroyed.push_back(*it);
			live.erase(it);
			return;
		}
	}
}

void device_destroy(class_ *cls, u32 devt)
{
	for (auto it = live.begin(); it != live.end(); ++it) {
		// Class and number must both match, since two classes may use the same number; with
		// duplicates in one class the oldest goes first.
		if (it->dev->class_ == cls && it->devt == devt) {
			destroyed.push_back(*it);
			live.erase(it);
			return;
		}
	}
}

void *dev_get_drvdata(const device *dev)
{
	// Only live records are searched, so a device's data reads as null once it is destroyed.
	for (const host_class_device &d : live) {
		if (d.dev == dev)
			return d.drvdata;
	}
	return nullptr;
}
}
