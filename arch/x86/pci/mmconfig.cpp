// Memory-mapped configuration space (the regions the ACPI table "MCFG" announces), chosen
// once the ACPI tables are usable: it reaches the 4096-byte configuration spaces of PCI
// Express functions. One uncached fixmap page is remapped to the function being accessed.
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <quorv/acpi.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {

struct __attribute__((packed)) acpi_mcfg_allocation {
	u64 address;
	u16 pci_segment;
	u8 start_bus_number;
	u8 end_bus_number;
	u32 reserved;
};
static_assert(sizeof(acpi_mcfg_allocation) == 16);

int pci_mmcfg_config_num;
acpi_mcfg_allocation *pci_mmcfg_config;
static u32 mmcfg_last_accessed_device;
static bool pci_mmcfg_resources_inserted;

static u32 get_base_addr(unsigned int seg, int bus)
{
	for (int i = 0; i < pci_mmcfg_config_num; i++) {
		acpi_mcfg_allocation *cfg = &pci_mmcfg_config[i];
		if (cfg->pci_segment == seg && cfg->start_bus_number <= bus && bus <= cfg->end_bus_number)
			return (u32)cfg->address;
	}
	return 0;
}

static volatile u8 *pci_exp_set_dev_base(u32 base, int bus, int devfn)
{
	u32 dev_base = base | (u32)bus << 20 | (u32)devfn << 12;
	if (dev_base != mmcfg_last_accessed_device) {
		mmcfg_last_accessed_device = dev_base;
		set_fixmap_nocache(FIX_PCIE_MCFG, dev_base);
	}
	return reinterpret_cast<volatile u8 *>(fix_to_virt(FIX_PCIE_MCFG));
}

static int pci_mmcfg_read(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 4095) {
		*value = ~0u;
		return -EINVAL;
	}
	u32 base = get_base_addr(seg, (int)bus);
	if (!base) {
		*value = ~0u;
		return -EINVAL;
	}
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	volatile u8 *page = pci_exp_set_dev_base(base, (int)bus, (int)devfn);
	switch (len) {
	case 1: *value = page[reg]; break;
	case 2: *value = *reinterpret_cast<volatile u16 *>(page + reg); break;
	default: *value = *reinterpret_cast<volatile u32 *>(page + reg); break;
	}
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return 0;
}

static int pci_mmcfg_write(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 value)
{
	if (bus > 255 || devfn > 255 || reg < 0 || reg > 4095)
		return -EINVAL;
	u32 base = get_base_addr(seg, (int)bus);
	if (!base)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&pci_config_lock, flags);
	volatile u8 *page = pci_exp_set_dev_base(base, (int)bus, (int)devfn);
	switch (len) {
	case 1: page[reg] = (u8)value; break;
	case 2: *reinterpret_cast<volatile u16 *>(page + reg) = (u16)value; break;
	default: *reinterpret_cast<volatile u32 *>(page + reg) = value; break;
	}
	spin_unlock_irqrestore(&pci_config_lock, flags);
	return 0;
}

static const pci_raw_ops pci_mmcfg = {pci_mmcfg_read, pci_mmcfg_write};

static int acpi_parse_mcfg(acpi_table_header *header)
{
	if (!header)
		return -EINVAL;
	if (header->length < 44 || (header->length - 44) < sizeof(acpi_mcfg_allocation)) {
		printk(KERN_ERR "PCI: MMCONFIG has no entries\n");
		return -ENODEV;
	}
	int n = (int)((header->length - 44) / sizeof(acpi_mcfg_allocation));
	pci_mmcfg_config = static_cast<acpi_mcfg_allocation *>(kmalloc(n * sizeof(acpi_mcfg_allocation), GFP_KERNEL));
	if (!pci_mmcfg_config) {
		printk(KERN_WARNING "PCI: No memory for MCFG config tables\n");
		return -ENOMEM;
	}
	memcpy(pci_mmcfg_config, reinterpret_cast<u8 *>(header) + 44, n * sizeof(acpi_mcfg_allocation));
	pci_mmcfg_config_num = n;
	for (int i = 0; i < n; i++) {
		if (pci_mmcfg_config[i].address > 0xFFFFFFFFull && memcmp(header->oem_id, "SGI", 3)) {
			printk(KERN_ERR "PCI: MMCONFIG not in low 4GB of memory\n");
			kfree(pci_mmcfg_config);
			pci_mmcfg_config = nullptr;
			pci_mmcfg_config_num = 0;
			return -ENODEV;
		}
	}
	return 0;
}

// The area must be reserved by the firmware's memory map: halve it until it is, down to 16 MB.
static bool is_mmconf_reserved(u64 addr, u64 size, int i, acpi_mcfg_allocation *cfg)
{
	u64 old_size = size;
	while (!e820_all_mapped(addr, addr + size - 1, E820_RESERVED)) {
		size >>= 1;
		if (size < (16u << 20))
			return false;
	}
	printk(KERN_NOTICE "PCI: MCFG area at %Lx reserved in %s\n", (unsigned long long)addr, "E820");
	if (old_size != size) {
		cfg->end_bus_number = (u8)(cfg->start_bus_number + (size >> 20) - 1);
		printk(KERN_NOTICE "PCI: updated MCFG configuration %d: base %lx segment %hu buses %u - %u\n", i,
			(unsigned long)cfg->address, cfg->pci_segment, cfg->start_bus_number, cfg->end_bus_number);
	}
	return true;
}

static void pci_mmcfg_reject_broken(void)
{
	for (int i = 0; i < pci_mmcfg_config_num; i++) {
		acpi_mcfg_allocation *cfg = &pci_mmcfg_config[i];
		printk(KERN_NOTICE "PCI: MCFG configuration %d: base %lx segment %hu buses %u - %u\n", i,
			(unsigned long)cfg->address, cfg->pci_segment, cfg->start_bus_number, cfg->end_bus_number);
		u64 addr = cfg->address + ((u64)cfg->start_bus_number << 20);
		u64 size = (u64)(cfg->end_bus_number + 1 - cfg->start_bus_number) << 20;
		if (!is_mmconf_reserved(addr, size, i, cfg)) {
			printk(KERN_ERR "PCI: BIOS Bug: MCFG area at %Lx is not reserved in ACPI motherboard resources\n",
				(unsigned long long)addr);
			printk(KERN_INFO "PCI: Not using MMCONFIG.\n");
			kfree(pci_mmcfg_config);
			pci_mmcfg_config = nullptr;
			pci_mmcfg_config_num = 0;
			return;
		}
	}
}

void pci_mmcfg_late_init(void)
{
	if (!(pci_probe & PCI_OPT_MMCONF))
		return;
	if (!(pci_probe & (PCI_OPT_BIOS | PCI_OPT_CONF1 | PCI_OPT_CONF2)))
		return;  // MMCONFIG already chosen
	if (acpi_table_parse("MCFG", acpi_parse_mcfg) || !pci_mmcfg_config_num)
		return;
	if (pci_mmcfg_config[0].address)
		pci_mmcfg_reject_broken();
	if (!pci_mmcfg_config_num || !pci_mmcfg_config[0].address)
		return;
	printk(KERN_INFO "PCI: Using MMCONFIG for extended config space\n");
	raw_pci_ext_ops = &pci_mmcfg;
	pci_probe = (pci_probe & ~PCI_OPT_METHODS) | PCI_OPT_MMCONF;
	// Functions the scan found before the method existed get their extended spaces now
	// (their sysfs and /proc files are made later).
	for (pci_dev *dev = nullptr; (dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr;)
		dev->cfg_size = pci_cfg_space_size(dev);
}

static int pci_mmcfg_late_insert_resources(void)
{
	if (!(pci_probe & PCI_OPT_MMCONF) || pci_mmcfg_resources_inserted || !pci_mmcfg_config_num ||
	    !pci_mmcfg_config[0].address)
		return 1;
	for (int i = 0; i < pci_mmcfg_config_num; i++) {
		acpi_mcfg_allocation *cfg = &pci_mmcfg_config[i];
		resource *res = static_cast<resource *>(kzalloc(sizeof(resource) + 24, GFP_KERNEL));
		if (!res)
			break;
		char *name = reinterpret_cast<char *>(res + 1);
		snprintf(name, 24, "PCI MMCONFIG %u [%02x-%02x]", cfg->pci_segment, cfg->start_bus_number,
			cfg->end_bus_number);
		res->name = name;
		res->start = cfg->address + ((u64)cfg->start_bus_number << 20);
		res->end = res->start + ((u64)(cfg->end_bus_number - cfg->start_bus_number + 1) << 20) - 1;
		res->flags = RES_TYPE_MEM | RES_BUSY;
		if (insert_resource(&iomem_resource, res))
			kfree(res);
	}
	pci_mmcfg_resources_inserted = true;
	return 0;
}
late_initcall(pci_mmcfg_late_insert_resources);

}  // extern "C"
