// Interrupt handlers as drivers register them, softirqs and tasklets.
#pragma once

#include <quorv/bitops.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/irqreturn.h>
#include <quorv/list.h>
#include <quorv/types.h>

// Request flags; the low four bits ask for a trigger type.
#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_TRIGGER_MASK (IRQF_TRIGGER_HIGH | IRQF_TRIGGER_LOW | IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING)
#define IRQF_TRIGGER_PROBE 0x00000010
#define IRQF_DISABLED 0x00000020
#define IRQF_SAMPLE_RANDOM 0x00000040
#define IRQF_SHARED 0x00000080
#define IRQF_TIMER 0x00000200
#define IRQF_PERCPU 0x00000400
#define IRQF_NOBALANCING 0x00000800
#define IRQF_IRQPOLL 0x00001000
#define IRQF_ONESHOT 0x00002000
#define IRQF_NO_SUSPEND 0x00004000

// Bit numbers of an action's thread_flags.
enum {
	IRQTF_RUNTHREAD,
	IRQTF_DIED,
	IRQTF_WARNED,
	IRQTF_AFFINITY,
};

extern "C" {
struct proc_dir_entry;
struct task_struct;

struct irqaction {
	irq_handler_t handler;
	unsigned long flags;
	const char *name;
	void *dev_id;
	irqaction *next;
	int irq;
	proc_dir_entry *dir;
	irq_handler_t thread_fn;
	task_struct *thread;
	unsigned long thread_flags;
};

irqreturn_t no_action(int cpl, void *dev_id);

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			 unsigned long irqflags, const char *devname, void *dev_id);
int setup_irq(unsigned int irq, irqaction *act);
void free_irq(unsigned int irq, void *dev_id);
void remove_irq(unsigned int irq, irqaction *act);
int can_request_irq(unsigned int irq, unsigned long irqflags);
void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
void enable_irq(unsigned int irq);
void synchronize_irq(unsigned int irq);
void exit_irq_thread(void);
struct cpumask;
// Non-zero when the line's chip can steer it to other CPUs.
int irq_can_set_affinity(unsigned int irq);
int irq_set_affinity(unsigned int irq, const cpumask *cpumask);

// Managed handlers, freed with the device's other managed resources.
struct device;
int devm_request_threaded_irq(device *dev, unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long irqflags, const char *devname, void *dev_id);
void devm_free_irq(device *dev, unsigned int irq, void *dev_id);

// Autoprobing: on gives the candidate lines, off the one that fired (negative when several did).
unsigned long probe_irq_on(void);
int probe_irq_off(unsigned long val);
unsigned int probe_irq_mask(unsigned long val);
}

inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}

inline int devm_request_irq(device *dev, unsigned int irq, irq_handler_t handler, unsigned long flags,
			    const char *name, void *dev_id)
{
	return devm_request_threaded_irq(dev, irq, handler, nullptr, flags, name, dev_id);
}

// Softirq vectors, in the order they run.
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	BLOCK_IOPOLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

extern "C" {
struct softirq_action {
	void (*action)(softirq_action *);
};

struct tasklet_struct {
	tasklet_struct *next;
	unsigned long state;
	atomic_t count;  // 0 = enabled
	void (*func)(unsigned long);
	unsigned long data;
};

struct tasklet_head {
	tasklet_struct *head;
	tasklet_struct **tail;
};

struct call_single_data;

extern const char *const softirq_to_name[NR_SOFTIRQS];
extern softirq_action softirq_vec[NR_SOFTIRQS];

void softirq_init(void);
void open_softirq(int nr, void (*action)(softirq_action *));
void raise_softirq_irqoff(unsigned int nr);
void raise_softirq(unsigned int nr);
void __raise_softirq_irqoff(unsigned int nr);
void do_softirq(void);
void __do_softirq(void);
void wakeup_softirqd(void);

void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void __tasklet_schedule(tasklet_struct *t);
void __tasklet_hi_schedule(tasklet_struct *t);
void __tasklet_hi_schedule_first(tasklet_struct *t);
void tasklet_kill(tasklet_struct *t);
void tasklet_kill_immediate(tasklet_struct *t, unsigned int cpu);

// An hrtimer whose callback runs in softirq context.
struct tasklet_hrtimer {
	hrtimer timer;
	tasklet_struct tasklet;
	hrtimer_restart (*function)(hrtimer *);
};
void tasklet_hrtimer_init(tasklet_hrtimer *ttimer, hrtimer_restart (*function)(hrtimer *),
			  int which_clock, hrtimer_mode mode);

void send_remote_softirq(call_single_data *cp, int cpu, int softirq);
void __send_remote_softirq(call_single_data *cp, int cpu, int this_cpu, int softirq);
// Hands a dead CPU's queued remote softirq work to the CPU that handles its death.
struct notifier_block;
extern notifier_block remote_softirq_cpu_notifier;
}

enum {
	TASKLET_STATE_SCHED,  // queued
	TASKLET_STATE_RUN,    // running
};

#define DECLARE_TASKLET(name, func, data) tasklet_struct name = {nullptr, 0, {0}, func, data}
#define DECLARE_TASKLET_DISABLED(name, func, data) tasklet_struct name = {nullptr, 0, {1}, func, data}

inline void tasklet_schedule(tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

inline void tasklet_hi_schedule(tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

inline void tasklet_hi_schedule_first(tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule_first(t);
}

inline void tasklet_disable_nosync(tasklet_struct *t) { __atomic_add_fetch(&t->count.counter, 1, __ATOMIC_SEQ_CST); }
inline void tasklet_unlock_wait(tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		__asm__ __volatile__("" ::: "memory");
}
inline void tasklet_disable(tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
}
inline void tasklet_enable(tasklet_struct *t) { __atomic_sub_fetch(&t->count.counter, 1, __ATOMIC_SEQ_CST); }
