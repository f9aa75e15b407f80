// Host softirqs for tests of other subsystems: a per-thread bottom-half disable count that
// tests can read, and pending vectors run once, in order, whenever they would run in the
// kernel (interrupt exit, bottom-half enable, do_softirq); tasklets run when scheduled.
// Tests of the softirq code itself use the real file instead.
#include "host_kernel.h"
#include "softirq_host.h"

#include <asm/hardirq.h>
#include <quorv/bottom_half.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/kernel_stat.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <trace/irq.h>

// The tracepoints of the code this replaces: none fires here.
DEFINE_TRACE(softirq_entry)
DEFINE_TRACE(softirq_exit)

namespace {
thread_local int bh_count;

void softirq_host_reset()
{
	bh_count = 0;
	for (auto &v : softirq_vec)
		v.action = nullptr;
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		per_cpu(irq_stat, cpu).__softirq_pending = 0;
}
HOST_RESET_HOOK(softirq_host_reset);

void run_pending(void)
{
	unsigned int pending = local_softirq_pending();
	set_softirq_pending(0);
	for (int nr = 0; nr < NR_SOFTIRQS; nr++)
		if ((pending & (1u << nr)) && softirq_vec[nr].action)
			softirq_vec[nr].action(&softirq_vec[nr]);
}
}  // namespace

int host_bh_disable_count(void) { return bh_count; }

DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(kernel_stat, kstat);
DEFINE_PER_CPU(task_struct *, ksoftirqd);
DEFINE_PER_CPU(list_head[NR_SOFTIRQS], softirq_work_list);

extern "C" {
const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "BLOCK_IOPOLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};
softirq_action softirq_vec[NR_SOFTIRQS];

void local_bh_disable(void) { bh_count++; }
void local_bh_enable(void)
{
	if (--bh_count == 0)
		run_pending();
}
void local_bh_enable_ip(unsigned long) { local_bh_enable(); }
void _local_bh_enable(void) { bh_count--; }

void open_softirq(int nr, void (*action)(softirq_action *)) { softirq_vec[nr].action = action; }
void wakeup_softirqd(void) {}
void __raise_softirq_irqoff(unsigned int nr) { or_softirq_pending(1u << nr); }
void raise_softirq_irqoff(unsigned int nr) { __raise_softirq_irqoff(nr); }
void raise_softirq(unsigned int nr) { __raise_softirq_irqoff(nr); }
void __do_softirq(void) { run_pending(); }
void do_softirq(void)
{
	if (!in_interrupt())
		run_pending();
}

void irq_enter(void) { current_thread_info()->preempt_count += HARDIRQ_OFFSET; }
void irq_exit(void)
{
	current_thread_info()->preempt_count -= HARDIRQ_OFFSET;
	do_softirq();
}

void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count.counter = 0;
	t->func = func;
	t->data = data;
}

void __tasklet_schedule(tasklet_struct *t)
{
	clear_bit(TASKLET_STATE_SCHED, &t->state);
	t->func(t->data);
}
void __tasklet_hi_schedule(tasklet_struct *t) { __tasklet_schedule(t); }
void __tasklet_hi_schedule_first(tasklet_struct *t) { __tasklet_schedule(t); }
void tasklet_kill(tasklet_struct *t) { clear_bit(TASKLET_STATE_SCHED, &t->state); }
void tasklet_kill_immediate(tasklet_struct *t, unsigned int) { clear_bit(TASKLET_STATE_SCHED, &t->state); }
// The callback runs straight from the timer, as without high-resolution mode.
void tasklet_hrtimer_init(tasklet_hrtimer *ttimer, hrtimer_restart (*function)(hrtimer *), int, hrtimer_mode)
{
	ttimer->timer.function = function;
	ttimer->function = function;
}

void __send_remote_softirq(call_single_data *, int, int, int softirq) { raise_softirq(softirq); }
void send_remote_softirq(call_single_data *, int, int softirq) { raise_softirq(softirq); }
void softirq_init(void) {}
}
