// The loader's copy of the EFI memory map, any stride and any descriptors: start-up prints it,
// turns it into e820 entries ("add_efi_memmap"), and the type and attribute queries walk it;
// only the map's own bytes are read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "early_ioremap_host.h"
#include "host_kernel.h"

#include <asm/bootparam.h>
#include <asm/e820.h>
#include <asm/efi.h>
#include <asm/setup.h>

namespace {
const efi_record efi_at_start = efi;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The stride (two bytes), then the map.
	if (size < 2 || size > 65536)
		return 0;
	host_reset();
	u32 stride = data[0] | data[1] << 8;
	std::vector<uint8_t> map(data + 2, data + size);
	// A well-formed system table with an empty vendor name, no tables and a runtime table
	// whose services are never called here.
	static const u16 vendor[100] = {};
	static const efi_runtime_services_t rt = {};
	efi_system_table_t st = {};
	st.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
	st.hdr.revision = 2 << 16;
	st.fw_vendor = (u32)host_phys_of(vendor);
	st.runtime = (u32)host_phys_of(&rt);
	st.tables = (u32)host_phys_of(&rt);
	u32 map_phys = (u32)host_phys_of(map.data());
	u32 st_phys = (u32)host_phys_of(&st);

	efi = efi_at_start;
	memmap = {};
	efi_enabled = 1;
	add_efi_memmap = 1;
	e820.nr_map = 0;
	memset(&boot_params, 0, sizeof(boot_params));
	memset(early_res, 0, sizeof(early_res));
	boot_params.efi_info.efi_systab = st_phys;
	boot_params.efi_info.efi_memmap = map_phys;
	boot_params.efi_info.efi_memmap_size = (u32)map.size();
	boot_params.efi_info.efi_memdesc_size = stride;
	efi_reserve_early();
	efi_init();
	for (int i = 0; i < memmap.nr_map && i < 8; i++) {
		const efi_memory_desc_t *md = efi_memmap_desc(i);
		efi_mem_type((unsigned long)md->phys_addr);
		efi_mem_attributes((unsigned long)(md->phys_addr + (md->num_pages << EFI_PAGE_SHIFT) - 1));
	}
	if ((const u8 *)memmap.map_end > map.data() + map.size() && memmap.map)
		abort();
	add_efi_memmap = 0;
	memmap = {};
	return 0;
}
