// Interrupt controller set-up. Until the interrupt layer exists both 8259s are masked:
// the firmware leaves the timer unmasked on a vector the early table reports as unknown.
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/x86_init.h>

extern "C" {
void init_ISA_irqs(void) {}

void native_init_IRQ(void)
{
	outb(0xff, 0x21);
	outb(0xff, 0xa1);
}

void init_IRQ(void) { x86_init.irqs.intr_init(); }
}
