// Start-up on 32-bit EFI firmware: the loader's copy of the memory map is kept from the
// allocators, the system table and its configuration tables are read, the map may feed e820,
// and the firmware becomes the wall clock and the reset method.
#include <asm/e820.h>
#include <asm/efi.h>
#include <asm/io.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

constexpr unsigned vendor_max = 99;
// Far more configuration tables than any firmware gives: a count beyond it is not a table list.
constexpr u32 config_tables_max = 4096;

// The tables the kernel knows, in the order a table's GUID is compared with them.
struct known_table {
	const efi_guid_t *guid;
	unsigned long *addr;
	const char *fmt;
};
const known_table known_tables[] = {
	{&MPS_TABLE_GUID, &efi.mps, KERN_CONT " MPS=0x%lx "},
	{&ACPI_20_TABLE_GUID, &efi.acpi20, KERN_CONT " ACPI 2.0=0x%lx "},
	{&ACPI_TABLE_GUID, &efi.acpi, KERN_CONT " ACPI=0x%lx "},
	{&SMBIOS_TABLE_GUID, &efi.smbios, KERN_CONT " SMBIOS=0x%lx "},
	{&HCDP_TABLE_GUID, &efi.hcdp, KERN_CONT " HCDP=0x%lx "},
	{&UGA_IO_PROTOCOL_GUID, &efi.uga, KERN_CONT " UGA=0x%lx "},
};

unsigned long memmap_bytes() { return (unsigned long)memmap.nr_map * memmap.desc_size; }

// The vendor's UCS-2 name, low bytes only, cut to vendor_max characters.
void read_vendor(char *vendor)
{
	// Read as bytes: the firmware need not align the string.
	const u8 *c16 = (const u8 *)early_ioremap(efi_systab.fw_vendor, (vendor_max + 1) * 2);
	if (!c16) {
		printk(KERN_ERR "EFI: Could not map the firmware vendor!\n");
		return;
	}
	unsigned i = 0;
	for (; i < vendor_max && (c16[2 * i] || c16[2 * i + 1]); i++)
		vendor[i] = (char)c16[2 * i];
	vendor[i] = 0;
	early_iounmap((void *)c16, (vendor_max + 1) * 2);
}

void read_config_tables()
{
	u32 n = efi_systab.nr_tables;
	unsigned long size = n * sizeof(efi_config_table_t);
	const efi_config_table_t *tables = nullptr;
	// No tables: nothing to map (an empty mapping is refused).
	if (n) {
		if (n <= config_tables_max)
			tables = (const efi_config_table_t *)early_ioremap(efi_systab.tables, size);
		if (!tables) {
			printk(KERN_ERR "Could not map EFI Configuration Table!\n");
			return;
		}
	}
	printk(KERN_INFO);
	for (u32 i = 0; i < n; i++) {
		for (const known_table &t : known_tables) {
			if (memcmp(&tables[i].guid, t.guid, sizeof(efi_guid_t)))
				continue;
			*t.addr = tables[i].table;
			printk(t.fmt, *t.addr);
			break;
		}
	}
	printk(KERN_CONT "\n");
	if (tables)
		early_iounmap((void *)tables, size);
}

// The two services used before the switch, by physical address. Without them the firmware
// stays out of the clock, the reset and the switch.
bool read_runtime_services()
{
	const efi_runtime_services_t *rt =
		(const efi_runtime_services_t *)early_ioremap(efi_systab.runtime, sizeof(efi_runtime_services_t));
	if (!rt) {
		printk(KERN_ERR "Could not map the EFI runtime service table!\n");
		return false;
	}
	efi_phys.get_time = rt->get_time;
	efi_phys.set_virtual_address_map = rt->set_virtual_address_map;
	efi.get_time = phys_efi_get_time;
	early_iounmap((void *)rt, sizeof(efi_runtime_services_t));
	return true;
}

void map_memmap()
{
	if (!memmap_bytes())
		return;
	memmap.map = early_ioremap((resource_size_t)(unsigned long)memmap.phys_map, memmap_bytes());
	if (!memmap.map) {
		printk(KERN_ERR "Could not map the EFI memory map!\n");
		memmap.nr_map = 0;
		return;
	}
	memmap.map_end = (u8 *)memmap.map + memmap_bytes();
}

void add_memmap_to_e820()
{
	for (int i = 0; i < memmap.nr_map; i++) {
		const efi_memory_desc_t *md = efi_memmap_desc(i);
		e820_add_region(md->phys_addr, md->num_pages << EFI_PAGE_SHIFT, efi_e820_type(md));
	}
	sanitize_e820_map(e820.map, E820_X_MAX, &e820.nr_map);
}

void print_memmap()
{
	for (int i = 0; i < memmap.nr_map; i++) {
		const efi_memory_desc_t *md = efi_memmap_desc(i);
		u64 size = md->num_pages << EFI_PAGE_SHIFT;
		printk(KERN_INFO "EFI: mem%02u: type=%u, attr=0x%llx, range=[0x%016llx-0x%016llx) (%lluMB)\n", i,
		       md->type, md->attribute, md->phys_addr, md->phys_addr + size, size >> 20);
	}
}

}  // namespace

extern "C" {


void efi_reserve_early(void)
{
	const boot_efi_info &info = boot_params.efi_info;
	memmap.phys_map = (void *)(unsigned long)info.efi_memmap;
	memmap.desc_version = info.efi_memdesc_version;
	memmap.desc_size = info.efi_memdesc_size;
	// A descriptor stride shorter than the fields read would run past the map.
	memmap.nr_map = memmap.desc_size >= sizeof(efi_memory_desc_t) ? info.efi_memmap_size / memmap.desc_size : 0;
	if (info.efi_memmap_size)
		reserve_early(info.efi_memmap, (u64)info.efi_memmap + info.efi_memmap_size, "EFI memmap");
}

void efi_init(void)
{
	efi_phys.systab = boot_params.efi_info.efi_systab;
	const efi_system_table_t *st =
		(const efi_system_table_t *)early_ioremap(efi_phys.systab, sizeof(efi_system_table_t));
	if (!st) {
		printk(KERN_ERR "Couldn't map the EFI system table!\n");
		efi_enabled = 0;
		return;
	}
	memcpy(&efi_systab, st, sizeof(efi_systab));
	early_iounmap((void *)st, sizeof(efi_system_table_t));
	efi.systab = &efi_systab;

	if (efi_systab.hdr.signature != EFI_SYSTEM_TABLE_SIGNATURE)
		printk(KERN_ERR "EFI system table signature incorrect!\n");
	if ((efi_systab.hdr.revision >> 16) == 0)
		printk(KERN_ERR "Warning: EFI system table version %d.%02d, expected 1.00 or greater!\n",
		       efi_systab.hdr.revision >> 16, efi_systab.hdr.revision & 0xffff);

	char vendor[vendor_max + 1] = "unknown";
	read_vendor(vendor);
	printk(KERN_INFO "EFI v%u.%.02u by %s \n", efi_systab.hdr.revision >> 16,
	       efi_systab.hdr.revision & 0xffff, vendor);

	read_config_tables();
	bool runtime = read_runtime_services();

	map_memmap();
	if (memmap.desc_size != sizeof(efi_memory_desc_t))
		printk(KERN_WARNING "Kernel-defined memdesc doesn't match the one from EFI!\n");
	if (add_efi_memmap)
		add_memmap_to_e820();

	if (runtime) {
		x86_platform.get_wallclock = efi_get_time;
		x86_platform.set_wallclock = efi_set_rtc_mmss;
		reboot_type = BOOT_EFI;
	}
	print_memmap();
}

}  // extern "C"
