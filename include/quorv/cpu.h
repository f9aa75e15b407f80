// CPU hot-plug: the events passed to callbacks registered on the CPU chain (with the CPU
// number as the data pointer), bringing CPUs up, and the lock that keeps them from coming
// or going.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/notifier.h>

#define CPU_ONLINE 0x0002
#define CPU_UP_PREPARE 0x0003
#define CPU_UP_CANCELED 0x0004
#define CPU_DOWN_PREPARE 0x0005
#define CPU_DOWN_FAILED 0x0006
#define CPU_DEAD 0x0007
#define CPU_DYING 0x0008
#define CPU_POST_DEAD 0x0009
#define CPU_STARTING 0x000a
// Added to every event while tasks are frozen for suspend or hibernation.
#define CPU_TASKS_FROZEN 0x0010
#define CPU_ONLINE_FROZEN (CPU_ONLINE | CPU_TASKS_FROZEN)
#define CPU_UP_PREPARE_FROZEN (CPU_UP_PREPARE | CPU_TASKS_FROZEN)
#define CPU_UP_CANCELED_FROZEN (CPU_UP_CANCELED | CPU_TASKS_FROZEN)
#define CPU_DEAD_FROZEN (CPU_DEAD | CPU_TASKS_FROZEN)
#define CPU_STARTING_FROZEN (CPU_STARTING | CPU_TASKS_FROZEN)
#define CPU_DOWN_PREPARE_FROZEN (CPU_DOWN_PREPARE | CPU_TASKS_FROZEN)
#define CPU_DOWN_FAILED_FROZEN (CPU_DOWN_FAILED | CPU_TASKS_FROZEN)
#define CPU_DYING_FROZEN (CPU_DYING | CPU_TASKS_FROZEN)

extern "C" {
extern raw_notifier_head cpu_chain;
// CPUs taken down for suspend; they send the frozen events when they come back.
extern cpumask frozen_cpus;
// Set while the non-boot CPUs are down for suspend: cpu_up refuses.
extern int cpu_hotplug_disabled;

// Serialise hot-plug operations and notifier registration.
void cpu_maps_update_begin(void);
void cpu_maps_update_done(void);
int register_cpu_notifier(notifier_block *nb);
void unregister_cpu_notifier(notifier_block *nb);
// Sends an event to the first nr_to_call callbacks (-1: all); nr_calls grows by those
// called. Returns the last callback's answer.
int __cpu_notify(unsigned long val, void *v, int nr_to_call, int *nr_calls);
int cpu_notify(unsigned long val, void *v);
// On a CPU coming up, early, with interrupts off.
void notify_cpu_starting(unsigned int cpu);

// 0, -EINVAL (not possible, online already, not present, refused), -EBUSY (hot-plug
// disabled) or the architecture's error.
int cpu_up(unsigned int cpu);
// 0, -EBUSY (the last online CPU, or hot-plug disabled), -EINVAL (offline, or refused), or
// the architecture's or stop_machine's error.
int cpu_down(unsigned int cpu);
// Suspend and resume: every online CPU but the first goes down (0 or the first error) and,
// afterwards, exactly those come back.
int disable_nonboot_cpus(void);
void enable_nonboot_cpus(void);
// The hot-plug writer's side: excludes the readers for a whole operation; the writer itself
// passes its own get_online_cpus.
void cpu_hotplug_begin(void);
void cpu_hotplug_done(void);
// Bring-up and take-down under cpu_add_remove_lock; tasks_frozen sends the frozen events.
int _cpu_up(unsigned int cpu, int tasks_frozen);
// Readers' hold on the set of online CPUs; may sleep.
void get_online_cpus(void);
void put_online_cpus(void);
}

#define hotcpu_notifier(fn, pri)                                   \
	do {                                                       \
		static notifier_block fn##_nb = {fn, nullptr, pri}; \
		register_cpu_notifier(&fn##_nb);                   \
	} while (0)
