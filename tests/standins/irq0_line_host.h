// What the clock drivers' tests need of the interrupt layer.
#pragma once

#include <quorv/interrupt.h>

// IRQ 0 with a chip, so that the timer's action can be installed on it, for one test; the
// line is emptied and left chipless again afterwards.
struct host_irq0_line {
	host_irq0_line();
	~host_irq0_line();
	irqaction *action() const;
};

