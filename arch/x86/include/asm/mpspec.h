// The machine's multiprocessor description as read from the firmware's MP table (or made
// up from a standard default configuration): processors, buses, IO-APICs and interrupt
// sources, shared with the ACPI table parser and the IO-APIC code.
#pragma once

#include <asm/mpspec_def.h>
#include <asm/x86_init.h>
#include <quorv/bitops.h>
#include <quorv/types.h>

extern "C" {
// Interrupt sources; appending the 256th is refused.
extern mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern int mp_irq_entries;
extern mpc_ioapic mp_ioapics[MAX_IO_APICS];
extern int nr_ioapics;
// Bit set: that bus is not PCI (ISA-like).
extern unsigned long mp_bus_not_pci[BITS_TO_LONGS(MAX_MP_BUSSES)];

extern mpf_intel *mpf_found;   // the floating pointer found, or none
extern int smp_found_config;   // a usable MP or ACPI description exists
extern int pic_mode;           // the board starts in PIC mode (IMCR present)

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

// A set of physical APIC IDs.
#define MAX_PHYSID_APICS 256
struct physid_mask {
	unsigned long mask[BITS_TO_LONGS(MAX_PHYSID_APICS)];
};
typedef physid_mask physid_mask_t;

inline void physid_set(int id, physid_mask_t *map) { set_bit(id, map->mask); }
inline void physid_clear(int id, physid_mask_t *map) { clear_bit(id, map->mask); }
inline int physid_isset(int id, const physid_mask_t *map) { return test_bit(id, map->mask); }
inline void physids_clear(physid_mask_t *map)
{
	for (unsigned long &w : map->mask)
		w = 0;
}
inline void physid_set_mask_of_physid(int id, physid_mask_t *map)
{
	physids_clear(map);
	physid_set(id, map);
}
