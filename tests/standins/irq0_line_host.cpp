// A line for the clock drivers' timer action (see irq0_line_host.h).
#include "host_kernel.h"
#include "irq0_line_host.h"

#include <quorv/irq.h>
#include <quorv/irqdesc.h>

host_irq0_line::host_irq0_line() { set_irq_chip(0, &dummy_irq_chip); }

host_irq0_line::~host_irq0_line()
{
	irq_desc *desc = irq_to_desc(0);
	while (desc->action)
		remove_irq(0, desc->action);
	set_irq_chip(0, &no_irq_chip);
}

irqaction *host_irq0_line::action() const { return irq_to_desc(0)->action; }
