// Finding the Root System Description Pointer in the BIOS areas: the first KiB of the extended
// BIOS data area, then the read-only BIOS area 0xE0000-0xFFFFF, on 16-byte boundaries.
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/string.h>

namespace {

constexpr acpi_physical_address EBDA_PTR_LOCATION = 0x40e;
constexpr u32 EBDA_WINDOW_SIZE = 1024;
constexpr acpi_physical_address HI_RSDP_WINDOW_BASE = 0xe0000;
constexpr u32 HI_RSDP_WINDOW_SIZE = 0x20000;

bool rsdp_valid(const u8 *p, u32 room)
{
	if (room < ACPI_RSDP_REV0_SIZE || memcmp(p, ACPI_SIG_RSDP, 8) != 0)
		return false;
	if (acpi_tb_checksum(p, ACPI_RSDP_REV0_SIZE) != 0)
		return false;
	const acpi_table_rsdp *rsdp = (const acpi_table_rsdp *)p;
	if (rsdp->revision >= 2) {
		if (room < sizeof(acpi_table_rsdp))
			return false;
		if (acpi_tb_checksum(p, sizeof(acpi_table_rsdp)) != 0)
			return false;
	}
	return true;
}

// Offset of the first valid RSDP in a mapped window, or -1.
long scan_window(const u8 *window, u32 size)
{
	for (u32 off = 0; off + ACPI_RSDP_REV0_SIZE <= size; off += ACPI_RSDP_SCAN_STEP)
		if (rsdp_valid(window + off, size - off))
			return (long)off;
	return -1;
}

bool scan_area(acpi_physical_address base, u32 size, acpi_physical_address *found)
{
	const u8 *window = (const u8 *)acpi_os_map_memory(base, size);
	if (!window)
		return false;
	long off = scan_window(window, size);
	acpi_os_unmap_memory((void *)window, size);
	if (off < 0)
		return false;
	*found = base + (acpi_physical_address)off;
	return true;
}

}  // namespace

extern "C" {

u8 acpi_tb_checksum(const u8 *buffer, u32 length)
{
	u8 sum = 0;
	for (u32 i = 0; i < length; i++)
		sum = (u8)(sum + buffer[i]);
	return sum;
}

acpi_status acpi_find_root_pointer(acpi_physical_address *rsdp_address)
{
	if (!rsdp_address)
		return AE_BAD_PARAMETER;
	const u16 *ebda_ptr = (const u16 *)acpi_os_map_memory(EBDA_PTR_LOCATION, 2);
	if (ebda_ptr) {
		acpi_physical_address ebda = (acpi_physical_address)*ebda_ptr << 4;
		acpi_os_unmap_memory((void *)ebda_ptr, 2);
		// Only a segment inside conventional memory is believed.
		if (ebda > 0x400 && ebda < 0xa0000 && scan_area(ebda, EBDA_WINDOW_SIZE, rsdp_address))
			return AE_OK;
	}
	if (scan_area(HI_RSDP_WINDOW_BASE, HI_RSDP_WINDOW_SIZE, rsdp_address))
		return AE_OK;
	return AE_NOT_FOUND;
}

}  // extern "C"
