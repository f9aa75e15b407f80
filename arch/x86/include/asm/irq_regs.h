// The register frame of the interrupt a CPU is handling, for code the handler calls that
// needs to know what was interrupted.
#pragma once

#include <quorv/percpu.h>

extern "C" {
struct pt_regs;
}

DECLARE_PER_CPU(pt_regs *, irq_regs);

inline pt_regs *get_irq_regs(void) { return __get_cpu_var(irq_regs); }

inline pt_regs *set_irq_regs(pt_regs *new_regs)
{
	pt_regs *old = __get_cpu_var(irq_regs);
	__get_cpu_var(irq_regs) = new_regs;
	return old;
}
