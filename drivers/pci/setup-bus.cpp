// Sizing and programming bridge windows: each window is sized bottom-up from the unplaced
// resources behind it, then everything unplaced gets an address (largest alignment first), and
// the bridges are told their new windows.
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

// CardBus bridge registers.
#define PCI_CB_MEMORY_BASE_0 0x1c
#define PCI_CB_MEMORY_LIMIT_0 0x20
#define PCI_CB_MEMORY_BASE_1 0x24
#define PCI_CB_MEMORY_LIMIT_1 0x28
#define PCI_CB_IO_BASE_0 0x2c
#define PCI_CB_IO_LIMIT_0 0x30
#define PCI_CB_IO_BASE_1 0x34
#define PCI_CB_IO_LIMIT_1 0x38
#define PCI_CB_BRIDGE_CONTROL 0x3e
#define PCI_CB_BRIDGE_CTL_PREFETCH_MEM0 0x0100

#define PCI_CLASS_NOT_DEFINED 0x0000
#define PCI_CLASS_SYSTEM_PIC 0x0800

namespace {

void pbus_assign_resources_sorted(pci_bus *bus)
{
	resource_list head;
	head.next = nullptr;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		u16 klass = (u16)(dev->class_ >> 8);
		// Host bridges and classless functions are the firmware's; an interrupt controller
		// already decoding may be in use before any driver.
		if (klass == PCI_CLASS_NOT_DEFINED || klass == PCI_CLASS_BRIDGE_HOST)
			continue;
		if (klass == PCI_CLASS_SYSTEM_PIC) {
			u16 command;
			pci_read_config_word(dev, PCI_COMMAND, &command);
			if (command & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
				continue;
		}
		pdev_sort_resources(dev, &head);
	}
	for (resource_list *list = head.next; list;) {
		resource *res = list->res;
		int idx = (int)(res - &list->dev->resource[0]);
		if (pci_assign_resource(list->dev, idx)) {
			res->start = 0;
			res->end = 0;
			res->flags = 0;
		}
		resource_list *tmp = list;
		list = list->next;
		kfree(tmp);
	}
}

void pci_setup_bridge(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	u32 l, bu, lu, io_upper16;
	dev_info(&bridge->dev, "PCI bridge, secondary bus %04x:%02x\n", pci_domain_nr(bus), bus->number);

	resource *r = bus->resource[0];
	if (r && (r->flags & RES_TYPE_IO)) {
		pci_read_config_dword(bridge, PCI_IO_BASE, &l);
		l &= 0xffff0000;
		l |= (u32)(r->start >> 8) & 0x00f0;
		l |= (u32)r->end & 0xf000;
		io_upper16 = ((u32)r->end & 0xffff0000) | (u32)(r->start >> 16);
		dev_info(&bridge->dev, "  IO window: %#04lx-%#04lx\n", (unsigned long)r->start,
			(unsigned long)r->end);
	} else {
		l = 0x000000f0;
		io_upper16 = 0;
		dev_info(&bridge->dev, "  IO window: disabled\n");
	}
	// The window is off while its base changes: the upper half goes first.
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, 0x0000ffff);
	pci_write_config_dword(bridge, PCI_IO_BASE, l);
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, io_upper16);

	r = bus->resource[1];
	if (r && (r->flags & RES_TYPE_MEM)) {
		l = ((u32)(r->start >> 16) & 0xfff0) | ((u32)r->end & 0xfff00000);
		dev_info(&bridge->dev, "  MEM window: %#08lx-%#08lx\n", (unsigned long)r->start,
			(unsigned long)r->end);
	} else {
		l = 0x0000fff0;
		dev_info(&bridge->dev, "  MEM window: disabled\n");
	}
	pci_write_config_dword(bridge, PCI_MEMORY_BASE, l);

	// A zero upper limit turns the prefetchable window off while it changes.
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);

	r = bus->resource[2];
	if (r && (r->flags & RES_PREFETCH)) {
		l = ((u32)(r->start >> 16) & 0xfff0) | ((u32)r->end & 0xfff00000);
		bu = lu = 0;
		if (r->flags & RES_MEM_64) {
			bu = (u32)(r->start >> 32);
			lu = (u32)(r->end >> 32);
		}
		int width = (r->flags & RES_MEM_64) ? 16 : 8;
		dev_info(&bridge->dev, "  PREFETCH window: %#0*llx-%#0*llx\n", width,
			(unsigned long long)r->start, width, (unsigned long long)r->end);
	} else {
		l = 0x0000fff0;
		bu = lu = 0;
		dev_info(&bridge->dev, "  PREFETCH window: disabled\n");
	}
	pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, l);
	pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, bu);
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, lu);

	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, bus->bridge_ctl);
}

// Which windows the bridge implements: a register that keeps a pattern written to it exists.
void pci_bridge_check_ranges(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES];
	u16 io;
	u32 pmem;

	b_res[1].flags |= RES_TYPE_MEM;
	pci_read_config_word(bridge, PCI_IO_BASE, &io);
	if (!io) {
		pci_write_config_word(bridge, PCI_IO_BASE, 0xf0f0);
		pci_read_config_word(bridge, PCI_IO_BASE, &io);
		pci_write_config_word(bridge, PCI_IO_BASE, 0x0);
	}
	if (io)
		b_res[0].flags |= RES_TYPE_IO;
	// The DEC 21050 cannot prefetch usefully.
	if (bridge->vendor == 0x1011 && bridge->device == 0x0001)
		return;
	pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
	if (!pmem) {
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0xfff0fff0);
		pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0x0);
	}
	if (pmem) {
		b_res[2].flags |= RES_TYPE_MEM | RES_PREFETCH;
		if ((pmem & 0xf) == 0x1)
			b_res[2].flags |= RES_MEM_64;
	}
	// A 64-bit window needs upper registers that hold a value.
	if (b_res[2].flags & RES_MEM_64) {
		u32 mem_base_hi, tmp;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &mem_base_hi);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0xffffffff);
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &tmp);
		if (!tmp)
			b_res[2].flags &= ~RES_MEM_64;
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, mem_base_hi);
	}
}

// The first window of the bus of exactly this type that is not placed yet; the global roots a
// root bus carries are never sized.
resource *find_free_bus_resource(pci_bus *bus, unsigned long type)
{
	const unsigned long type_mask = RES_TYPE_IO | RES_TYPE_MEM | RES_PREFETCH;
	for (int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) {
		resource *r = bus->resource[i];
		if (r == &ioport_resource || r == &iomem_resource)
			continue;
		if (r && (r->flags & type_mask) == type && !r->parent)
			return r;
	}
	return nullptr;
}

void pbus_size_io(pci_bus *bus, resource_size_t min_size)
{
	resource *b_res = find_free_bus_resource(bus, RES_TYPE_IO);
	if (!b_res)
		return;
	resource_size_t size = 0, size1 = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
			resource *r = &dev->resource[i];
			if (r->parent || !(r->flags & RES_TYPE_IO))
				continue;
			resource_size_t r_size = r->end - r->start + 1;
			if (r_size < 0x400)
				size += r_size;  // may need ISA alias room
			else
				size1 += r_size;
		}
	}
	if (size < min_size)
		size = min_size;
	// Below 1 KB only the first 256 ports of each 1 KB block are usable: the rest alias ISA.
	size = (size & 0xff) + ((size & ~(resource_size_t)0xff) << 2);
	size = ALIGN(size + size1, 4096);
	if (!size) {
		b_res->flags = 0;
		return;
	}
	// The bridge's I/O window is aligned to 4 KB, which the start carries while sizing.
	b_res->start = 4096;
	b_res->end = b_res->start + size - 1;
	b_res->flags |= RES_STARTALIGN;
}

bool pbus_size_mem(pci_bus *bus, unsigned long mask, unsigned long type, resource_size_t min_size)
{
	resource *b_res = find_free_bus_resource(bus, type);
	if (!b_res)
		return false;
	unsigned long mem64_mask = b_res->flags & RES_MEM_64;
	b_res->flags &= ~RES_MEM_64;
	resource_size_t aligns[12] = {};
	resource_size_t size = 0;
	int max_order = 0;
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES - 1; i++) {
			resource *r = &dev->resource[i];
			if (r->parent || (r->flags & mask) != type)
				continue;
			resource_size_t r_size = r->end - r->start + 1;
			resource_size_t align = pci_resource_alignment(dev, r);
			// No set bit means no order at all: as unusable as one too large.
			int order = align ? __builtin_ctzll(align) - 20 : 12;
			if (order > 11) {
				dev_warn(&dev->dev, "BAR %d bad alignment %llx: %pR\n", i,
					(unsigned long long)align, r);
				r->flags = 0;
				continue;
			}
			size += r_size;
			if (order < 0)
				order = 0;
			// Exact power-of-two sizes line up; others need the alignment padding anyway.
			if (r_size == align)
				aligns[order] += align;
			if (order > max_order)
				max_order = order;
			mem64_mask &= r->flags & RES_MEM_64;
		}
	}
	if (size < min_size)
		size = min_size;
	resource_size_t align = 0, min_align = 0;
	for (int order = 0; order <= max_order; order++) {
		resource_size_t a1 = (resource_size_t)1 << (order + 20);
		if (!align)
			min_align = a1;
		else if (ALIGN(align + min_align, min_align) < a1)
			min_align = a1 >> 1;
		align += aligns[order];
	}
	size = ALIGN(size, min_align);
	if (!size) {
		b_res->flags = 0;
		return true;
	}
	b_res->start = min_align;
	b_res->end = size + min_align - 1;
	b_res->flags |= RES_STARTALIGN | mem64_mask;
	return true;
}

void pci_bus_size_cardbus(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES];
	u16 ctrl;

	// Fixed windows: what lies behind a CardBus bridge comes and goes.
	for (int i = 0; i < 2; i++) {
		b_res[i].start = 0;
		b_res[i].end = pci_cardbus_io_size - 1;
		b_res[i].flags |= RES_TYPE_IO | RES_SIZEALIGN;
	}
	pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	if (!(ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		ctrl |= PCI_CB_BRIDGE_CTL_PREFETCH_MEM0;
		pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, ctrl);
		pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	}
	if (ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0) {
		b_res[2].start = 0;
		b_res[2].end = pci_cardbus_mem_size - 1;
		b_res[2].flags |= RES_TYPE_MEM | RES_PREFETCH | RES_SIZEALIGN;
		b_res[3].start = 0;
		b_res[3].end = pci_cardbus_mem_size - 1;
		b_res[3].flags |= RES_TYPE_MEM | RES_SIZEALIGN;
	} else {
		b_res[3].start = 0;
		b_res[3].end = pci_cardbus_mem_size * 2 - 1;
		b_res[3].flags |= RES_TYPE_MEM | RES_SIZEALIGN;
	}
}

void dump_bus_resources(pci_bus *bus)
{
	for (int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) {
		resource *res = bus->resource[i];
		if (!res || !res->end)
			continue;
		const char *kind = (res->flags & RES_TYPE_IO) ? "io: "
			: (res->flags & RES_PREFETCH)         ? "pref mem"
							      : "mem:";
		dev_printk(KERN_DEBUG, &bus->dev, "resource %d %s %pR\n", i, kind, res);
	}
}

}  // namespace

extern "C" {

void pci_setup_cardbus(pci_bus *bus)
{
	pci_dev *bridge = bus->self;
	dev_info(&bridge->dev, "CardBus bridge, secondary bus %04x:%02x\n", pci_domain_nr(bus),
		bus->number);
	struct {
		int window;
		unsigned long type;
		int base, limit;
		const char *label;
	} const windows[] = {
		{0, RES_TYPE_IO, PCI_CB_IO_BASE_0, PCI_CB_IO_LIMIT_0, "IO"},
		{1, RES_TYPE_IO, PCI_CB_IO_BASE_1, PCI_CB_IO_LIMIT_1, "IO"},
		{2, RES_TYPE_MEM, PCI_CB_MEMORY_BASE_0, PCI_CB_MEMORY_LIMIT_0, "PREFETCH"},
		{3, RES_TYPE_MEM, PCI_CB_MEMORY_BASE_1, PCI_CB_MEMORY_LIMIT_1, "MEM"},
	};
	for (const auto &w : windows) {
		resource *r = bus->resource[w.window];
		if (!r || !(r->flags & w.type))
			continue;
		dev_info(&bridge->dev, "  %s window: %#08lx-%#08lx\n", w.label, (unsigned long)r->start,
			(unsigned long)r->end);
		pci_write_config_dword(bridge, w.base, (u32)r->start);
		pci_write_config_dword(bridge, w.limit, (u32)r->end);
	}
}

void pci_bus_size_bridges(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
			pci_bus_size_cardbus(b);
		else
			pci_bus_size_bridges(b);
	}
	// A root bus has the whole space; a CardBus bus keeps its fixed windows.
	if (!bus->self || (bus->self->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS)
		return;
	resource_size_t min_io_size = 0, min_mem_size = 0;
	if ((bus->self->class_ >> 8) == PCI_CLASS_BRIDGE_PCI) {
		pci_bridge_check_ranges(bus);
		// Room for what may be plugged in later.
		if (bus->self->is_hotplug_bridge) {
			min_io_size = pci_hotplug_io_size;
			min_mem_size = pci_hotplug_mem_size;
		}
	}
	pbus_size_io(bus, min_io_size);
	const unsigned long prefmask = RES_TYPE_MEM | RES_PREFETCH;
	if (pbus_size_mem(bus, prefmask, prefmask, min_mem_size))
		pbus_size_mem(bus, prefmask, RES_TYPE_MEM, min_mem_size);
	else
		pbus_size_mem(bus, RES_TYPE_MEM, RES_TYPE_MEM, min_mem_size * 2);
}

void pci_bus_assign_resources(pci_bus *bus)
{
	pbus_assign_resources_sorted(bus);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		pci_bus_assign_resources(b);
		switch (dev->class_ >> 8) {
		case PCI_CLASS_BRIDGE_PCI:
			// One a driver already enabled is in use as it is.
			if (__atomic_load_n(&dev->enable_cnt.counter, __ATOMIC_SEQ_CST) <= 0)
				pci_setup_bridge(b);
			break;
		case PCI_CLASS_BRIDGE_CARDBUS:
			pci_setup_cardbus(b);
			break;
		default:
			dev_info(&dev->dev, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b),
				b->number);
			break;
		}
	}
}

void pci_bus_dump_resources(pci_bus *bus)
{
	dump_bus_resources(bus);
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_dump_resources(dev->subordinate);
	}
}

void pci_assign_unassigned_resources(void)
{
	pci_bus *bus;
	list_for_each_entry(bus, &pci_root_buses, node)
		pci_bus_size_bridges(bus);
	list_for_each_entry(bus, &pci_root_buses, node) {
		pci_bus_assign_resources(bus);
		pci_enable_bridges(bus);
	}
	list_for_each_entry(bus, &pci_root_buses, node)
		pci_bus_dump_resources(bus);
}

void pci_disable_bridge_window(pci_dev *dev)
{
	// Base above limit turns each window off.
	pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
	pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
}

}
