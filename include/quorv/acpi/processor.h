// What the ACPI processor code and the architecture say to each other about a processor's idle
// states and the capabilities handed to the firmware's _PDC method.
#pragma once

#include <quorv/acpi/kit_namespace.h>
#include <quorv/types.h>

#define ACPI_CSTATE_SYSTEMIO 0
#define ACPI_CSTATE_FFH 1
#define ACPI_CSTATE_HALT 2

#define ACPI_PROCESSOR_MAX_POWER 8

// The _PDC capability bits.
#define ACPI_PDC_P_FFH 0x0001
#define ACPI_PDC_C_C1_HALT 0x0002
#define ACPI_PDC_T_FFH 0x0004
#define ACPI_PDC_SMP_C1PT 0x0008
#define ACPI_PDC_SMP_C2C3 0x0010
#define ACPI_PDC_SMP_P_SWCOORD 0x0020
#define ACPI_PDC_SMP_T_SWCOORD 0x0080
#define ACPI_PDC_C_C1_FFH 0x0100
#define ACPI_PDC_C_C2C3_FFH 0x0200
#define ACPI_PDC_SMP_P_HWCOORD 0x0800
#define ACPI_PDC_C_CAPABILITY_SMP                                                                  \
	(ACPI_PDC_SMP_C2C3 | ACPI_PDC_SMP_C1PT | ACPI_PDC_C_C1_HALT | ACPI_PDC_SMP_T_SWCOORD |     \
	 ACPI_PDC_C_C1_FFH | ACPI_PDC_C_C2C3_FFH)
#define ACPI_PDC_EST_CAPABILITY_SWSMP                                                              \
	(ACPI_PDC_SMP_P_SWCOORD | ACPI_PDC_SMP_P_HWCOORD | ACPI_PDC_P_FFH)

// The register an idle state is entered through.
struct acpi_power_register {
	u8 descriptor;
	u16 length;
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;  // 2 for a native state beyond halt
	u8 access_size;
	u64 address;
} __attribute__((packed));

struct acpi_processor_cx {
	u8 valid;
	u8 type;       // the ACPI C-state number
	u32 address;   // FFH: the MWAIT hint, type in bits 7-4, sub-state in bits 3-0
	u8 entry_method;
	u8 index;
	u32 latency;
	u32 latency_ticks;
	u32 power;
	u32 usage;
	u64 time;
	u8 bm_sts_skip;  // bus-master status need not be checked before entering
	char desc[32];
};

struct acpi_processor_flags {
	u8 power : 1;
	u8 performance : 1;
	u8 throttling : 1;
	u8 limit : 1;
	u8 bm_control : 1;
	u8 bm_check : 1;
	u8 has_cst : 1;
	u8 power_setup_done : 1;
};

struct acpi_processor {
	acpi_handle handle;
	u32 acpi_id;
	u32 id;  // the logical CPU
	acpi_object_list *pdc;
	acpi_processor_flags flags;
};

extern "C" {
void arch_acpi_processor_init_pdc(acpi_processor *pr);
void arch_acpi_processor_cleanup_pdc(acpi_processor *pr);
int acpi_processor_ffh_cstate_probe(unsigned int cpu, acpi_processor_cx *cx, acpi_power_register *reg);
void acpi_processor_ffh_cstate_enter(acpi_processor_cx *cx);
void acpi_processor_power_init_bm_check(acpi_processor_flags *flags, unsigned int cpu);
}

// Per CPU, the MWAIT hint and extension flags of each FFH state, by the state's index.
struct cstate_entry {
	struct {
		u32 eax;
		u32 ecx;
	} states[ACPI_PROCESSOR_MAX_POWER];
};

extern "C" {
extern cstate_entry *cpu_cstate_entry;
// By MWAIT C-state type + 1: set once a state of that type was accepted.
extern short mwait_supported[ACPI_PROCESSOR_MAX_POWER];
// Only an Intel boot processor gets the entries; without them every FFH probe fails.
int ffh_cstate_init(void);
}
