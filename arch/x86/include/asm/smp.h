// The x86 side of multiprocessor start-up: which CPUs were released and called in, the
// hotplug state and topology of each, and the boot CPU's preparation.
#pragma once

#include <asm/apicdef.h>
#include <asm/processor.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>

extern "C" {
// Interrupts cpu so that it reschedules.
void smp_send_reschedule(int cpu);
// This CPU's number, in its per-CPU area.
DECLARE_PER_CPU(int, cpu_number);
extern cpumask cpu_callout_mask;
extern cpumask cpu_callin_mask;
extern cpumask cpu_sibling_setup_mask;
DECLARE_PER_CPU(int, cpu_state);
// CPUs sharing this CPU's core (hyper-threads), respectively its package.
DECLARE_PER_CPU(cpumask, cpu_sibling_map);
DECLARE_PER_CPU(cpumask, cpu_core_map);

// Logical APIC ID of each CPU (BAD_APICID: none), and the boot CPU's.
extern u8 cpu_2_logical_apicid[NR_CPUS];
extern int boot_cpu_logical_apicid;
// "possible_cpus=": -1 unless given.
extern int setup_possible_cpus;
extern int total_cpus;

// The boot CPU's part of start-up: its own descriptor table, and marking it released and
// online.
void native_smp_prepare_boot_cpu(void);
// Marks the CPUs that may ever exist possible, from the firmware's tables.
void prefill_possible_map(void);
int _setup_possible_cpus(char *str);
// The boot CPU's APIC and IO-APIC set-up, or the fall-back to one CPU.
void native_smp_prepare_cpus(unsigned int max_cpus);
void native_smp_cpus_done(unsigned int max_cpus);
void smp_store_cpu_info(int id);
void set_cpu_sibling_map(int cpu);
const cpumask *cpu_coregroup_mask(int cpu);
void map_cpu_to_logical_apicid(void);
void numa_remove_cpu(int cpu);
void disable_smp(void);
// Brings one more CPU up through the architecture (the hot-plug core's arch step).
int __cpu_up(unsigned int cpu);
// Taking a CPU down: on the dying CPU inside stop_machine, 0 or -EBUSY (CPU 0 stays); then,
// from the hot-plug writer, waiting for it to report its death.
int __cpu_disable(void);
void __cpu_die(unsigned int cpu);
// Around bringing the CPUs taken down for suspend back.
void arch_enable_nonboot_cpus_begin(void);
void arch_enable_nonboot_cpus_end(void);
}

inline cpumask *cpu_sibling_mask(int cpu) { return &per_cpu(cpu_sibling_map, cpu); }
inline cpumask *cpu_core_mask(int cpu) { return &per_cpu(cpu_core_map, cpu); }
#define cpu_data(cpu) per_cpu(cpu_info, cpu)

extern "C" {
// The cross-CPU call IPIs.
void arch_send_call_function_single_ipi(int cpu);
void arch_send_call_function_ipi_mask(const cpumask *mask);
}
