// The ACPI driver "pci_root" for PCI host bridges (PNP0A03): segment and first bus from _SEG,
// the _CRS bus range or _BBN, the PCI scan of the root bus, _OSC negotiation of PCI Express
// controls, the bind operations that attach _PRT tables of the bus and of bridges below it,
// and lookups between handles, root bridges and PCI devices.
#include <quorv/acpi.h>
#include <quorv/acpi_pci.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/msi.h>
#include <quorv/mutex.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "internal.h"

extern "C" {

// Registers a driver whose add routine settles segment and bus number, makes a first _OSC query,
// links the new root into acpi_pci_roots, scans the bus and then walks the ACPI children to bind
// them to PCI devices. The handle lookups search that list, so a root must be on it and have its
// bus set before acpi_get_pci_dev can resolve a handle below it. Binding spreads downward: a
// bridge gets the bind operations when it is bound itself, and these let its own children be
// bound. The _OSC results are kept in the root under osc_lock, where acpi_pci_osc_control_set
// later checks requests against them.
static int acpi_pci_root_add(acpi_device *device);
static int acpi_pci_root_remove(acpi_device *device, int type);
static int acpi_pci_root_start(acpi_device *device);

static const acpi_device_id root_device_ids[] = {{"PNP0A03", 0}, {"", 0}};

static acpi_driver acpi_pci_root_driver = {
	.name = "pci_root",
	.class_ = "pci_bridge",
	.ids = root_device_ids,
	.ops = {.add = acpi_pci_root_add, .remove = acpi_pci_root_remove, .start = acpi_pci_root_start},
};

static LIST_HEAD(acpi_pci_roots);
static acpi_pci_driver *sub_driver;
// One lock for all roots: it is held across the _OSC evaluation and the update of the osc_ fields,
// so that two callers cannot mix their support and control words.
static DEFINE_MUTEX(osc_lock);

// Appends at the tail, so drivers stay in registration order; driver->next must be null on entry,
// since it is left as it is. The add hook is called at once for the roots already listed, and the
// result is their number, or 0 without an add hook.
int acpi_pci_register_driver(acpi_pci_driver *driver)
{
	acpi_pci_driver **pptr = &sub_driver;
	while (*pptr)
		pptr = &(*pptr)->next;
	*pptr = driver;
	if (!driver->add)
		return 0;
	int n = 0;
	acpi_pci_root *root;
	list_for_each_entry(root, &acpi_pci_roots, node) {
		driver->add(root->device->handle);
		n++;
	}
	return n;
}

// The remove hook runs for the listed roots even if the driver was not found in the chain.
void acpi_pci_unregister_driver(acpi_pci_driver *driver)
{
	for (acpi_pci_driver **pptr = &sub_driver; *pptr; pptr = &(*pptr)->next)
		if (*pptr == driver) {
			*pptr = (*pptr)->next;
			break;
		}
	if (!driver->remove)
		return;
	acpi_pci_root *root;
	list_for_each_entry(root, &acpi_pci_roots, node)
		driver->remove(root->device->handle);
}

acpi_handle acpi_get_pci_rootbridge_handle(unsigned int segment, unsigned int bus)
{
	acpi_pci_root *root;
	list_for_each_entry(root, &acpi_pci_roots, node)
		if (root->segment == segment && root->bus_nr == bus)
			return root->device->handle;
	return nullptr;
}

// Goes by the hardware ids alone, so it can be true for a bridge that has no acpi_pci_root yet;
// acpi_pci_find_root is the test for one that was added.
bool acpi_is_root_bridge(acpi_handle handle)
{
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device))
		return false;
	// The ids are compared whatever the device's status.
	acpi_hardware_id *id;
	list_for_each_entry(id, &device->pnp.ids, list)
		for (const acpi_device_id *r = root_device_ids; r->id[0]; r++)
			if (!strcmp(r->id, id->id))
				return true;
	return false;
}

acpi_pci_root *acpi_pci_find_root(acpi_handle handle)
{
	acpi_pci_root *root;
	list_for_each_entry(root, &acpi_pci_roots, node)
		if (root->device->handle == handle)
			return root;
	return nullptr;
}

// Returns AE_OK for resources it does not want too, so the walk goes on to the end; with several
// bus ranges the last one wins. A range from 0x80 to 0xff yields 0x80.
static acpi_status get_root_bridge_busnr_callback(acpi_resource *resource, void *data)
{
	int *busnr = static_cast<int *>(data);
	if (resource->type != ACPI_RESOURCE_TYPE_ADDRESS16 && resource->type != ACPI_RESOURCE_TYPE_ADDRESS32 &&
	    resource->type != ACPI_RESOURCE_TYPE_ADDRESS64)
		return AE_OK;
	acpi_resource_address64 address;
	acpi_resource_to_address64(resource, &address);
	if (address.address_length > 0 && address.resource_type == ACPI_BUS_NUMBER_RANGE)
		*busnr = (int)address.minimum;
	return AE_OK;
}

static acpi_status try_get_root_bridge_busnr(acpi_handle handle, unsigned long long *bus)
{
	// -1 cannot be confused with bus 0, which is a valid answer, so it marks a _CRS without a bus
	// range.
	int busnum = -1;
	acpi_status status = acpi_walk_resources(handle, "_CRS", get_root_bridge_busnr_callback, &busnum);
	if (status != AE_OK)
		return status;
	if (busnum == -1)
		return AE_ERROR;
	*bus = (unsigned long long)busnum;
	return AE_OK;
}

static const char pci_osc_uuid[] = "33DB4D5B-1FF7-401C-9657-7441C03DD766";

// capbuf is three dwords: query flag, support, control. On success *retval is the control dword of
// the reply; on failure it is not written, so callers must test the status first.
static acpi_status acpi_pci_run_osc(acpi_handle handle, const u32 *capbuf, u32 *retval)
{
	u8 uuid[16];
	acpi_str_to_uuid(pci_osc_uuid, uuid);
	acpi_object in[4];
	in[0].buffer.type = ACPI_TYPE_BUFFER;
	in[0].buffer.length = 16;
	in[0].buffer.pointer = uuid;
	in[1].integer.type = ACPI_TYPE_INTEGER;
	in[1].integer.value = 1;
	in[2].integer.type = ACPI_TYPE_INTEGER;
	in[2].integer.value = 3;
	in[3].buffer.type = ACPI_TYPE_BUFFER;
	// Three dwords of 4 bytes each, matching the count of 3 passed just before.
	in[3].buffer.length = 12;
	in[3].buffer.pointer = reinterpret_cast<u8 *>(const_cast<u32 *>(capbuf));
	acpi_object_list input = {4, in};
	acpi_buffer output = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_status status = acpi_evaluate_object(handle, "_OSC", &input, &output);
	if (status != AE_OK)
		return status;
	if (!output.length || !output.pointer)
		return AE_NULL_OBJECT;
	acpi_object *out = static_cast<acpi_object *>(output.pointer);
	// Zeroed because the firmware may return fewer than 12 bytes: after an 8-byte reply the
	// control dword reads 0, which means nothing granted.
	u32 words[3] = {};
	if (out->type != ACPI_TYPE_BUFFER) {
		printk(KERN_DEBUG "_OSC evaluation returned wrong type\n");
		status = AE_TYPE;
		goto out;
	}
	memcpy(words, out->buffer.pointer, out->buffer.length < 12 ? out->buffer.length : 12);
	{
		// The query flag shares this dword with the error bits and may come back set, so it is
		// masked out before the test.
		u32 errors = words[0] & ~(u32)OSC_QUERY_ENABLE;
		if (errors) {
			if (errors & OSC_REQUEST_ERROR)
				printk(KERN_DEBUG "_OSC request failed\n");
			if (errors & OSC_INVALID_UUID_ERROR)
				printk(KERN_DEBUG "_OSC invalid UUID\n");
			if (errors & OSC_INVALID_REVISION_ERROR)
				printk(KERN_DEBUG "_OSC invalid revision\n");
			if (!(errors & OSC_CAPABILITIES_MASK_ERROR)) {
				status = AE_ERROR;
				goto out;
			}
			// Masked capabilities are acceptable in a query, whose purpose is to learn what
			// remains. In a real request they mean that the firmware refused part of it.
			if (!(capbuf[OSC_QUERY_TYPE] & OSC_QUERY_ENABLE)) {
				printk(KERN_DEBUG "Firmware did not grant requested _OSC control\n");
				status = AE_SUPPORT;
				goto out;
			}
		}
	}
	*retval = words[OSC_CONTROL_TYPE];
out:
	kfree(output.pointer);
	return status;
}

// Call with osc_lock held. The support set is recorded only when the firmware accepted the query,
// so a failed one leaves the earlier state in force.
static acpi_status acpi_pci_query_osc(acpi_pci_root *root, u32 support)
{
	u32 capbuf[3] = {OSC_QUERY_ENABLE, support, OSC_PCI_CONTROL_MASKS};
	u32 result;
	acpi_status status = acpi_pci_run_osc(root->device->handle, capbuf, &result);
	if (status == AE_OK) {
		root->osc_queried = 1;
		root->osc_support_set = support;
		root->osc_control_qry = result;
	}
	return status;
}

static acpi_status acpi_pci_osc_support(acpi_pci_root *root, u32 flags)
{
	acpi_handle tmp;
	acpi_status status = acpi_get_handle(root->device->handle, "_OSC", &tmp);
	if (status != AE_OK)
		return status;
	mutex_lock(&osc_lock);
	// Support accumulates: the new flags are added to those already announced, so a later call
	// cannot withdraw a feature.
	status = acpi_pci_query_osc(root, root->osc_support_set | (flags & OSC_PCI_SUPPORT_MASKS));
	mutex_unlock(&osc_lock);
	return status;
}

// Takes the handle of the root bridge itself. It returns AE_TYPE if no known control bit is asked
// for, AE_NOT_EXIST for a root that was not added, and AE_SUPPORT if the last query did not offer
// all the bits; a partial grant is not attempted.
acpi_status acpi_pci_osc_control_set(acpi_handle handle, u32 flags)
{
	acpi_handle tmp;
	acpi_status status = acpi_get_handle(handle, "_OSC", &tmp);
	if (status != AE_OK)
		return status;
	u32 control_req = flags & OSC_PCI_CONTROL_MASKS;
	if (!control_req)
		return AE_TYPE;
	acpi_pci_root *root = acpi_pci_find_root(handle);
	if (!root)
		return AE_NOT_EXIST;
	mutex_lock(&osc_lock);
	// Status is still AE_OK from the lookup of _OSC, so controls already held succeed without
	// calling the firmware again.
	if ((root->osc_control_set & control_req) == control_req)
		goto out;
	if (!root->osc_queried) {
		status = acpi_pci_query_osc(root, root->osc_support_set);
		if (status != AE_OK)
			goto out;
	}
	if ((root->osc_control_qry & control_req) != control_req) {
		printk(KERN_DEBUG "Firmware did not grant requested _OSC control\n");
		status = AE_SUPPORT;
		goto out;
	}
	{
		// Controls held already are requested again with the new ones, since the reply replaces
		// osc_control_set as a whole. With 0x1 held and 0x4 wanted, the request carries 0x5.
		u32 capbuf[3] = {0, root->osc_support_set, control_req | root->osc_control_set};
		u32 result;
		status = acpi_pci_run_osc(handle, capbuf, &result);
		if (status == AE_OK)
			root->osc_control_set = result;
	}
out:
	mutex_unlock(&osc_lock);
	return status;
}

// Nodes from just below the root bridge down to handle, then the PCI path they spell.
pci_dev *acpi_get_pci_dev(acpi_handle handle)
{
	// Filled from the bottom up, so path[0] is the handle asked for and the last entry lies just
	// below the root bridge. More than 16 levels give null.
	acpi_handle path[16];
	int depth = 0;
	acpi_handle phandle = handle;
	while (!acpi_is_root_bridge(phandle)) {
		if (depth == 16)
			return nullptr;
		path[depth++] = phandle;
		if (acpi_get_parent(phandle, &phandle) != AE_OK)
			return nullptr;
	}
	// The handle is the root bridge itself, which has no PCI device to return here.
	if (!depth)
		return nullptr;
	acpi_pci_root *root = acpi_pci_find_root(phandle);
	if (!root || !root->bus)
		return nullptr;
	pci_bus *pbus = root->bus;
	for (int i = depth - 1; i >= 0; i--) {
		unsigned long long adr;
		if (acpi_evaluate_integer(path[i], "_ADR", nullptr, &adr) != AE_OK)
			return nullptr;
		// _ADR holds the device in its high word and the function in the low one: 0x001c0002 gives
		// 0x1c << 3 | 2 = 0xe2.
		unsigned int devfn = (unsigned int)((((adr >> 16) & 0x1f) << 3) | (adr & 7));
		pci_dev *pdev = pci_get_slot(pbus, devfn);
		if (!pdev)
			return nullptr;
		// The reference from pci_get_slot passes to the caller, who must drop it with pci_dev_put;
		// references to the bridges on the way are dropped in this loop.
		if (i == 0)
			return pdev;
		pci_bus *next = pdev->subordinate;
		pci_dev_put(pdev);
		if (!next)
			return nullptr;
		pbus = next;
	}
	return nullptr;
}

static int acpi_pci_unbind(acpi_device *device);

static int acpi_pci_bind(acpi_device *device)
{
	pci_dev *dev = acpi_get_pci_dev(device->handle);
	if (!dev)
		return 0;
	// Only a bridge gets the operations, as only it has a bus below it on which children can be
	// bound.
	if (dev->subordinate) {
		device->ops.bind = acpi_pci_bind;
		device->ops.unbind = acpi_pci_unbind;
	}
	acpi_handle tmp;
	// A bridge's _PRT routes the interrupts of its secondary bus, while that of another function
	// is attached to the bus it sits on.
	if (acpi_get_handle(device->handle, "_PRT", &tmp) == AE_OK)
		acpi_pci_irq_add_prt(device->handle, dev->subordinate ? dev->subordinate : dev->bus);
	pci_dev_put(dev);
	return 0;
}

static int acpi_pci_unbind(acpi_device *device)
{
	pci_dev *dev = acpi_get_pci_dev(device->handle);
	if (!dev)
		return 0;
	if (dev->subordinate) {
		acpi_pci_irq_del_prt(dev->subordinate);
		device->ops.bind = nullptr;
		device->ops.unbind = nullptr;
	}
	pci_dev_put(dev);
	return 0;
}

int acpi_pci_bind_root(acpi_device *device)
{
	device->ops.bind = acpi_pci_bind;
	device->ops.unbind = acpi_pci_unbind;
	return 0;
}

// Binds a device through its parent's operation, then descends. Under a device that is no PCI
// bridge the operation is not set by binding, so the recursion ends one level further down.
static void acpi_pci_bridge_scan(acpi_device *device)
{
	if (!device->flags.bus_address || !device->parent || !device->parent->ops.bind)
		return;
	if (device->parent->ops.bind(device))
		return;
	acpi_device *child;
	list_for_each_entry(child, &device->children, node)
		acpi_pci_bridge_scan(child);
}

static int acpi_pci_root_add(acpi_device *device)
{
	unsigned long long segment = 0, bus = 0;
	acpi_status status = acpi_evaluate_integer(device->handle, "_SEG", nullptr, &segment);
	if (status != AE_OK && status != AE_NOT_FOUND) {
		printk(KERN_ERR "ACPI: can't evaluate _SEG\n");
		return -ENODEV;
	}
	// A missing _SEG is normal and means segment 0; other failures stop the add. _BBN is treated
	// the same way below.
	if (status != AE_OK)
		segment = 0;
	if (try_get_root_bridge_busnr(device->handle, &bus) != AE_OK) {
		status = acpi_evaluate_integer(device->handle, "_BBN", nullptr, &bus);
		if (status != AE_OK && status != AE_NOT_FOUND) {
			printk(KERN_ERR "ACPI: no bus number in _CRS and can't evaluate _BBN\n");
			return -ENODEV;
		}
		if (status != AE_OK)
			bus = 0;
	}
	acpi_pci_root *root = static_cast<acpi_pci_root *>(kzalloc(sizeof(*root), GFP_KERNEL));
	if (!root)
		return -ENOMEM;
	root->device = device;
	root->segment = (u16)(segment & 0xffff);
	root->bus_nr = (u8)(bus & 0xff);
	strcpy(acpi_device_name(device), "PCI Root Bridge");
	strcpy(acpi_device_class(device), "pci_bridge");
	device->driver_data = root;
	acpi_pci_osc_support(root, OSC_PCI_SEGMENT_GROUPS_SUPPORT);
	list_add_tail(&root->node, &acpi_pci_roots);
	printk(KERN_INFO "ACPI: %s [%s] (%04x:%02x)\n", acpi_device_name(device), acpi_device_bid(device),
		root->segment, root->bus_nr);

	root->bus = pci_acpi_scan_root(device, root->segment, root->bus_nr);
	if (!root->bus) {
		printk(KERN_ERR "ACPI: Bus %04x:%02x not present in PCI namespace\n", root->segment, root->bus_nr);
		list_del(&root->node);
		kfree(root);
		device->driver_data = nullptr;
		return -ENODEV;
	}
	// Must follow the scan and precede the walk over the children: binding them needs root->bus,
	// and acpi_pci_bridge_scan skips a child whose parent has no bind operation.
	acpi_pci_bind_root(device);
	acpi_handle tmp;
	if (acpi_get_handle(device->handle, "_PRT", &tmp) == AE_OK)
		acpi_pci_irq_add_prt(device->handle, root->bus);
	acpi_device *child;
	list_for_each_entry(child, &device->children, node)
		acpi_pci_bridge_scan(child);

	// The second announcement waits until now because the test for extended configuration space
	// needs the scanned bus. It is left out if it would add nothing to the first.
	u32 flags = OSC_PCI_SEGMENT_GROUPS_SUPPORT;
	if (pci_ext_cfg_avail(root->bus->self))
		flags |= OSC_EXT_PCI_CONFIG_SUPPORT;
	if (pcie_aspm_enabled())
		flags |= OSC_ACTIVE_STATE_PWR_SUPPORT | OSC_CLOCK_PWR_CAPABILITY_SUPPORT;
	if (pci_msi_enabled())
		flags |= OSC_MSI_SUPPORT;
	if (flags != OSC_PCI_SEGMENT_GROUPS_SUPPORT)
		acpi_pci_osc_support(root, flags);
	return 0;
}

// Relies on driver_data and root->bus, which add leaves set only when it succeeds.
static int acpi_pci_root_start(acpi_device *device)
{
	acpi_pci_root *root = static_cast<acpi_pci_root *>(device->driver_data);
	pci_bus_add_devices(root->bus);
	return 0;
}

// The windows are released first, as that needs root->bus. Clearing driver_data makes a repeated
// call return -EINVAL instead of using the freed root.
static int acpi_pci_root_remove(acpi_device *device, int)
{
	acpi_pci_root *root = static_cast<acpi_pci_root *>(device->driver_data);
	if (!root)
		return -EINVAL;
	pci_acpi_release_root_windows(root->bus);
	list_del(&root->node);
	kfree(root);
	device->driver_data = nullptr;
	return 0;
}

int acpi_pci_root_init(void)
{
	if (acpi_pci_disabled)
		return 0;
	if (acpi_bus_register_driver(&acpi_pci_root_driver) < 0)
		return -ENODEV;
	acpi_pci_bind_existing();
	return 0;
}

subsys_initcall(acpi_pci_root_init);

}  // extern "C"
