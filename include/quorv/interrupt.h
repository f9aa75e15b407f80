// Softirqs: their start-up. Interrupt handlers: the action record and its installation.
#pragma once

#include <quorv/types.h>

extern "C" {
struct cpumask;
void softirq_init(void);
// Non-zero when the line's chip can steer it to other CPUs.
int irq_can_set_affinity(unsigned int irq);
int irq_set_affinity(unsigned int irq, const cpumask *cpumask);

enum irqreturn { IRQ_NONE = 0, IRQ_HANDLED = 1, IRQ_WAKE_THREAD = 2 };
typedef irqreturn irqreturn_t;
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

#define IRQF_DISABLED 0x00000020
#define IRQF_SAMPLE_RANDOM 0x00000040
#define IRQF_SHARED 0x00000080
#define IRQF_TIMER 0x00000200
#define IRQF_NOBALANCING 0x00000800
#define IRQF_IRQPOLL 0x00001000
#define IRQF_ONESHOT 0x00002000
#define IRQF_NO_SUSPEND 0x00004000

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

// Installs a caller-owned action (the early static ones: timer, cascade).
int setup_irq(unsigned int irq, irqaction *act);
}
