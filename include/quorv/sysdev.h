// System devices: the machine's core pieces (processors, interrupt controllers, timers) that sit
// on no bus, grouped in classes under /sys/devices/system and suspended with interrupts off.
#pragma once

#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/types.h>

extern "C" {
// Only declared here, yet the suspend hooks take it by value: an incomplete type is enough to
// declare them, but code that defines or calls one needs the full definition.
struct pm_message;
struct sys_device;
struct sysdev_class;

struct sysdev_class {
	const char *name;
	list_head drivers;
	int (*shutdown)(sys_device *dev);
	int (*suspend)(sys_device *dev, pm_message state);
	int (*resume)(sys_device *dev);
	// Embedded, not pointed to, because to_sysdev_class() finds the class by subtracting this
	// member's offset.
	struct kset kset;
};

struct sysdev_class_attribute {
	attribute attr;
	ssize_t (*show)(sysdev_class *cls, char *buf);
	ssize_t (*store)(sysdev_class *cls, const char *buf, size_t count);
};

struct sys_device {
	u32 id;
	sysdev_class *cls;
	struct kobject kobj;
};

// An auxiliary driver told about every device of one class.
struct sysdev_driver {
	// The link is inside the driver itself, so one object can be on one list at a time; serving
	// two classes takes two objects.
	list_head entry;
	int (*add)(sys_device *dev);
	int (*remove)(sys_device *dev);
	int (*shutdown)(sys_device *dev);
	int (*resume)(sys_device *dev);
	int (*suspend)(sys_device *dev, pm_message state);
};

struct sysdev_attribute {
	attribute attr;
	ssize_t (*show)(sys_device *dev, sysdev_attribute *attr, char *buf);
	ssize_t (*store)(sys_device *dev, sysdev_attribute *attr, const char *buf, size_t count);
};

// An attribute bound to one variable (int or unsigned long).
struct sysdev_ext_attribute {
	// The int and ulong handlers are passed a pointer to this member alone, so var can be reached
	// only through the structure around it; they must not be named in a plain sysdev_attribute.
	sysdev_attribute attr;
	// The pointer carries no type: the macro that picks the handlers also fixes how the variable
	// is read and written.
	void *var;
};

// /sys/devices/system.
extern struct kset *system_kset;

int sysdev_class_register(sysdev_class *cls);
void sysdev_class_unregister(sysdev_class *cls);
int sysdev_class_create_file(sysdev_class *cls, sysdev_class_attribute *attr);
void sysdev_class_remove_file(sysdev_class *cls, sysdev_class_attribute *attr);

int sysdev_register(sys_device *dev);
void sysdev_unregister(sys_device *dev);
int sysdev_create_file(sys_device *dev, sysdev_attribute *attr);
void sysdev_remove_file(sys_device *dev, sysdev_attribute *attr);

int sysdev_driver_register(sysdev_class *cls, sysdev_driver *drv);
void sysdev_driver_unregister(sysdev_class *cls, sysdev_driver *drv);

ssize_t sysdev_show_int(sys_device *dev, sysdev_attribute *attr, char *buf);
ssize_t sysdev_store_int(sys_device *dev, sysdev_attribute *attr, const char *buf, size_t size);
ssize_t sysdev_show_ulong(sys_device *dev, sysdev_attribute *attr, char *buf);
ssize_t sysdev_store_ulong(sys_device *dev, sysdev_attribute *attr, const char *buf, size_t size);

// Interrupts off, one CPU running: the caller's suspend sequence.
int sysdev_suspend(pm_message state);
int sysdev_resume(void);
void sysdev_shutdown(void);

// From driver_init: /sys/devices/system.
int system_bus_init(void);
}

#define _SYSDEV_ATTR(_name, _mode, _show, _store) \
	{ .attr = {.name = #_name, .owner = nullptr, .mode = _mode}, .show = _show, .store = _store }
// The expansion starts with the type, so a use can be prefixed with static. SYSDEV_ATTR(foo, 0444,
// show_foo, nullptr) defines attr_foo with the file name "foo" and no store hook.
#define SYSDEV_ATTR(_name, _mode, _show, _store) \
	sysdev_attribute attr_##_name = _SYSDEV_ATTR(_name, _mode, _show, _store)
#define SYSDEV_CLASS_ATTR(_name, _mode, _show, _store)                              \
	sysdev_class_attribute attr_##_name = {                                     \
		.attr = {.name = #_name, .owner = nullptr, .mode = _mode}, .show = _show, \
		.store = _store }
// The initializers are positional, so they rely on attr coming before var in sysdev_ext_attribute.
// _var must be an int lvalue that outlives the attribute; the conversion to void * hides a wrong
// type from the compiler.
#define _SYSDEV_INT_ATTR(_name, _mode, _var) \
	{ _SYSDEV_ATTR(_name, _mode, sysdev_show_int, sysdev_store_int), &(_var) }
#define SYSDEV_INT_ATTR(_name, _mode, _var) \
	sysdev_ext_attribute attr_##_name = _SYSDEV_INT_ATTR(_name, _mode, _var)
#define _SYSDEV_ULONG_ATTR(_name, _mode, _var) \
	{ _SYSDEV_ATTR(_name, _mode, sysdev_show_ulong, sysdev_store_ulong), &(_var) }
#define SYSDEV_ULONG_ATTR(_name, _mode, _var) \
	sysdev_ext_attribute attr_##_name = _SYSDEV_ULONG_ATTR(_name, _mode, _var)

// Valid only for a kobject embedded in a sys_device; the result is plain pointer arithmetic, with
// no check.
inline sys_device *to_sysdev(kobject *k) { return container_of(k, sys_device, kobj); }
inline sysdev_class *to_sysdev_class(kobject *k) { return container_of(k, sysdev_class, kset.kobj); }
