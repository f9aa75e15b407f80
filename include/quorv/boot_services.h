// The bring-up entry points that start_kernel calls, in the order it calls them. Each is
// defined in the file of the subsystem that owns it.
#pragma once

#include <quorv/types.h>

extern "C" {
// Gathers the C-linkage declarations that start-up code needs, so one caller can reach many
// subsystems without including each one's header. Besides the set-up steps it carries helpers such
// as kernel_thread and panic, and variables that the steps share. A step that returns void has no
// way to report failure to its caller.
struct task_struct;

void smp_setup_processor_id(void);
void prepare_ve0_process(task_struct *tsk);
void get_random_bytes(void *buf, int nbytes);
void cgroup_init_early(void);
void early_init_irq_lock_class(void);
void tick_init(void);
void page_address_init(void);
// Takes a pointer to the caller's pointer, so it can hand back where the command line is stored
// instead of filling a caller's buffer.
void setup_arch(char **cmdline_p);
void setup_per_cpu_areas(void);
void init_ve0(void);
void ub_init_early(void);
void smp_prepare_boot_cpu(void);
void build_all_zonelists(void);
void page_alloc_init(void);
void pidhash_init(void);
void vfs_caches_init_early(void);
void sort_main_extable(void);
void trap_init(void);
void mem_init(void);
void kmem_cache_init(void);
void vmalloc_init(void);
void sched_init(void);
void rcu_init(void);
int early_irq_init(void);
void init_IRQ(void);
void prio_tree_init(void);
void init_timers(void);
void hrtimers_init(void);
void softirq_init(void);
void timekeeping_init(void);
void time_init(void);
int profile_init(void);
void kmem_cache_init_late(void);
void console_init(void);
void idr_init_cache(void);
// This is a variable holding a function pointer, not a function, so its value at the time of the
// call decides what runs.
extern void (*late_time_init)(void);
void sched_clock_init(void);
void calibrate_delay(void);
void pidmap_init(void);
void anon_vma_init(void);
void efi_enter_virtual_mode(void);
void thread_info_cache_init(void);
void cred_init(void);
void fork_init(unsigned long mempages);
void proc_caches_init(void);
void ub_init_late(void);
void buffer_init(void);
void key_init(void);
void vfs_caches_init(unsigned long mempages);
void radix_tree_init(void);
void signals_init(void);
void page_writeback_init(void);
void proc_root_init(void);
int cgroup_init(void);
void taskstats_init_early(void);
void delayacct_init(void);
void check_bugs(void);
int acpi_early_init(void);
void sfi_init_late(void);
void ub_init_pbc(void);
void rcu_scheduler_starting(void);
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
// Matches the fn parameter of kernel_thread, so it can be passed there as a thread's body.
int kthreadd(void *unused);
void init_idle_bootup_task(task_struct *idle);
// Callers are compiled as if nothing follows the call, so the definition must never return.
void cpu_idle(void) __attribute__((noreturn));
void panic(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));

extern unsigned long totalram_pages;
extern gfp_t gfp_allowed_mask;
extern int efi_enabled;
extern unsigned long initrd_start;
extern int initrd_below_start_ok;
extern unsigned long min_low_pfn;
// The size is not given here, so sizeof does not work on the array; users need strlen.
extern const char quorv_banner[];
// The kernel release, the build version ("#1 SMP") and the container edition's release.
extern const char quorv_release[];
extern const char quorv_version[];
extern const char quorv_ve_release[];
}
