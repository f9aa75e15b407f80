// The generic interrupt layer: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void early_init_irq_lock_class(void);
int early_irq_init(void);
}

#include <quorv/cpumask.h>
#include <quorv/spinlock_types.h>

#define NR_IRQS 1280

// Descriptor status bits (the low byte holds the trigger type).
#define IRQ_TYPE_SENSE_MASK 0x0000000f
#define IRQ_INPROGRESS 0x00000100
#define IRQ_DISABLED 0x00000200
#define IRQ_PENDING 0x00000400
#define IRQ_LEVEL 0x00004000
#define IRQ_MASKED 0x00008000
#define IRQ_MOVE_PENDING 0x00200000
#define IRQ_NO_BALANCING 0x00400000
#define IRQ_MOVE_PCNTXT 0x01000000
#define IRQ_AFFINITY_SET 0x02000000

extern "C" {
struct irq_desc;
struct irqaction;
struct msi_desc;
struct proc_dir_entry;

typedef void (*irq_flow_handler_t)(unsigned int irq, irq_desc *desc);

// Controller operations, in their fixed slot order; every operation takes the irq first.
struct irq_chip {
	const char *name;
	unsigned int (*startup)(unsigned int irq);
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
	const char *typename_;
};

// One interrupt line: its controller, flow handler and handler chain.
struct irq_desc {
	unsigned int irq;
	void *timer_rand_state;
	unsigned int *kstat_irqs;
	irq_flow_handler_t handle_irq;
	irq_chip *chip;
	msi_desc *msi_desc_;
	void *handler_data;
	void *chip_data;
	irqaction *action;
	unsigned int status;
	unsigned int depth;
	unsigned int wake_depth;
	unsigned int irq_count;
	unsigned long last_unhandled;
	unsigned int irqs_unhandled;
	spinlock_t lock;
	cpumask affinity;
	unsigned int node;
	cpumask pending_mask;
	atomic_t threads_active;
	void *wait_for_threads;
	proc_dir_entry *dir;
	const char *name;
};

extern int nr_irqs;
extern irq_chip no_irq_chip;

irq_desc *irq_to_desc(unsigned int irq);
irq_desc *irq_to_desc_alloc_node(unsigned int irq, int node);
void handle_edge_irq(unsigned int irq, irq_desc *desc);
void handle_fasteoi_irq(unsigned int irq, irq_desc *desc);
void set_irq_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
void dynamic_irq_init_keep_chip_data(unsigned int irq);
void dynamic_irq_cleanup_keep_chip_data(unsigned int irq);
void move_native_irq(int irq);
void move_masked_irq(int irq);
int arch_early_irq_init(void);
}
