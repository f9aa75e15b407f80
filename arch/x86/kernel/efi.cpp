// EFI state: whether the machine came through EFI firmware, what was found there, and the
// type and attributes of memory by the firmware's map.
#include <asm/efi.h>
#include <quorv/init.h>

extern "C" {
int efi_enabled;
int add_efi_memmap;
efi_memory_map memmap;
efi_system_table_t efi_systab;
efi_phys_record efi_phys;
efi_record efi = {nullptr,
		  EFI_INVALID_TABLE_ADDR,
		  EFI_INVALID_TABLE_ADDR,
		  EFI_INVALID_TABLE_ADDR,
		  EFI_INVALID_TABLE_ADDR,
		  EFI_INVALID_TABLE_ADDR,
		  EFI_INVALID_TABLE_ADDR,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr,
		  nullptr};
}

namespace {

int setup_noefi(char *)
{
	efi_enabled = 0;
	return 0;
}

int setup_add_efi_memmap(char *)
{
	add_efi_memmap = 1;
	return 0;
}

bool desc_contains(const efi_memory_desc_t *md, unsigned long phys)
{
	u64 size = md->num_pages << EFI_PAGE_SHIFT;
	return md->phys_addr <= phys && phys - md->phys_addr < size;
}

}  // namespace

early_param("noefi", setup_noefi);
early_param("add_efi_memmap", setup_add_efi_memmap);

extern "C" {

u32 efi_mem_type(unsigned long phys_addr)
{
	for (int i = 0; memmap.map && i < memmap.nr_map; i++) {
		if (desc_contains(efi_memmap_desc(i), phys_addr))
			return efi_memmap_desc(i)->type;
	}
	return 0;
}

u64 efi_mem_attributes(unsigned long phys_addr)
{
	for (int i = 0; memmap.map && i < memmap.nr_map; i++) {
		if (desc_contains(efi_memmap_desc(i), phys_addr))
			return efi_memmap_desc(i)->attribute;
	}
	return 0;
}

}  // extern "C"
