// Installing the early static interrupt actions until the interrupt layer exists: the action
// is remembered and never runs (every 8259A line stays masked).
#include <quorv/interrupt.h>

extern "C" int setup_irq(unsigned int irq, irqaction *act)
{
	act->irq = (int)irq;
	return 0;
}
