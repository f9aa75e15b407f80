// Firmware known to write into the first 64 KiB of RAM (on resume, among others): that range is
// kept from the allocators.
#include <asm/e820.h>
#include <asm/setup.h>
#include <quorv/dmi.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>

namespace {

int dmi_low_memory_corruption(const dmi_system_id *d)
{
	printk(KERN_NOTICE "%s detected: BIOS may corrupt low RAM, working around it.\n", d->ident);
	e820_update_range(0, 0x10000, E820_RAM, E820_RESERVED);
	sanitize_e820_map(e820.map, ARRAY_SIZE(e820.map), &e820.nr_map);
	return 0;
}

#define BAD_BIOS_ROW(ident, field, text) {dmi_low_memory_corruption, ident, {DMI_MATCH(field, text)}, nullptr}

}  // namespace

extern "C" const dmi_system_id bad_bios_dmi_table[] = {
	BAD_BIOS_ROW("AMI BIOS", DMI_BIOS_VENDOR, "American Megatrends Inc."),
	BAD_BIOS_ROW("Phoenix BIOS", DMI_BIOS_VENDOR, "Phoenix Technologies"),
	BAD_BIOS_ROW("Phoenix/MSC BIOS", DMI_BIOS_VENDOR, "Phoenix/MSC"),
	BAD_BIOS_ROW("AMI BIOS", DMI_BOARD_NAME, "DG45ID"),
	BAD_BIOS_ROW("AMI BIOS", DMI_BOARD_NAME, "DG45FC"),
	BAD_BIOS_ROW("Phoenix BIOS", DMI_PRODUCT_NAME, "Inspiron 1012"),
	{},
};
