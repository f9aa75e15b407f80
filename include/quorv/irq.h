// The generic interrupt layer: status bits of a line, the built-in chips, the flow handlers
// and the configuration of a line's controller.
#pragma once

#include <asm/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/irqreturn.h>
#include <quorv/types.h>

// Trigger types (the low byte of a descriptor's status and of a request's flags).
#define IRQ_TYPE_NONE 0x0
#define IRQ_TYPE_EDGE_RISING 0x1
#define IRQ_TYPE_EDGE_FALLING 0x2
#define IRQ_TYPE_EDGE_BOTH (IRQ_TYPE_EDGE_FALLING | IRQ_TYPE_EDGE_RISING)
#define IRQ_TYPE_LEVEL_HIGH 0x4
#define IRQ_TYPE_LEVEL_LOW 0x8
#define IRQ_TYPE_SENSE_MASK 0xf
#define IRQ_TYPE_PROBE 0x10

#define IRQ_INPROGRESS 0x100
#define IRQ_DISABLED 0x200
#define IRQ_PENDING 0x400
#define IRQ_REPLAY 0x800
#define IRQ_AUTODETECT 0x1000
#define IRQ_WAITING 0x2000
#define IRQ_LEVEL 0x4000
#define IRQ_MASKED 0x8000
#define IRQ_NOPROBE 0x20000
#define IRQ_NOREQUEST 0x40000
#define IRQ_NOAUTOEN 0x80000
#define IRQ_WAKEUP 0x100000
#define IRQ_MOVE_PENDING 0x200000
#define IRQ_NO_BALANCING 0x400000
#define IRQ_SPURIOUS_DISABLED 0x800000
#define IRQ_MOVE_PCNTXT 0x1000000
#define IRQ_AFFINITY_SET 0x2000000
#define IRQ_SUSPENDED 0x4000000
#define IRQ_ONESHOT 0x8000000
#define IRQ_NESTED_THREAD 0x10000000

extern "C" {
extern irq_chip no_irq_chip;
// The interrupt directories under /proc/irq.
extern "C" void init_irq_proc(void);
extern irq_chip dummy_irq_chip;
extern cpumask irq_default_affinity;
// Per-CPU counts of every line, one row per line.
extern unsigned int kstat_irqs_all[NR_IRQS][NR_CPUS];
// Set by "noirqdebug": flow handlers skip the unhandled-interrupt detector.
extern int noirqdebug;
// Set by a chipset that cannot steer interrupts: affinity requests are refused.
extern int no_irq_affinity;
// 0 off, 1 "irqfixup", 2 "irqpoll".
extern int irqfixup;

void early_init_irq_lock_class(void);
int early_irq_init(void);
struct irq_desc *irq_to_desc_alloc_node(unsigned int irq, int node);
unsigned int kstat_irqs_cpu(unsigned int irq, int cpu);

// Flow handlers: called with interrupts disabled.
void handle_level_irq(unsigned int irq, struct irq_desc *desc);
void handle_edge_irq(unsigned int irq, struct irq_desc *desc);
void handle_fasteoi_irq(unsigned int irq, struct irq_desc *desc);
void handle_simple_irq(unsigned int irq, struct irq_desc *desc);
void handle_percpu_irq(unsigned int irq, struct irq_desc *desc);
void handle_bad_irq(unsigned int irq, struct irq_desc *desc);
void handle_nested_irq(unsigned int irq);
struct irqaction;
irqreturn_t handle_IRQ_event(unsigned int irq, irqaction *action);
void note_interrupt(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret);

// Line configuration.
int set_irq_chip(unsigned int irq, irq_chip *chip);
int set_irq_type(unsigned int irq, unsigned int type);
int set_irq_data(unsigned int irq, void *data);
int set_irq_chip_data(unsigned int irq, void *data);
int set_irq_msi(unsigned int irq, msi_desc *entry);
void set_irq_nested_thread(unsigned int irq, int nest);
void set_irq_noprobe(unsigned int irq);
void set_irq_probe(unsigned int irq);
void __set_irq_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name);
void set_irq_chip_and_handler(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle);
void set_irq_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
void dynamic_irq_init(unsigned int irq);
void dynamic_irq_init_keep_chip_data(unsigned int irq);
void dynamic_irq_cleanup(unsigned int irq);
void dynamic_irq_cleanup_keep_chip_data(unsigned int irq);
void irq_chip_set_defaults(irq_chip *chip);
void mask_ack_irq(struct irq_desc *desc, int irq);
void check_irq_resend(struct irq_desc *desc, unsigned int irq);
void move_native_irq(int irq);
void move_masked_irq(int irq);
void print_irq_desc(unsigned int irq, struct irq_desc *desc);
int __irq_set_trigger(struct irq_desc *desc, unsigned int irq, unsigned long flags);

// Affinity and wake-up.
int irq_select_affinity_usr(unsigned int irq);
int set_irq_wake(unsigned int irq, unsigned int on);

// Suspend and resume of device interrupts.
void suspend_device_irqs(void);
void resume_device_irqs(void);
int check_wakeup_irqs(void);

// Tries every other line's shared handlers; the misrouted-interrupt poller's timer function.
void poll_spurious_irqs(unsigned long dummy);
}

inline void set_irq_handler(unsigned int irq, irq_flow_handler_t handle) { __set_irq_handler(irq, handle, 0, nullptr); }
inline void set_irq_chained_handler(unsigned int irq, irq_flow_handler_t handle) { __set_irq_handler(irq, handle, 1, nullptr); }
inline void *get_irq_chip_data(unsigned int irq) { return irq_to_desc(irq)->chip_data; }
inline void *get_irq_data(unsigned int irq) { return irq_to_desc(irq)->handler_data; }
inline irq_chip *get_irq_chip(unsigned int irq) { return irq_to_desc(irq)->chip; }
