// Host interrupt flag: a per-thread variable, so tests can check what a lock path left.
#include <asm/irqflags.h>

namespace {
thread_local unsigned long host_eflags = X86_EFLAGS_IF;
}

extern "C" {
unsigned long arch_local_save_flags(void) { return host_eflags; }
void arch_local_irq_restore(unsigned long flags) { host_eflags = flags; }
void arch_local_irq_disable(void) { host_eflags &= ~X86_EFLAGS_IF; }
void arch_local_irq_enable(void) { host_eflags |= X86_EFLAGS_IF; }
}
