// The platform bus: named devices with their resources, drivers matched by name or by a table of
// names, the power-management table that forwards to the drivers, and the early registry.
#include <quorv/export.h>
#include <quorv/platform_device.h>

#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "base.h"

device platform_bus = {.init_name = "platform"};

namespace {

// A platform device allocated in one piece with its name.
struct platform_object {
	platform_device pdev;
	char name[1];
};

inline unsigned long resource_type(const resource *r) { return r->flags & RES_TYPE_BITS; }

inline bool claimable(const resource *r)
{
	unsigned long type = resource_type(r);
	return type == RES_TYPE_MEM || type == RES_TYPE_IO;
}

void platform_device_release(device *dev)
{
	auto *pa = container_of(dev, platform_object, pdev.dev);
	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.resource);
	kfree(pa);
}

const platform_device_id *platform_match_id(const platform_device_id *id, platform_device *pdev)
{
	for (; id->name[0]; id++) {
		if (strcmp(pdev->name, id->name) == 0) {
			pdev->id_entry = id;
			return id;
		}
	}
	return nullptr;
}

int platform_match(device *dev, device_driver *drv)
{
	platform_device *pdev = to_platform_device(dev);
	platform_driver *pdrv = to_platform_driver(drv);
	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev) != nullptr;
	return strcmp(pdev->name, drv->name) == 0;
}

int platform_uevent(device *dev, kobj_uevent_env *env)
{
	platform_device *pdev = to_platform_device(dev);
	add_uevent_var(env, "MODALIAS=%s%s", "platform:",
		       pdev->id_entry ? pdev->id_entry->name : pdev->name);
	return 0;
}

ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	platform_device *pdev = to_platform_device(dev);
	int len = snprintf(buf, PAGE_SIZE, "platform:%s\n", pdev->name);
	return len >= (int)PAGE_SIZE ? PAGE_SIZE - 1 : len;
}

device_attribute platform_dev_attrs[] = {
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR_NULL,
};

int platform_drv_probe(device *dev)
{
	return to_platform_driver(dev->driver)->probe(to_platform_device(dev));
}

int platform_drv_probe_fail(device *) { return -ENXIO; }

int platform_drv_remove(device *dev)
{
	return to_platform_driver(dev->driver)->remove(to_platform_device(dev));
}

void platform_drv_shutdown(device *dev)
{
	to_platform_driver(dev->driver)->shutdown(to_platform_device(dev));
}

int platform_legacy_suspend(device *dev, int event)
{
	platform_driver *pdrv = to_platform_driver(dev->driver);
	if (pdrv->suspend)
		return pdrv->suspend(to_platform_device(dev), pm_message_t{event});
	return 0;
}

int platform_legacy_resume(device *dev)
{
	platform_driver *pdrv = to_platform_driver(dev->driver);
	if (pdrv->resume)
		return pdrv->resume(to_platform_device(dev));
	return 0;
}

enum class legacy { none, suspend, resume };

// One slot of the table: the driver's own slot if it has a table, else the legacy operation.
template <int (*dev_pm_ops::*slot)(device *), legacy fallback = legacy::none, int event = 0>
int platform_pm_slot(device *dev)
{
	device_driver *drv = dev->driver;
	if (!drv)
		return 0;
	if (drv->pm)
		return drv->pm->*slot ? (drv->pm->*slot)(dev) : 0;
	if (fallback == legacy::suspend)
		return platform_legacy_suspend(dev, event);
	if (fallback == legacy::resume)
		return platform_legacy_resume(dev);
	return 0;
}

void platform_pm_complete(device *dev)
{
	device_driver *drv = dev->driver;
	if (drv && drv->pm && drv->pm->complete)
		drv->pm->complete(dev);
}

int platform_pm_runtime_nosys(device *) { return -ENOSYS; }

const dev_pm_ops platform_dev_pm_ops = {
	.prepare = platform_pm_slot<&dev_pm_ops::prepare>,
	.complete = platform_pm_complete,
	.suspend = platform_pm_slot<&dev_pm_ops::suspend, legacy::suspend, PM_EVENT_SUSPEND>,
	.resume = platform_pm_slot<&dev_pm_ops::resume, legacy::resume>,
	.freeze = platform_pm_slot<&dev_pm_ops::freeze, legacy::suspend, PM_EVENT_FREEZE>,
	.thaw = platform_pm_slot<&dev_pm_ops::thaw, legacy::resume>,
	.poweroff = platform_pm_slot<&dev_pm_ops::poweroff, legacy::suspend, PM_EVENT_HIBERNATE>,
	.restore = platform_pm_slot<&dev_pm_ops::restore, legacy::resume>,
	.suspend_noirq = platform_pm_slot<&dev_pm_ops::suspend_noirq>,
	.resume_noirq = platform_pm_slot<&dev_pm_ops::resume_noirq>,
	.freeze_noirq = platform_pm_slot<&dev_pm_ops::freeze_noirq>,
	.thaw_noirq = platform_pm_slot<&dev_pm_ops::thaw_noirq>,
	.poweroff_noirq = platform_pm_slot<&dev_pm_ops::poweroff_noirq>,
	.restore_noirq = platform_pm_slot<&dev_pm_ops::restore_noirq>,
	.runtime_suspend = platform_pm_runtime_nosys,
	.runtime_resume = platform_pm_runtime_nosys,
	.runtime_idle = platform_pm_runtime_nosys,
};

// Boot-time queues; devices are chained through their devres_head until device_initialize.
LIST_HEAD(early_platform_driver_list);
LIST_HEAD(early_platform_device_list);

inline platform_device *early_pdev(list_head *p) { return container_of(p, platform_device, dev.devres_head); }

platform_device *early_platform_match(early_platform_driver *epdrv, int id)
{
	for (list_head *p = early_platform_device_list.next; p != &early_platform_device_list; p = p->next) {
		platform_device *pd = early_pdev(p);
		if (platform_match(&pd->dev, &epdrv->pdrv->driver) && pd->id == id)
			return pd;
	}
	return nullptr;
}

int early_platform_left(early_platform_driver *epdrv, int id)
{
	for (list_head *p = early_platform_device_list.next; p != &early_platform_device_list; p = p->next) {
		platform_device *pd = early_pdev(p);
		if (platform_match(&pd->dev, &epdrv->pdrv->driver) && pd->id >= id)
			return 1;
	}
	return 0;
}

// One pass over the drivers of a class with one instance number; -ENODEV once nothing is left.
int early_platform_driver_probe_id(const char *class_str, int id, int nr_probe)
{
	int left = 0;
	int n = 0;
	for (list_head *p = early_platform_driver_list.next; p != &early_platform_driver_list; p = p->next) {
		auto *epdrv = container_of(p, early_platform_driver, list);
		if (strcmp(class_str, epdrv->class_str))
			continue;

		int match_id;
		if (id == EARLY_PLATFORM_ID_UNSET) {
			match_id = epdrv->requested_id;
			left = 1;
		} else {
			match_id = id;
			left += early_platform_left(epdrv, id);
			// The instance asked for on the command line was probed in the first pass.
			if (epdrv->requested_id >= -1 && epdrv->requested_id == id)
				match_id = EARLY_PLATFORM_ID_UNSET;
		}

		platform_device *match = nullptr;
		if (match_id == EARLY_PLATFORM_ID_ERROR)
			printk(KERN_WARNING "%s: unable to parse %s parameter\n", class_str,
			       epdrv->pdrv->driver.name);
		else if (match_id != EARLY_PLATFORM_ID_UNSET)
			match = early_platform_match(epdrv, match_id);

		if (match) {
			if (epdrv->pdrv->probe(match))
				printk(KERN_WARNING "%s: unable to probe %s early.\n", class_str, match->name);
			else
				n++;
		}
		if (n >= nr_probe)
			break;
	}
	return left ? n : -ENODEV;
}

} // namespace

bus_type platform_bus_type = {
	.name = "platform",
	.bus_attrs = nullptr,
	.dev_attrs = platform_dev_attrs,
	.drv_attrs = nullptr,
	.match = platform_match,
	.uevent = platform_uevent,
	.probe = nullptr,
	.remove = nullptr,
	.shutdown = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = &platform_dev_pm_ops,
	.p = nullptr,
};

resource *platform_get_resource(platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		resource *r = &dev->resource[i];
		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return nullptr;
}

int platform_get_irq(platform_device *dev, unsigned int num)
{
	resource *r = platform_get_resource(dev, RES_TYPE_IRQ, num);
	return r ? (int)r->start : -ENXIO;
}

resource *platform_get_resource_byname(platform_device *dev, unsigned int type, const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		resource *r = &dev->resource[i];
		if (type == resource_type(r) && r->name && !strcmp(r->name, name))
			return r;
	}
	return nullptr;
}

int platform_get_irq_byname(platform_device *dev, const char *name)
{
	resource *r = platform_get_resource_byname(dev, RES_TYPE_IRQ, name);
	return r ? (int)r->start : -ENXIO;
}
EXPORT_SYMBOL(platform_get_irq_byname);

int platform_add_devices(platform_device **devs, int num)
{
	int ret = 0;
	for (int i = 0; i < num; i++) {
		ret = platform_device_register(devs[i]);
		if (ret) {
			while (--i >= 0)
				platform_device_unregister(devs[i]);
			break;
		}
	}
	return ret;
}
EXPORT_SYMBOL(platform_add_devices);

void platform_device_put(platform_device *pdev)
{
	if (pdev)
		put_device(&pdev->dev);
}

platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name);
	auto *pa = static_cast<platform_object *>(kzalloc(sizeof(platform_object) + len, GFP_KERNEL));
	if (!pa)
		return nullptr;
	memcpy(pa->name, name, len + 1);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = platform_device_release;
	return &pa->pdev;
}

int platform_device_add_resources(platform_device *pdev, const resource *res, unsigned int num)
{
	auto *r = static_cast<resource *>(kcalloc(num, sizeof(resource), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	memcpy(r, res, sizeof(resource) * num);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(platform_device *pdev, const void *data, size_t size)
{
	void *d = kmemdup(data, size, GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	pdev->dev.platform_data = d;
	return 0;
}

int platform_device_add(platform_device *pdev)
{
	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;

	if (pdev->id != -1)
		dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
	else
		dev_set_name(&pdev->dev, "%s", pdev->name);

	int ret = 0;
	u32 i;
	for (i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (!r->name)
			r->name = dev_name(&pdev->dev);
		resource *p = r->parent;
		if (!p) {
			if (resource_type(r) == RES_TYPE_MEM)
				p = &iomem_resource;
			else if (resource_type(r) == RES_TYPE_IO)
				p = &ioport_resource;
		}
		if (p && insert_resource(p, r)) {
			printk(KERN_ERR "%s: failed to claim resource %d\n", dev_name(&pdev->dev), (int)i);
			ret = -EBUSY;
			break;
		}
	}
	if (!ret) {
		ret = device_add(&pdev->dev);
		if (!ret)
			return 0;
	}
	while (i-- > 0) {
		resource *r = &pdev->resource[i];
		if (claimable(r))
			release_resource(r);
	}
	return ret;
}

void platform_device_del(platform_device *pdev)
{
	if (!pdev)
		return;
	device_del(&pdev->dev);
	for (u32 i = 0; i < pdev->num_resources; i++) {
		resource *r = &pdev->resource[i];
		if (claimable(r))
			release_resource(r);
	}
}

int platform_device_register(platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return platform_device_add(pdev);
}

void platform_device_unregister(platform_device *pdev)
{
	platform_device_del(pdev);
	platform_device_put(pdev);
}
EXPORT_SYMBOL(platform_device_unregister);

platform_device *platform_device_register_simple(const char *name, int id, const resource *res,
	unsigned int num)
{
	int retval = -ENOMEM;
	platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		goto error;
	if (num) {
		retval = platform_device_add_resources(pdev, res, num);
		if (retval)
			goto error;
	}
	retval = platform_device_add(pdev);
	if (retval)
		goto error;
	return pdev;

error:
	platform_device_put(pdev);
	return static_cast<platform_device *>(ERR_PTR(retval));
}
EXPORT_SYMBOL(platform_device_register_simple);

platform_device *platform_device_register_data(device *parent, const char *name, int id,
	const void *data, size_t size)
{
	int retval = -ENOMEM;
	platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		goto error;
	pdev->dev.parent = parent;
	if (size) {
		retval = platform_device_add_data(pdev, data, size);
		if (retval)
			goto error;
	}
	retval = platform_device_add(pdev);
	if (retval)
		goto error;
	return pdev;

error:
	platform_device_put(pdev);
	return static_cast<platform_device *>(ERR_PTR(retval));
}
EXPORT_SYMBOL(platform_device_register_data);

int platform_driver_register(platform_driver *drv)
{
	drv->driver.bus = &platform_bus_type;
	if (drv->probe)
		drv->driver.probe = platform_drv_probe;
	if (drv->remove)
		drv->driver.remove = platform_drv_remove;
	if (drv->shutdown)
		drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}
EXPORT_SYMBOL(platform_driver_register);

void platform_driver_unregister(platform_driver *drv) { driver_unregister(&drv->driver); }
EXPORT_SYMBOL(platform_driver_unregister);

int platform_driver_probe(platform_driver *drv, int (*probe)(platform_device *pdev))
{
	// Devices are bound only now: no "bind" file may bind one later.
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	int code = platform_driver_register(drv);
	int retval = code;

	// The bus's driver-list lock keeps a device added meanwhile from seeing a half-changed driver.
	spin_lock(&drv->driver.bus->p->klist_drivers.k_lock);
	drv->probe = nullptr;
	if (code == 0 && list_empty(&drv->driver.p->klist_devices.k_list))
		retval = -ENODEV;
	drv->driver.probe = platform_drv_probe_fail;
	spin_unlock(&drv->driver.bus->p->klist_drivers.k_lock);

	if (code != retval)
		platform_driver_unregister(drv);
	return retval;
}

void early_platform_add_devices(platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		device *dev = &devs[i]->dev;
		if (!dev->devres_head.next) {
			INIT_LIST_HEAD(&dev->devres_head);
			list_add_tail(&dev->devres_head, &early_platform_device_list);
		}
	}
}

int early_platform_driver_register(early_platform_driver *epdrv, char *buf)
{
	if (!epdrv->list.next) {
		INIT_LIST_HEAD(&epdrv->list);
		list_add_tail(&epdrv->list, &early_platform_driver_list);
	}

	// The driver named last on the command line goes first.
	const char *name = epdrv->pdrv->driver.name;
	size_t n = strlen(name);
	if (buf && !strncmp(buf, name, n)) {
		list_move(&epdrv->list, &early_platform_driver_list);
		if (buf[n] == '\0') {
			epdrv->requested_id = -1;
		} else {
			char *end = nullptr;
			unsigned long id = 0;
			if (buf[n] == '.')
				id = simple_strtoul(&buf[n + 1], &end, 10);
			if (buf[n] != '.' || end == &buf[n + 1] || id > (unsigned long)INT_MAX)
				epdrv->requested_id = EARLY_PLATFORM_ID_ERROR;
			else
				epdrv->requested_id = (int)id;
		}
	}
	return 0;
}

void early_platform_driver_register_all(const char *class_str)
{
	// The drivers register themselves from their early options; parsing the class's option
	// runs each at least once even when the command line does not name it.
	char buf[64];
	strlcpy(buf, class_str, sizeof(buf));
	parse_early_options(buf);
}

int early_platform_driver_probe(const char *class_str, int nr_probe, int user_only)
{
	int n = 0;
	for (int i = EARLY_PLATFORM_ID_UNSET; n < nr_probe; i++) {
		int k = early_platform_driver_probe_id(class_str, i, nr_probe - n);
		if (k < 0)
			break;
		n += k;
		if (user_only)
			break;
	}
	return n;
}

void early_platform_cleanup(void)
{
	list_head *p = early_platform_device_list.next;
	while (p != &early_platform_device_list) {
		list_head *next = p->next;
		list_del(p);
		*p = {};
		p = next;
	}
	INIT_LIST_HEAD(&early_platform_device_list);
}

u64 dma_get_required_mask(device *)
{
	u32 low_totalram = (u32)((max_pfn - 1) << PAGE_SHIFT);
	u32 high_totalram = (u32)((max_pfn - 1) >> (32 - PAGE_SHIFT));
	if (!high_totalram) {
		if (!low_totalram)
			return 0;
		u32 top = 1u << (fls((int)low_totalram) - 1);
		return (u64)top + (top - 1);
	}
	u32 top = 1u << (fls((int)high_totalram) - 1);
	return ((u64)(top + (top - 1)) << 32) + 0xffffffffu;
}

int platform_bus_init(void)
{
	early_platform_cleanup();
	int error = device_register(&platform_bus);
	if (error)
		return error;
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}
