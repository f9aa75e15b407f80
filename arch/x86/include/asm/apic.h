// The local APIC as the rest of the kernel sees it.
#pragma once

extern "C" {
// Puts this CPU's local APIC back into the state the firmware expects before a restart.
void lapic_shutdown(void);
}

extern "C" {
void setup_boot_APIC_clock(void);
}

#include <asm/mpspec.h>
#include <quorv/printk.h>

extern "C" {
// A set of APIC IDs (256 of them).
struct physid_mask_t {
	unsigned long mask[MAX_APICS / 32];
};
static_assert(sizeof(physid_mask_t) == 32);
}

inline void physid_set(int id, physid_mask_t *m) { m->mask[id / 32] |= 1UL << (id % 32); }
inline void physid_clear(int id, physid_mask_t *m) { m->mask[id / 32] &= ~(1UL << (id % 32)); }
inline bool physid_isset(int id, const physid_mask_t *m) { return m->mask[id / 32] & (1UL << (id % 32)); }
inline void physids_clear(physid_mask_t *m)
{
	for (unsigned long &w : m->mask)
		w = 0;
}
inline void physid_set_mask_of_physid(int id, physid_mask_t *m)
{
	physids_clear(m);
	physid_set(id, m);
}

// Message levels of the interrupt-controller code ("apic=" sets apic_verbosity).
#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2
#define apic_printk(v, s, a...)                \
	do {                                    \
		if ((v) <= apic_verbosity)      \
			printk(s, ##a);         \
	} while (0)

extern "C" {
extern int apic_verbosity;
extern unsigned long mp_lapic_addr;
extern int boot_cpu_physical_apicid;
extern unsigned int num_processors;
extern unsigned int disabled_cpus;
extern physid_mask_t phys_cpu_present_map;

// Records one processor found in the firmware's tables.
void generic_processor_info(int apicid, int version);
// Chooses the APIC driver and prints it.
void generic_apic_probe(void);
// Lets a driver claim the machine from the MP table's OEM and product ids; 1 if one did.
int generic_mps_oem_check(mpc_table *mpc, char *oem, char *productid);
// Finds and maps the boot CPU's local APIC.
void init_apic_mappings(void);
}

extern "C" {
// The boot CPU's local APIC as start-up programs it.
extern int apic_version[MAX_APICS];
extern int disable_apic;
unsigned int read_apic_id(void);
u32 apic_read(u32 reg);
void enable_IR_x2apic(void);
void default_setup_apic_routing(void);
int APIC_init_uniprocessor(void);
int verify_local_APIC(void);
void connect_bsp_APIC(void);
void setup_local_APIC(void);
void end_local_APIC_setup(void);
}
