// The interrupt-flag table of the paravirt operations, apart from the other tables so that
// the many users of the interrupt flag do not depend on them.
#pragma once

#include <asm/paravirt_callee.h>

extern "C" {
struct pv_irq_ops {
	paravirt_callee_save save_fl;     // unsigned long (void)
	paravirt_callee_save restore_fl;  // void (unsigned long flags)
	paravirt_callee_save irq_disable; // void (void)
	paravirt_callee_save irq_enable;  // void (void)
	void (__regparm3 *safe_halt)(void);
	void (__regparm3 *halt)(void);
};

extern pv_irq_ops pv_irq_ops;

// The native operations of the four callee-save slots.
unsigned long __regparm3 native_save_fl(void);
void __regparm3 native_restore_fl(unsigned long flags);
void __regparm3 native_irq_disable(void);
void __regparm3 native_irq_enable(void);
}

// The slots' patch types, fixed here; the full tables check them against their layout.
#define PARAVIRT_PATCH_SAVE_FL 43
#define PARAVIRT_PATCH_RESTORE_FL 44
#define PARAVIRT_PATCH_IRQ_DISABLE 45
#define PARAVIRT_PATCH_IRQ_ENABLE 46
