// The ACPI kit substitute's table manager: the firmware tables' layouts and the calls that find,
// list and hand out the tables (RSDP, RSDT/XSDT, FADT and the tables they name).
#pragma once

#include <quorv/acpi/kit_types.h>

#define ACPI_SIG_RSDP "RSD PTR "
#define ACPI_SIG_RSDT "RSDT"
#define ACPI_SIG_XSDT "XSDT"
#define ACPI_SIG_FADT "FACP"
#define ACPI_SIG_FACS "FACS"
#define ACPI_SIG_DSDT "DSDT"
#define ACPI_SIG_SSDT "SSDT"
#define ACPI_SIG_PSDT "PSDT"
#define ACPI_SIG_MADT "APIC"
#define ACPI_SIG_HPET "HPET"
#define ACPI_SIG_BOOT "BOOT"
#define ACPI_SIG_MCFG "MCFG"
#define ACPI_SIG_IBFT "IBFT"
#define ACPI_SIG_ECDT "ECDT"

extern "C" {

// Root System Description Pointer: 20 bytes in revision 0, 36 from revision 2 on.
struct __attribute__((packed)) acpi_table_rsdp {
	char signature[8];  // "RSD PTR "
	u8 checksum;        // the first 20 bytes sum to 0
	char oem_id[ACPI_OEM_ID_SIZE];
	u8 revision;
	u32 rsdt_physical_address;
	u32 length;  // from here on: revision 2 and later
	u64 xsdt_physical_address;
	u8 extended_checksum;  // all 36 bytes sum to 0
	u8 reserved[3];
};
static_assert(sizeof(acpi_table_rsdp) == 36);
#define ACPI_RSDP_REV0_SIZE 20
#define ACPI_RSDP_SCAN_STEP 16

// Fixed ACPI Description Table, as far as revision 3 lays it out (244 bytes); shorter tables of
// older revisions are read zero-extended.
struct __attribute__((packed)) acpi_table_fadt {
	acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 S4bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block;
	u32 gpe1_block;
	u8 pm1_event_length;
	u8 pm1_control_length;
	u8 pm2_control_length;
	u8 pm_timer_length;
	u8 gpe0_block_length;
	u8 gpe1_block_length;
	u8 gpe1_base;
	u8 cst_control;
	u16 C2latency;
	u16 C3latency;
	u16 flush_size;
	u16 flush_stride;
	u8 duty_offset;
	u8 duty_width;
	u8 day_alarm;
	u8 month_alarm;
	u8 century;
	u16 boot_flags;  // IA-PC boot architecture flags
	u8 reserved;
	u32 flags;
	acpi_generic_address reset_register;
	u8 reset_value;
	u8 reserved4[3];
	u64 Xfacs;
	u64 Xdsdt;
	acpi_generic_address xpm1a_event_block;
	acpi_generic_address xpm1b_event_block;
	acpi_generic_address xpm1a_control_block;
	acpi_generic_address xpm1b_control_block;
	acpi_generic_address xpm2_control_block;
	acpi_generic_address xpm_timer_block;
	acpi_generic_address xgpe0_block;
	acpi_generic_address xgpe1_block;
};
static_assert(sizeof(acpi_table_fadt) == 244);
static_assert(__builtin_offsetof(acpi_table_fadt, sci_interrupt) == 46);
static_assert(__builtin_offsetof(acpi_table_fadt, pm_timer_block) == 76);
static_assert(__builtin_offsetof(acpi_table_fadt, flags) == 112);
static_assert(__builtin_offsetof(acpi_table_fadt, Xdsdt) == 140);
static_assert(__builtin_offsetof(acpi_table_fadt, xpm_timer_block) == 208);

// FADT flags the kernel looks at.
#define ACPI_FADT_WBINVD (1u << 0)
#define ACPI_FADT_POWER_BUTTON (1u << 4)
#define ACPI_FADT_SLEEP_BUTTON (1u << 5)
#define ACPI_FADT_FIXED_RTC (1u << 6)
#define ACPI_FADT_32BIT_TIMER (1u << 8)
#define ACPI_FADT_RESET_REGISTER (1u << 10)
#define ACPI_FADT_HW_REDUCED (1u << 20)

// Firmware ACPI Control Structure: no common header.
struct __attribute__((packed)) acpi_table_facs {
	char signature[4];
	u32 length;
	u32 hardware_signature;
	u32 firmware_waking_vector;
	u32 global_lock;
	u32 flags;
	u64 xfirmware_waking_vector;
	u8 version;
	u8 reserved[31];
};
static_assert(sizeof(acpi_table_facs) == 64);

// Embedded Controller Boot Resources Table: the controller's ports and GPE before the
// namespace is up, and its path (a terminated string) at the end.
struct __attribute__((packed)) acpi_table_ecdt {
	acpi_table_header header;
	acpi_generic_address control;  // command/status port
	acpi_generic_address data;
	u32 uid;
	u8 gpe;
	u8 id[1];
};
static_assert(sizeof(acpi_table_ecdt) == 66);

// Multiple APIC Description Table and its entries.
struct __attribute__((packed)) acpi_table_madt {
	acpi_table_header header;
	u32 address;  // local APIC
	u32 flags;    // bit 0: the machine also has 8259s
};
static_assert(sizeof(acpi_table_madt) == 44);

enum acpi_madt_type {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_IO_SAPIC = 6,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_INTERRUPT_SOURCE = 8,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_RESERVED = 11,
};

struct __attribute__((packed)) acpi_subtable_header {
	u8 type;
	u8 length;
};

struct __attribute__((packed)) acpi_madt_local_apic {
	acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
};
static_assert(sizeof(acpi_madt_local_apic) == 8);
#define ACPI_MADT_ENABLED 1

struct __attribute__((packed)) acpi_madt_io_apic {
	acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
};
static_assert(sizeof(acpi_madt_io_apic) == 12);

struct __attribute__((packed)) acpi_madt_interrupt_override {
	acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
};
static_assert(sizeof(acpi_madt_interrupt_override) == 10);

struct __attribute__((packed)) acpi_madt_nmi_source {
	acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
};
static_assert(sizeof(acpi_madt_nmi_source) == 8);

struct __attribute__((packed)) acpi_madt_local_apic_nmi {
	acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
};
static_assert(sizeof(acpi_madt_local_apic_nmi) == 6);

struct __attribute__((packed)) acpi_madt_local_apic_override {
	acpi_subtable_header header;
	u16 reserved;
	u64 address;
};
static_assert(sizeof(acpi_madt_local_apic_override) == 12);

struct __attribute__((packed)) acpi_madt_io_sapic {
	acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 global_irq_base;
	u64 address;
};
static_assert(sizeof(acpi_madt_io_sapic) == 16);

struct __attribute__((packed)) acpi_madt_local_sapic {
	acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[1];
};
static_assert(sizeof(acpi_madt_local_sapic) == 17);

struct __attribute__((packed)) acpi_madt_interrupt_source {
	acpi_subtable_header header;
	u16 inti_flags;
	u8 type;
	u8 id;
	u8 eid;
	u8 io_sapic_vector;
	u32 global_irq;
	u32 flags;
};
static_assert(sizeof(acpi_madt_interrupt_source) == 16);

struct __attribute__((packed)) acpi_madt_local_x2apic {
	acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
};
static_assert(sizeof(acpi_madt_local_x2apic) == 16);

struct __attribute__((packed)) acpi_madt_local_x2apic_nmi {
	acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
};
static_assert(sizeof(acpi_madt_local_x2apic_nmi) == 12);

// Interrupt flags of overrides and NMI entries.
#define ACPI_MADT_POLARITY_MASK 3
#define ACPI_MADT_TRIGGER_MASK (3 << 2)

// High Precision Event Timer description.
struct __attribute__((packed)) acpi_table_hpet {
	acpi_table_header header;
	u32 id;  // hardware block id
	acpi_generic_address address;
	u8 sequence;
	u16 minimum_tick;
	u8 flags;
};
static_assert(sizeof(acpi_table_hpet) == 56);

// Simple Boot Flag table.
struct __attribute__((packed)) acpi_table_boot {
	acpi_table_header header;
	u8 cmos_index;
	u8 reserved[3];
};
static_assert(sizeof(acpi_table_boot) == 40);

// One entry of the table list.
struct acpi_table_desc {
	acpi_physical_address address;
	acpi_table_header *pointer;  // kept mapping, or null
	u32 length;
	char signature[ACPI_NAME_SIZE];
	u8 owner_id;
	u8 flags;
};
#define ACPI_TABLE_ORIGIN_MAPPED 1
#define ACPI_TABLE_ORIGIN_ALLOCATED 2
#define ACPI_TABLE_IS_LOADED 4

// The FADT as the table manager parsed it (zeroed when there is none); the copy outlives the
// firmware's mapping.
extern acpi_table_fadt acpi_gbl_FADT;
// Set once permanent mappings may be made (tables are then kept mapped).
extern u8 acpi_gbl_permanent_mmap;
// The kit copies the DSDT into allocated memory when it loads it.
extern u8 acpi_gbl_copy_dsdt_locally;
// Walk the RSDT even when the RSDP names an XSDT.
extern u8 acpi_rsdt_forced;

// Builds the table list from the RSDP: initial_storage holds initial_table_count entries
// (allocated when null); allow_resize lets the list grow once allocation works.
acpi_status acpi_initialize_tables(acpi_table_desc *initial_storage, u32 initial_table_count, u8 allow_resize);
// Moves the table list into allocated memory (the boot array is discarded).
acpi_status acpi_reallocate_root_table(void);
// The physical address of the RSDP in the BIOS areas.
acpi_status acpi_find_root_pointer(acpi_physical_address *rsdp_address);

// The instance-th table (from 1; 0 counts as 1) with that signature, mapped. Before permanent
// mappings the caller releases it with early_acpi_os_unmap_memory (table, size).
acpi_status acpi_get_table_with_size(const char *signature, u32 instance, acpi_table_header **table,
				     acpi_size *size);
acpi_status acpi_get_table(const char *signature, u32 instance, acpi_table_header **table);
// A copy of the header of that table, with no mapping left behind.
acpi_status acpi_get_table_header(const char *signature, u32 instance, acpi_table_header *out);
// The table at a position of the list (AE_BAD_PARAMETER past its end).
acpi_status acpi_get_table_by_index(u32 index, acpi_table_header **table);
// Entries in the table list.
u32 acpi_get_table_count(void);
// The table list's entry (for the namespace loader); null past its end.
acpi_table_desc *acpi_tb_get_table_desc(u32 index);
// The DSDT's physical address from the FADT (64-bit field first).
acpi_physical_address acpi_tb_dsdt_address(void);
// Sum of bytes (checksums are right when it is 0).
u8 acpi_tb_checksum(const u8 *buffer, u32 length);

// Tables that AML loads while running (Load, LoadTable) are reported to one handler.
#define ACPI_TABLE_EVENT_LOAD 0
#define ACPI_TABLE_EVENT_UNLOAD 1
typedef acpi_status (*acpi_table_event_handler)(u32 event, void *table, void *context);
// AE_ALREADY_EXISTS while another handler is installed.
acpi_status acpi_install_table_handler(acpi_table_event_handler handler, void *context);
acpi_status acpi_remove_table_handler(acpi_table_event_handler handler);
// Tells the handler (if any) that a table came or went.
void acpi_tb_notify_table_event(u32 event, acpi_table_header *table);
// Appends a table the kit allocated (the list owns it from then on); *index gets its slot.
acpi_status acpi_tb_add_allocated_table(acpi_table_header *table, u32 *index);
// The slot of the table with that signature, OEM ID and OEM table ID (shorter texts match
// fields padded with zeros or spaces; an empty text matches any); AE_NOT_FOUND when none.
acpi_status acpi_tb_find_table(const char *signature, const char *oem_id, const char *oem_table_id, u32 *index);

}  // extern "C"
