// The hung-task watchdog: "khungtaskd" reports tasks that stayed in uninterruptible sleep,
// never switched out, for a whole period.
#pragma once

#include <quorv/sysctl.h>

extern "C" {
// Seconds of one period (0: never scan), tasks looked at per scan, reports left, and
// whether a report panics.
extern unsigned long sysctl_hung_task_timeout_secs;
extern unsigned long sysctl_hung_task_check_count;
extern unsigned long sysctl_hung_task_warnings;
extern int sysctl_hung_task_panic;

// One scan of every thread of every container, with the period (seconds) for the report.
void check_hung_uninterruptible_tasks(unsigned long timeout);
// The text handler of hung_task_timeout_secs: a successful write starts the new period at once.
int proc_dohung_task_timeout_secs(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				  loff_t *ppos);
// The text handler of softlockup_thresh: every access first clears all CPUs' stamps.
int proc_dosoftlockup_thresh(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos);
// Starts "khungtaskd" (a device-level initcall).
int hung_task_init(void);

// The watchdogs' entries of the "kernel" directory: softlockup_panic, softlockup_thresh and
// the hung_task_* files, for the sysctl tree to register.
extern ctl_table watchdog_sysctls[];
}
