// The clocks trace records carry: this CPU's scheduler clock, or one made monotonic across CPUs.
#include <asm/irqflags.h>
#include <quorv/hardirq.h>
#include <quorv/ring_buffer.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

namespace {

struct trace_clock_struct {
	u64 prev_time;
	spinlock_t lock;
} __attribute__((aligned(64)));

trace_clock_struct trace_clock_struct_v = {0, __SPIN_LOCK_UNLOCKED(trace_clock_struct_v.lock)};

}  // namespace

extern "C" {

u64 trace_clock_local(void)
{
	unsigned long flags;
	local_irq_save(flags);
	u64 clock = sched_clock();
	local_irq_restore(flags);
	return clock;
}

u64 trace_clock(void) { return cpu_clock(raw_smp_processor_id()); }

u64 trace_clock_global(void)
{
	unsigned long flags;
	local_irq_save(flags);
	u64 now = cpu_clock(raw_smp_processor_id());
	// An NMI must not spin on the lock it may have interrupted.
	if (!in_nmi()) {
		spin_lock(&trace_clock_struct_v.lock);
		if ((s64)(now - trace_clock_struct_v.prev_time) < 0)
			now = trace_clock_struct_v.prev_time + 1;
		trace_clock_struct_v.prev_time = now;
		spin_unlock(&trace_clock_struct_v.lock);
	}
	local_irq_restore(flags);
	return now;
}

}  // extern "C"
