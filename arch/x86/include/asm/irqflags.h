// The processor's interrupt flag, saved, restored and switched through the paravirt table.
#pragma once

#include <asm/paravirt_irq.h>
#include <asm/processor-flags.h>

#ifdef QUORV_IMAGE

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

#else

// The host build's processor flags, one word per thread, as the native operations see them.
extern "C" __thread unsigned long host_eflags;

// The image patches a site whose slot holds the native operation into that operation's
// instruction; the host build does the same work inline on its flag word, and calls any other
// operation a table holds (a hypervisor's, a test's) as the image's sites do.
inline unsigned long arch_local_save_flags(void)
{
	if (likely(pv_irq_ops.save_fl.func == (void *)native_save_fl))
		return host_eflags;
	return PVOP_CALLEE0_TYPE(unsigned long, pv_irq_ops.save_fl, PARAVIRT_PATCH_SAVE_FL);
}
inline void arch_local_irq_restore(unsigned long flags)
{
	if (likely(pv_irq_ops.restore_fl.func == (void *)native_restore_fl))
		host_eflags = flags;
	else
		PVOP_CALLEE1_TYPE(void, pv_irq_ops.restore_fl, PARAVIRT_PATCH_RESTORE_FL, flags);
}
inline void arch_local_irq_disable(void)
{
	if (likely(pv_irq_ops.irq_disable.func == (void *)native_irq_disable))
		host_eflags &= ~X86_EFLAGS_IF;
	else
		PVOP_CALLEE0_TYPE(void, pv_irq_ops.irq_disable, PARAVIRT_PATCH_IRQ_DISABLE);
}
inline void arch_local_irq_enable(void)
{
	if (likely(pv_irq_ops.irq_enable.func == (void *)native_irq_enable))
		host_eflags |= X86_EFLAGS_IF;
	else
		PVOP_CALLEE0_TYPE(void, pv_irq_ops.irq_enable, PARAVIRT_PATCH_IRQ_ENABLE);
}

#endif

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
