// Interrupt-flag operations (native instructions until the paravirt table carries them).
#include <asm/irqflags.h>

extern "C" {
unsigned long arch_local_save_flags(void)
{
	unsigned long f;
	__asm__ __volatile__("pushfl; popl %0" : "=rm"(f) : : "memory");
	return f;
}
void arch_local_irq_restore(unsigned long flags) { __asm__ __volatile__("pushl %0; popfl" : : "g"(flags) : "memory", "cc"); }
void arch_local_irq_disable(void) { __asm__ __volatile__("cli" : : : "memory"); }
void arch_local_irq_enable(void) { __asm__ __volatile__("sti" : : : "memory"); }
}
