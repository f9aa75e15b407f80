// Looking PCI devices and buses up: by id, by class, by slot, and walking the root buses.
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/pci.h>

namespace {
// One id entry against a device, the entry not being a table (an all-zero entry matches too).
bool id_matches(const pci_device_id *id, const pci_dev *dev)
{
	// Class bits count only where class_mask is set, so a mask of 0 accepts any class. Class
	// 0x030000 with mask 0xffff00 matches a device of class 0x030001.
	return (id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	       (id->device == PCI_ANY_ID || id->device == dev->device) &&
	       (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	       (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	       !((id->class_ ^ dev->class_) & id->class_mask);
}

int match_pci_dev_by_id(device *dev, void *data)
{
	return id_matches(static_cast<const pci_device_id *>(data), to_pci_dev(dev)) ? 1 : 0;
}

// The next device after from matching id, with a reference; the reference on from is dropped.
pci_dev *pci_get_dev_by_id(const pci_device_id *id, pci_dev *from)
{
	WARN_ON(in_interrupt());
	if (!pci_bus_type.p) {
		// The reference on from is dropped on this path too, so callers need no special case.
		pci_dev_put(from);
		return nullptr;
	}
	device *dev_start = from ? &from->dev : nullptr;
	device *dev = bus_find_device(&pci_bus_type, dev_start, const_cast<pci_device_id *>(id),
		match_pci_dev_by_id);
	// Dropped after the search, which needs from as its starting point.
	pci_dev_put(from);
	return dev ? to_pci_dev(dev) : nullptr;
}

// Depth-first search of bus and the buses below it. The result carries no reference.
pci_bus *pci_do_find_bus(pci_bus *bus, unsigned char busnr)
{
	if (bus->number == busnr)
		return bus;
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		pci_bus *found = pci_do_find_bus(child, busnr);
		if (found)
			return found;
	}
	return nullptr;
}
}

extern "C" {

// Passing the last result back as from walks the matches and hands its reference over. A caller
// that stops early must drop the reference itself.
pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor,
	unsigned int ss_device, pci_dev *from)
{
	if (!pci_bus_type.p || no_pci_devices()) {
		pci_dev_put(from);
		return nullptr;
	}
	pci_device_id id = {vendor, device, ss_vendor, ss_device, 0, 0, 0};
	return pci_get_dev_by_id(&id, from);
}

pci_dev *pci_get_device(unsigned int vendor, unsigned int device, pci_dev *from)
{
	return pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
}
EXPORT_SYMBOL(pci_get_device);

pci_dev *pci_get_class(unsigned int class_, pci_dev *from)
{
	// PCI_ANY_ID as the mask has all bits set, so the programming interface must match as well.
	pci_device_id id = {PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, class_, PCI_ANY_ID, 0};
	return pci_get_dev_by_id(&id, from);
}

pci_dev *pci_find_device(unsigned int vendor, unsigned int device, pci_dev *from)
{
	// The extra reference on from balances the one pci_get_device drops. The result's own
	// reference is dropped next, so the caller gets a bare pointer.
	pci_dev *pdev = pci_get_device(vendor, device, pci_dev_get(from));
	pci_dev_put(pdev);
	return pdev;
}
EXPORT_SYMBOL(pci_find_device);

pci_dev *pci_get_slot(pci_bus *bus, unsigned int devfn)
{
	WARN_ON(in_interrupt());
	pci_dev *found = nullptr;
	down_read(&pci_bus_sem);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->devfn == devfn) {
			// Taken while the semaphore is held, so the device cannot leave the list first.
			found = pci_dev_get(dev);
			break;
		}
	}
	up_read(&pci_bus_sem);
	return found;
}

pci_dev *pci_get_bus_and_slot(unsigned int bus, unsigned int devfn)
{
	pci_dev *dev = nullptr;
	// Each step drops the previous device's reference; on a match the current one passes to the
	// caller. Only domain 0 is searched.
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr)
		if (pci_domain_nr(dev->bus) == 0 && dev->bus->number == bus && dev->devfn == devfn)
			return dev;
	return nullptr;
}

int pci_dev_present(const pci_device_id *ids)
{
	WARN_ON(in_interrupt());
	// An entry with vendor, subvendor and class_mask all zero ends the table.
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++) {
		pci_dev *found = pci_get_dev_by_id(ids, nullptr);
		if (found) {
			pci_dev_put(found);
			return 1;
		}
	}
	return 0;
}

// Steps through the root buses: null starts at the first, and null comes back after the last. The
// semaphore covers a single step, not the whole walk.
pci_bus *pci_find_next_bus(const pci_bus *from)
{
	WARN_ON(in_interrupt());
	pci_bus *b = nullptr;
	down_read(&pci_bus_sem);
	list_head *n = from ? from->node.next : pci_root_buses.next;
	if (n != &pci_root_buses)
		b = list_entry(n, pci_bus, node);
	up_read(&pci_bus_sem);
	return b;
}

pci_bus *pci_find_bus(int domain, int busnr)
{
	pci_bus *bus = nullptr;
	while ((bus = pci_find_next_bus(bus)) != nullptr) {
		// Bus numbers repeat between domains, so roots of other domains are skipped before
		// descending.
		if (pci_domain_nr(bus) != domain)
			continue;
		pci_bus *tmp = pci_do_find_bus(bus, (unsigned char)busnr);
		if (tmp)
			return tmp;
	}
	return nullptr;
}

}
