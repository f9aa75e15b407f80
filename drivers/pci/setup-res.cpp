// Placing resources the firmware already programmed: finding the bus window a BAR lies in and
// claiming it there.
#include <quorv/errno.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {

resource *pci_find_parent_resource(const pci_dev *dev, resource *res)
{
	const pci_bus *bus = dev->bus;
	resource *best = nullptr;
	for (int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) {
		resource *r = bus->resource[i];
		if (!r)
			continue;
		if (res->start && !(res->start >= r->start && res->end <= r->end))
			continue;
		if ((res->flags ^ r->flags) & (RES_TYPE_IO | RES_TYPE_MEM))
			continue;
		if (!((res->flags ^ r->flags) & RES_PREFETCH))
			return r;
		// A prefetchable BAR may sit in a window that is not; the converse never.
		if ((res->flags & RES_PREFETCH) && !(r->flags & RES_PREFETCH))
			best = r;
	}
	return best;
}

int pci_claim_resource(pci_dev *dev, int resource_no)
{
	resource *res = &dev->resource[resource_no];
	resource *root = pci_find_parent_resource(dev, res);
	const char *dtype = resource_no < PCI_BRIDGE_RESOURCES ? "device" : "bridge";
	int err = -EINVAL;
	if (root)
		err = request_resource(root, res);
	if (err)
		dev_err(&dev->dev, "BAR %d: %s of %s %pR\n", resource_no,
			root ? "address space collision on" : "no parent found for", dtype, res);
	return err;
}

}
