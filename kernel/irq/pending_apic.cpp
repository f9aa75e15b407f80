// Interrupt descriptors as the IO-APIC code uses them, until the interrupt layer exists: each
// descriptor is set to its unassigned state on first use, and no handler ever runs.
#include <quorv/hardirq.h>
#include <quorv/irq.h>

namespace {
irq_desc irq_descs[NR_IRQS];

unsigned int no_irq_startup(unsigned int) { return 0; }
void no_irq_op(unsigned int) {}
}

extern "C" {
int nr_irqs = NR_IRQS;

irq_chip no_irq_chip = {
	.name = "none",
	.startup = no_irq_startup,
	.shutdown = no_irq_op,
	.enable = no_irq_op,
	.disable = no_irq_op,
	.ack = no_irq_op,
	.end = no_irq_op,
};

irq_desc *irq_to_desc(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return nullptr;
	irq_desc *desc = &irq_descs[irq];
	if (!desc->chip) {
		desc->irq = irq;
		desc->chip = &no_irq_chip;
		desc->status = IRQ_DISABLED;
		desc->depth = 1;
		cpumask_setall(&desc->affinity);
	}
	return desc;
}

irq_desc *irq_to_desc_alloc_node(unsigned int irq, int node) { return irq_to_desc(irq); }

void handle_edge_irq(unsigned int irq, irq_desc *desc) { desc->chip->ack(irq); }

void handle_fasteoi_irq(unsigned int irq, irq_desc *desc) { desc->chip->eoi(irq); }

void set_irq_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	desc->chip = chip ? chip : &no_irq_chip;
	desc->handle_irq = handle;
	desc->name = name;
}

void dynamic_irq_init_keep_chip_data(unsigned int irq) {}
void dynamic_irq_cleanup_keep_chip_data(unsigned int irq) {}
void move_native_irq(int irq) {}
void move_masked_irq(int irq) {}

void irq_enter(void) {}
void irq_exit(void) {}
}
