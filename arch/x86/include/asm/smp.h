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

// The architecture's CPU operations; paravirtual guests replace the table.
struct smp_ops {
	void (*smp_prepare_boot_cpu)(void);
	void (*smp_prepare_cpus)(unsigned int max_cpus);
	void (*smp_cpus_done)(unsigned int max_cpus);
	void (*stop_other_cpus)(int wait);
	void (*smp_send_reschedule)(int cpu);
	int (*cpu_up)(unsigned int cpu);
	int (*cpu_disable)(void);
	void (*cpu_die)(unsigned int cpu);
	void (*play_dead)(void);
	void (*send_call_func_ipi)(const cpumask *mask);
	void (*send_call_func_single_ipi)(int cpu);
};
extern struct smp_ops smp_ops;

void native_stop_other_cpus(int wait);
void native_smp_send_reschedule(int cpu);
void native_send_call_func_ipi(const cpumask *mask);
void native_send_call_func_single_ipi(int cpu);
int native_cpu_up(unsigned int cpu);
int native_cpu_disable(void);
void native_cpu_die(unsigned int cpu);
void native_play_dead(void);
void play_dead(void);
// What every way of parking a dying CPU starts with: the idle task lets go of its address
// space, the CPU reports itself dead and turns interrupts off.
void play_dead_common(void);
void cpu_disable_common(void);
void remove_cpu_from_maps(int cpu);
void remove_siblinginfo(int cpu);
// Taken around a write to a CPU's online file.
void cpu_hotplug_driver_lock(void);
void cpu_hotplug_driver_unlock(void);
// Writes of the CPU probe and release files: not supported here, always -1.
ssize_t arch_cpu_probe(const char *buf, size_t count);
ssize_t arch_cpu_release(const char *buf, size_t count);

// What the 32-bit entry of a woken CPU takes from the boot CPU (head_32.S).
struct stack_start_rec {
	unsigned long sp;
	unsigned long ss;
};
extern stack_start_rec stack_start;
extern unsigned long initial_code;
extern unsigned long initial_page_table;
extern struct desc_ptr early_gdt_descr;
void startup_32_smp(void);
void start_secondary(void *unused);

// Set by the boot CPU once INIT is de-asserted; the woken CPU waits for it.
extern atomic_t init_deasserted;
// INIT, INIT de-assert and (integrated APICs) two STARTUP IPIs; 0 when they were accepted.
int wakeup_secondary_cpu_via_init(int phys_apicid, unsigned long start_eip);
void __inquire_remote_apic(int apicid);
// The MWAIT hint of the deepest C-state CPUID leaf 5 lists.
unsigned int mwait_play_dead_hint(unsigned int cpuid5_ecx, unsigned int cpuid5_edx);

// The TSC warp check between the boot CPU and a CPU coming up.
void check_tsc_sync_source(int cpu);
void check_tsc_sync_target(void);
// One side's measurement over span cycles of the counter read; the warps seen so far.
void check_tsc_warp_with(u64 (*read)(void), u64 span);
void check_tsc_warp(void);
int tsc_sync_warps(u64 *max_warp);
void tsc_sync_reset(void);
}

inline cpumask *cpu_sibling_mask(int cpu) { return &per_cpu(cpu_sibling_map, cpu); }
inline cpumask *cpu_core_mask(int cpu) { return &per_cpu(cpu_core_map, cpu); }
#define cpu_data(cpu) per_cpu(cpu_info, cpu)

extern "C" {
// The cross-CPU call IPIs.
void arch_send_call_function_single_ipi(int cpu);
void arch_send_call_function_ipi_mask(const cpumask *mask);
}
