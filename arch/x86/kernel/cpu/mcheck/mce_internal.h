// What the machine-check files share: the settings, the bank table and the per-CPU hooks.
#pragma once

#include <asm/mce.h>
#include <quorv/cpumask.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/sysdev.h>
#include <quorv/types.h>
#include <quorv/wait.h>

struct cpuinfo_x86;
struct dentry;
struct file_operations;
struct miscdevice;

// One bank: the value its control register gets (0: the bank is ignored) and whether that
// register may be written at all.
struct mce_bank {
	u64 ctl;
	u8 init;
	sysdev_attribute attr;
	char attrname[16];
};

extern "C" {
extern int tolerant;
extern int monarch_timeout;
extern int check_interval;
extern int mce_bootlog;
extern int banks;
extern int mce_dont_log_ce;
extern int mce_ignore_ce;
extern int mce_cmci_disabled;
extern char mce_helper[128];
extern mce_bank *mce_banks;
extern unsigned long mce_need_notify;
extern wait_queue_head_t mce_wait;
extern miscdevice mce_log_device;

DECLARE_PER_CPU(unsigned, mce_exception_count);
DECLARE_PER_CPU(unsigned, mce_poll_count);
// The banks the poll timer reads; banks whose corrected errors interrupt are left out.
DECLARE_PER_CPU(mce_banks_t, mce_poll_banks);
// Each CPU's machinecheck device, and whether it is registered.
DECLARE_PER_CPU(sys_device, mce_dev);
DECLARE_PER_CPU(bool, mce_dev_initialized);

// The vendor's own error sources, switched on for this CPU.
void mce_cpu_features(cpuinfo_x86 *c);
// Intel's corrected-error interrupts and thermal monitor,
// AMD's threshold blocks.
void mce_intel_feature_init(cpuinfo_x86 *c);
void mce_amd_feature_init(cpuinfo_x86 *c);
void intel_init_thermal(cpuinfo_x86 *c);

// A CPU's throttling state, changed only in its thermal interrupt.
struct thermal_state {
	bool is_throttled;
	u64 next_check;  // jiffies before which a further throttling is not reported
	unsigned long throttle_count;
	unsigned long last_throttle_count;
};
DECLARE_PER_CPU(thermal_state, thermal_state);
// The thermal vector's handler: the monitor's once a CPU switched it on.
extern void (*smp_thermal_vector)(void);
void unexpected_thermal_interrupt(void);
// Set once some CPU's thermal monitor is on: the sysfs files are made only then.
extern int therm_throt_en;
// This CPU's corrected-error interrupt banks: handed back, and claimed again.
void cmci_clear(void);
void cmci_reenable(void);
// After a CPU died, the others claim the banks it owned (process context).
void cmci_rediscover(int dying);
// The threshold-bank hook for CPU online and dead events, set by the AMD threshold devices.
extern void (*threshold_cpu_callback)(unsigned long action, unsigned int cpu);
// CMCI: the banks this CPU claimed; it alone logs their corrected errors.
DECLARE_PER_CPU(mce_banks_t, mce_banks_owned);

// An AMD threshold block (a counter behind a bank) and a bank's set of them, with their
// sysfs directories.
struct threshold_block {
	unsigned int block, bank, cpu;
	u32 address;
	u16 interrupt_enable;
	u16 threshold_limit;  // 1 to 0xfff
	kobject kobj;	      // "miscN"
	list_head miscj;      // the bank's further blocks
};

struct threshold_bank {
	kobject *kobj;	       // "threshold_bankN"
	threshold_block *blocks;
	cpumask cpus;	       // the CPUs that see this bank (the shared one: a whole package)
};

DECLARE_PER_CPU(threshold_bank *[6], threshold_banks);
// Bit b: bank b has a usable block 0 on this CPU.
DECLARE_PER_CPU(unsigned char, bank_map);
int threshold_init_device(void);

// The threshold vector's handler, replaced by the vendor's.
extern void (*mce_threshold_vector)(void);
void mce_cpu_restart(void *unused);
// Stops a CPU's poll timer (process context).
void mce_stop_timer_on(unsigned int cpu);
// Re-arms it one saved interval from now.
void mce_resume_timer_on(unsigned int cpu);
void mce_disable_banks_on_cpu(void);
void mce_enable_banks_on_cpu(void);
// The hot-plug callback: a CPU's device, its banks and its poller.
int mce_cpu_callback(notifier_block *nb, unsigned long action, void *hcpu);
void mce_disable_ce(void *all);
void mce_enable_ce(void *all);
int mcheck_enable(char *str);
int mce_init_device(void);
// The fake-panic setting and its file: see mce_debugfs.cpp.
extern u64 fake_panic;
void mce_set_fake_panic(u64 val);
// The debugfs directory "mce", made on first use (0 when debugfs cannot give one).
dentry *mce_get_debugfs_dir(void);
// The grading rules' coverage, one "covered<TAB>message" line per rule; a write clears it.
extern const file_operations severities_coverage_fops;
}
