// The Simple Firmware Interface: a system table ("SYST") in the BIOS area listing the
// platform's other tables, used when ACPI is off.
#pragma once

#include <quorv/types.h>

#define SFI_SIG_SIZE 4
#define SFI_OEM_ID_SIZE 6
#define SFI_OEM_TABLE_ID_SIZE 8
#define SFI_SIG_SYST "SYST"
#define SFI_SIG_CPUS "CPUS"
#define SFI_SIG_APIC "APIC"
#define SFI_SIG_XSDT "XSDT"

extern "C" {

struct __attribute__((packed)) sfi_table_header {
	char sig[SFI_SIG_SIZE];
	u32 len;
	u8 rev;
	u8 csum;
	char oem_id[SFI_OEM_ID_SIZE];
	char oem_table_id[SFI_OEM_TABLE_ID_SIZE];
};
static_assert(sizeof(sfi_table_header) == 24);

struct __attribute__((packed)) sfi_table_simple {
	sfi_table_header header;
	u64 pentry[1];
};

struct __attribute__((packed)) sfi_cpu_table_entry {
	u32 apic_id;
};

struct __attribute__((packed)) sfi_apic_table_entry {
	u64 phys_addr;
};

struct sfi_table_key {
	const char *sig;
	const char *oem_id;
	const char *oem_table_id;
};

typedef int (*sfi_table_handler)(sfi_table_header *table);

extern int sfi_disabled;

void sfi_init(void);
void sfi_init_late(void);
int sfi_table_parse(const char *signature, const char *oem_id, const char *oem_table_id,
		    sfi_table_handler handler);
int sfi_acpi_table_parse(const char *signature, const char *oem_id, const char *oem_table_id,
			 int (*handler)(void *acpi_table));
sfi_table_header *sfi_get_table(sfi_table_key *key);
void sfi_put_table(sfi_table_header *table);
sfi_table_header *sfi_map_table(u64 pa);
void sfi_unmap_table(sfi_table_header *th);
int sfi_verify_table(sfi_table_header *table);
// Entries of a table with fixed-size entries after its header; 0 for a table shorter than
// the header (such a table has none).
u32 sfi_num_entries(const sfi_table_header *table, u32 entry_size);
// The architecture's part: processors and IO-APICs from the CPUS and APIC tables.
int sfi_platform_init(void);
}
