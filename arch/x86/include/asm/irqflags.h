// The processor's interrupt flag, saved, restored and switched through the paravirt table.
#pragma once

#include <asm/paravirt_irq.h>
#include <asm/processor-flags.h>

// The four slots are callee-save: the sites keep every register but EAX and EDX.
inline unsigned long arch_local_save_flags(void)
{
	return (unsigned long)PVOP_CALLEE0_TYPE(unsigned long, pv_irq_ops.save_fl, PARAVIRT_PATCH_SAVE_FL);
}
inline void arch_local_irq_restore(unsigned long flags)
{
	PVOP_CALLEE1_TYPE(void, pv_irq_ops.restore_fl, PARAVIRT_PATCH_RESTORE_FL, flags);
}
inline void arch_local_irq_disable(void)
{
	PVOP_CALLEE0_TYPE(void, pv_irq_ops.irq_disable, PARAVIRT_PATCH_IRQ_DISABLE);
}
inline void arch_local_irq_enable(void)
{
	PVOP_CALLEE0_TYPE(void, pv_irq_ops.irq_enable, PARAVIRT_PATCH_IRQ_ENABLE);
}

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
