// What the machine-check files share: the settings, the bank table and the per-CPU hooks.
#pragma once

#include <asm/mce.h>
#include <quorv/percpu.h>
#include <quorv/sysdev.h>
#include <quorv/types.h>
#include <quorv/wait.h>

struct cpuinfo_x86;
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
extern const file_operations mce_chrdev_ops;
extern miscdevice mce_log_device;

DECLARE_PER_CPU(unsigned, mce_exception_count);
DECLARE_PER_CPU(unsigned, mce_poll_count);

// The vendor's own error sources (corrected-error interrupts, thermal, threshold banks).
void mce_cpu_features(cpuinfo_x86 *c);
// This CPU's corrected-error interrupt banks: handed back, and claimed again.
void cmci_clear(void);
void cmci_reenable(void);
void mce_cpu_restart(void *unused);
void mce_disable_banks_on_cpu(void);
void mce_disable_ce(void *all);
void mce_enable_ce(void *all);
int mcheck_enable(char *str);
int mce_init_device(void);
}
