// CPU frequency scaling: one policy per group of CPUs sharing a clock, a frequency driver that
// changes it (registered from outside), governors that choose within the user's limits, and
// the frequency tables drivers describe their steps with.
#pragma once

#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/kobject.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/sysfs.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

#define CPUFREQ_NAME_LEN 16

// Notifier lists and their events.
#define CPUFREQ_TRANSITION_NOTIFIER 0
#define CPUFREQ_POLICY_NOTIFIER 1
#define CPUFREQ_PRECHANGE 0
#define CPUFREQ_POSTCHANGE 1
#define CPUFREQ_RESUMECHANGE 8
#define CPUFREQ_ADJUST 0
#define CPUFREQ_INCOMPATIBLE 1
#define CPUFREQ_NOTIFY 2
#define CPUFREQ_START 3

// Policies of drivers that choose frequencies themselves.
#define CPUFREQ_POLICY_POWERSAVE 1
#define CPUFREQ_POLICY_PERFORMANCE 2

// Relations for a target frequency.
#define CPUFREQ_RELATION_L 0  // lowest at or above
#define CPUFREQ_RELATION_H 1  // highest at or below

// Governor events.
#define CPUFREQ_GOV_START 1
#define CPUFREQ_GOV_STOP 2
#define CPUFREQ_GOV_LIMITS 3

// Driver flags.
#define CPUFREQ_STICKY 0x01
#define CPUFREQ_CONST_LOOPS 0x02

// Frequency-table markers.
#define CPUFREQ_ENTRY_INVALID ~0u
#define CPUFREQ_TABLE_END (~0u - 1)

#define CPUFREQ_ETERNAL (-1)

extern "C" {
struct cpufreq_governor;
struct module;
struct pm_message;
struct sys_device;

struct cpufreq_cpuinfo {
	unsigned int max_freq;  // kHz
	unsigned int min_freq;
	unsigned int transition_latency;  // ns
};

struct cpufreq_real_policy {
	unsigned int min;
	unsigned int max;
	unsigned int policy;
	cpufreq_governor *governor;
};

struct cpufreq_policy {
	cpumask_t cpus;          // online CPUs this policy manages
	cpumask_t related_cpus;  // every CPU sharing the clock
	unsigned int shared_type;
	unsigned int cpu;  // the managing CPU, owner of the directory
	cpufreq_cpuinfo cpuinfo;
	unsigned int min;
	unsigned int max;
	unsigned int cur;
	unsigned int policy;
	cpufreq_governor *governor;
	work_struct update;
	cpufreq_real_policy user_policy;
	kobject kobj;
	completion kobj_unregister;
};

struct cpufreq_freqs {
	unsigned int cpu;
	unsigned int old;
	unsigned int new_;  // `new` is a C++ keyword
	u8 flags;
};

struct freq_attr {
	attribute attr;
	ssize_t (*show)(cpufreq_policy *policy, char *buf);
	ssize_t (*store)(cpufreq_policy *policy, const char *buf, size_t count);
};

struct cpufreq_driver {
	module *owner;
	char name[CPUFREQ_NAME_LEN];
	u8 flags;
	int (*init)(cpufreq_policy *policy);
	int (*verify)(cpufreq_policy *policy);
	int (*setpolicy)(cpufreq_policy *policy);
	int (*target)(cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
	unsigned int (*get)(unsigned int cpu);
	unsigned int (*getavg)(cpufreq_policy *policy, unsigned int cpu);
	int (*exit)(cpufreq_policy *policy);
	int (*suspend)(cpufreq_policy *policy, pm_message pmsg);
	int (*resume)(cpufreq_policy *policy);
	freq_attr **attr;
};

struct cpufreq_governor {
	char name[CPUFREQ_NAME_LEN];
	int (*governor)(cpufreq_policy *policy, unsigned int event);
	ssize_t (*show_setspeed)(cpufreq_policy *policy, char *buf);
	int (*store_setspeed)(cpufreq_policy *policy, unsigned int freq);
	unsigned int max_transition_latency;  // ns; 0: any
	list_head governor_list;
	module *owner;
};

struct cpufreq_frequency_table {
	unsigned int index;
	unsigned int frequency;  // kHz
};

extern kobject *cpufreq_global_kobject;
extern cpufreq_governor cpufreq_gov_performance;
extern cpufreq_governor cpufreq_gov_ondemand;

int cpufreq_register_driver(cpufreq_driver *driver_data);
int cpufreq_unregister_driver(cpufreq_driver *driver_data);
int cpufreq_register_governor(cpufreq_governor *governor);
void cpufreq_unregister_governor(cpufreq_governor *governor);
int cpufreq_register_notifier(notifier_block *nb, unsigned int list);
int cpufreq_unregister_notifier(notifier_block *nb, unsigned int list);
void cpufreq_notify_transition(cpufreq_freqs *freqs, unsigned int state);
cpufreq_policy *cpufreq_cpu_get(unsigned int cpu);
void cpufreq_cpu_put(cpufreq_policy *data);
unsigned int cpufreq_get(unsigned int cpu);
unsigned int cpufreq_quick_get(unsigned int cpu);
int cpufreq_get_policy(cpufreq_policy *policy, unsigned int cpu);
int cpufreq_update_policy(unsigned int cpu);
int __cpufreq_driver_target(cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
int cpufreq_driver_target(cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
int __cpufreq_driver_getavg(cpufreq_policy *policy, unsigned int cpu);
int lock_policy_rwsem_read(int cpu);
int lock_policy_rwsem_write(int cpu);
void unlock_policy_rwsem_read(int cpu);
void unlock_policy_rwsem_write(int cpu);

// Frequency tables.
int cpufreq_frequency_table_cpuinfo(cpufreq_policy *policy, cpufreq_frequency_table *table);
int cpufreq_frequency_table_verify(cpufreq_policy *policy, cpufreq_frequency_table *table);
int cpufreq_frequency_table_target(cpufreq_policy *policy, cpufreq_frequency_table *table,
				   unsigned int target_freq, unsigned int relation, unsigned int *index);
void cpufreq_frequency_table_get_attr(cpufreq_frequency_table *table, unsigned int cpu);
void cpufreq_frequency_table_put_attr(unsigned int cpu);
cpufreq_frequency_table *cpufreq_frequency_get_table(unsigned int cpu);
extern freq_attr cpufreq_freq_attr_scaling_available_freqs;

// policy->min <= value <= policy->max, after the limits themselves are clamped.
inline void cpufreq_verify_within_limits(cpufreq_policy *policy, unsigned int min, unsigned int max)
{
	if (policy->min < min)
		policy->min = min;
	if (policy->max < min)
		policy->max = min;
	if (policy->min > max)
		policy->min = max;
	if (policy->max > max)
		policy->max = max;
	if (policy->min > policy->max)
		policy->min = policy->max;
}
}
