// EFI start-up over any firmware data: the system table at the start of the input's memory,
// its vendor, configuration-table and runtime-table pointers taken as offsets into that
// memory (anything past it cannot be mapped), any revision and signature. Every read stays
// inside what was mapped, every temporary mapping is undone.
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
	if (size < sizeof(efi_system_table_t) || size > 65536)
		return 0;
	host_reset();
	std::vector<uint8_t> fw(data, data + size);
	u32 base = (u32)host_phys_of(fw.data());
	host_early_ioremap().window_lo = base;
	host_early_ioremap().window_hi = (u64)base + fw.size();

	efi_system_table_t *st = (efi_system_table_t *)fw.data();
	st->fw_vendor += base;
	st->tables += base;
	st->runtime += base;

	efi = efi_at_start;
	memmap = {};
	efi_enabled = 1;
	memset(&boot_params, 0, sizeof(boot_params));
	memset(early_res, 0, sizeof(early_res));
	boot_params.efi_info.efi_systab = base;
	efi_reserve_early();
	efi_init();
	if (host_early_ioremap().live != 0)
		abort();
	return 0;
}
