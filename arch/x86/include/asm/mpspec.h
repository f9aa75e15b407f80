// The machine's multiprocessor description as read from the firmware's MP table (or made
// up from a standard default configuration): processors, buses, IO-APICs and interrupt
// sources, shared with the ACPI table parser and the IO-APIC code.
#pragma once

#include <asm/mpspec_def.h>
#include <asm/x86_init.h>
#include <quorv/bitops.h>
#include <quorv/types.h>

extern "C" {
// Bit set: that bus is not PCI (ISA-like). The interrupt sources and IO-APICs found are the
// IO-APIC code's tables (asm/io_apic.h).
extern unsigned long mp_bus_not_pci[MAX_MP_BUSSES / 32];

extern mpf_intel *mpf_found;   // the floating pointer found, or none
extern int smp_found_config;   // a usable MP or ACPI description exists
extern int pic_mode;           // the board starts in PIC mode (IMCR present)
// Non-zero when neither the ACPI tables nor an MP table can describe the APICs.
int acpi_mps_check(void);

// Rewriting the table late in boot ("update_mptable", "alloc_mptable").
extern int enable_update_mptable;
extern int alloc_mptable;
extern unsigned long mpc_new_length;
extern unsigned long mpc_new_phys;
extern int irq_used[MAX_IRQ_SOURCES];
#define SPARE_SLOT_NUM 20
extern mpc_intsrc *m_spare[SPARE_SLOT_NUM];

// 1 and mpf_found set when a valid floating pointer lies in [base, base + length).
int smp_scan_config(unsigned long base, unsigned long length, unsigned int reserve);
// 1 when the configuration table's header is sound; fills the OEM (9 bytes) and product
// (13 bytes) texts.
int smp_check_mpc(mpc_table *mpc, char *oem, char *str);
unsigned long get_mpc_size(unsigned long physptr);
void MP_processor_info(mpc_cpu *m);
void MP_bus_info(mpc_bus *m);
void MP_ioapic_info(mpc_ioapic *m);
void MP_intsrc_info(mpc_intsrc *m);
void construct_default_ioirq_mptable(int mpc_default_type);
void early_reserve_e820_mpc_new(void);
int update_mp_table(void);
int update_mptable_setup(char *str);
int parse_alloc_mptable_opt(char *p);
}

inline void find_smp_config(void) { x86_init.mpparse.find_smp_config(1); }
inline void get_smp_config(void) { x86_init.mpparse.get_smp_config(0); }
inline void early_get_smp_config(void) { x86_init.mpparse.get_smp_config(1); }
