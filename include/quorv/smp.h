// Processor numbering: the CPU the caller runs on.
#pragma once

#include <quorv/types.h>

#define NR_CPUS 32

extern "C" int raw_smp_processor_id(void);
// Stops every other CPU without waiting for them (panic).
extern "C" void smp_send_stop(void);
// Stops every other CPU and waits until they have stopped (restart, halt, power-off).
extern "C" void stop_other_cpus(void);
#define smp_processor_id() raw_smp_processor_id()

extern "C" {
void smp_setup_processor_id(void);
void smp_prepare_boot_cpu(void);
void arch_disable_smp_support(void);
}

struct cpumask;
// Runs func(info) on one CPU, on every other CPU of a mask or online, or on every online CPU
// including the caller; with wait, returns once every run has finished.
extern "C" int smp_call_function_single(int cpu, void (*func)(void *info), void *info, int wait);
extern "C" void smp_call_function_many(const cpumask *mask, void (*func)(void *info), void *info,
				       bool wait);
extern "C" int smp_call_function(void (*func)(void *info), void *info, int wait);
extern "C" int on_each_cpu(void (*func)(void *info), void *info, int wait);

#include <quorv/list.h>

extern "C" {
// A function to run on another CPU, queued on that CPU's list (embedded in its owner).
struct call_single_data {
	list_head list;
	void (*func)(void *info);
	void *info;
	u16 flags;
	u16 priv;
};

// Queues data on cpu's list and raises its IPI; with wait, returns once it has run.
void __smp_call_function_single(int cpu, call_single_data *data, int wait);
}
