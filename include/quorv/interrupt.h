// Softirqs: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
struct cpumask;
void softirq_init(void);
// Non-zero when the line's chip can steer it to other CPUs.
int irq_can_set_affinity(unsigned int irq);
int irq_set_affinity(unsigned int irq, const cpumask *cpumask);
}
