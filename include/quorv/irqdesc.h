// The descriptor of one interrupt line: its controller, its flow handler, its handler chain
// and its state. One static descriptor per interrupt number.
#pragma once

#include <asm/cache.h>
#include <asm/irq_vectors.h>
#include <quorv/cpumask.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <quorv/wait.h>

extern "C" {
struct irq_desc;
struct irqaction;
struct msi_desc;
struct proc_dir_entry;
struct timer_rand_state;

typedef void (*irq_flow_handler_t)(unsigned int irq, irq_desc *desc);

// Interrupt-controller operations; every one takes the interrupt number first.
struct irq_chip {
	const char *name;
	unsigned int (*startup)(unsigned int irq);  // non-zero: an interrupt was already pending
	void (*shutdown)(unsigned int irq);
	void (*enable)(unsigned int irq);
	void (*disable)(unsigned int irq);
	void (*ack)(unsigned int irq);
	void (*mask)(unsigned int irq);
	void (*mask_ack)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*eoi)(unsigned int irq);
	void (*end)(unsigned int irq);
	int (*set_affinity)(unsigned int irq, const cpumask *dest);
	int (*retrigger)(unsigned int irq);
	int (*set_type)(unsigned int irq, unsigned int flow_type);
	int (*set_wake)(unsigned int irq, unsigned int on);
	void (*bus_lock)(unsigned int irq);
	void (*bus_sync_unlock)(unsigned int irq);
	const char *typename_;  // old-style name, copied into name when name is null
};

struct irq_desc {
	unsigned int irq;
	timer_rand_state *timer_rand_state;
	unsigned int *kstat_irqs;  // this line's per-CPU counts
	irq_flow_handler_t handle_irq;
	irq_chip *chip;
	msi_desc *msi_desc;
	void *handler_data;
	void *chip_data;
	irqaction *action;
	unsigned int status;
	unsigned int depth;  // nested disables; 0 = enabled
	unsigned int wake_depth;
	unsigned int irq_count;  // interrupts in the current accounting window
	unsigned long last_unhandled;  // jiffies
	unsigned int irqs_unhandled;
	spinlock_t lock;
	cpumask affinity;
	unsigned int node;
	cpumask pending_mask;
	atomic_t threads_active;
	wait_queue_head_t wait_for_threads;
	proc_dir_entry *dir;
	const char *name;  // flow name shown in /proc/interrupts
} __attribute__((aligned(L1_CACHE_BYTES)));

// The table's symbol is irq_desc; in C++ that name stays the type's.
extern struct irq_desc irq_desc_table[NR_IRQS] __asm__("irq_desc");
extern int nr_irqs;
}

inline struct irq_desc *irq_to_desc(unsigned int irq) { return irq < NR_IRQS ? &irq_desc_table[irq] : nullptr; }
