// Processor numbering: the CPU the caller runs on.
#pragma once

#include <quorv/types.h>

#define NR_CPUS 32

extern "C" int raw_smp_processor_id(void);
#if defined(QUORV_IMAGE) && !defined(MODULE)
// The image reads its CPU's number inline through the per-CPU segment: per-CPU data and the
// network counters ask for it on every packet. Modules and the host build call the function.
extern "C" int per_cpu__cpu_number;
inline int this_cpu_number(void)
{
	int cpu;
	// Volatile: each call reads again, as the function did, for a task that may have moved.
	__asm__ __volatile__("movl %%fs:%1, %0" : "=r"(cpu) : "m"(per_cpu__cpu_number));
	return cpu;
}
#define raw_smp_processor_id() this_cpu_number()
#endif
// Stops every other CPU without waiting for them (panic).
extern "C" void smp_send_stop(void);
// Stops every other CPU and waits until they have stopped (restart, halt, power-off).
extern "C" void stop_other_cpus(void);
#define smp_processor_id() raw_smp_processor_id()

extern "C" {
void smp_setup_processor_id(void);
void smp_prepare_boot_cpu(void);
void arch_disable_smp_support(void);
// Prepares the other CPUs for start-up (at most max_cpus in all), and ends it.
void smp_prepare_cpus(unsigned int max_cpus);
void smp_cpus_done(unsigned int max_cpus);
}

#include <quorv/list.h>
#include <quorv/spinlock_types.h>

struct cpumask;
struct notifier_block;

extern "C" {
// A request to run func(info) on one CPU, embedded in its owner. CSD_FLAG_LOCK is set from
// the request until the target ran it.
#define CSD_FLAG_LOCK 0x01
struct call_single_data {
	list_head list;
	void (*func)(void *info);
	void *info;
	u16 flags;
	u16 priv;
};
// Per CPU: the requests queued for it.
struct call_single_queue {
	list_head list;
	spinlock_t lock;
};

void __smp_call_function_single(int cpu, call_single_data *data, int wait);
// The bodies of the two IPI handlers.
void generic_smp_call_function_single_interrupt(void);
void generic_smp_call_function_interrupt(void);
// Held by a starting CPU while it marks itself online.
void ipi_call_lock(void);
void ipi_call_unlock(void);
void ipi_call_lock_irq(void);
void ipi_call_unlock_irq(void);
int init_call_single_data(void);
}

// Runs func(info) on one CPU, on every other CPU of a mask or online, or on every online CPU
// including the caller; with wait, returns once every run has finished.
extern "C" int smp_call_function_single(int cpu, void (*func)(void *info), void *info, int wait);
extern "C" void smp_call_function_many(const cpumask *mask, void (*func)(void *info), void *info,
				       bool wait);
extern "C" int smp_call_function(void (*func)(void *info), void *info, int wait);
extern "C" int on_each_cpu(void (*func)(void *info), void *info, int wait);
