// Softirqs: their start-up, vectors and raising.
#pragma once

#include <quorv/types.h>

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
struct cpumask;
struct softirq_action {
	void (*action)(softirq_action *);
};

void softirq_init(void);
void open_softirq(int nr, void (*action)(softirq_action *));
void raise_softirq(unsigned int nr);
void raise_softirq_irqoff(unsigned int nr);
void __raise_softirq_irqoff(unsigned int nr);
// Non-zero when the line's chip can steer it to other CPUs.
int irq_can_set_affinity(unsigned int irq);
int irq_set_affinity(unsigned int irq, const cpumask *cpumask);
}
