// Memory-mapped configuration space: the regions a known host bridge decodes or the ACPI table
// "MCFG" announces, chosen at start-up (or once ACPI is up, when the early pass found none); it
// reaches the 4096-byte configuration spaces of PCI Express functions. One uncached fixmap page
// is remapped to the function being accessed.
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/msr.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_resources.h>
#include <quorv/acpi/tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sort.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {

int pci_mmcfg_config_num;
acpi_mcfg_allocation *pci_mmcfg_config;
static bool known_bridge;
static bool mcp55_checked;
static u32 mmcfg_last_accessed_device;
static int mmcfg_last_accessed_cpu;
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

// The fixmap slot is shared by every CPU; one that did not map it last maps it again, so no
// CPU uses a translation it has not loaded itself.
static volatile u8 *pci_exp_set_dev_base(u32 base, int bus, int devfn)
{
	u32 dev_base = base | (u32)bus << 20 | (u32)devfn << 12;
	int cpu = smp_processor_id();
	if (dev_base != mmcfg_last_accessed_device || cpu != mmcfg_last_accessed_cpu) {
		mmcfg_last_accessed_device = dev_base;
		mmcfg_last_accessed_cpu = cpu;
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

static void free_all_mmcfg(void)
{
	kfree(pci_mmcfg_config);
	pci_mmcfg_config = nullptr;
	pci_mmcfg_config_num = 0;
}

// Probed regions grow the array one at a time; a failed allocation drops only this one.
static void add_mmcfg_region(u64 addr, u16 segment, u8 start, u8 end)
{
	size_t n = (size_t)pci_mmcfg_config_num;
	auto *grown = static_cast<acpi_mcfg_allocation *>(kzalloc((n + 1) * sizeof(acpi_mcfg_allocation), GFP_KERNEL));
	if (!grown)
		return;
	if (n)
		memcpy(grown, pci_mmcfg_config, n * sizeof(acpi_mcfg_allocation));
	grown[n].address = addr;
	grown[n].pci_segment = segment;
	grown[n].start_bus_number = start;
	grown[n].end_bus_number = end;
	kfree(pci_mmcfg_config);
	pci_mmcfg_config = grown;
	pci_mmcfg_config_num = (int)n + 1;
}

static u32 bridge_read(unsigned int bus, unsigned int devfn, int reg, int len)
{
	u32 v = ~0u;
	raw_pci_ops->read(0, bus, devfn, reg, len, &v);
	return v;
}

static const char *pci_mmcfg_e7520(void)
{
	u32 win = bridge_read(0, PCI_DEVFN(0, 0), 0xce, 2) & 0xf000;
	if (win == 0 || win == 0xf000)
		return nullptr;
	add_mmcfg_region((u64)win << 16, 0, 0, 255);
	return "Intel Corporation E7520 Memory Controller Hub";
}

static const char *pci_mmcfg_intel_945(void)
{
	u32 pciexbar = bridge_read(0, PCI_DEVFN(0, 0), 0x48, 4);
	if (!(pciexbar & 1))
		return nullptr;
	u32 mask;
	int buses;
	switch ((pciexbar >> 1) & 3) {
	case 0: mask = 0xf0000000u; buses = 256; break;
	case 1: mask = 0xf8000000u; buses = 128; break;
	case 2: mask = 0xfc000000u; buses = 64; break;
	default: return nullptr;
	}
	u32 base = pciexbar & mask;
	if ((base & 0x0fffffffu) || base >= 0xf0000000u)
		return nullptr;
	add_mmcfg_region(base, 0, 0, (u8)(buses - 1));
	return "Intel Corporation 945G/GZ/P/PL Express Memory Controller Hub";
}

static const char *pci_mmcfg_amd_fam10h(void)
{
	if (!(pci_probe & PCI_OPT_AMD_MMCONF))
		return nullptr;
	unsigned long long msr;
	if (rdmsrl_safe(0xc0010058, &msr) || !(msr & 1))
		return nullptr;
	unsigned int n = (unsigned int)(msr >> 2) & 0xf;
	if (!n)
		return nullptr;
	u64 base = msr & 0xfffffffffff00000ull;
	unsigned int segments = n > 8 ? 1u << (n - 8) : 1;
	u8 end = n > 8 ? 255 : (u8)((1u << n) - 1);
	for (unsigned int i = 0; i < segments; i++)
		add_mmcfg_region(base + ((u64)i << 28), (u16)i, 0, end);
	return "AMD Family 10h NB";
}

static const char *pci_mmcfg_nvidia_mcp55(void)
{
	static const u32 extcfg_base_mask[] = {0x7ff8, 0x7ffc, 0x7ffe, 0x7fff};
	static const unsigned int extcfg_sizebus[] = {256, 128, 64, 32};
	if (!acpi_disabled || pci_mmcfg_config_num || mcp55_checked)
		return nullptr;
	mcp55_checked = true;
	for (unsigned int bus = 0; bus < 256; bus++) {
		if (bridge_read(bus, PCI_DEVFN(0, 0), 0, 4) != 0x036910de)
			continue;
		u32 extcfg = bridge_read(bus, PCI_DEVFN(0, 0), 0x90, 4);
		if (!(extcfg & 0x80000000u))
			continue;
		unsigned int i = (extcfg >> 28) & 3;
		u64 base = (u64)(extcfg & extcfg_base_mask[i]) << 25;
		unsigned int start = (extcfg >> 16) & 0xff;
		unsigned int end = start + extcfg_sizebus[i] - 1;
		add_mmcfg_region(base, 0, (u8)start, (u8)(end > 255 ? 255 : end));
	}
	return pci_mmcfg_config_num ? "nVidia MCP55" : nullptr;
}

struct pci_mmcfg_hostbridge_probe {
	u32 bus, devfn, vendor, device;
	const char *(*probe)(void);
};

static const pci_mmcfg_hostbridge_probe pci_mmcfg_probes[] = {
	{0, PCI_DEVFN(0, 0), 0x8086, 0x3590, pci_mmcfg_e7520},
	{0, PCI_DEVFN(0, 0), 0x8086, 0x2770, pci_mmcfg_intel_945},
	{0, PCI_DEVFN(0x18, 0), 0x1022, 0x1200, pci_mmcfg_amd_fam10h},
	{0xff, PCI_DEVFN(0, 0), 0x1022, 0x1200, pci_mmcfg_amd_fam10h},
	{0, PCI_DEVFN(0, 0), 0x10de, 0x0369, pci_mmcfg_nvidia_mcp55},
};

static int cmp_mmcfg(const void *a, const void *b)
{
	return static_cast<const acpi_mcfg_allocation *>(a)->start_bus_number -
	       static_cast<const acpi_mcfg_allocation *>(b)->start_bus_number;
}

void pci_mmcfg_check_end_bus_number(void)
{
	if (pci_mmcfg_config_num <= 0)
		return;
	sort(pci_mmcfg_config, (size_t)pci_mmcfg_config_num, sizeof(acpi_mcfg_allocation), cmp_mmcfg, nullptr);
	acpi_mcfg_allocation *last = &pci_mmcfg_config[pci_mmcfg_config_num - 1];
	if (last->end_bus_number < last->start_bus_number)
		last->end_bus_number = 255;
	for (int i = 0; i < pci_mmcfg_config_num - 1; i++) {
		acpi_mcfg_allocation *cfg = &pci_mmcfg_config[i];
		if (cfg->end_bus_number < cfg->start_bus_number)
			cfg->end_bus_number = 255;
		u8 next_start = pci_mmcfg_config[i + 1].start_bus_number;
		if (cfg->end_bus_number >= next_start)
			cfg->end_bus_number = (u8)(next_start - 1);
	}
}

int pci_mmcfg_check_hostbridge(void)
{
	free_all_mmcfg();
	for (const pci_mmcfg_hostbridge_probe &p : pci_mmcfg_probes) {
		if (bridge_read(p.bus, p.devfn, 0, 4) != (p.device << 16 | p.vendor))
			continue;
		const char *name = p.probe();
		if (name)
			printk(KERN_INFO "PCI: Found %s with MMCONFIG support.\n", name);
	}
	pci_mmcfg_check_end_bus_number();
	return pci_mmcfg_config_num != 0;
}

int acpi_parse_mcfg(acpi_table_header *header)
{
	if (!header)
		return -EINVAL;
	free_all_mmcfg();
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
		acpi_mcfg_allocation *cfg = &pci_mmcfg_config[i];
		if (cfg->address > 0xFFFFFFFFull && memcmp(header->oem_id, "SGI", 3)) {
			printk(KERN_ERR "PCI: MMCONFIG not in low 4GB of memory\n");
			free_all_mmcfg();
			return -ENODEV;
		}
		// Its window would have a negative size.
		if (cfg->end_bus_number < cfg->start_bus_number) {
			printk(KERN_ERR "PCI: MCFG entry %d: end bus %u below start bus %u\n", i,
				cfg->end_bus_number, cfg->start_bus_number);
			free_all_mmcfg();
			return -ENODEV;
		}
	}
	return 0;
}

struct mboard_area {
	u64 start, end;  // inclusive
	const char *hid;
	bool found;
};

// A fixed 32-bit memory range or a 32- or 64-bit memory address range that holds the area.
static acpi_status check_mcfg_resource(acpi_resource *res, void *data)
{
	auto *area = static_cast<mboard_area *>(data);
	u64 base = 0, length = 0;
	if (res->type == ACPI_RESOURCE_TYPE_FIXED_MEMORY32) {
		base = res->data.fixed_memory32.address;
		length = res->data.fixed_memory32.address_length;
	} else if (res->type == ACPI_RESOURCE_TYPE_ADDRESS32 || res->type == ACPI_RESOURCE_TYPE_ADDRESS64) {
		acpi_resource_address64 address;
		if (acpi_resource_to_address64(res, &address) != AE_OK || address.resource_type != ACPI_MEMORY_RANGE)
			return AE_OK;
		base = address.minimum;
		length = address.address_length;
	}
	if (length && area->start >= base && area->end < base + length) {
		area->found = true;
		return AE_CTRL_TERMINATE;
	}
	return AE_OK;
}

static acpi_status find_mboard_resource(acpi_handle handle, u32, void *context, void **)
{
	auto *area = static_cast<mboard_area *>(context);
	acpi_device_info *info = nullptr;
	if (acpi_get_object_info(handle, &info) != AE_OK || !info)
		return AE_OK;
	bool match = (info->valid & ACPI_VALID_HID) && info->hardware_id.string &&
		     !strcmp(info->hardware_id.string, area->hid);
	kfree(info);
	if (match)
		acpi_walk_resources(handle, "_CRS", check_mcfg_resource, area);
	return area->found ? AE_CTRL_TERMINATE : AE_OK;
}

// The system board devices' current resources hold the whole area.
static bool is_acpi_reserved(u64 start, u64 end)
{
	static const char *const hids[] = {"PNP0C01", "PNP0C02"};
	for (const char *hid : hids) {
		mboard_area area = {start, end, hid, false};
		acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, find_mboard_resource, &area,
			nullptr);
		if (area.found)
			return true;
	}
	return false;
}

static bool is_e820_reserved(u64 start, u64 end) { return e820_all_mapped(start, end, E820_RESERVED); }

// The area must be reserved where `where` says: halve it until it is, down to 16 MB.
static bool is_mmconf_reserved(bool (*is_reserved)(u64, u64), const char *where, u64 addr, u64 size, int i,
	acpi_mcfg_allocation *cfg)
{
	u64 old_size = size;
	while (!is_reserved(addr, addr + size - 1)) {
		size >>= 1;
		if (size < (16u << 20))
			return false;
	}
	printk(KERN_NOTICE "PCI: MCFG area at %Lx reserved in %s\n", (unsigned long long)addr, where);
	if (old_size != size) {
		cfg->end_bus_number = (u8)(cfg->start_bus_number + (size >> 20) - 1);
		printk(KERN_NOTICE "PCI: updated MCFG configuration %d: base %lx segment %hu buses %u - %u\n", i,
			(unsigned long)cfg->address, cfg->pci_segment, cfg->start_bus_number, cfg->end_bus_number);
	}
	return true;
}

void pci_mmcfg_reject_broken(int early)
{
	if (!pci_mmcfg_config_num || !pci_mmcfg_config[0].address)
		return;
	for (int i = 0; i < pci_mmcfg_config_num; i++) {
		acpi_mcfg_allocation *cfg = &pci_mmcfg_config[i];
		printk(KERN_NOTICE "PCI: MCFG configuration %d: base %lx segment %hu buses %u - %u\n", i,
			(unsigned long)cfg->address, cfg->pci_segment, cfg->start_bus_number, cfg->end_bus_number);
		u64 addr = cfg->address + ((u64)cfg->start_bus_number << 20);
		u64 size = (u64)(cfg->end_bus_number + 1 - cfg->start_bus_number) << 20;
		// The namespace is there only for the late call.
		if (!early && !acpi_disabled) {
			if (is_mmconf_reserved(is_acpi_reserved, "ACPI motherboard resources", addr, size, i, cfg))
				continue;
			printk(KERN_ERR "PCI: BIOS Bug: MCFG area at %Lx is not reserved in ACPI motherboard resources\n",
				(unsigned long long)addr);
		}
		if (!raw_pci_ops || !is_mmconf_reserved(is_e820_reserved, "E820", addr, size, i, cfg)) {
			printk(KERN_INFO "PCI: Not using MMCONFIG.\n");
			free_all_mmcfg();
			return;
		}
	}
}

static void __pci_mmcfg_init(int early)
{
	if (!(pci_probe & PCI_OPT_MMCONF))
		return;
	if (!early && !(pci_probe & (PCI_OPT_BIOS | PCI_OPT_CONF1 | PCI_OPT_CONF2)))
		return;  // MMCONFIG already chosen
	if (known_bridge)
		return;
	if (early && raw_pci_ops)
		known_bridge = pci_mmcfg_check_hostbridge();
	if (!known_bridge)
		acpi_table_parse("MCFG", acpi_parse_mcfg);
	pci_mmcfg_reject_broken(early);
	if (!pci_mmcfg_config_num || !pci_mmcfg_config[0].address)
		return;
	printk(KERN_INFO "PCI: Using MMCONFIG for extended config space\n");
	raw_pci_ext_ops = &pci_mmcfg;
	pci_probe = (pci_probe & ~PCI_OPT_METHODS) | PCI_OPT_MMCONF;
}

void pci_mmcfg_early_init(void)
{
	__pci_mmcfg_init(1);
}

void pci_mmcfg_late_init(void)
{
	if (raw_pci_ext_ops == &pci_mmcfg)
		return;
	__pci_mmcfg_init(0);
	if (raw_pci_ext_ops != &pci_mmcfg)
		return;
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
		if (!res) {
			printk(KERN_ERR "PCI: Unable to allocate MMCONFIG resources\n");
			break;
		}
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
