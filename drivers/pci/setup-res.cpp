// Placing single resources: finding the bus window a BAR lies in and claiming it there, giving
// an unplaced BAR an address inside a window of its bus, writing that address to the device,
// and turning on the decodes of placed BARs.
#include <asm/e820.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "pci_internal.h"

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

int pci_bus_alloc_resource(pci_bus *bus, resource *res, resource_size_t size, resource_size_t align,
	resource_size_t min, unsigned int type_mask, resource_alignf alignf, void *alignf_data)
{
	int ret = -ENOMEM;
	type_mask |= RES_TYPE_IO | RES_TYPE_MEM;
	for (int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) {
		resource *r = bus->resource[i];
		if (!r)
			continue;
		if ((res->flags ^ r->flags) & type_mask)
			continue;
		// A non-prefetchable BAR must not land where reads may be merged or repeated.
		if ((r->flags & RES_PREFETCH) && !(res->flags & RES_PREFETCH))
			continue;
		resource_size_t max = (res->flags & RES_MEM_64) ? ~(resource_size_t)0 : 0xffffffffULL;
		ret = allocate_resource(r, res, size, r->start ? r->start : min, max, align, alignf,
			alignf_data);
		if (ret == 0)
			break;
	}
	return ret;
}

// A VF BAR's resource spans every VF, which need not be a power of two: it is aligned as one
// VF's BAR is. Every other slot follows its own flags.
resource_size_t pci_resource_alignment(pci_dev *dev, resource *res)
{
	const resource *vf_bars = dev->resource + PCI_IOV_RESOURCES;
	if (res >= vf_bars && res < vf_bars + PCI_SRIOV_NUM_BARS) {
		resource_size_t align = pci_sriov_resource_alignment(dev, (int)(res - dev->resource));
		if (align)
			return align;
	}
	return resource_alignment(res);
}

void pci_update_resource(pci_dev *dev, int resno)
{
	resource *res = dev->resource + resno;
	if (!res->flags || (res->flags & RES_PCI_FIXED))
		return;
	u32 nw = (u32)res->start | (u32)(res->flags & 0xf);
	u32 mask = (res->flags & RES_TYPE_IO) ? (u32)PCI_BASE_ADDRESS_IO_MASK : (u32)PCI_BASE_ADDRESS_MEM_MASK;
	enum pci_bar_type type;
	int reg = pci_resource_bar(dev, resno, &type);
	if (!reg)
		return;
	if (type != pci_bar_unknown) {
		// A ROM's address is written only while it decodes; enabling it writes it otherwise.
		if (!(res->flags & RES_ROM_ENABLE))
			return;
		nw |= PCI_ROM_ADDRESS_ENABLE;
	}
	u32 check;
	pci_write_config_dword(dev, reg, nw);
	pci_read_config_dword(dev, reg, &check);
	if ((nw ^ check) & mask)
		dev_err(&dev->dev, "BAR %d: error updating (%#08x != %#08x)\n", resno, nw, check);
	if ((nw & (PCI_BASE_ADDRESS_SPACE_IO | PCI_BASE_ADDRESS_MEM_TYPE_MASK)) ==
		PCI_BASE_ADDRESS_MEM_TYPE_64) {
		nw = (u32)(res->start >> 32);
		pci_write_config_dword(dev, reg + 4, nw);
		pci_read_config_dword(dev, reg + 4, &check);
		if (check != nw)
			dev_err(&dev->dev, "BAR %d: error updating (high %#08x != %#08x)\n", resno, nw, check);
	}
	res->flags &= ~RES_UNSET;
}

int pci_assign_resource(pci_dev *dev, int resno)
{
	resource *res = dev->resource + resno;
	resource_size_t align = pci_resource_alignment(dev, res);
	if (!align) {
		dev_info(&dev->dev, "BAR %d: can't allocate resource (bogus alignment) %pR flags %#lx\n",
			resno, res, res->flags);
		return -EINVAL;
	}
	resource_size_t size = res->end - res->start + 1;
	resource_size_t min = (res->flags & RES_TYPE_IO) ? 0x1000 : pci_mem_start;
	int ret = -ENOMEM;
	// Up through transparent bridges, which pass their parent's whole space on.
	for (pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		ret = pci_bus_alloc_resource(bus, res, size, align, min, RES_PREFETCH,
			pcibios_align_resource, dev);
		if (ret < 0 && (res->flags & RES_PREFETCH))
			ret = pci_bus_alloc_resource(bus, res, size, align, min, 0, pcibios_align_resource,
				dev);
		if (ret == 0 || !bus->self || !bus->self->transparent)
			break;
	}
	if (ret) {
		dev_info(&dev->dev, "BAR %d: can't allocate %s resource %pR\n", resno,
			(res->flags & RES_TYPE_IO) ? "I/O" : "mem", res);
		return ret;
	}
	res->flags &= ~RES_STARTALIGN;
	if (resno < PCI_BRIDGE_RESOURCES)
		pci_update_resource(dev, resno);
	return 0;
}

void pdev_sort_resources(pci_dev *dev, resource_list *head)
{
	for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
		resource *r = &dev->resource[i];
		if (!r->flags || (r->flags & RES_PCI_FIXED) || r->parent)
			continue;
		resource_size_t r_align = pci_resource_alignment(dev, r);
		if (!r_align) {
			dev_warn(&dev->dev, "BAR %d: bogus alignment %pR flags %#lx\n", i, r, r->flags);
			continue;
		}
		// Largest alignment first; equal ones keep their order.
		resource_list *ln;
		for (ln = head; ln->next; ln = ln->next) {
			resource_size_t align = pci_resource_alignment(ln->next->dev, ln->next->res);
			if (r_align > align)
				break;
		}
		resource_list *tmp = static_cast<resource_list *>(kmalloc(sizeof(*tmp), GFP_KERNEL));
		if (!tmp)
			panic("pdev_sort_resources(): kmalloc() failed!\n");
		tmp->next = ln->next;
		tmp->res = r;
		tmp->dev = dev;
		ln->next = tmp;
	}
}

int pci_enable_resources(pci_dev *dev, int mask)
{
	u16 cmd, old_cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old_cmd = cmd;
	for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
		if (!(mask & (1 << i)))
			continue;
		resource *r = &dev->resource[i];
		if (!(r->flags & (RES_TYPE_IO | RES_TYPE_MEM)))
			continue;
		if (i == PCI_ROM_RESOURCE && !(r->flags & RES_ROM_ENABLE))
			continue;
		if (!r->parent) {
			dev_err(&dev->dev, "device not available because of BAR %d %pR collisions\n", i, r);
			return -EINVAL;
		}
		if (r->flags & RES_TYPE_IO)
			cmd |= PCI_COMMAND_IO;
		if (r->flags & RES_TYPE_MEM)
			cmd |= PCI_COMMAND_MEMORY;
	}
	if (cmd != old_cmd) {
		dev_info(&dev->dev, "enabling device (%04x -> %04x)\n", old_cmd, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return 0;
}

}
