// The PCI bus type: drivers registering, matching devices by their id tables and by ids added at
// run time, probing and removing, the device's uevent and its reference count.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/pci.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>

#include "pci_internal.h"

namespace {
// Binds PCI devices to drivers. A driver registered through __pci_register_driver has a fixed id
// table and a spinlocked list of ids written to its new_id file; both the bus's match hook and the
// probe search the list first, then the table. A probe that returns 0 leaves a reference on the
// device, which removal drops. The list must be set up before driver_register, since matching can
// start there, and is emptied only after driver_unregister.
struct pci_dynid {
	list_head node;
	pci_device_id id;
};

const pci_device_id *match_one(const pci_device_id *id, const pci_dev *dev)
{
	// Only class bits set in class_mask are compared: id class 0x030000 with mask 0xffff00 accepts
	// device class 0x030001, as the XOR leaves 0x01 and the mask drops it. A mask of 0 accepts any
	// class.
	if ((id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	    (id->device == PCI_ANY_ID || id->device == dev->device) &&
	    (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	    (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	    !((id->class_ ^ dev->class_) & id->class_mask))
		return id;
	return nullptr;
}

int pci_bus_match(device *dev, device_driver *drv)
{
	return pci_match_device(to_pci_driver(drv), to_pci_dev(dev)) ? 1 : 0;
}

int pci_device_probe(device *dev)
{
	pci_dev *pci_dev = to_pci_dev(dev);
	pci_driver *drv = to_pci_driver(dev->driver);
	// This reference is kept on both paths that return 0, even the one that leaves pci_dev->driver
	// alone, and dropped on failure. pci_device_remove therefore puts it without asking whether a
	// driver was recorded.
	pci_dev_get(pci_dev);
	if (pci_dev->driver || !drv->probe)
		return 0;
	// Matched again because pci_bus_match reduced the result to yes or no, while probe needs the
	// entry itself. An id removed in between ends in -ENODEV.
	const pci_device_id *id = pci_match_device(drv, pci_dev);
	int error = -ENODEV;
	if (id)
		error = drv->probe(pci_dev, id);
	if (error >= 0) {
		pci_dev->driver = drv;
		return 0;
	}
	pci_dev_put(pci_dev);
	return error;
}

int pci_device_remove(device *dev)
{
	pci_dev *pci_dev = to_pci_dev(dev);
	pci_driver *drv = pci_dev->driver;
	if (drv) {
		// The callback runs while pci_dev->driver is still set; the field is cleared only
		// afterwards.
		if (drv->remove)
			drv->remove(pci_dev);
		pci_dev->driver = nullptr;
	}
	// The next driver cannot rely on the state this one left.
	if (pci_dev->current_state == PCI_D0)
		pci_dev->current_state = PCI_UNKNOWN;
	pci_dev_put(pci_dev);
	return 0;
}

// Parses up to max hexadecimal fields; the count parsed.
int parse_ids(const char *buf, u32 *fields, int max, unsigned long *driver_data)
{
	// The six-field format never touches driver_data, so store_remove_id can pass null. Fields
	// missing from the text keep the defaults the caller put in the array.
	return max == 7 ? sscanf(buf, "%x %x %x %x %x %x %lx", &fields[0], &fields[1], &fields[2],
				  &fields[3], &fields[4], &fields[5], driver_data)
			: sscanf(buf, "%x %x %x %x %x %x", &fields[0], &fields[1], &fields[2], &fields[3],
				  &fields[4], &fields[5]);
}

ssize_t store_new_id(device_driver *driver, const char *buf, size_t count)
{
	pci_driver *pdrv = to_pci_driver(driver);
	// Only vendor and device are required. "1234 5678" leaves the subsystem ids at PCI_ANY_ID and
	// the class mask at 0, so match_one ignores them; driver_data stays 0 and must still pass the
	// table check below.
	u32 f[6] = {0, 0, PCI_ANY_ID, PCI_ANY_ID, 0, 0};
	unsigned long driver_data = 0;
	if (parse_ids(buf, f, 7, &driver_data) < 2)
		return -EINVAL;
	// Only driver data the driver itself knows: it may index its own tables with it.
	if (pdrv->id_table) {
		const pci_device_id *ids = pdrv->id_table;
		bool known = false;
		for (; ids->vendor || ids->subvendor || ids->class_mask; ids++)
			if (driver_data == ids->driver_data) {
				known = true;
				break;
			}
		if (!known)
			return -EINVAL;
	}
	int retval = pci_add_dynid(pdrv, f[0], f[1], f[2], f[3], f[4], f[5], driver_data);
	return retval ? retval : (ssize_t)count;
}

ssize_t store_remove_id(device_driver *driver, const char *buf, size_t count)
{
	pci_driver *pdrv = to_pci_driver(driver);
	u32 f[6] = {0, 0, PCI_ANY_ID, PCI_ANY_ID, 0, 0};
	if (parse_ids(buf, f, 6, nullptr) < 2)
		return -EINVAL;
	int retval = -ENODEV;
	spin_lock(&pdrv->dynids.lock);
	pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &pdrv->dynids.list, node) {
		pci_device_id *id = &dynid->id;
		// Vendor and device must be equal, so PCI_ANY_ID is no wildcard for them, while an omitted
		// subvendor or subdevice matches anything. One write removes the first match only, and
		// id_table is not searched.
		if (id->vendor == f[0] && id->device == f[1] && (f[2] == PCI_ANY_ID || id->subvendor == f[2]) &&
		    (f[3] == PCI_ANY_ID || id->subdevice == f[3]) && !((id->class_ ^ f[4]) & f[5])) {
			list_del(&dynid->node);
			kfree(dynid);
			retval = 0;
			break;
		}
	}
	spin_unlock(&pdrv->dynids.lock);
	return retval ? retval : (ssize_t)count;
}

driver_attribute driver_attr_new_id = __ATTR(new_id, 0200, nullptr, store_new_id);
driver_attribute driver_attr_remove_id = __ATTR(remove_id, 0200, nullptr, store_remove_id);

void pci_free_dynids(pci_driver *drv)
{
	spin_lock(&drv->dynids.lock);
	pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &drv->dynids.list, node) {
		list_del(&dynid->node);
		kfree(dynid);
	}
	spin_unlock(&drv->dynids.lock);
}
}

extern "C" {

// Serves as a marker: pci_dev_driver returns its address for a device that has a busy region but
// no bound driver.
pci_driver pci_compat_driver = {
	.node = {nullptr, nullptr},
	.name = "compat",
	.id_table = nullptr,
	.probe = nullptr,
	.remove = nullptr,
	.suspend = nullptr,
	.suspend_late = nullptr,
	.resume_early = nullptr,
	.resume = nullptr,
	.shutdown = nullptr,
	.err_handler = nullptr,
	.driver = {},
	.dynids = {},
};

const pci_device_id *pci_match_id(const pci_device_id *ids, pci_dev *dev)
{
	if (!ids)
		return nullptr;
	// The table ends at the entry whose vendor, subvendor and class_mask are all 0. Without such
	// an entry the loop would run past the array.
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++)
		if (match_one(ids, dev))
			return ids;
	return nullptr;
}

const pci_device_id *pci_match_device(pci_driver *drv, pci_dev *dev)
{
	spin_lock(&drv->dynids.lock);
	pci_dynid *dynid;
	// Run-time ids go first, so one of them wins over a table entry for the same device and its
	// driver_data reaches the probe.
	list_for_each_entry(dynid, &drv->dynids.list, node) {
		if (match_one(&dynid->id, dev)) {
			spin_unlock(&drv->dynids.lock);
			return &dynid->id;
		}
	}
	spin_unlock(&drv->dynids.lock);
	return pci_match_id(drv->id_table, dev);
}

int pci_add_dynid(pci_driver *drv, unsigned int vendor, unsigned int device, unsigned int subvendor,
	unsigned int subdevice, unsigned int class_, unsigned int class_mask, unsigned long driver_data)
{
	// Allocated before the lock is taken, since GFP_KERNEL may sleep and a spinlock holder must
	// not.
	pci_dynid *dynid = static_cast<pci_dynid *>(kzalloc(sizeof(*dynid), GFP_KERNEL));
	if (!dynid)
		return -ENOMEM;
	dynid->id = {vendor, device, subvendor, subdevice, class_, class_mask, driver_data};
	// The id has to be listed, and the lock released, before driver_attach, whose matching takes
	// the same lock in pci_match_device. If attaching fails, the error is returned but the id
	// stays listed.
	spin_lock(&drv->dynids.lock);
	list_add_tail(&dynid->node, &drv->dynids.list);
	spin_unlock(&drv->dynids.lock);
	get_driver(&drv->driver);
	int retval = driver_attach(&drv->driver);
	put_driver(&drv->driver);
	return retval;
}

int __pci_register_driver(pci_driver *drv, module *owner, const char *mod_name)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pci_bus_type;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	spin_lock_init(&drv->dynids.lock);
	INIT_LIST_HEAD(&drv->dynids.list);
	int error = driver_register(&drv->driver);
	if (error)
		return error;
	// Without a probe a new id would have nothing to call, so no files are made.
	// pci_unregister_driver tests the same field, which must not change in between.
	if (drv->probe) {
		error = driver_create_file(&drv->driver, &driver_attr_new_id);
		if (!error) {
			error = driver_create_file(&drv->driver, &driver_attr_remove_id);
			if (error)
				driver_remove_file(&drv->driver, &driver_attr_new_id);
		}
	}
	if (error)
		driver_unregister(&drv->driver);
	return error;
}
EXPORT_SYMBOL(__pci_register_driver);

void pci_unregister_driver(pci_driver *drv)
{
	if (drv->probe) {
		driver_remove_file(&drv->driver, &driver_attr_remove_id);
		driver_remove_file(&drv->driver, &driver_attr_new_id);
	}
	// The id files are already gone, so no new ids arrive; the list is freed last because matching
	// can use it until the driver is unregistered.
	driver_unregister(&drv->driver);
	pci_free_dynids(drv);
}
EXPORT_SYMBOL(pci_unregister_driver);

pci_dev *pci_dev_get(pci_dev *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}
EXPORT_SYMBOL(pci_dev_get);

void pci_dev_put(pci_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}
EXPORT_SYMBOL(pci_dev_put);

pci_dev *pci_find_upstream_pcie_bridge(pci_dev *pdev)
{
	// Null means that the device is itself PCI Express or has no bridge above it. Otherwise the
	// climb ends at the first Express bridge or, if there is none, at the topmost conventional
	// bridge, kept in tmp.
	if (pdev->is_pcie)
		return nullptr;
	pci_dev *tmp = nullptr;
	for (;;) {
		if (pci_is_root_bus(pdev->bus) || !pdev->bus->self)
			break;
		pdev = pdev->bus->self;
		// The bridge from PCI Express to conventional PCI.
		if (pdev->is_pcie)
			return pdev;
		tmp = pdev;
	}
	return tmp;
}

pci_driver *pci_dev_driver(const pci_dev *dev)
{
	if (dev->driver)
		return dev->driver;
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		if (dev->resource[i].flags & RES_BUSY)
			return &pci_compat_driver;
	return nullptr;
}

int pci_uevent(device *dev, kobj_uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	pci_dev *pdev = to_pci_dev(dev);
	if (add_uevent_var(env, "PCI_CLASS=%04X", pdev->class_))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_ID=%04X:%04X", pdev->vendor, pdev->device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SUBSYS_ID=%04X:%04X", pdev->subsystem_vendor, pdev->subsystem_device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SLOT_NAME=%s", pci_name(pdev)))
		return -ENOMEM;
	// The text has the same layout as modalias_show, so change both together. The casts split the
	// class into bytes: 0x030001 gives bc03sc00i01.
	if (add_uevent_var(env, "MODALIAS=pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02x", pdev->vendor,
		    pdev->device, pdev->subsystem_vendor, pdev->subsystem_device, (u8)(pdev->class_ >> 16),
		    (u8)(pdev->class_ >> 8), (u8)pdev->class_))
		return -ENOMEM;
	return 0;
}

bus_type pci_bus_type = {
	.name = "pci",
	.bus_attrs = pci_bus_attrs,
	.dev_attrs = pci_dev_attrs,
	.drv_attrs = nullptr,
	.match = pci_bus_match,
	.uevent = pci_uevent,
	.probe = pci_device_probe,
	.remove = pci_device_remove,
	.shutdown = pci_device_shutdown,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = &pci_dev_pm_ops,
	.p = nullptr,
};

int pci_driver_init(void) { return bus_register(&pci_bus_type); }
postcore_initcall(pci_driver_init);

}
