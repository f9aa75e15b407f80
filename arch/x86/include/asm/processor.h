// The processor identification record of each CPU, the per-CPU start-of-day set-up and the
// task-state segments the processor reads on entry and on a double fault.
#pragma once

#include <asm/entry_offsets.h>
#include <asm/paravirt.h>
#include <asm/thread_struct.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/types.h>
#include <stddef.h>

#define X86_VENDOR_INTEL 0
#define X86_VENDOR_CYRIX 1
#define X86_VENDOR_AMD 2
#define X86_VENDOR_UMC 3
#define X86_VENDOR_CENTAUR 5
#define X86_VENDOR_TRANSMETA 7
#define X86_VENDOR_NSC 8
#define X86_VENDOR_NUM 9
#define X86_VENDOR_UNKNOWN 0xff

#define X86_HYPER_VENDOR_NONE 0
#define X86_HYPER_VENDOR_VMWARE 1

#define NCAPINTS 9

extern "C" {
struct pt_regs;

struct cpuinfo_x86 {
	u8 x86;          // family
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_mask;     // stepping
	char wp_works_ok;
	char hlt_works_ok;
	char hard_math;  // an FPU answered
	char rfu;
	char fdiv_bug;
	char f00f_bug;
	char coma_bug;
	char pad0;
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u8 x86_coreid_bits;
	u32 extended_cpuid_level;  // 0 when unknown
	int cpuid_level;           // -1 without CPUID
	u32 x86_capability[NCAPINTS];
	char x86_vendor_id[16];
	char x86_model_id[64];
	int x86_cache_size;  // KB, -1 unknown
	int x86_cache_alignment;
	int x86_power;
	unsigned long loops_per_jiffy;
	cpumask *llc_shared_map;
	u16 x86_max_cores;
	u16 apicid;
	u16 initial_apicid;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 phys_proc_id;
	u16 cpu_core_id;
	u16 cpu_index;
	unsigned int x86_hyper_vendor;
};

// The record the entry code fills for the boot CPU, and the boot CPU's own record: after
// start-up it holds only the features every CPU has.
extern cpuinfo_x86 new_cpu_data;
extern cpuinfo_x86 boot_cpu_data;
DECLARE_PER_CPU(cpuinfo_x86, cpu_info);

// Boot-wide capability overrides applied to every CPU at identification.
extern u32 cpu_caps_cleared[NCAPINTS];
extern u32 cpu_caps_set[NCAPINTS];
extern int smp_num_siblings;
extern cpumask cpu_initialized_mask;
extern unsigned int boot_cpu_id;
// CR4 bits every CPU turns on (the entry code of secondary CPUs reads it too).
extern unsigned long mmu_cr4_features;

// The per-CPU task-state segment, and the one the double-fault task gate switches to.
DECLARE_PER_CPU(tss_struct, init_tss);
extern tss_struct doublefault_tss;
void doublefault_fn(void) __attribute__((noreturn));

void early_cpu_init(void);
void identify_boot_cpu(void);
void identify_secondary_cpu(cpuinfo_x86 *c);
void identify_cpu(cpuinfo_x86 *c);
void cpu_detect(cpuinfo_x86 *c);
void get_cpu_vendor(cpuinfo_x86 *c);
void get_cpu_cap(cpuinfo_x86 *c);
void filter_cpuid_features(cpuinfo_x86 *c, bool warn);
void detect_ht(cpuinfo_x86 *c);
void detect_extended_topology(cpuinfo_x86 *c);
void display_cacheinfo(cpuinfo_x86 *c);
void print_cpu_info(cpuinfo_x86 *c);
void cpu_init(void);
void switch_to_new_gdt(int cpu);
void load_percpu_segment(int cpu);
void idle_regs(pt_regs *regs);
void init_hypervisor(cpuinfo_x86 *c);
void init_hypervisor_platform(void);
void setup_cpu_local_masks(void);
int ppro_with_ram_bug(void);
void vide(void);
// The L2 size in KB; prints the cache sizes and sets the CPU's cache size and LLC id.
unsigned int init_intel_cacheinfo(cpuinfo_x86 *c);
unsigned short amd_get_nb_id(int cpu);
// The id of the last-level cache of each CPU; 0xff unknown.
DECLARE_PER_CPU(u16, cpu_llc_id);
void mcheck_init(cpuinfo_x86 *c);

// /proc/cpuinfo: one record per online CPU (the proc layer creates the file with these).
struct seq_file;
struct seq_operations;
extern const seq_operations cpuinfo_op;
int show_cpuinfo(seq_file *m, void *v);

// Takes this CPU out of service for good (restart, halt, panic); the argument is ignored.
void stop_this_cpu(void *unused) __attribute__((noreturn));
void switch_to_new_gdt(int cpu);
void setup_cpu_local_masks(void);
}

// Sets or clears CR4 bits on this CPU and in the set every CPU turns on.
inline void set_in_cr4(unsigned long mask)
{
	mmu_cr4_features |= mask;
	write_cr4(read_cr4() | mask);
}
inline void clear_in_cr4(unsigned long mask)
{
	mmu_cr4_features &= ~mask;
	write_cr4(read_cr4() & ~mask);
}

static_assert(offsetof(cpuinfo_x86, x86) == CPUINFO_x86);
static_assert(offsetof(cpuinfo_x86, x86_vendor) == CPUINFO_x86_vendor);
static_assert(offsetof(cpuinfo_x86, x86_model) == CPUINFO_x86_model);
static_assert(offsetof(cpuinfo_x86, x86_mask) == CPUINFO_x86_mask);
static_assert(offsetof(cpuinfo_x86, hard_math) == CPUINFO_hard_math);
static_assert(offsetof(cpuinfo_x86, fdiv_bug) == 8 && offsetof(cpuinfo_x86, x86_virt_bits) == 12);
static_assert(offsetof(cpuinfo_x86, extended_cpuid_level) == 16);
static_assert(offsetof(cpuinfo_x86, cpuid_level) == CPUINFO_cpuid_level);
static_assert(offsetof(cpuinfo_x86, x86_capability) == CPUINFO_x86_capability);
static_assert(offsetof(cpuinfo_x86, x86_vendor_id) == CPUINFO_x86_vendor_id);
static_assert(offsetof(cpuinfo_x86, x86_model_id) == 76 && offsetof(cpuinfo_x86, loops_per_jiffy) == 152);
static_assert(offsetof(cpuinfo_x86, cpu_index) == 174 && sizeof(cpuinfo_x86) == 180);

// Time-stamp counter access of the current task (prctl options 25 and 26).
#define PR_TSC_ENABLE 1  // reading the counter works
#define PR_TSC_SIGSEGV 2  // reading it raises SIGSEGV
extern "C" {
// Stores the mode as a 32-bit user value: 0 or -EFAULT.
int get_tsc_mode(unsigned long adr);
// 0, or -EINVAL for another mode.
int set_tsc_mode(unsigned int val);
// Makes the counter fault for the current task (secure computing).
void disable_TSC(void);
}

extern "C" {
struct mm_struct;
// A fresh user image: user segments, the given entry and stack, no FPU state.
void start_thread(pt_regs *regs, unsigned long new_ip, unsigned long new_sp);
// The user stack top at exec, less a random offset unless randomisation is off; 16-aligned.
unsigned long arch_align_stack(unsigned long sp);
// A random page-aligned heap start in [brk, brk + 32 MB).
unsigned long arch_randomize_brk(mm_struct *mm);
}
