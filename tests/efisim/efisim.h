// A simulated 32-bit EFI firmware for host tests, written from the firmware interfaces the
// kernel calls: a system table with its vendor string and configuration tables, the runtime
// services (a clock, the switch to virtual addresses, reset) and a memory map, all in host
// memory whose "physical" address is where the kernel's direct mapping puts it. The zero
// page's EFI block is filled as the loader fills it.
#pragma once

#include <asm/bootparam.h>
#include <asm/efi.h>

#include <cstdint>
#include <string>
#include <vector>

struct efisim_reset {
	int type;
	efi_status_t status;
};

struct efisim {
	efi_system_table_t systab;
	efi_runtime_services_t rt;
	std::vector<u16> vendor;
	std::vector<efi_config_table_t> tables;
	std::vector<u8> map;
	u32 desc_size = sizeof(efi_memory_desc_t);

	efi_time_t clock{};
	efi_status_t get_time_status = EFI_SUCCESS;
	efi_status_t set_time_status = EFI_SUCCESS;
	efi_status_t set_virtual_status = EFI_SUCCESS;
	int get_time_calls = 0;
	std::vector<efi_time_t> writes;
	std::vector<efisim_reset> resets;
	bool in_virtual_mode = false;
	std::vector<efi_memory_desc_t> virtual_map;  // what SetVirtualAddressMap was given

	// A firmware with the given vendor, no tables and a map holding only its own runtime data.
	explicit efisim(const char *vendor_name = "EDK II");
	void set_vendor(const std::string &name);
	void add_table(const efi_guid_t &guid, u32 addr);
	void add_desc(u32 type, u64 phys, u64 pages, u64 attr);
	// The loader's hand-over in the zero page.
	void hand_over(boot_params *bp);
	u32 systab_phys() const;
	void set_services(bool virt);
};

// The firmware whose services are being called (one at a time).
efisim *efisim_current();
