// The device model: devices, buses, drivers, classes and their sysfs attributes.
#pragma once

#include <quorv/klist.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/semaphore.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

#include <stdarg.h>

extern "C" {
struct bin_attribute;
struct bus_type;
struct bus_type_private;
struct class_;
struct class_private;
struct device;
struct device_driver;
struct device_private;
struct driver_private;
struct lock_class_key;
struct module;
struct vm_area_struct;

// Power management of devices.

struct pm_message {
	int event;
};
typedef pm_message pm_message_t;

#define PM_EVENT_ON 0x0000
#define PM_EVENT_FREEZE 0x0001
#define PM_EVENT_SUSPEND 0x0002
#define PM_EVENT_HIBERNATE 0x0004
#define PM_EVENT_QUIESCE 0x0008
#define PM_EVENT_RESUME 0x0010
#define PM_EVENT_THAW 0x0020
#define PM_EVENT_RESTORE 0x0040
#define PM_EVENT_RECOVER 0x0080

struct dev_pm_ops {
	int (*prepare)(device *dev);
	void (*complete)(device *dev);
	int (*suspend)(device *dev);
	int (*resume)(device *dev);
	int (*freeze)(device *dev);
	int (*thaw)(device *dev);
	int (*poweroff)(device *dev);
	int (*restore)(device *dev);
	int (*suspend_noirq)(device *dev);
	int (*resume_noirq)(device *dev);
	int (*freeze_noirq)(device *dev);
	int (*thaw_noirq)(device *dev);
	int (*poweroff_noirq)(device *dev);
	int (*restore_noirq)(device *dev);
	int (*runtime_suspend)(device *dev);
	int (*runtime_resume)(device *dev);
	int (*runtime_idle)(device *dev);
};

enum dpm_state {
	DPM_INVALID = 0,
	DPM_ON = 1,
	DPM_PREPARING = 2,
	DPM_RESUMING = 3,
	DPM_SUSPENDING = 4,
	DPM_OFF = 5,
	DPM_OFF_IRQ = 6,
};

enum rpm_status {
	RPM_ACTIVE = 0,
	RPM_RESUMING = 1,
	RPM_SUSPENDED = 2,
	RPM_SUSPENDING = 3,
};

enum rpm_request {
	RPM_REQ_NONE = 0,
	RPM_REQ_IDLE = 1,
	RPM_REQ_SUSPEND = 2,
	RPM_REQ_RESUME = 3,
};

struct dev_pm_info {
	pm_message_t power_state;
	unsigned int can_wakeup : 1;
	unsigned int should_wakeup : 1;
	dpm_state status;
	list_head entry;  // in the power-management list
	timer_list suspend_timer;
	unsigned long timer_expires;  // 0: no timer armed
	work_struct work;
	wait_queue_head_t wait_queue;
	spinlock_t lock;
	atomic_t usage_count;
	atomic_t child_count;
	unsigned int disable_depth : 3;
	unsigned int ignore_children : 1;
	unsigned int idle_notification : 1;
	unsigned int request_pending : 1;
	unsigned int deferred_resume : 1;
	rpm_request request;
	rpm_status runtime_status;
	int runtime_error;
};

// The phases of a system sleep over every device, in the order the sleep sequence calls them;
// a failing step is undone by the resume steps after it.
int dpm_suspend_start(pm_message_t state);
int dpm_suspend_noirq(pm_message_t state);
void dpm_resume_noirq(pm_message_t state);
void dpm_resume_end(pm_message_t state);
// "%s(): %pF returns %d" for a callback's non-zero result.
void __suspend_report_result(const char *function, void *fn, int ret);

// device_move's power-management orders.
enum dpm_order {
	DPM_ORDER_NONE = 0,
	DPM_ORDER_DEV_AFTER_PARENT = 1,
	DPM_ORDER_PARENT_BEFORE_DEV = 2,
	DPM_ORDER_DEV_LAST = 3,
};

// Buses.

struct bus_attribute {
	attribute attr;
	ssize_t (*show)(bus_type *bus, char *buf);
	ssize_t (*store)(bus_type *bus, const char *buf, size_t count);
};

struct bus_type {
	const char *name;
	bus_attribute *bus_attrs;  // each array ends with an entry without a name
	struct device_attribute *dev_attrs;
	struct driver_attribute *drv_attrs;
	int (*match)(device *dev, device_driver *drv);
	int (*uevent)(device *dev, kobj_uevent_env *env);
	int (*probe)(device *dev);
	int (*remove)(device *dev);
	void (*shutdown)(device *dev);
	int (*suspend)(device *dev, pm_message_t state);
	int (*resume)(device *dev);
	const dev_pm_ops *pm;
	bus_type_private *p;
};

// Events of a bus's notifier chain, passed with the device.
#define BUS_NOTIFY_ADD_DEVICE 0x00000001
#define BUS_NOTIFY_DEL_DEVICE 0x00000002
#define BUS_NOTIFY_BOUND_DRIVER 0x00000003
#define BUS_NOTIFY_UNBIND_DRIVER 0x00000004
#define BUS_NOTIFY_UNBOUND_DRIVER 0x00000005

int bus_register(bus_type *bus);
void bus_unregister(bus_type *bus);
int bus_rescan_devices(bus_type *bus);
int bus_create_file(bus_type *bus, bus_attribute *attr);
void bus_remove_file(bus_type *bus, bus_attribute *attr);
int bus_register_notifier(bus_type *bus, notifier_block *nb);
int bus_unregister_notifier(bus_type *bus, notifier_block *nb);
kset *bus_get_kset(bus_type *bus);
klist *bus_get_device_klist(bus_type *bus);
int bus_for_each_dev(bus_type *bus, device *start, void *data, int (*fn)(device *dev, void *data));
device *bus_find_device(bus_type *bus, device *start, void *data,
	int (*match)(device *dev, void *data));
device *bus_find_device_by_name(bus_type *bus, device *start, const char *name);
int bus_for_each_drv(bus_type *bus, device_driver *start, void *data,
	int (*fn)(device_driver *drv, void *data));
void bus_sort_breadthfirst(bus_type *bus, int (*compare)(const device *a, const device *b));
int device_reprobe(device *dev);

// Drivers.

struct device_driver {
	const char *name;
	bus_type *bus;
	module *owner;
	const char *mod_name;  // the built-in module that holds the driver
	bool suppress_bind_attrs;  // no "bind" and "unbind" files
	int (*probe)(device *dev);
	int (*remove)(device *dev);
	void (*shutdown)(device *dev);
	int (*suspend)(device *dev, pm_message_t state);
	int (*resume)(device *dev);
	const attribute_group **groups;
	const dev_pm_ops *pm;
	driver_private *p;
};

struct driver_attribute {
	attribute attr;
	ssize_t (*show)(device_driver *driver, char *buf);
	ssize_t (*store)(device_driver *driver, const char *buf, size_t count);
};

int driver_register(device_driver *drv);
void driver_unregister(device_driver *drv);
device_driver *get_driver(device_driver *drv);
void put_driver(device_driver *drv);
device_driver *driver_find(const char *name, bus_type *bus);
int driver_probe_done(void);
void wait_for_device_probe(void);
int driver_create_file(device_driver *drv, driver_attribute *attr);
void driver_remove_file(device_driver *drv, driver_attribute *attr);
int driver_add_kobj(device_driver *drv, kobject *kobj, const char *fmt, ...) __printf(3, 4);
int driver_for_each_device(device_driver *drv, device *start, void *data,
	int (*fn)(device *dev, void *data));
device *driver_find_device(device_driver *drv, device *start, void *data,
	int (*match)(device *dev, void *data));

// Binding.
int device_bind_driver(device *dev);
void device_release_driver(device *dev);
int device_attach(device *dev);
int driver_attach(device_driver *drv);
void driver_detach(device_driver *drv);
int driver_probe_device(device_driver *drv, device *dev);

// The /sys/module links of a driver's module.
void module_add_driver(module *mod, device_driver *drv);
void module_remove_driver(device_driver *drv);

// Classes.

struct class_attribute {
	attribute attr;
	ssize_t (*show)(class_ *cls, char *buf);
	ssize_t (*store)(class_ *cls, const char *buf, size_t count);
};

struct class_ {  // `class` is a C++ keyword
	const char *name;
	module *owner;
	class_attribute *class_attrs;
	struct device_attribute *dev_attrs;
	kobject *dev_kobj;  // the /sys/dev directory of the class's device numbers
	int (*dev_uevent)(device *dev, kobj_uevent_env *env);
	char *(*devnode)(device *dev, umode_t *mode);
	void (*class_release)(class_ *cls);
	void (*dev_release)(device *dev);
	int (*suspend)(device *dev, pm_message_t state);
	int (*resume)(device *dev);
	const dev_pm_ops *pm;
	class_private *p;
};

struct class_dev_iter {
	klist_iter ki;
	const struct device_type *type;
};

struct class_interface {
	list_head node;
	class_ *class_;
	int (*add_dev)(device *dev, class_interface *intf);
	void (*remove_dev)(device *dev, class_interface *intf);
};

struct class_compat;

int __class_register(class_ *cls, lock_class_key *key);
void class_unregister(class_ *cls);
class_ *__class_create(module *owner, const char *name, lock_class_key *key);
void class_destroy(class_ *cls);
int class_create_file(class_ *cls, const class_attribute *attr);
void class_remove_file(class_ *cls, const class_attribute *attr);
void class_dev_iter_init(class_dev_iter *iter, class_ *cls, device *start,
	const struct device_type *type);
device *class_dev_iter_next(class_dev_iter *iter);
void class_dev_iter_exit(class_dev_iter *iter);
int class_for_each_device(class_ *cls, device *start, void *data,
	int (*fn)(device *dev, void *data));
device *class_find_device(class_ *cls, device *start, void *data,
	int (*match)(device *dev, void *data));
int class_interface_register(class_interface *intf);
void class_interface_unregister(class_interface *intf);
class_compat *class_compat_register(const char *name);
void class_compat_unregister(class_compat *cls);
int class_compat_create_link(class_compat *cls, device *dev, device *device_link);
void class_compat_remove_link(class_compat *cls, device *dev, device *device_link);
int classes_init(void);
void classes_fini(void);
char *make_class_name(const char *name, kobject *kobj);

// Devices.

struct device_type {
	const char *name;  // reported as DEVTYPE
	const attribute_group **groups;
	int (*uevent)(device *dev, kobj_uevent_env *env);
	char *(*devnode)(device *dev, umode_t *mode);
	void (*release)(device *dev);
	const dev_pm_ops *pm;
};

struct device_attribute {
	attribute attr;
	ssize_t (*show)(device *dev, device_attribute *attr, char *buf);
	ssize_t (*store)(device *dev, device_attribute *attr, const char *buf, size_t count);
};

struct device_dma_parameters {
	unsigned int max_segment_size;
	unsigned long segment_boundary_mask;
};

struct dev_archdata {
	void *acpi_handle;
	void *iommu;
};

struct dma_coherent_mem;

struct device {
	device *parent;
	device_private *p;
	kobject kobj;
	const char *init_name;  // consumed by device_add
	struct device_type *type;
	semaphore sem;  // serialises binding, unbinding and power transitions
	bus_type *bus;
	device_driver *driver;
	void *platform_data;
	dev_pm_info power;
	u64 *dma_mask;
	u64 coherent_dma_mask;
	device_dma_parameters *dma_parms;
	list_head dma_pools;
	dma_coherent_mem *dma_mem;
	dev_archdata archdata;
	u32 devt;
	spinlock_t devres_lock;
	list_head devres_head;
	klist_node knode_class;
	class_ *class_;
	const attribute_group **groups;
	void (*release)(device *dev);
};

struct root_device {
	device dev;
	module *owner;
};

extern int (*platform_notify)(device *dev);
extern int (*platform_notify_remove)(device *dev);
extern kobject *firmware_kobj;
extern kobject *hypervisor_kobj;

void device_initialize(device *dev);
int device_add(device *dev);
int device_register(device *dev);
void device_del(device *dev);
void device_unregister(device *dev);
device *get_device(device *dev);
void put_device(device *dev);
int dev_set_name(device *dev, const char *fmt, ...) __printf(2, 3);
const char *dev_driver_string(const device *dev);
int device_create_file(device *dev, device_attribute *attr);
void device_remove_file(device *dev, device_attribute *attr);
int device_create_bin_file(device *dev, bin_attribute *attr);
void device_remove_bin_file(device *dev, bin_attribute *attr);
int device_schedule_callback_owner(device *dev, void (*func)(device *dev), module *owner);
int device_for_each_child(device *parent, void *data, int (*fn)(device *dev, void *data));
device *device_find_child(device *parent, void *data, int (*match)(device *dev, void *data));
device *device_create_vargs(class_ *cls, device *parent, u32 devt, void *drvdata,
	const char *fmt, va_list vargs) __printf(5, 0);
device *device_create(class_ *cls, device *parent, u32 devt, void *drvdata,
	const char *fmt, ...) __printf(5, 6);
void device_destroy(class_ *cls, u32 devt);
device *__root_device_register(const char *name, module *owner);
void root_device_unregister(device *root);
int device_rename(device *dev, const char *new_name);
int device_move(device *dev, device *new_parent, dpm_order order);
void device_shutdown(void);
const char *device_get_devnode(device *dev, umode_t *mode, const char **tmp);
int devices_init(void);
void devices_fini(void);
void *dev_get_drvdata(const device *dev);
int dev_set_drvdata(device *dev, void *data);

// Sets the device model's core up: buses, classes, the system devices.
void driver_init(void);

// Releases every managed resource of the device, newest first; the count released.
int devres_release_all(device *dev);
}

inline const char *dev_name(const device *dev) { return kobject_name(&dev->kobj); }
inline device *kobj_to_dev(kobject *kobj) { return container_of(kobj, device, kobj); }
inline bool device_is_registered(device *dev) { return dev->kobj.state_in_sysfs; }

#define class_register(cls) __class_register((cls), nullptr)
#define class_create(owner, name) __class_create((owner), (name), nullptr)

// Attribute records, mode in octal.
#define __ATTR(_name, _mode, _show, _store)                                        \
	{                                                                            \
		.attr = {.name = #_name, .owner = nullptr, .mode = (_mode)},         \
		.show = (_show), .store = (_store),                                  \
	}
#define __ATTR_NULL {.attr = {.name = nullptr, .owner = nullptr, .mode = 0}, .show = nullptr, .store = nullptr}
#define DEVICE_ATTR(_name, _mode, _show, _store) \
	device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define BUS_ATTR(_name, _mode, _show, _store) \
	bus_attribute bus_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define DRIVER_ATTR(_name, _mode, _show, _store) \
	driver_attribute driver_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define CLASS_ATTR(_name, _mode, _show, _store) \
	class_attribute class_attr_##_name = __ATTR(_name, _mode, _show, _store)

// Messages about a device begin with its driver string and its name.
#define dev_printk(level, dev, fmt, ...) \
	printk(level "%s %s: " fmt, dev_driver_string(dev), dev_name(dev), ##__VA_ARGS__)
#define dev_emerg(dev, fmt, ...) dev_printk(KERN_EMERG, dev, fmt, ##__VA_ARGS__)
#define dev_alert(dev, fmt, ...) dev_printk(KERN_ALERT, dev, fmt, ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) dev_printk(KERN_CRIT, dev, fmt, ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) dev_printk(KERN_ERR, dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) dev_printk(KERN_WARNING, dev, fmt, ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) dev_printk(KERN_NOTICE, dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) dev_printk(KERN_INFO, dev, fmt, ##__VA_ARGS__)
#define dev_dbg(dev, fmt, ...) ({ if (0) dev_printk(KERN_DEBUG, dev, fmt, ##__VA_ARGS__); 0; })
