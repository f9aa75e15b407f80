// The x86 platform glue of PCI: the option word and "pci=" words, the raw access entry points
// every root bus uses, and the hooks the PCI core calls.
#include <asm/io_apic.h>
#include <quorv/errno.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {
bool pci_bios_present;
int pcibios_scanned;
pci_bus *pci_root_bus;
const pci_raw_ops *raw_pci_ops;
const pci_raw_ops *raw_pci_ext_ops;
DEFINE_SPINLOCK(pci_config_lock);

int raw_pci_read(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 *val)
{
	if (domain == 0 && reg < 256 && raw_pci_ops)
		return raw_pci_ops->read(0, bus, devfn, reg, len, val);
	if (raw_pci_ext_ops)
		return raw_pci_ext_ops->read(domain, bus, devfn, reg, len, val);
	return -EINVAL;
}

int raw_pci_write(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 val)
{
	if (domain == 0 && reg < 256 && raw_pci_ops)
		return raw_pci_ops->write(0, bus, devfn, reg, len, val);
	if (raw_pci_ext_ops)
		return raw_pci_ext_ops->write(domain, bus, devfn, reg, len, val);
	return -EINVAL;
}

int pci_ext_cfg_avail(pci_dev *) { return raw_pci_ext_ops != nullptr; }

}

namespace {
int pci_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *value)
{
	return raw_pci_read(pci_domain_nr(bus), bus->number, devfn, where, size, value);
}

int pci_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 value)
{
	return raw_pci_write(pci_domain_nr(bus), bus->number, devfn, where, size, value);
}

bool word_is(const char *str, const char *word) { return !strcmp(str, word); }
bool starts(const char *str, const char *prefix) { return !strncmp(str, prefix, strlen(prefix)); }
}

extern "C" {

const pci_ops pci_root_ops = {
	.read = pci_read,
	.write = pci_write,
};

// Consumes the x86 words of "pci=" (null), or hands the word back for the generic parser.
char *pcibios_setup(char *str)
{
	if (word_is(str, "off")) {
		pci_probe = 0;
		return nullptr;
	} else if (word_is(str, "bfsort")) {
		pci_bf_sort = 2;
		return nullptr;
	} else if (word_is(str, "nobfsort")) {
		pci_bf_sort = 1;
		return nullptr;
	} else if (word_is(str, "bios")) {
		pci_probe = PCI_OPT_BIOS;
		return nullptr;
	} else if (word_is(str, "nobios")) {
		pci_probe &= ~PCI_OPT_BIOS;
		return nullptr;
	} else if (word_is(str, "biosirq")) {
		pci_probe |= PCI_OPT_BIOS_IRQ;
		return nullptr;
	} else if (starts(str, "pirqaddr=")) {
		pirq_table_addr = simple_strtoul(str + 9, nullptr, 0);
		return nullptr;
	} else if (word_is(str, "conf1")) {
		pci_probe = PCI_OPT_CONF1 | PCI_OPT_NO_CHECKS;
		return nullptr;
	} else if (word_is(str, "conf2")) {
		pci_probe = PCI_OPT_CONF2 | PCI_OPT_NO_CHECKS;
		return nullptr;
	} else if (word_is(str, "nommconf")) {
		pci_probe &= ~PCI_OPT_MMCONF;
		return nullptr;
	} else if (word_is(str, "check_enable_amd_mmconf")) {
		pci_probe |= PCI_OPT_AMD_MMCONF;
		return nullptr;
	} else if (word_is(str, "noacpi")) {
		// The ACPI options read it (ACPI then neither routes interrupts nor scans roots).
		return nullptr;
	} else if (word_is(str, "noearly")) {
		pci_probe |= PCI_OPT_NOEARLY;
		return nullptr;
	} else if (word_is(str, "usepirqmask")) {
		pci_probe |= PCI_OPT_PIRQ_MASK;
		return nullptr;
	} else if (starts(str, "irqmask=")) {
		pcibios_irq_mask = simple_strtol(str + 8, nullptr, 0);
		return nullptr;
	} else if (starts(str, "lastbus=")) {
		pcibios_last_bus = simple_strtol(str + 8, nullptr, 0);
		return nullptr;
	} else if (word_is(str, "rom")) {
		pci_probe |= PCI_OPT_ASSIGN_ROMS;
		return nullptr;
	} else if (word_is(str, "norom")) {
		pci_probe |= PCI_OPT_NOASSIGN_ROMS;
		return nullptr;
	} else if (word_is(str, "assign-busses")) {
		pci_probe |= PCI_OPT_ASSIGN_BUSSES;
		return nullptr;
	} else if (word_is(str, "use_crs")) {
		pci_probe |= PCI_OPT_USE_CRS;
		return nullptr;
	} else if (word_is(str, "earlydump")) {
		pci_early_dump_regs = true;
		return nullptr;
	} else if (word_is(str, "routeirq")) {
		pci_routeirq = true;
		return nullptr;
	} else if (word_is(str, "skip_isa_align")) {
		pci_probe |= PCI_OPT_SKIP_ISA_ALIGN;
		return nullptr;
	} else if (word_is(str, "noioapicquirk")) {
		noioapicquirk = 1;
		return nullptr;
	} else if (word_is(str, "ioapicreroute")) {
		if (noioapicreroute != -1)
			noioapicreroute = 0;
		return nullptr;
	} else if (word_is(str, "noioapicreroute")) {
		if (noioapicreroute != -1)
			noioapicreroute = 1;
		return nullptr;
	}
	return str;
}

int pcibios_assign_all_busses(void) { return (pci_probe & PCI_OPT_ASSIGN_BUSSES) ? 1 : 0; }

void pcibios_fixup_bus(pci_bus *bus)
{
	pci_read_bridge_bases(bus);
	if (!(pci_probe & PCI_OPT_NOASSIGN_ROMS))
		return;
	// "pci=norom": a ROM the firmware gave no address is left out of the placement.
	pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		resource *r = &dev->resource[PCI_ROM_RESOURCE];
		if (r->parent || r->start || !r->flags)
			continue;
		r->start = r->end = 0;
		r->flags = 0;
	}
}

// Turns on the decodes of the selected BARs the device has, then routes its interrupt pin.
int pcibios_enable_device(pci_dev *dev, int mask)
{
	int err = pci_enable_resources(dev, mask);
	if (err < 0)
		return err;
	// A device that signals by message needs no pin routed.
	if (!dev->msi_enabled && !dev->msix_enabled && pcibios_enable_irq)
		return pcibios_enable_irq(dev);
	return 0;
}

void pcibios_disable_device(pci_dev *dev)
{
	if (!dev->msi_enabled && !dev->msix_enabled && pcibios_disable_irq)
		pcibios_disable_irq(dev);
}

// A bus master's latency timer: a value below 16 clocks is raised, one above the platform's
// limit lowered.
void pcibios_set_master(pci_dev *dev)
{
	u8 lat;
	pci_read_config_byte(dev, PCI_LATENCY_TIMER, &lat);
	if (lat < 16)
		lat = (64 <= pcibios_max_latency) ? 64 : (u8)pcibios_max_latency;
	else if (lat > pcibios_max_latency)
		lat = (u8)pcibios_max_latency;
	else
		return;
	dev_printk(KERN_DEBUG, &dev->dev, "setting latency timer to %d\n", lat);
	pci_write_config_byte(dev, PCI_LATENCY_TIMER, lat);
}

pci_bus *pcibios_scan_root(int busnum)
{
	pci_bus *bus = nullptr;
	while ((bus = pci_find_next_bus(bus)) != nullptr)
		if (bus->number == busnum)
			return bus;
	pci_sysdata *sd = static_cast<pci_sysdata *>(kzalloc(sizeof(*sd), GFP_KERNEL));
	if (!sd) {
		printk(KERN_ERR "PCI: OOM, not probing PCI bus %02x\n", busnum);
		return nullptr;
	}
	sd->node = 0;
	printk(KERN_DEBUG "PCI: Probing PCI hardware (bus %02x)\n", busnum);
	bus = pci_scan_bus_parented(nullptr, busnum, &pci_root_ops, sd);
	if (!bus)
		kfree(sd);
	return bus;
}

pci_bus *pci_scan_bus_on_node(int busnum, const pci_ops *ops, int node)
{
	pci_sysdata *sd = static_cast<pci_sysdata *>(kzalloc(sizeof(*sd), GFP_KERNEL));
	if (!sd) {
		printk(KERN_ERR "PCI: OOM, skipping PCI bus %02x\n", busnum);
		return nullptr;
	}
	sd->node = node;
	pci_bus *bus = pci_scan_bus_parented(nullptr, busnum, ops, sd);
	if (!bus) {
		kfree(sd);
		return nullptr;
	}
	pci_bus_add_devices(bus);
	return bus;
}

pci_bus *pci_scan_bus_with_sysdata(int busnum) { return pci_scan_bus_on_node(busnum, &pci_root_ops, -1); }

}
