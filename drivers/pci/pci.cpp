// Services drivers call on a PCI device: capabilities, enabling, bus mastering, INTx, regions
// and the interrupt-pin swizzle; and the generic "pci=" words.
#include <quorv/bug.h>
#include <quorv/devres.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {
// Driver-facing calls on a PCI device work through its configuration space and the kernel's
// resource trees. Enabling is counted in enable_cnt: the first enable powers the function and
// turns on its BARs, the last disable undoes that, and the calls between only move the count. A
// device enabled through pcim_enable_device also carries a pci_devres record, which the disable,
// INTx and region calls keep current and pcim_release works off at detach. The capability searches
// share one bounded walk, and the region calls share one reservation helper whose multi-BAR users
// roll back on failure.
unsigned int pci_cache_line_size = 32 >> 2;
int pci_domains_supported = 1;
// These four window sizes are in bytes and are defaults: "cbiosize=", "cbmemsize=", "hpiosize="
// and "hpmemsize=" overwrite them in pci_setup.
unsigned long pci_cardbus_io_size = 256;
unsigned long pci_cardbus_mem_size = 64 * 1024 * 1024;
unsigned long pci_hotplug_io_size = 256;
unsigned long pci_hotplug_mem_size = 2 * 1024 * 1024;
int pci_msi_enable = 1;
int pcie_aer_disable;
}

namespace {
// What a managed device undoes when its driver detaches.
struct pci_devres {
	// Set once pcim_enable_device has succeeded and cleared by pci_disable_device, so detach does
	// not disable a second time.
	unsigned int enabled : 1;
	unsigned int pinned : 1;
	// Meaningful only while restore_intx is set: the INTx state found before the first change.
	unsigned int orig_intx : 1;
	unsigned int restore_intx : 1;
	u32 region_mask;  // one bit per BAR reserved through the device
};

// Besides being the destructor, this function is the key by which get_pci_dr and find_pci_dr find
// the record. MSI, regions and INTx are given back before the device is disabled.
void pcim_release(device *gendev, void *res)
{
	pci_dev *dev = container_of(gendev, pci_dev, dev);
	pci_devres *this_ = static_cast<pci_devres *>(res);
	if (dev->msi_enabled)
		pci_disable_msi(dev);
	if (dev->msix_enabled)
		pci_disable_msix(dev);
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++)
		if (this_->region_mask & (1u << i))
			pci_release_region(dev, i);
	if (this_->restore_intx)
		pci_intx(dev, this_->orig_intx);
	if (this_->enabled && !this_->pinned)
		pci_disable_device(dev);
}

// Finds or creates the record without looking at is_managed, because pcim_enable_device needs the
// record before that flag is set. Null means the allocation failed.
pci_devres *get_pci_dr(pci_dev *pdev)
{
	pci_devres *dr = static_cast<pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
	if (dr)
		return dr;
	pci_devres *new_dr = static_cast<pci_devres *>(devres_alloc(pcim_release, sizeof(pci_devres), GFP_KERNEL));
	if (!new_dr)
		return nullptr;
	return static_cast<pci_devres *>(devres_get(&pdev->dev, new_dr, nullptr, nullptr));
}

// Null for an unmanaged device, which lets the plain calls below serve both kinds: they update a
// record only if one is found.
pci_devres *find_pci_dr(pci_dev *pdev)
{
	if (!pdev->is_managed)
		return nullptr;
	return static_cast<pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
}

// Follows a capability list from the pointer at pos; the walk is bounded, so a list that loops
// or points into the header ends.
int find_next_cap_ttl(pci_bus *bus, unsigned int devfn, u8 pos, int cap, int *ttl)
{
	u8 id;
	// The budget is counted down through the pointer, one unit for each entry visited.
	while ((*ttl)--) {
		pci_bus_read_config_byte(bus, devfn, pos, &pos);
		// The first 0x40 bytes are the standard header, so a smaller pointer, 0 included, ends the
		// list.
		if (pos < 0x40)
			break;
		// The two low bits of a pointer are reserved: 0x51 is read as 0x50.
		pos &= ~3;
		pci_bus_read_config_byte(bus, devfn, pos, &id);
		if (id == 0xff)
			break;
		if (id == cap)
			return pos;
		// The next pointer is the byte after the id, so an entry at 0x50 continues from the
		// pointer at 0x51.
		pos += 1;
	}
	return 0;
}

int find_next_cap(pci_bus *bus, unsigned int devfn, u8 pos, int cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	return find_next_cap_ttl(bus, devfn, pos, cap, &ttl);
}

// Gives the offset of the byte that holds the first pointer, not the first capability itself; 0
// when the status register reports no list or the header type is not known here.
int find_cap_start(pci_bus *bus, unsigned int devfn, u8 hdr_type)
{
	u16 status;
	pci_bus_read_config_word(bus, devfn, PCI_STATUS, &status);
	if (!(status & PCI_STATUS_CAP_LIST))
		return 0;
	switch (hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
	case PCI_HEADER_TYPE_BRIDGE:
		return PCI_CAPABILITY_LIST;
	case PCI_HEADER_TYPE_CARDBUS:
		return PCI_CB_CAPABILITY_LIST;
	default:
		return 0;
	}
}

int do_pci_enable_device(pci_dev *dev, int bars)
{
	int err = pci_set_power_state(dev, PCI_D0);
	// pci_set_power_state gives -EIO when the function has no power-management capability to move
	// it with; such a device can still be enabled.
	if (err < 0 && err != -EIO)
		return err;
	err = pcibios_enable_device(dev, bars);
	if (err < 0)
		return err;
	pci_fixup_device(pci_fixup_enable, dev);
	return 0;
}

// The hardware side of disabling: no bus mastering, the platform's interrupt given back.
void do_disable_device(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER) {
		cmd &= ~PCI_COMMAND_MASTER;
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	pcibios_disable_device(dev);
}

// The count is raised before any work, so only the caller that takes it from 0 to 1 touches the
// hardware, and that caller's flags pick the BARs. With the count at 1, another call makes it 2
// and returns 0 at once. A failed enable takes its count back, so the next call tries again.
int enable_device_flags(pci_dev *dev, unsigned long flags)
{
	if (__atomic_add_fetch(&dev->enable_cnt.counter, 1, __ATOMIC_SEQ_CST) > 1)
		return 0;
	int bars = 0;
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++)
		if (dev->resource[i].flags & flags)
			bars |= 1 << i;
	int err = do_pci_enable_device(dev, bars);
	if (err < 0)
		__atomic_sub_fetch(&dev->enable_cnt.counter, 1, __ATOMIC_SEQ_CST);
	return err;
}

int request_region_flags(pci_dev *dev, int bar, const char *res_name, int exclusive)
{
	// An empty BAR counts as reserved, so callers can ask for the full set without checking which
	// BARs exist. No bit is set in region_mask for it.
	if (pci_resource_len(dev, bar) == 0)
		return 0;
	if (pci_resource_flags(dev, bar) & RES_TYPE_IO) {
		if (!request_region(pci_resource_start(dev, bar), pci_resource_len(dev, bar), res_name))
			goto err_out;
	} else if (pci_resource_flags(dev, bar) & RES_TYPE_MEM) {
		if (!__request_region(&iomem_resource, pci_resource_start(dev, bar),
			    pci_resource_len(dev, bar), res_name, exclusive ? (int)RES_EXCLUSIVE : 0))
			goto err_out;
	}
	// Recorded only after the reservation succeeded, so detach does not release a range that
	// someone else holds.
	if (pci_devres *dr = find_pci_dr(dev))
		dr->region_mask |= 1u << bar;
	return 0;
err_out:
	dev_warn(&dev->dev, "BAR %d: can't reserve %s region %pR\n", bar,
		(pci_resource_flags(dev, bar) & RES_TYPE_IO) ? "I/O" : "mem", &dev->resource[bar]);
	return -EBUSY;
}
}

extern "C" {

// pos is the offset of a capability already found; the search starts at its next pointer, so
// passing each result back in steps through repeated capabilities with the same id.
int pci_find_next_capability(pci_dev *dev, u8 pos, int cap)
{
	return find_next_cap(dev->bus, dev->devfn, pos + PCI_CAP_LIST_NEXT, cap);
}

int pci_find_capability(pci_dev *dev, int cap)
{
	int pos = find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	return pos ? find_next_cap(dev->bus, dev->devfn, (u8)pos, cap) : 0;
}

int pci_bus_find_capability(pci_bus *bus, unsigned int devfn, int cap)
{
	u8 hdr_type;
	pci_bus_read_config_byte(bus, devfn, PCI_HEADER_TYPE, &hdr_type);
	// Bit 7 of the header type marks a multi-function device and is masked off: 0x81 becomes 0x01,
	// a bridge.
	int pos = find_cap_start(bus, devfn, hdr_type & 0x7f);
	return pos ? find_next_cap(bus, devfn, (u8)pos, cap) : 0;
}

int pci_find_ext_capability(pci_dev *dev, int cap)
{
	if (dev->cfg_size <= PCI_CFG_SPACE_SIZE)
		return 0;
	int pos = PCI_CFG_SPACE_SIZE;
	// At least 8 bytes a header in the 3840 bytes past the standard space.
	int ttl = (PCI_CFG_SPACE_EXP_SIZE - PCI_CFG_SPACE_SIZE) / 8;
	u32 header;
	// A header of 0 at the start of the extended space means there are no extended capabilities.
	if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL || header == 0)
		return 0;
	while (ttl-- > 0) {
		if ((int)(header & 0xffff) == cap && pos != 0)
			return pos;
		// The top 12 bits hold the next offset and the low 16 the id: 0x14010001 is id 0x0001 with
		// the next header at 0x140. An offset below the extended space, usually 0, ends the list.
		pos = (header >> 20) & ~3;
		if (pos < PCI_CFG_SPACE_SIZE)
			break;
		if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
			break;
	}
	return 0;
}

int pci_enable_device_io(pci_dev *dev) { return enable_device_flags(dev, RES_TYPE_IO); }
int pci_enable_device_mem(pci_dev *dev) { return enable_device_flags(dev, RES_TYPE_MEM); }
int pci_enable_device(pci_dev *dev) { return enable_device_flags(dev, RES_TYPE_IO | RES_TYPE_MEM); }
EXPORT_SYMBOL(pci_enable_device);

// Repeats the hardware part of enabling for every resource without touching the count, for a
// device whose settings were lost or switched off while drivers still hold it enabled.
int pci_reenable_device(pci_dev *dev)
{
	if (__atomic_load_n(&dev->enable_cnt.counter, __ATOMIC_SEQ_CST) > 0)
		return do_pci_enable_device(dev, (1 << DEVICE_COUNT_RESOURCE) - 1);
	return 0;
}

// Switches the hardware off but leaves enable_cnt and is_busmaster alone, so that
// pci_reenable_device still sees the device as in use and the resume path knows whether to restore
// bus mastering.
void pci_disable_enabled_device(pci_dev *dev)
{
	if (__atomic_load_n(&dev->enable_cnt.counter, __ATOMIC_SEQ_CST) > 0)
		do_disable_device(dev);
}

void pci_disable_device(pci_dev *dev)
{
	if (pci_devres *dr = find_pci_dr(dev))
		dr->enabled = 0;
	// Only the call that brings the count to 0 goes on; each successful enable needs its own
	// disable.
	if (__atomic_sub_fetch(&dev->enable_cnt.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	do_disable_device(dev);
	dev->is_busmaster = 0;
}
EXPORT_SYMBOL(pci_disable_device);

void pci_set_master(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_MASTER)) {
		dev_printk(KERN_DEBUG, &dev->dev, "enabling bus mastering\n");
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_MASTER);
	}
	dev->is_busmaster = 1;
	pcibios_set_master(dev);
}
EXPORT_SYMBOL(pci_set_master);

void pci_clear_master(pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	dev->is_busmaster = 0;
}
EXPORT_SYMBOL(pci_clear_master);

void pci_intx(pci_dev *dev, int enable)
{
	u16 cmd, nw;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	nw = enable ? (cmd & ~PCI_COMMAND_INTX_DISABLE) : (cmd | PCI_COMMAND_INTX_DISABLE);
	if (nw != cmd) {
		// Only the first change is recorded, so later toggles do not overwrite the state to return
		// to. As the bit is known to change here, the old state is the opposite of enable.
		if (pci_devres *dr = find_pci_dr(dev); dr && !dr->restore_intx) {
			dr->restore_intx = 1;
			dr->orig_intx = !enable;
		}
		pci_write_config_word(dev, PCI_COMMAND, nw);
	}
}

// Repeated calls on a managed device return 0 without raising enable_cnt again, so the single
// disable at detach balances it. is_managed is set only after success; until then the other calls
// do not see the record.
int pcim_enable_device(pci_dev *pdev)
{
	pci_devres *dr = get_pci_dr(pdev);
	if (!dr)
		return -ENOMEM;
	if (dr->enabled)
		return 0;
	int rc = pci_enable_device(pdev);
	if (!rc) {
		pdev->is_managed = 1;
		dr->enabled = 1;
	}
	return rc;
}
EXPORT_SYMBOL(pcim_enable_device);

// Keeps the device enabled past detach; its regions, MSI and INTx are still given back.
void pcim_pin_device(pci_dev *pdev)
{
	pci_devres *dr = find_pci_dr(pdev);
	WARN_ON(!dr || !dr->enabled);
	if (dr)
		dr->pinned = 1;
}
EXPORT_SYMBOL(pcim_pin_device);

int pci_select_bars(pci_dev *dev, unsigned long flags)
{
	int bars = 0;
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++)
		if (pci_resource_flags(dev, i) & flags)
			bars |= 1 << i;
	return bars;
}

// Maps a resource number to its register's offset in configuration space: resource 2 is 0x10 + 4 *
// 2 = 0x18. The ROM register differs by header type and comes from the device; other numbers are
// tried as SR-IOV resources. 0 means no such register.
int pci_resource_bar(pci_dev *dev, int resno, enum pci_bar_type *type)
{
	if (resno >= 0 && resno < PCI_ROM_RESOURCE) {
		*type = pci_bar_unknown;
		return PCI_BASE_ADDRESS_0 + 4 * resno;
	}
	if (resno == PCI_ROM_RESOURCE) {
		*type = pci_bar_mem32;
		return dev->rom_base_reg;
	}
	int reg = pci_iov_resource_bar(dev, resno, type);
	if (reg)
		return reg;
	dev_err(&dev->dev, "BAR: invalid resource #%d\n", resno);
	return 0;
}

int pci_request_region(pci_dev *dev, int bar, const char *name)
{
	return request_region_flags(dev, bar, name, 0);
}

void pci_release_region(pci_dev *dev, int bar)
{
	// Mirrors the shortcut in request_region_flags: an empty BAR was not reserved, so there is
	// nothing to release.
	if (pci_resource_len(dev, bar) == 0)
		return;
	if (pci_resource_flags(dev, bar) & RES_TYPE_IO)
		__release_region(&ioport_resource, pci_resource_start(dev, bar), pci_resource_len(dev, bar));
	else if (pci_resource_flags(dev, bar) & RES_TYPE_MEM)
		__release_region(&iomem_resource, pci_resource_start(dev, bar), pci_resource_len(dev, bar));
	if (pci_devres *dr = find_pci_dr(dev))
		dr->region_mask &= ~(1u << bar);
}

int pci_request_region_exclusive(pci_dev *dev, int bar, const char *name)
{
	return request_region_flags(dev, bar, name, 1);
}

int pci_request_selected_regions_exclusive(pci_dev *dev, int mask, const char *name)
{
	for (int i = 0; i < 6; i++)
		if ((mask & (1 << i)) && pci_request_region_exclusive(dev, i, name)) {
			// Undoes only what this call reserved. With mask 0x5 and BAR 2 busy, i falls to 1,
			// which is not in the mask, then to 0, which is released.
			while (--i >= 0)
				if (mask & (1 << i))
					pci_release_region(dev, i);
			return -EBUSY;
		}
	return 0;
}

int pci_request_regions_exclusive(pci_dev *dev, const char *name)
{
	// 0x3f selects the six standard BARs, 0 to 5; the ROM is left out.
	return pci_request_selected_regions_exclusive(dev, 0x3f, name);
}
EXPORT_SYMBOL(pci_request_regions_exclusive);

int pci_request_selected_regions(pci_dev *dev, int mask, const char *name)
{
	for (int i = 0; i < 6; i++)
		if ((mask & (1 << i)) && pci_request_region(dev, i, name)) {
			while (--i >= 0)
				if (mask & (1 << i))
					pci_release_region(dev, i);
			return -EBUSY;
		}
	return 0;
}

void pci_release_selected_regions(pci_dev *dev, int mask)
{
	for (int i = 0; i < 6; i++)
		if (mask & (1 << i))
			pci_release_region(dev, i);
}

int pci_request_regions(pci_dev *dev, const char *name) { return pci_request_selected_regions(dev, 0x3f, name); }
EXPORT_SYMBOL(pci_request_regions);
void pci_release_regions(pci_dev *dev) { pci_release_selected_regions(dev, 0x3f); }
EXPORT_SYMBOL(pci_release_regions);

u8 pci_swizzle_interrupt_pin(pci_dev *dev, u8 pin)
{
	// With ARI the device number bits belong to the function number, so the slot counts as 0.
	int slot = (dev->bus->self && dev->bus->self->ari_enabled) ? 0 : PCI_SLOT(dev->devfn);
	// Pins run from 1 to 4, hence the shift to 0-based and back: pin 4 in slot 1 gives (3 + 1) % 4
	// + 1 = 1.
	return (u8)((((pin - 1) + slot) % 4) + 1);
}

// Climbs to the root bus, turning the pin at each bridge. A device without an interrupt pin gives
// -1 and leaves *bridge unwritten.
int pci_get_interrupt_pin(pci_dev *dev, pci_dev **bridge)
{
	u8 pin = dev->pin;
	if (pin == 0)
		return -1;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*bridge = dev;
	return pin;
}

// The same climb, but the pin is updated in place and the slot of the topmost device on the root
// bus is returned.
u8 pci_common_swizzle(pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return (u8)PCI_SLOT(dev->devfn);
}

// "pci=": each word goes to the platform first; what it leaves is a generic word.
int pci_setup(char *str)
{
	while (str) {
		char *k = strchr(str, ',');
		if (k)
			*k++ = 0;
		// A null or empty result means the platform took the word.
		if (*str && (str = pcibios_setup(str)) && *str) {
			if (!strcmp(str, "nomsi")) {
				pci_no_msi();
			} else if (!strcmp(str, "noaer")) {
				pcie_aer_disable = 1;
			} else if (!strcmp(str, "nodomains")) {
				pci_domains_supported = 0;
			} else if (!strncmp(str, "cbiosize=", 9)) {
				// memparse accepts size suffixes, so "4M" is 4194304. It also moves str, which
				// does no harm because str is set to the next word below.
				pci_cardbus_io_size = (unsigned long)memparse(str + 9, &str);
			} else if (!strncmp(str, "cbmemsize=", 10)) {
				pci_cardbus_mem_size = (unsigned long)memparse(str + 10, &str);
			} else if (!strncmp(str, "resource_alignment=", 19)) {
				pci_set_resource_alignment_param(str + 19, strlen(str + 19));
			} else if (!strncmp(str, "ecrc=", 5)) {
			} else if (!strncmp(str, "hpiosize=", 9)) {
				pci_hotplug_io_size = (unsigned long)memparse(str + 9, &str);
			} else if (!strncmp(str, "hpmemsize=", 10)) {
				pci_hotplug_mem_size = (unsigned long)memparse(str + 10, &str);
			} else {
				printk(KERN_ERR "PCI: Unknown option `%s'\n", str);
			}
		}
		str = k;
	}
	return 0;
}
early_param("pci", pci_setup);

}
