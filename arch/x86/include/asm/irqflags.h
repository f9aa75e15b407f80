// The processor's interrupt flag, saved, restored and switched through the paravirt table.
#pragma once

#include <asm/paravirt_types.h>
#include <asm/processor-flags.h>

// The four slots are callee-save records holding plain functions of these types.
inline unsigned long arch_local_save_flags(void)
{
	return ((unsigned long (*)(void))pv_irq_ops.save_fl.func)();
}
inline void arch_local_irq_restore(unsigned long flags)
{
	((void (*)(unsigned long))pv_irq_ops.restore_fl.func)(flags);
}
inline void arch_local_irq_disable(void) { ((void (*)(void))pv_irq_ops.irq_disable.func)(); }
inline void arch_local_irq_enable(void) { ((void (*)(void))pv_irq_ops.irq_enable.func)(); }

inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_disable();
	return flags;
}

inline bool arch_irqs_disabled_flags(unsigned long flags) { return !(flags & X86_EFLAGS_IF); }

#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define local_save_flags(flags) ((flags) = arch_local_save_flags())
#define irqs_disabled_flags(flags) arch_irqs_disabled_flags(flags)
#define irqs_disabled() arch_irqs_disabled_flags(arch_local_save_flags())
