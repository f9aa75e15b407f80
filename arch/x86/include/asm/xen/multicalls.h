// The per-CPU multicall batch: hypercalls queued with interrupts off and issued as one
// multicall when the CPU leaves its lazy mode or the batch fills.
#pragma once

#include <asm/irqflags.h>
#include <asm/paravirt_types.h>
#include <quorv/percpu.h>
#include <quorv/xen/interface.h>

#define MC_BATCH 32
#define MC_ARGS (MC_BATCH * 16)

extern "C" {

struct multicall_space {
	multicall_entry *mc;
	void *args;
};

struct mc_callback {
	void (*fn)(void *data);
	void *data;
};

struct mc_buffer {
	multicall_entry entries[MC_BATCH];
	multicall_entry debug[MC_BATCH];
	void *caller[MC_BATCH];
	u64 args[MC_ARGS / sizeof(u64)];
	mc_callback callbacks[MC_BATCH];
	unsigned int mcidx, argidx, cbidx;
};

DECLARE_PER_CPU(mc_buffer, mc_buffer);
DECLARE_PER_CPU(unsigned long, xen_mc_irq_flags);

multicall_space __xen_mc_entry(size_t args);
multicall_space xen_mc_extend_args(unsigned long op, size_t size);
void xen_mc_flush(void);
void xen_mc_callback(void (*fn)(void *data), void *data);
}

inline void xen_mc_batch(void)
{
	unsigned long flags;
	local_irq_save(flags);
	__get_cpu_var(xen_mc_irq_flags) = flags;
}

inline multicall_space xen_mc_entry(size_t args)
{
	xen_mc_batch();
	return __xen_mc_entry(args);
}

// Flushes unless the CPU is in the given lazy mode, then gives the saved interrupt state back.
inline void xen_mc_issue(unsigned int mode)
{
	if ((paravirt_get_lazy_mode() & mode) == 0)
		xen_mc_flush();
	local_irq_restore(__get_cpu_var(xen_mc_irq_flags));
}
