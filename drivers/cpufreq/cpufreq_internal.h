// What the frequency core's files share: the driver, the per-CPU policies and the chains.
#pragma once

#include <quorv/cpufreq.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/spinlock.h>

extern "C" {
extern struct cpufreq_driver *cpufreq_driver;
extern spinlock_t cpufreq_driver_lock;  // the driver and the per-CPU policy pointers
DECLARE_PER_CPU(cpufreq_policy *, cpufreq_cpu_data);
extern srcu_notifier_head cpufreq_transition_notifier_list;
extern blocking_notifier_head cpufreq_policy_notifier_list;

// Start-up, in initcall order (host tests run them themselves): the transition chain, the
// core, the two governors.
int init_cpufreq_transition_notifier_list(void);
int cpufreq_core_init(void);
int cpufreq_gov_performance_init(void);
int cpufreq_gov_dbs_init(void);
}
