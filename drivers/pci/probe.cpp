// Finding the PCI hierarchy: root and child buses, each function's header, its BARs and bridge
// windows, bus numbering behind bridges, and adding the devices to the device model.
#include <quorv/cpumask.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "pci_internal.h"

extern "C" {
// Discovers PCI devices by probing configuration space and builds the tree of buses and functions
// that the rest of the kernel uses. Scanning a bus probes its slots, sets up each function found
// and then recurses through bridges, assigning bus numbers where the firmware left none that can
// be used. Found devices are only linked into bus lists; a separate add step registers them with
// the device model, and is_added records that it happened. Removal works from the leaves up, first
// unregistering and then unlinking. List changes happen under one semaphore, while object lifetime
// rests on device references.
LIST_HEAD(pci_root_buses);
// Taken for writing around each link or unlink of a bus or device, and for reading by
// pci_walk_bus. Code that already holds it must not call functions that add or remove either.
DECLARE_RWSEM(pci_bus_sem);
}

namespace {
void release_pcibus_dev(device *dev)
{
	pci_bus *bus = to_pci_bus(dev);
	// Drops the reference taken when the bus was given its bridge.
	if (bus->bridge)
		put_device(bus->bridge);
	kfree(bus);
}

ssize_t cpuaffinity_show(device *, device_attribute *, char *buf)
{
	// One node: every CPU is near every bus.
	int ret = cpumask_scnprintf(buf, PAGE_SIZE - 2, cpu_possible_mask);
	// The PAGE_SIZE - 2 limit above leaves room for this newline and the terminator.
	buf[ret++] = '\n';
	buf[ret] = '\0';
	return ret;
}

ssize_t cpulistaffinity_show(device *, device_attribute *, char *buf)
{
	int ret = cpulist_scnprintf(buf, PAGE_SIZE - 2, cpu_possible_mask);
	buf[ret++] = '\n';
	buf[ret] = '\0';
	return ret;
}

device_attribute dev_attr_cpuaffinity = __ATTR(cpuaffinity, 0444, cpuaffinity_show, nullptr);
device_attribute dev_attr_cpulistaffinity = __ATTR(cpulistaffinity, 0444, cpulistaffinity_show, nullptr);

void release_host_bridge(device *dev) { kfree(dev); }

pci_bus *pci_alloc_bus()
{
	pci_bus *b = static_cast<pci_bus *>(kzalloc(sizeof(pci_bus), GFP_KERNEL));
	if (b) {
		INIT_LIST_HEAD(&b->node);
		INIT_LIST_HEAD(&b->children);
		INIT_LIST_HEAD(&b->devices);
		INIT_LIST_HEAD(&b->slots);
	}
	return b;
}

// Lowest set bit of the writable bits, less one: the size minus one; 0 when absent.
u32 pci_size(u32 base, u32 maxbase, u32 mask)
{
	// Address bits that stayed set after writing ones are the ones the device decodes. With mask
	// 0xfffffff0, a readback of 0xfffe0000 has lowest bit 0x20000, so the result is 0x1ffff, a 128
	// KiB region.
	u32 size = mask & maxbase;
	if (!size)
		return 0;
	size = (size & ~(size - 1)) - 1;
	// An unchanged register is either fixed or a region already at the top of the address space.
	// 0xfebc0000 read back unchanged gives 0x3ffff, which does not fill the mask, so it is
	// rejected; 0xfffe0000 does fill it and is kept.
	if (base == maxbase && ((base | size) & mask) != mask)
		return 0;
	return size;
}

u64 pci_size64(u64 base, u64 maxbase, u64 mask)
{
	// Same method as pci_size, over both halves: a high readback of 0xfffffffe with no low address
	// bits gives 0x1ffffffff, which is 8 GiB.
	u64 size = mask & maxbase;
	if (!size)
		return 0;
	size = (size & ~(size - 1)) - 1;
	if (base == maxbase && ((base | size) & mask) != mask)
		return 0;
	return size;
}

// Keeps the register's low flag bits in the resource flags and reports the BAR kind through type,
// which the caller needs to choose the address mask and to detect a second register.
unsigned long decode_bar(pci_bar_type *type, u32 bar)
{
	if (bar & PCI_BASE_ADDRESS_SPACE_IO) {
		*type = pci_bar_io;
		return (bar & 3) | RES_TYPE_IO | RES_SIZEALIGN;
	}
	unsigned long flags = (bar & 0xf) | RES_TYPE_MEM | RES_SIZEALIGN;
	if (bar & PCI_BASE_ADDRESS_MEM_PREFETCH)
		flags |= RES_PREFETCH;
	*type = (bar & PCI_BASE_ADDRESS_MEM_TYPE_MASK) == PCI_BASE_ADDRESS_MEM_TYPE_64 ? pci_bar_mem64
										    : pci_bar_mem32;
	return flags;
}

void pci_read_bases(pci_dev *dev, unsigned int howmany, int rom)
{
	for (unsigned int pos = 0; pos < howmany; pos++) {
		resource *res = &dev->resource[pos];
		unsigned int reg = PCI_BASE_ADDRESS_0 + (pos << 2);
		// A 64-bit BAR returns 1, which skips the register holding its upper half: if BAR 0 is 64
		// bits wide, the next one read is BAR 2.
		pos += __pci_read_base(dev, pci_bar_unknown, res, reg);
	}
	// rom is the ROM register's offset, and 0 means the header has none.
	if (rom) {
		resource *res = &dev->resource[PCI_ROM_RESOURCE];
		dev->rom_base_reg = (u8)rom;
		// Set beforehand because, for a ROM, __pci_read_base only adds the enable bit to the
		// flags.
		res->flags = RES_TYPE_MEM | RES_PREFETCH | RES_READONLY | RES_CACHEABLE | RES_SIZEALIGN;
		__pci_read_base(dev, pci_bar_mem32, res, (unsigned int)rom);
	}
}

void set_pcie_port_type(pci_dev *pdev)
{
	int pos = pci_find_capability(pdev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	// Without the capability both fields keep the zeros from allocation.
	pdev->is_pcie = 1;
	u16 reg16;
	pci_read_config_word(pdev, pos + PCI_EXP_FLAGS, &reg16);
	pdev->pcie_type = (u8)((reg16 & PCI_EXP_FLAGS_TYPE) >> 4);
}

void set_pcie_hotplug_bridge(pci_dev *pdev)
{
	int pos = pci_find_capability(pdev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	u16 reg16;
	pci_read_config_word(pdev, pos + PCI_EXP_FLAGS, &reg16);
	if (!(reg16 & PCI_EXP_FLAGS_SLOT))
		return;
	u32 reg32;
	pci_read_config_dword(pdev, pos + PCI_EXP_SLTCAP, &reg32);
	if (reg32 & PCI_EXP_SLTCAP_HPC)
		pdev->is_hotplug_bridge = 1;
}

void pci_read_irq(pci_dev *dev)
{
	u8 irq;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &irq);
	dev->pin = irq;
	// The line register is read only when a pin exists; otherwise irq becomes 0.
	if (irq)
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	dev->irq = irq;
}

// Runs when the last reference is dropped, so the buffers hanging off the device are released
// before the device itself.
void pci_release_dev(device *dev)
{
	pci_vpd_release(to_pci_dev(dev));
	pci_iov_release(to_pci_dev(dev));
	pci_free_cap_save_buffers(to_pci_dev(dev));
	kfree(to_pci_dev(dev));
}

void pci_fixup_parent_subordinate_busnr(pci_bus *child, int max)
{
	if (!pcibios_assign_all_busses())
		return;
	// Widens each bridge above the child until one already covers max. The root bus ends the loop
	// because it has no bridge register to write. With max 5, a parent ending at 3 is raised to 5,
	// while one ending at 7 stops the climb.
	for (pci_bus *parent = child->parent; parent && parent->parent && parent->subordinate < max;
	     parent = parent->parent) {
		parent->subordinate = (unsigned char)max;
		pci_write_config_byte(parent->self, PCI_SUBORDINATE_BUS, (u8)max);
	}
}

pci_dev *pci_scan_device(pci_bus *bus, int devfn)
{
	u32 l;
	if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, &l))
		return nullptr;
	// All ones means that nothing answered; the other patterns are what empty slots return on some
	// boards.
	if (l == 0xffffffff || l == 0x00000000 || l == 0x0000ffff || l == 0xffff0000)
		return nullptr;
	// Configuration request retry: the function is still starting.
	int delay = 1;
	while (l == 0xffff0001) {
		msleep(delay);
		delay *= 2;
		if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, &l))
			return nullptr;
		// The sleeps double from 1 ms to 32768 ms, so the wait lasts at most 65535 ms before the
		// function is given up.
		if (delay > 32768) {
			printk(KERN_WARNING "pci %04x:%02x:%02x.%d: not responding\n", pci_domain_nr(bus),
				bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn));
			return nullptr;
		}
	}
	pci_dev *dev = alloc_pci_dev();
	if (!dev)
		return nullptr;
	dev->bus = bus;
	dev->devfn = devfn;
	dev->vendor = (unsigned short)(l & 0xffff);
	dev->device = (unsigned short)((l >> 16) & 0xffff);
	if (pci_setup_device(dev)) {
		kfree(dev);
		return nullptr;
	}
	return dev;
}

void pci_stop_dev(pci_dev *dev)
{
	// The flag makes a second call harmless. That happens in normal use: removing a bridge stops
	// its whole subtree first, and each child's own removal then stops it again.
	if (dev->is_added) {
		pci_proc_detach_device(dev);
		pci_remove_sysfs_dev_files(dev);
		device_unregister(&dev->dev);
		dev->is_added = 0;
	}
}

void pci_destroy_dev(pci_dev *dev)
{
	// Interrupt vectors and link state are released while the device is still on its bus list.
	msi_remove_pci_irq_vectors(dev);
	pcie_aspm_exit_link_state(dev);
	down_write(&pci_bus_sem);
	list_del(&dev->bus_list);
	dev->bus_list.next = dev->bus_list.prev = nullptr;
	up_write(&pci_bus_sem);
	pci_cleanup_rom(dev);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		resource *res = dev->resource + i;
		// Only resources that were actually placed in the resource tree have a parent.
		if (res->parent)
			release_resource(res);
	}
	// Drops the extra reference taken in pci_device_add, so the memory may be gone after this.
	pci_dev_put(dev);
}

void pci_stop_bus_devices(pci_bus *bus)
{
	pci_dev *dev, *next;
	// The safe iterator fetches the next entry in advance, in case the current one goes away.
	list_for_each_entry_safe(dev, next, &bus->devices, bus_list)
		pci_stop_bus_device(dev);
}

// Depth-first walk in which a non-zero answer from the callback ends everything, including the
// outer levels. The device's semaphore is held only around its own callback, not while the buses
// below are visited.
int pci_walk(pci_bus *top, int (*cb)(pci_dev *, void *), void *userdata)
{
	pci_dev *dev;
	list_for_each_entry(dev, &top->devices, bus_list) {
		down(&dev->dev.sem);
		int ret = cb(dev, userdata);
		up(&dev->dev.sem);
		if (ret)
			return ret;
		if (dev->subordinate) {
			ret = pci_walk(dev->subordinate, cb, userdata);
			if (ret)
				return ret;
		}
	}
	return 0;
}

// Orders by domain, then bus number, then devfn, so devices on lower-numbered buses come first.
int pci_sort_bf_cmp(const device *d_a, const device *d_b)
{
	const pci_dev *a = to_pci_dev(const_cast<device *>(d_a));
	const pci_dev *b = to_pci_dev(const_cast<device *>(d_b));
	int da = pci_domain_nr(a->bus), db = pci_domain_nr(b->bus);
	if (da != db)
		return da < db ? -1 : 1;
	if (a->bus->number != b->bus->number)
		return a->bus->number < b->bus->number ? -1 : 1;
	if (a->devfn != b->devfn)
		return a->devfn < b->devfn ? -1 : 1;
	return 0;
}

int any_device(device *, void *) { return 1; }
}

extern "C" {

// The release hook ties a registered bus's memory to its device references, so such a bus must be
// unregistered rather than freed directly.
class_ pcibus_class = {
	.name = "pci_bus",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = nullptr,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = release_pcibus_dev,
	.suspend = nullptr,
	.resume = nullptr,
	.pm = nullptr,
	.p = nullptr,
};

int pcibus_class_init(void) { return class_register(&pcibus_class); }
// The class has to exist before any bus device is registered in it.
postcore_initcall(pcibus_class_init);

// Returns a zeroed device with its lists and MSI state ready. The caller still has to set the bus
// and devfn before pci_setup_device can read the header.
pci_dev *alloc_pci_dev(void)
{
	pci_dev *dev = static_cast<pci_dev *>(kzalloc(sizeof(pci_dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->bus_list);
	INIT_LIST_HEAD(&dev->saved_cap_space);
	pci_msi_init_pci_dev(dev);
	return dev;
}

// Sizes one BAR; 1 when it was 64 bits wide and took the next register too.
int __pci_read_base(pci_dev *dev, int type_in, resource *res, unsigned int pos)
{
	pci_bar_type type = static_cast<pci_bar_type>(type_in);
	u32 l, sz, mask;
	// A ROM is sized with its enable bit clear, so that it never decodes meanwhile.
	mask = type ? ~(u32)PCI_ROM_ADDRESS_ENABLE : ~0u;
	res->name = pci_name(dev);

	// Sizing saves the register, writes ones, reads back which bits stuck, and restores the old
	// value. The register holds a false address in between, so nothing may use the region
	// meanwhile.
	pci_read_config_dword(dev, pos, &l);
	pci_write_config_dword(dev, pos, mask);
	pci_read_config_dword(dev, pos, &sz);
	pci_write_config_dword(dev, pos, l);

	// Zero means that the register is not implemented, and all ones that the device does not
	// answer.
	if (!sz || sz == 0xffffffff)
		goto fail;
	if (l == 0xffffffff)
		l = 0;

	if (type == pci_bar_unknown) {
		res->flags = decode_bar(&type, l);
		if (type == pci_bar_io) {
			l &= PCI_BASE_ADDRESS_IO_MASK;
			// I/O BARs may leave their upper 16 bits unimplemented, so only the low half is
			// judged. A readback of 0xffe1 gives 0xffe0 under this mask and a size of 0x1f, or 32
			// ports.
			mask = PCI_BASE_ADDRESS_IO_MASK & 0xffff;
		} else {
			l &= PCI_BASE_ADDRESS_MEM_MASK;
			mask = PCI_BASE_ADDRESS_MEM_MASK;
		}
	} else {
		res->flags |= (l & RES_ROM_ENABLE);
		l &= PCI_ROM_ADDRESS_MASK;
		mask = PCI_ROM_ADDRESS_MASK;
	}

	// The next register holds the upper half and goes through the same save, write and restore
	// steps.
	if (type == pci_bar_mem64) {
		u32 lhi, szhi;
		pci_read_config_dword(dev, pos + 4, &lhi);
		pci_write_config_dword(dev, pos + 4, ~0u);
		pci_read_config_dword(dev, pos + 4, &szhi);
		pci_write_config_dword(dev, pos + 4, lhi);
		u64 l64 = (u64)l | ((u64)lhi << 32);
		u64 sz64 = (u64)(sz & mask) | ((u64)szhi << 32);
		// The upper register has no flag bits, so its whole width counts as address.
		u64 mask64 = (u64)mask | 0xffffffff00000000ULL;
		u64 size = pci_size64(l64, sz64, mask64);
		if (!size)
			goto fail;
		// The base is the register with its flag bits taken off: the end follows from it.
		res->flags |= RES_MEM_64;
		res->start = l64 & mask64;
		res->end = res->start + size;
		dev_printk(KERN_DEBUG, &dev->dev, "reg %x %s: %pR\n", pos,
			(res->flags & RES_PREFETCH) ? "64bit mmio pref" : "64bit mmio", res);
		return 1;
	}

	{
		u32 size = pci_size(l, sz, mask);
		if (!size)
			goto fail;
		res->start = l & mask;
		res->end = res->start + size;
		const char *kind = (res->flags & RES_TYPE_IO) ? "io port"
				   : (res->flags & RES_PREFETCH) ? "32bit mmio pref"
								 : "32bit mmio";
		dev_printk(KERN_DEBUG, &dev->dev, "reg %x %s: %pR\n", pos, kind, res);
	}
	return 0;
fail:
	// Zero flags mark the resource as unused. The return value still reports a second register for
	// a 64-bit BAR, or the caller would take its upper half for a separate BAR.
	res->flags = 0;
	return type == pci_bar_mem64 ? 1 : 0;
}

// Reads the first dword past the conventional 256 bytes. An error or all ones means that nothing
// lies there; any other value means the full 4096 bytes are reachable.
int pci_cfg_space_size_ext(pci_dev *dev)
{
	u32 status;
	if (pci_read_config_dword(dev, PCI_CFG_SPACE_SIZE, &status) != PCIBIOS_SUCCESSFUL ||
	    status == 0xffffffff)
		return PCI_CFG_SPACE_SIZE;
	return PCI_CFG_SPACE_EXP_SIZE;
}

int pci_cfg_space_size(pci_dev *dev)
{
	// Host bridges are probed directly, without needing a capability. This test uses class_, so
	// the class must have been read first.
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_HOST)
		return pci_cfg_space_size_ext(dev);
	if (pci_find_capability(dev, PCI_CAP_ID_EXP))
		return pci_cfg_space_size_ext(dev);
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return PCI_CFG_SPACE_SIZE;
	u32 status;
	pci_read_config_dword(dev, pos + PCI_X_STATUS, &status);
	// Among PCI-X devices, only those capable of the 266 or 533 MHz modes can have extended space.
	if (status & (PCI_X_STATUS_266MHZ | PCI_X_STATUS_533MHZ))
		return pci_cfg_space_size_ext(dev);
	return PCI_CFG_SPACE_SIZE;
}

// Fills the device from its configuration header. A failed read or an unknown header type returns
// -EIO and the caller drops the device; a class that contradicts the header type is only cleared,
// and the device is kept.
int pci_setup_device(pci_dev *dev)
{
	u8 hdr_type;
	if (pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr_type))
		return -EIO;
	dev->sysdata = dev->bus->sysdata;
	dev->dev.parent = dev->bus->bridge;
	dev->dev.bus = &pci_bus_type;
	// Bit 7 flags a multi-function device and the rest is the layout: 0x81 is a multi-function
	// bridge.
	dev->hdr_type = hdr_type & 0x7f;
	dev->multifunction = !!(hdr_type & 0x80);
	dev->error_state = pci_channel_io_normal;
	set_pcie_port_type(dev);
	// Starts with the 32-bit addressing that any PCI device is assumed to manage.
	dev->dma_mask = 0xffffffff;
	dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", pci_domain_nr(dev->bus), dev->bus->number,
		PCI_SLOT(dev->devfn), PCI_FUNC(dev->devfn));

	u32 cls;
	pci_read_config_dword(dev, PCI_CLASS_REVISION, &cls);
	dev->revision = (u8)(cls & 0xff);
	dev->class_ = cls >> 8;
	dev_printk(KERN_DEBUG, &dev->dev, "found [%04x:%04x] class %06x header type %02x\n",
		dev->vendor, dev->device, dev->class_, dev->hdr_type);
	dev->cfg_size = pci_cfg_space_size(dev);
	dev->current_state = PCI_UNKNOWN;
	// Early fix-ups run once identity, class and configuration size are known, but before any BAR
	// is read.
	pci_fixup_device(pci_fixup_early, dev);

	// The early fix-ups may have changed the class.
	unsigned int klass = dev->class_ >> 8;
	switch (dev->hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
		if (klass == PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 6, PCI_ROM_ADDRESS);
		pci_read_config_word(dev, PCI_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_SUBSYSTEM_ID, &dev->subsystem_device);
		// Channels in legacy mode decode the fixed ISA ranges whatever their BARs say.
		if (klass == PCI_CLASS_STORAGE_IDE) {
			u8 progif;
			pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
			// Bit 0 covers the first channel and bit 2 the second. A value of 0x80 has both clear,
			// so all four resources are replaced, while 0x85 keeps what the BARs said.
			if ((progif & 1) == 0) {
				dev->resource[0].start = 0x1f0;
				dev->resource[0].end = 0x1f7;
				dev->resource[0].flags = RES_PCI_FIXED | RES_TYPE_IO;
				dev->resource[1].start = 0x3f6;
				dev->resource[1].end = 0x3f6;
				dev->resource[1].flags = RES_PCI_FIXED | RES_TYPE_IO;
			}
			if ((progif & 4) == 0) {
				dev->resource[2].start = 0x170;
				dev->resource[2].end = 0x177;
				dev->resource[2].flags = RES_PCI_FIXED | RES_TYPE_IO;
				dev->resource[3].start = 0x376;
				dev->resource[3].end = 0x376;
				dev->resource[3].flags = RES_PCI_FIXED | RES_TYPE_IO;
			}
		}
		break;
	case PCI_HEADER_TYPE_BRIDGE:
		if (klass != PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		// Programming interface 1 marks a subtractive bridge, which also passes on addresses
		// outside its windows.
		dev->transparent = ((dev->class_ & 0xff) == 1);
		// Bridge headers have two BARs, and their ROM register sits at a different offset.
		pci_read_bases(dev, 2, PCI_ROM_ADDRESS1);
		set_pcie_hotplug_bridge(dev);
		break;
	case PCI_HEADER_TYPE_CARDBUS:
		if (klass != PCI_CLASS_BRIDGE_CARDBUS)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 1, 0);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_VENDOR_ID, &dev->subsystem_vendor);
		pci_read_config_word(dev, PCI_CB_SUBSYSTEM_ID, &dev->subsystem_device);
		break;
	default:
		dev_err(&dev->dev, "unknown header type %02x, ignoring device\n", dev->hdr_type);
		return -EIO;
	bad:
		dev_err(&dev->dev, "ignoring class %02x (doesn't match header type %02x)\n", klass,
			dev->hdr_type);
		// With no class left, drivers that match by class will not pick the device up.
		dev->class_ = 0;
	}
	return 0;
}

// Makes the device reference counted, runs the header fix-ups and sets up optional features before
// linking it to the bus. Registration with the device model is left to pci_bus_add_device.
void pci_device_add(pci_dev *dev, pci_bus *bus)
{
	device_initialize(&dev->dev);
	dev->dev.release = pci_release_dev;
	// A second reference on top of the initial one, held until pci_destroy_dev.
	pci_dev_get(dev);
	dev->dev.dma_mask = &dev->dma_mask;
	dev->dev.dma_parms = &dev->dma_parms;
	dev->dev.coherent_dma_mask = 0xffffffffull;
	dev->dma_parms.max_segment_size = 65536;
	dev->dma_parms.segment_boundary_mask = 0xffffffff;
	pci_fixup_device(pci_fixup_header, dev);
	dev->state_saved = 0;
	pci_allocate_cap_save_buffers(dev);
	pci_pm_init(dev);
	platform_pci_wakeup_init(dev);
	pci_vpd_pci22_init(dev);
	pci_enable_ari(dev);
	pci_iov_init(dev);
	down_write(&pci_bus_sem);
	// Linked last, so that anyone walking the bus finds a device that is fully set up.
	list_add_tail(&dev->bus_list, &bus->devices);
	up_write(&pci_bus_sem);
}

pci_dev *pci_scan_single_device(pci_bus *bus, int devfn)
{
	// A function that is already known is returned instead of probed again, which makes rescans
	// repeatable. The lookup's reference is dropped at once, so the caller gets a borrowed
	// pointer.
	pci_dev *dev = pci_get_slot(bus, devfn);
	if (dev) {
		pci_dev_put(dev);
		return dev;
	}
	dev = pci_scan_device(bus, devfn);
	if (!dev)
		return nullptr;
	pci_device_add(dev, bus);
	return dev;
}

// Counts functions not yet added to the device model, including ones found by an earlier scan.
// devfn must name function 0: for slot 3 that is 0x18, and 0x19 to 0x1f are probed only if
// function 0 says it is multi-function.
int pci_scan_slot(pci_bus *bus, int devfn)
{
	int nr = 0;
	pci_dev *dev = pci_scan_single_device(bus, devfn);
	if (dev && !dev->is_added)
		nr++;
	if (dev && dev->multifunction) {
		for (int fn = 1; fn < 8; fn++) {
			dev = pci_scan_single_device(bus, devfn + fn);
			if (dev) {
				if (!dev->is_added)
					nr++;
				dev->multifunction = 1;
			}
		}
	}
	// Link power state is set up on the bridge above, once the functions below it are known.
	if (bus->self && nr)
		pcie_aspm_init_link_state(bus->self);
	return nr;
}

pci_bus *pci_add_new_bus(pci_bus *parent, pci_dev *dev, int busnr)
{
	pci_bus *child = pci_alloc_bus();
	if (!child)
		return nullptr;
	child->parent = parent;
	child->ops = parent->ops;
	child->sysdata = parent->sysdata;
	child->bus_flags = parent->bus_flags;
	child->dev.class_ = &pcibus_class;
	dev_set_name(&child->dev, "%04x:%02x", pci_domain_nr(child), busnr);
	child->number = child->secondary = (unsigned char)busnr;
	child->primary = parent->secondary;
	// Provisional upper limit that lets configuration cycles reach every deeper bus during the
	// scan; the final number replaces it.
	child->subordinate = 0xff;
	if (dev) {
		child->self = dev;
		// This reference is dropped when the bus is released, or by pci_remove_bus if the bus was
		// never registered.
		child->bridge = get_device(&dev->dev);
		for (int i = 0; i < 4; i++) {
			// The bus shares the bridge's window resources rather than copying them, so a change
			// through either is seen by both.
			child->resource[i] = &dev->resource[PCI_BRIDGE_RESOURCES + i];
			child->resource[i]->name = child->name;
		}
		dev->subordinate = child;
	}
	down_write(&pci_bus_sem);
	list_add_tail(&child->node, &parent->children);
	up_write(&pci_bus_sem);
	return child;
}

// Called twice for each bridge. Pass 0 scans behind bridges whose firmware numbers make sense and
// clears the broken ones; pass 1 gives the rest new numbers above everything found so far. Returns
// the highest bus number in use.
int pci_scan_bridge(pci_bus *bus, pci_dev *dev, int max, int pass)
{
	pci_bus *child;
	int is_cardbus = (dev->hdr_type == PCI_HEADER_TYPE_CARDBUS);
	u32 buses, i, j = 0;
	u16 bctl;
	int broken = 0;

	pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
	dev_printk(KERN_DEBUG, &dev->dev, "scanning behind bridge, config %06x, pass %d\n",
		buses & 0xffffff, pass);
	// The low three bytes are primary, secondary and subordinate. On bus 1, 0x030201 is valid:
	// primary 1, secondary 2, subordinate 3. A primary that is not this bus, or a secondary not
	// above it, marks the setup as broken.
	if (!pass && ((buses & 0xff) != bus->number || ((buses >> 8) & 0xff) <= bus->number)) {
		dev_printk(KERN_DEBUG, &dev->dev, "bus configuration invalid, reconfiguring\n");
		broken = 1;
	}

	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &bctl);
	// Probing empty slots ends in master aborts, which must not be reported as errors during the
	// scan. Every path leaves through out, where the old value is restored.
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl & ~PCI_BRIDGE_CTL_MASTER_ABORT);

	if ((buses & 0xffff00) && !pcibios_assign_all_busses() && !is_cardbus && !broken) {
		unsigned int cmax, busnr;
		if (pass)
			goto out;
		busnr = (buses >> 8) & 0xff;
		// On a rescan the bus already exists and is scanned again instead of being created twice.
		child = pci_find_bus(pci_domain_nr(bus), busnr);
		if (!child) {
			child = pci_add_new_bus(bus, dev, busnr);
			if (!child)
				goto out;
			child->primary = buses & 0xff;
			child->subordinate = (buses >> 16) & 0xff;
			child->bridge_ctl = bctl;
		}
		cmax = pci_scan_child_bus(child);
		if (cmax > (unsigned int)max)
			max = cmax;
		// The whole range the firmware reserved is skipped, even if fewer buses were found behind
		// the bridge.
		if (child->subordinate > max)
			max = child->subordinate;
	} else {
		if (!pass) {
			if (pcibios_assign_all_busses() || broken)
				// Cleared so that the numbers found below do not collide with it.
				pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses & ~0xffffffu);
			// New numbers have to wait for pass 1, when all firmware-assigned ranges on this bus
			// are known.
			goto out;
		}
		// Status error bits are cleared by writing ones to them.
		pci_write_config_word(dev, PCI_STATUS, 0xffff);
		// With the numbers used up, or the next one taken, the bridge stays unscanned.
		if (max >= 255 || pci_find_bus(pci_domain_nr(bus), max + 1))
			goto out;
		child = pci_add_new_bus(bus, dev, ++max);
		if (!child)
			goto out;
		// The first bridge on bus 0 gets 0xff0100 in the low three bytes: primary 0, secondary 1
		// and the provisional limit 0xff.
		buses = (buses & 0xff000000) | ((unsigned int)child->primary << 0) |
			((unsigned int)child->secondary << 8) | ((unsigned int)child->subordinate << 16);
		if (is_cardbus) {
			buses &= ~0xff000000;
			buses |= 176u << 24;
		}
		pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);

		if (!is_cardbus) {
			child->bridge_ctl = bctl;
			// Widened before the scan so that cycles get through to the new bus, and again
			// afterwards for the buses found below it.
			pci_fixup_parent_subordinate_busnr(child, max);
			max = pci_scan_child_bus(child);
			pci_fixup_parent_subordinate_busnr(child, max);
		} else {
			// A CardBus bridge is not scanned here; up to three further numbers are set aside for
			// buses on cards inserted later.
			for (i = 0; i < 3; i++) {
				if (max + i + 1 > 255 || pci_find_bus(pci_domain_nr(bus), max + i + 1))
					break;
				pci_bus *parent = bus;
				bool clash = false;
				while (parent->parent) {
					if (!pcibios_assign_all_busses() && parent->subordinate > max &&
					    parent->subordinate <= max + i) {
						j = 1;
						clash = true;
					}
					parent = parent->parent;
				}
				if (clash) {
					// Reserving must not run past a range the firmware gave to a bridge above.
					// With max 5 and a parent ending at 7, the clash comes at i = 2, so i becomes
					// 1 and max ends at 6.
					i /= 2;
					break;
				}
			}
			max += i;
			pci_fixup_parent_subordinate_busnr(child, max);
		}
		child->subordinate = (unsigned char)max;
		// The provisional limit now gives way to the highest number really used.
		pci_write_config_byte(dev, PCI_SUBORDINATE_BUS, (u8)max);
	}
	snprintf(child->name, sizeof(child->name), is_cardbus ? "PCI CardBus %04x:%02x" : "PCI Bus %04x:%02x",
		pci_domain_nr(bus), child->number);
out:
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl);
	(void)j;
	return max;
}

unsigned int pci_scan_child_bus(pci_bus *bus)
{
	unsigned int max = bus->secondary;
	// devfn holds the slot in its upper five bits, so steps of 8 visit the 32 slots.
	for (unsigned int devfn = 0; devfn < 0x100; devfn += 8)
		pci_scan_slot(bus, devfn);
	max += (unsigned int)pci_iov_bus_range(bus);  // bus numbers the virtual functions will take
	if (!bus->is_added) {
		pcibios_fixup_bus(bus);
		// A root bus device was already registered by pci_create_bus, so it is marked here; other
		// buses are marked when they are added.
		if (pci_is_root_bus(bus))
			bus->is_added = 1;
	}
	for (int pass = 0; pass < 2; pass++) {
		pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_list)
			if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE || dev->hdr_type == PCI_HEADER_TYPE_CARDBUS)
				max = pci_scan_bridge(bus, dev, max, pass);
	}
	return max;
}

// Reads the bridge's current forwarding windows into the resources it shares with the child bus. A
// window whose base lies above its limit is closed, and its resource is left alone.
void pci_read_bridge_bases(pci_bus *child)
{
	pci_dev *dev = child->self;
	if (pci_is_root_bus(child))
		return;
	if (dev->transparent) {
		dev_info(&dev->dev, "transparent bridge\n");
		// A transparent bridge also forwards what its parent bus decodes, so the parent's
		// resources fill the slots from 3 on.
		for (int i = 3; i < PCI_BUS_NUM_RESOURCES; i++)
			child->resource[i] = child->parent->resource[i - 3];
	}

	resource *res = child->resource[0];
	u8 io_base_lo, io_limit_lo;
	pci_read_config_byte(dev, PCI_IO_BASE, &io_base_lo);
	pci_read_config_byte(dev, PCI_IO_LIMIT, &io_limit_lo);
	// The high four bits of each byte are address bits 12 to 15, giving 4 KiB steps: base 0xe1 and
	// limit 0xf1 open 0xe000 to 0xffff when the upper registers are zero.
	unsigned long base = (unsigned long)(io_base_lo & 0xf0) << 8;
	unsigned long limit = (unsigned long)(io_limit_lo & 0xf0) << 8;
	if ((io_base_lo & 0x0f) == 0x01) {
		u16 io_base_hi, io_limit_hi;
		pci_read_config_word(dev, PCI_IO_BASE_UPPER16, &io_base_hi);
		pci_read_config_word(dev, PCI_IO_LIMIT_UPPER16, &io_limit_hi);
		base |= (unsigned long)io_base_hi << 16;
		limit |= (unsigned long)io_limit_hi << 16;
	}
	if (base <= limit) {
		res->flags = (io_base_lo & 0x0f) | RES_TYPE_IO;
		// Bounds that are already set are kept.
		if (!res->start)
			res->start = base;
		if (!res->end)
			res->end = limit + 0xfff;
		dev_printk(KERN_DEBUG, &dev->dev, "bridge io port: %pR\n", res);
	}

	res = child->resource[1];
	u16 mem_base_lo, mem_limit_lo;
	pci_read_config_word(dev, PCI_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_MEMORY_LIMIT, &mem_limit_lo);
	// Memory windows move in 1 MiB steps: base 0xfe00 and limit 0xfe10 cover 0xfe000000 to
	// 0xfe1fffff.
	base = (unsigned long)(mem_base_lo & 0xfff0) << 16;
	limit = (unsigned long)(mem_limit_lo & 0xfff0) << 16;
	if (base <= limit) {
		res->flags = (mem_base_lo & 0x0f) | RES_TYPE_MEM;
		res->start = base;
		res->end = limit + 0xfffff;
		dev_printk(KERN_DEBUG, &dev->dev, "bridge 32bit mmio: %pR\n", res);
	}

	res = child->resource[2];
	pci_read_config_word(dev, PCI_PREF_MEMORY_BASE, &mem_base_lo);
	pci_read_config_word(dev, PCI_PREF_MEMORY_LIMIT, &mem_limit_lo);
	base = (unsigned long)(mem_base_lo & 0xfff0) << 16;
	limit = (unsigned long)(mem_limit_lo & 0xfff0) << 16;
	if ((mem_base_lo & 0x0f) == 0x01) {
		u32 mem_base_hi, mem_limit_hi;
		pci_read_config_dword(dev, PCI_PREF_BASE_UPPER32, &mem_base_hi);
		pci_read_config_dword(dev, PCI_PREF_LIMIT_UPPER32, &mem_limit_hi);
		// A window reaching past 4 GiB is refused and its resource left as it was. With both upper
		// halves zero, the low registers describe it completely.
		if (mem_base_hi <= mem_limit_hi && (mem_base_hi || mem_limit_hi)) {
			dev_err(&dev->dev, "can't handle 64-bit address space for bridge\n");
			return;
		}
	}
	if (base <= limit) {
		res->flags = (mem_base_lo & 0x0f) | RES_TYPE_MEM | RES_PREFETCH;
		if (res->flags & 0x01)
			res->flags |= RES_MEM_64;
		res->start = base;
		res->end = limit + 0xfffff;
		dev_printk(KERN_DEBUG, &dev->dev, "bridge %sbit mmio pref: %pR\n",
			(res->flags & RES_MEM_64) ? "64" : "32", res);
	}
}

// Creates a root bus together with a bare device standing for its host bridge. Returns null if
// memory runs out, the number is already used in the domain or registration fails. The bus comes
// back empty, and scanning it is up to the caller.
pci_bus *pci_create_bus(device *parent, int bus, const pci_ops *ops, void *sysdata)
{
	pci_bus *b = pci_alloc_bus();
	if (!b)
		return nullptr;
	device *dev = static_cast<device *>(kzalloc(sizeof(device), GFP_KERNEL));
	if (!dev) {
		kfree(b);
		return nullptr;
	}
	b->sysdata = sysdata;
	b->ops = ops;
	if (pci_find_bus(pci_domain_nr(b), bus)) {
		kfree(dev);
		kfree(b);
		return nullptr;
	}
	down_write(&pci_bus_sem);
	list_add_tail(&b->node, &pci_root_buses);
	up_write(&pci_bus_sem);

	dev->parent = parent;
	dev->release = release_host_bridge;
	dev_set_name(dev, "pci%04x:%02x", pci_domain_nr(b), bus);
	if (device_register(dev)) {
		put_device(dev);
		goto dev_reg_err;
	}
	// The bus holds its own reference to the bridge, which release_pcibus_dev drops.
	b->bridge = get_device(dev);
	b->dev.class_ = &pcibus_class;
	b->dev.parent = b->bridge;
	dev_set_name(&b->dev, "%04x:%02x", pci_domain_nr(b), bus);
	if (device_register(&b->dev))
		goto class_dev_reg_err;
	if (device_create_file(&b->dev, &dev_attr_cpuaffinity))
		goto dev_create_file_err;
	b->number = b->secondary = (unsigned char)bus;
	// A root bus starts with the whole I/O and memory spaces as its windows.
	b->resource[0] = &ioport_resource;
	b->resource[1] = &iomem_resource;
	return b;

dev_create_file_err:
	device_unregister(&b->dev);
	// The bus device's release frees the bus and drops the bridge.
	down_write(&pci_bus_sem);
	list_del(&b->node);
	up_write(&pci_bus_sem);
	device_unregister(dev);
	return nullptr;
class_dev_reg_err:
	put_device(dev);
	device_unregister(dev);
dev_reg_err:
	down_write(&pci_bus_sem);
	list_del(&b->node);
	up_write(&pci_bus_sem);
	kfree(b);
	return nullptr;
}

// The devices found are not yet registered; the caller still has to add them, usually after
// assigning resources.
pci_bus *pci_scan_bus_parented(device *parent, int bus, const pci_ops *ops, void *sysdata)
{
	pci_bus *b = pci_create_bus(parent, bus, ops, sysdata);
	if (b)
		b->subordinate = (unsigned char)pci_scan_child_bus(b);
	return b;
}

unsigned int pci_rescan_bus(pci_bus *bus)
{
	unsigned int max = pci_scan_child_bus(bus);
	// What was found gets addresses inside windows sized for it before drivers see it.
	pci_bus_size_bridges(bus);
	pci_bus_assign_resources(bus);
	pci_enable_bridges(bus);
	pci_bus_add_devices(bus);
	return max;
}

// For hot-plug drivers, which place what they found themselves.
unsigned int pci_do_scan_bus(pci_bus *bus)
{
	unsigned int max = pci_scan_child_bus(bus);
	pci_bus_add_devices(bus);
	return max;
}

// Adding to the device model.

int pci_bus_add_device(pci_dev *dev)
{
	int retval = device_add(&dev->dev);
	if (retval)
		return retval;
	// Set only on success, so a failed device is tried again at the next pci_bus_add_devices.
	dev->is_added = 1;
	pci_proc_attach_device(dev);
	pci_create_sysfs_dev_files(dev);
	return 0;
}

int pci_bus_add_child(pci_bus *bus)
{
	if (bus->bridge)
		bus->dev.parent = bus->bridge;
	int retval = device_register(&bus->dev);
	if (retval)
		return retval;
	// Marked before the attribute files are made: if one of them fails, the bus is still
	// registered, and pci_remove_bus must unregister it.
	bus->is_added = 1;
	retval = device_create_file(&bus->dev, &dev_attr_cpuaffinity);
	if (retval)
		return retval;
	return device_create_file(&bus->dev, &dev_attr_cpulistaffinity);
}

void pci_bus_add_devices(pci_bus *bus)
{
	pci_dev *dev;
	// All devices on this bus are added before any bus below, because a child bus hangs under its
	// bridge's device.
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->is_added)
			continue;
		if (pci_bus_add_device(dev))
			dev_err(&dev->dev, "Error adding device, continuing\n");
	}
	list_for_each_entry(dev, &bus->devices, bus_list) {
		// A bridge that could not be added keeps its bus out of the tree as well.
		if (!dev->is_added)
			continue;
		pci_bus *child = dev->subordinate;
		if (!child)
			continue;
		// Links a child bus that is not on its parent's list yet; buses made by pci_add_new_bus
		// already are.
		if (list_empty(&child->node)) {
			down_write(&pci_bus_sem);
			list_add_tail(&child->node, &dev->bus->children);
			up_write(&pci_bus_sem);
		}
		pci_bus_add_devices(child);
		if (!child->is_added && pci_bus_add_child(child))
			dev_err(&dev->dev, "Error adding bus, continuing\n");
	}
}

void pci_enable_bridges(pci_bus *bus)
{
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!dev->subordinate)
			continue;
		// Only bridges that are not enabled yet are touched, and each is enabled before those
		// below it, since they are reached through it.
		if (__atomic_load_n(&dev->enable_cnt.counter, __ATOMIC_SEQ_CST) <= 0) {
			pci_enable_device(dev);
			pci_set_master(dev);
		}
		pci_enable_bridges(dev->subordinate);
	}
}

// The semaphore is held for reading throughout, so a callback that adds or removes devices or
// buses would deadlock. The callback's stop value is not passed on.
void pci_walk_bus(pci_bus *top, int (*cb)(pci_dev *, void *), void *userdata)
{
	down_read(&pci_bus_sem);
	pci_walk(top, cb, userdata);
	up_read(&pci_bus_sem);
}

// Takes the highest subordinate number in the whole subtree, as a child's range may exceed what
// its parent records.
unsigned char pci_bus_max_busnr(pci_bus *bus)
{
	unsigned char max = bus->subordinate;
	pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned char n = pci_bus_max_busnr(child);
		if (n > max)
			max = n;
	}
	return max;
}

int no_pci_devices(void)
{
	// The first device found is enough, and the reference gained by the lookup is given back.
	device *dev = bus_find_device(&pci_bus_type, nullptr, nullptr, any_device);
	int no_devices = dev == nullptr;
	put_device(dev);
	return no_devices;
}

void pci_sort_breadthfirst(void) { bus_sort_breadthfirst(&pci_bus_type, pci_sort_bf_cmp); }

// Removal.

void pci_stop_bus_device(pci_dev *dev)
{
	// Devices below a bridge are stopped first, while the bridge still forwards accesses to them.
	if (dev->subordinate)
		pci_stop_bus_devices(dev->subordinate);
	pci_stop_dev(dev);
}

void pci_remove_bus(pci_bus *bus)
{
	pci_proc_detach_bus(bus);
	down_write(&pci_bus_sem);
	list_del(&bus->node);
	// Leaves the node as a valid empty list, which is what pci_bus_add_devices tests for.
	INIT_LIST_HEAD(&bus->node);
	up_write(&pci_bus_sem);
	// A bus that was never registered has no release callback to rely on, so the bridge reference
	// and the memory are dropped by hand.
	if (!bus->is_added) {
		if (bus->bridge)
			put_device(bus->bridge);
		kfree(bus);
		return;
	}
	device_remove_file(&bus->dev, &dev_attr_cpuaffinity);
	device_remove_file(&bus->dev, &dev_attr_cpulistaffinity);
	device_unregister(&bus->dev);
}

void pci_remove_behind_bridge(pci_dev *dev)
{
	if (!dev->subordinate)
		return;
	pci_dev *child, *next;
	list_for_each_entry_safe(child, next, &dev->subordinate->devices, bus_list)
		pci_remove_bus_device(child);
}

// Stops the whole subtree before dismantling any of it, then removes the devices below, their bus
// and finally the device itself. The caller must not use dev afterwards without a reference of its
// own.
void pci_remove_bus_device(pci_dev *dev)
{
	pci_stop_bus_device(dev);
	if (dev->subordinate) {
		pci_bus *b = dev->subordinate;
		pci_remove_behind_bridge(dev);
		pci_remove_bus(b);
		// Cleared because pci_remove_bus may already have freed the bus.
		dev->subordinate = nullptr;
	}
	pci_destroy_dev(dev);
}

}
