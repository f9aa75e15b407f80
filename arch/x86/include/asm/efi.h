// EFI: the 32-bit firmware's system table, configuration tables, memory map and runtime
// services, as the kernel reads and calls them.
#pragma once

#include <asm/e820.h>
#include <quorv/types.h>

extern "C" {
typedef unsigned long efi_status_t;

#define EFI_SUCCESS 0UL
#define EFI_ERROR_BIT 0x80000000UL
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3)

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL
// A configuration table the firmware did not give.
#define EFI_INVALID_TABLE_ADDR (~0UL)

// Memory descriptor types and attributes.
#define EFI_LOADER_CODE 1
#define EFI_LOADER_DATA 2
#define EFI_BOOT_SERVICES_CODE 3
#define EFI_BOOT_SERVICES_DATA 4
#define EFI_RUNTIME_SERVICES_CODE 5
#define EFI_CONVENTIONAL_MEMORY 7
#define EFI_UNUSABLE_MEMORY 8
#define EFI_ACPI_RECLAIM_MEMORY 9
#define EFI_ACPI_MEMORY_NVS 10
#define EFI_MEMORY_WB 0x8ULL
#define EFI_MEMORY_RUNTIME (1ULL << 63)
#define EFI_PAGE_SHIFT 12

#define EFI_RESET_COLD 0
#define EFI_RESET_WARM 1

struct efi_guid_t {
	u32 a;
	u16 b, c;
	u8 d[8];
} __attribute__((packed));

// The configuration tables the kernel knows.
inline constexpr efi_guid_t MPS_TABLE_GUID = {0xeb9d2d2f, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr efi_guid_t ACPI_20_TABLE_GUID = {0x8868e871, 0xe4f1, 0x11d3, {0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81}};
inline constexpr efi_guid_t ACPI_TABLE_GUID = {0xeb9d2d30, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr efi_guid_t SMBIOS_TABLE_GUID = {0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr efi_guid_t HCDP_TABLE_GUID = {0xf951938d, 0x620b, 0x42ef, {0x82, 0x79, 0xa8, 0x4b, 0x79, 0x61, 0x78, 0x98}};
inline constexpr efi_guid_t UGA_IO_PROTOCOL_GUID = {0x61a4d49e, 0x6f68, 0x4f1b, {0xb9, 0x22, 0xa8, 0x6e, 0xed, 0x0b, 0x07, 0xa2}};

struct efi_table_hdr_t {
	u64 signature;
	u32 revision;
	u32 headersize;
	u32 crc32;
	u32 reserved;
} __attribute__((packed));

// Pointers are 32-bit physical addresses until the switch to virtual mode. The firmware's
// records are read wherever it put them, aligned or not: they are packed (the layouts have no
// padding either way).
struct efi_system_table_t {
	efi_table_hdr_t hdr;
	u32 fw_vendor;
	u32 fw_revision;
	u32 con_in_handle;
	u32 con_in;
	u32 con_out_handle;
	u32 con_out;
	u32 stderr_handle;
	u32 stderr_out;
	u32 runtime;
	u32 boottime;
	u32 nr_tables;
	u32 tables;
} __attribute__((packed));
static_assert(sizeof(efi_system_table_t) == 72);

struct efi_runtime_services_t {
	efi_table_hdr_t hdr;
	u32 get_time;
	u32 set_time;
	u32 get_wakeup_time;
	u32 set_wakeup_time;
	u32 set_virtual_address_map;
	u32 convert_pointer;
	u32 get_variable;
	u32 get_next_variable;
	u32 set_variable;
	u32 get_next_high_mono_count;
	u32 reset_system;
} __attribute__((packed));

struct efi_config_table_t {
	efi_guid_t guid;
	u32 table;
} __attribute__((packed));
static_assert(sizeof(efi_config_table_t) == 20);

struct efi_memory_desc_t {
	u32 type;
	u32 pad;
	u64 phys_addr;
	u64 virt_addr;
	u64 num_pages;
	u64 attribute;
} __attribute__((packed));
static_assert(sizeof(efi_memory_desc_t) == 40);

// The e820 type of a descriptor's memory: what the boot services used and conventional memory
// are RAM when write-back, ACPI's kinds keep theirs, anything else is reserved.
inline int efi_e820_type(const efi_memory_desc_t *md)
{
	switch (md->type) {
	case EFI_LOADER_CODE:
	case EFI_LOADER_DATA:
	case EFI_BOOT_SERVICES_CODE:
	case EFI_BOOT_SERVICES_DATA:
	case EFI_CONVENTIONAL_MEMORY:
		return (md->attribute & EFI_MEMORY_WB) ? E820_RAM : E820_RESERVED;
	case EFI_UNUSABLE_MEMORY:
		return E820_UNUSABLE;
	case EFI_ACPI_RECLAIM_MEMORY:
		return E820_ACPI;
	case EFI_ACPI_MEMORY_NVS:
		return E820_NVS;
	default:
		return E820_RESERVED;
	}
}

struct efi_time_t {
	u16 year;
	u8 month;
	u8 day;
	u8 hour;
	u8 minute;
	u8 second;
	u8 pad1;
	u32 nanosecond;
	s16 timezone;
	u8 daylight;
	u8 pad2;
};

struct efi_time_cap_t {
	u32 resolution;
	u32 accuracy;
	u8 sets_to_zero;
};

typedef efi_status_t efi_get_time_t(efi_time_t *tm, efi_time_cap_t *tc);
typedef efi_status_t efi_set_time_t(efi_time_t *tm);
typedef efi_status_t efi_get_wakeup_time_t(u8 *enabled, u8 *pending, efi_time_t *tm);
typedef efi_status_t efi_set_wakeup_time_t(u8 enabled, efi_time_t *tm);
typedef efi_status_t efi_get_variable_t(u16 *name, efi_guid_t *vendor, u32 *attr, unsigned long *data_size,
					void *data);
typedef efi_status_t efi_get_next_variable_t(unsigned long *name_size, u16 *name, efi_guid_t *vendor);
typedef efi_status_t efi_set_variable_t(u16 *name, efi_guid_t *vendor, u32 attr, unsigned long data_size,
					void *data);
typedef efi_status_t efi_get_next_high_mono_count_t(u32 *count);
typedef void efi_reset_system_t(int reset_type, efi_status_t status, unsigned long data_size, u16 *data);
typedef efi_status_t efi_set_virtual_address_map_t(unsigned long memory_map_size, unsigned long descriptor_size,
						   u32 descriptor_version, efi_memory_desc_t *virtual_map);

// The loader's copy of the memory map.
struct efi_memory_map {
	void *phys_map;
	void *map;
	void *map_end;
	int nr_map;
	unsigned long desc_version;
	unsigned long desc_size;
};

// What was found: configuration tables (EFI_INVALID_TABLE_ADDR when absent), the system table
// and the services as the kernel calls them.
struct efi_record {
	efi_system_table_t *systab;
	unsigned long mps;
	unsigned long acpi20;
	unsigned long acpi;
	unsigned long smbios;
	unsigned long hcdp;
	unsigned long uga;
	efi_get_time_t *get_time;
	efi_set_time_t *set_time;
	efi_get_wakeup_time_t *get_wakeup_time;
	efi_set_wakeup_time_t *set_wakeup_time;
	efi_get_variable_t *get_variable;
	efi_get_next_variable_t *get_next_variable;
	efi_set_variable_t *set_variable;
	efi_get_next_high_mono_count_t *get_next_high_mono_count;
	efi_reset_system_t *reset_system;
	efi_set_virtual_address_map_t *set_virtual_address_map;
};

// Physical addresses of the system table and of the two services called before the switch.
struct efi_phys_record {
	unsigned long systab;
	unsigned long get_time;
	unsigned long set_virtual_address_map;
};

extern int efi_enabled;
extern int add_efi_memmap;
extern efi_memory_map memmap;
extern efi_system_table_t efi_systab;
extern efi_phys_record efi_phys;
extern efi_record efi;

// Descriptor i of the mapped memory map, at the firmware's stride.
inline efi_memory_desc_t *efi_memmap_desc(int i)
{
	return (efi_memory_desc_t *)((u8 *)memmap.map + (unsigned long)i * memmap.desc_size);
}

void efi_reserve_early(void);
void efi_init(void);
void efi_enter_virtual_mode(void);
u32 efi_mem_type(unsigned long phys_addr);
u64 efi_mem_attributes(unsigned long phys_addr);
unsigned long efi_get_time(void);
int efi_set_rtc_mmss(unsigned long nowtime);

// The services once the firmware runs at the kernel's addresses: arguments passed unchanged.
efi_status_t virt_efi_get_time(efi_time_t *tm, efi_time_cap_t *tc);
efi_status_t virt_efi_set_time(efi_time_t *tm);
efi_status_t virt_efi_get_wakeup_time(u8 *enabled, u8 *pending, efi_time_t *tm);
efi_status_t virt_efi_set_wakeup_time(u8 enabled, efi_time_t *tm);
efi_status_t virt_efi_get_variable(u16 *name, efi_guid_t *vendor, u32 *attr, unsigned long *data_size, void *data);
efi_status_t virt_efi_get_next_variable(unsigned long *name_size, u16 *name, efi_guid_t *vendor);
efi_status_t virt_efi_set_variable(u16 *name, efi_guid_t *vendor, u32 attr, unsigned long data_size, void *data);
efi_status_t virt_efi_get_next_high_mono_count(u32 *count);
void virt_efi_reset_system(int reset_type, efi_status_t status, unsigned long data_size, u16 *data);
efi_status_t virt_efi_set_virtual_address_map(unsigned long memory_map_size, unsigned long descriptor_size,
					      u32 descriptor_version, efi_memory_desc_t *virtual_map);

// Calls made with paging off, through the one-to-one mapping of the first gigabyte.
void efi_call_phys_prelog(void);
void efi_call_phys_epilog(void);
efi_status_t efi_call_phys(unsigned long fn, ...);
efi_status_t phys_efi_get_time(efi_time_t *tm, efi_time_cap_t *tc);
efi_status_t phys_efi_set_virtual_address_map(unsigned long memory_map_size, unsigned long descriptor_size,
					      u32 descriptor_version, efi_memory_desc_t *virtual_map);
}
