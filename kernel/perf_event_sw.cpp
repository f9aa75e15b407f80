// Performance events without hardware: software events counted where the kernel notices them,
// the CPU and task clocks on high-resolution timers, trace events through the profile bridge;
// the overflow path all back ends share (samples, the event limit, throttling) and the per-tick
// adjustment of frequency-driven periods.
#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/ftrace_event.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/perf_event.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>

#include "perf_event_internal.h"

extern "C" {
atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];
}

namespace {

constexpr s64 MIN_CLOCK_PERIOD = 10000;  // ns

bool regs_user_mode(const pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

// ---- Periods --------------------------------------------------------------------------------

void perf_adjust_period(perf_event *event, u64 events)
{
	hw_perf_event *hwc = &event->hw;
	if (!event->attr.sample_freq)
		return;
	s64 period = (s64)(events * hwc->sample_period / event->attr.sample_freq);
	s64 delta = period - (s64)hwc->sample_period;
	s64 sample_period = (s64)hwc->sample_period + (delta + 7) / 8;
	if (!sample_period)
		sample_period = 1;
	hwc->sample_period = (u64)sample_period;
}

// Turns what period_left overshot into elapsed periods, and starts the next.
u64 perf_swevent_set_period(perf_event *event)
{
	hw_perf_event *hwc = &event->hw;
	u64 period = hwc->last_period;
	hwc->last_period = hwc->sample_period;
	for (;;) {
		s64 val = (s64)atomic64_read(&hwc->period_left);
		if (val < 0)
			return 0;
		u64 nr = (period + (u64)val) / period;
		s64 left = val - (s64)(nr * period);
		if (atomic64_cmpxchg(&hwc->period_left, (u64)val, (u64)left) == (u64)val)
			return nr;
	}
}

// ---- Generic software and tracepoint events ----------------------------------------------

// Enabled at every schedule-in of its task: what is left of the period carries over, and only
// a fresh event (period left positive) or a restarted one (0) begins a whole period.
int perf_swevent_enable(perf_event *event)
{
	hw_perf_event *hwc = &event->hw;
	if (hwc->sample_period) {
		hwc->last_period = hwc->sample_period;
		perf_swevent_set_period(event);
	}
	return 0;
}

void perf_swevent_nop(perf_event *) {}

const struct pmu perf_ops_generic = {
	.enable = perf_swevent_enable,
	.disable = perf_swevent_nop,
	.read = perf_swevent_nop,
	.unthrottle = perf_swevent_nop,
};

// The periods an occurrence of nr completes. Interrupts stay off from adding it to the reset of
// the period: a tick in between schedules the events out and in again, and enabling would take
// the elapsed period for a restarted one and begin anew, losing its sample.
u64 perf_swevent_elapsed(perf_event *event, u64 nr, perf_sample_data *data)
{
	u64 overflow = 0;
	unsigned long flags;
	local_irq_save(flags);
	if ((s64)atomic64_add_return(nr, &event->hw.period_left) >= 0) {
		data->period = event->hw.last_period;
		overflow = perf_swevent_set_period(event);
	}
	local_irq_restore(flags);
	return overflow;
}

void perf_swevent_overflow(perf_event *event, u64 overflow, int nmi, perf_sample_data *data,
			   pt_regs *regs)
{
	if (event->hw.interrupts == PERF_THROTTLED)
		return;
	for (int throttle = 0; overflow; overflow--) {
		if (__perf_event_overflow(event, nmi, throttle, data, regs))
			break;
		throttle = 1;
	}
}

void perf_swevent_add(perf_event *event, u64 nr, int nmi, perf_sample_data *data, pt_regs *regs)
{
	atomic64_add(nr, &event->count);
	if (!event->hw.sample_period || !regs)
		return;
	if (u64 overflow = perf_swevent_elapsed(event, nr, data))
		perf_swevent_overflow(event, overflow, nmi, data, regs);
}

bool perf_swevent_is_counting(perf_event *event)
{
	if (event->state == PERF_EVENT_STATE_ACTIVE)
		return true;
	// A task's events see its occurrences while its context is switched out.
	return event->state == PERF_EVENT_STATE_INACTIVE && !event->ctx->is_active;
}

bool perf_swevent_match(perf_event *event, u32 type, u32 event_id, pt_regs *regs)
{
	if (event->cpu != -1 && event->cpu != smp_processor_id())
		return false;
	if (!perf_swevent_is_counting(event))
		return false;
	if (event->attr.type != type || event->attr.config != event_id)
		return false;
	if (regs) {
		if (event->attr.exclude_user && regs_user_mode(regs))
			return false;
		if (event->attr.exclude_kernel && !regs_user_mode(regs))
			return false;
	}
	return true;
}

void perf_swevent_ctx_event(perf_event_context *ctx, u32 type, u32 event_id, u64 nr, int nmi,
			    perf_sample_data *data, pt_regs *regs)
{
	if (system_state != SYSTEM_RUNNING)
		return;
	perf_event *event;
	list_for_each_entry_rcu(event, &ctx->event_list, event_entry)
		if (perf_swevent_match(event, type, event_id, regs))
			perf_swevent_add(event, nr, nmi, data, regs);
}

int *perf_swevent_recursion_context(perf_cpu_context *cpuctx)
{
	if (in_nmi())
		return &cpuctx->recursion[3];
	if (in_irq())
		return &cpuctx->recursion[2];
	if (in_softirq())
		return &cpuctx->recursion[1];
	return &cpuctx->recursion[0];
}

void do_perf_sw_event(u32 type, u32 event_id, u64 nr, int nmi, perf_sample_data *data,
		      pt_regs *regs)
{
	perf_cpu_context *cpuctx = &__get_cpu_var(perf_cpu_context);
	int *recursion = perf_swevent_recursion_context(cpuctx);
	if (*recursion)
		return;
	(*recursion)++;
	barrier();
	perf_swevent_ctx_event(&cpuctx->ctx, type, event_id, nr, nmi, data, regs);
	{
		rcu_read_lock();
		perf_event_context *ctx = rcu_dereference(current->perf_event_ctxp);
		if (ctx)
			perf_swevent_ctx_event(ctx, type, event_id, nr, nmi, data, regs);
		rcu_read_unlock();
	}
	barrier();
	(*recursion)--;
}

void sw_perf_event_destroy(perf_event *event)
{
	u64 event_id = event->attr.config;
	__atomic_sub_fetch(&perf_swevent_enabled[event_id].counter, 1, __ATOMIC_SEQ_CST);
}

void tp_perf_event_destroy(perf_event *event) { ftrace_profile_disable((int)event->attr.config); }

// ---- Clocks ---------------------------------------------------------------------------------

enum hrtimer_restart perf_swevent_hrtimer(hrtimer *timer)
{
	perf_event *event = container_of(timer, perf_event, hw.timer);
	event->pmu->read(event);
	perf_sample_data data = {};
	data.period = event->hw.last_period;
	pt_regs *regs = get_irq_regs();
	if (!regs || event->attr.exclude_kernel) {
		if (!event->attr.exclude_user && current->mm)
			regs = task_pt_regs(current);
		else if (!regs || event->attr.exclude_kernel)
			regs = nullptr;
	}
	enum hrtimer_restart ret = HRTIMER_RESTART;
	if (regs && !(event->attr.exclude_idle && current->pid == 0)) {
		if (perf_event_overflow(event, 0, &data, regs))
			ret = HRTIMER_NORESTART;
	}
	s64 period = (s64)event->hw.sample_period;
	if (period < MIN_CLOCK_PERIOD)
		period = MIN_CLOCK_PERIOD;
	hrtimer_forward(timer, hrtimer_cb_get_time(timer), (ktime_t)period);
	return ret;
}

void perf_swevent_start_hrtimer(perf_event *event)
{
	hw_perf_event *hwc = &event->hw;
	hrtimer_init(&hwc->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	hwc->timer.function = perf_swevent_hrtimer;
	if (!hwc->sample_period)
		return;
	s64 period;
	if (hwc->remaining) {
		period = hwc->remaining < 0 ? MIN_CLOCK_PERIOD : hwc->remaining;
		hwc->remaining = 0;
	} else {
		period = (s64)hwc->sample_period;
		if (period < MIN_CLOCK_PERIOD)
			period = MIN_CLOCK_PERIOD;
	}
	hrtimer_start(&hwc->timer, (ktime_t)period, HRTIMER_MODE_REL);
}

void perf_swevent_cancel_hrtimer(perf_event *event)
{
	hw_perf_event *hwc = &event->hw;
	if (!hwc->sample_period)
		return;
	hwc->remaining = ktime_to_ns(hrtimer_get_remaining(&hwc->timer));
	if (!hwc->remaining)
		hwc->remaining = -1;  // expired exactly now: restart at the minimum
	hrtimer_cancel(&hwc->timer);
}

void cpu_clock_perf_event_update(perf_event *event)
{
	u64 now = cpu_clock(raw_smp_processor_id());
	u64 prev = atomic64_xchg(&event->hw.prev_count, now);
	atomic64_add(now - prev, &event->count);
}

int cpu_clock_perf_event_enable(perf_event *event)
{
	atomic64_set(&event->hw.prev_count, cpu_clock(raw_smp_processor_id()));
	perf_swevent_start_hrtimer(event);
	return 0;
}

void cpu_clock_perf_event_disable(perf_event *event)
{
	perf_swevent_cancel_hrtimer(event);
	cpu_clock_perf_event_update(event);
}

const struct pmu perf_ops_cpu_clock = {
	.enable = cpu_clock_perf_event_enable,
	.disable = cpu_clock_perf_event_disable,
	.read = cpu_clock_perf_event_update,
	.unthrottle = nullptr,
};

void task_clock_perf_event_update(perf_event *event, u64 now)
{
	u64 prev = atomic64_xchg(&event->hw.prev_count, now);
	atomic64_add(now - prev, &event->count);
}

int task_clock_perf_event_enable(perf_event *event)
{
	atomic64_set(&event->hw.prev_count, event->ctx->time);
	perf_swevent_start_hrtimer(event);
	return 0;
}

void task_clock_perf_event_disable(perf_event *event)
{
	perf_swevent_cancel_hrtimer(event);
	task_clock_perf_event_update(event, event->ctx->time);
}

void task_clock_perf_event_read(perf_event *event)
{
	perf_event_context *ctx = event->ctx;
	u64 time;
	if (!in_nmi()) {
		update_context_time(ctx);
		time = ctx->time;
	} else {
		time = ctx->time + (perf_clock() - ctx->timestamp);
	}
	task_clock_perf_event_update(event, time);
}

const struct pmu perf_ops_task_clock = {
	.enable = task_clock_perf_event_enable,
	.disable = task_clock_perf_event_disable,
	.read = task_clock_perf_event_read,
	.unthrottle = nullptr,
};

}  // namespace

extern "C" {

bool is_software_event(const perf_event *event)
{
	return event->attr.type != PERF_TYPE_RAW && event->attr.type != PERF_TYPE_HARDWARE &&
	       event->attr.type != PERF_TYPE_HW_CACHE;
}

int __perf_event_overflow(perf_event *event, int nmi, int throttle, perf_sample_data *data,
			  pt_regs *regs)
{
	hw_perf_event *hwc = &event->hw;
	int ret = 0;
	throttle = throttle && event->pmu->unthrottle != nullptr;
	if (!throttle) {
		hwc->interrupts++;
	} else if (hwc->interrupts != PERF_THROTTLED) {
		hwc->interrupts++;
		if (HZ * hwc->interrupts > (u64)sysctl_perf_event_sample_rate) {
			hwc->interrupts = PERF_THROTTLED;
			perf_log_throttle(event, 0);
			ret = 1;
		}
	} else {
		ret = 1;
	}
	if (event->attr.freq) {
		u64 now = perf_clock();
		s64 delta = (s64)(now - hwc->freq_stamp);
		hwc->freq_stamp = now;
		if (delta > 0 && delta < (s64)TICK_NSEC)
			perf_adjust_period(event, NSEC_PER_SEC / (u64)delta);
	}
	event->pending_kill = POLL_IN;
	int limit = __atomic_load_n(&event->event_limit.counter, __ATOMIC_SEQ_CST);
	if (limit && !__atomic_sub_fetch(&event->event_limit.counter, 1, __ATOMIC_SEQ_CST)) {
		ret = 1;
		event->pending_kill = POLL_HUP;
		// Interrupt context (the clock timers) cannot wait for a cross-call either.
		if (nmi || in_interrupt()) {
			event->pending_disable = 1;
			perf_pending_queue(&event->pending, perf_pending_event);
		} else {
			perf_event_disable(event);
		}
	}
	perf_event_output(event, nmi, data, regs);
	return ret;
}

int perf_event_overflow(perf_event *event, int nmi, perf_sample_data *data, pt_regs *regs)
{
	return __perf_event_overflow(event, nmi, 1, data, regs);
}

void perf_ctx_adjust_freq(perf_event_context *ctx)
{
	spin_lock(&ctx->lock);
	perf_event *event;
	list_for_each_entry(event, &ctx->event_list, event_entry) {
		if (event->state != PERF_EVENT_STATE_ACTIVE)
			continue;
		if (event->cpu != -1 && event->cpu != smp_processor_id())
			continue;
		hw_perf_event *hwc = &event->hw;
		u64 interrupts = hwc->interrupts;
		hwc->interrupts = 0;
		if (interrupts == PERF_THROTTLED) {
			perf_log_throttle(event, 1);
			event->pmu->unthrottle(event);
			interrupts = 2 * (u64)sysctl_perf_event_sample_rate / HZ;
		}
		if (!event->attr.freq || !event->attr.sample_freq)
			continue;
		u64 freq;
		if (event->attr.sample_freq < HZ) {
			hwc->freq_count += event->attr.sample_freq;
			hwc->freq_interrupts += interrupts;
			if (hwc->freq_count < HZ)
				continue;
			interrupts = hwc->freq_interrupts;
			hwc->freq_interrupts = 0;
			hwc->freq_count -= HZ;
			freq = event->attr.sample_freq;
		} else {
			freq = HZ;
		}
		perf_adjust_period(event, freq * interrupts);
		// Nothing came in a whole tick: start over with the new period now.
		if (!interrupts) {
			perf_disable();
			event->pmu->disable(event);
			atomic64_set(&hwc->period_left, 0);
			event->pmu->enable(event);
			perf_enable();
		}
	}
	spin_unlock(&ctx->lock);
}

const struct pmu *sw_perf_event_init(perf_event *event)
{
	u64 event_id = event->attr.config;
	switch (event_id) {
	case PERF_COUNT_SW_CPU_CLOCK:
		return &perf_ops_cpu_clock;
	case PERF_COUNT_SW_TASK_CLOCK:
		// A task clock opened CPU-wide is the CPU's clock.
		return event->ctx->task ? &perf_ops_task_clock : &perf_ops_cpu_clock;
	case PERF_COUNT_SW_PAGE_FAULTS:
	case PERF_COUNT_SW_PAGE_FAULTS_MIN:
	case PERF_COUNT_SW_PAGE_FAULTS_MAJ:
	case PERF_COUNT_SW_CONTEXT_SWITCHES:
	case PERF_COUNT_SW_CPU_MIGRATIONS:
		if (!event->parent) {
			__atomic_add_fetch(&perf_swevent_enabled[event_id].counter, 1, __ATOMIC_SEQ_CST);
			event->destroy = sw_perf_event_destroy;
		}
		return &perf_ops_generic;
	default:
		return nullptr;
	}
}

const struct pmu *tp_perf_event_init(perf_event *event)
{
	if ((event->attr.sample_type & PERF_SAMPLE_RAW) && sysctl_perf_event_paranoid > -1 &&
	    !capable(CAP_SYS_ADMIN))
		return (const struct pmu *)ERR_PTR(-EPERM);
	if (event->attr.config > 0x7fffffff || ftrace_profile_enable((int)event->attr.config))
		return nullptr;
	event->destroy = tp_perf_event_destroy;
	return &perf_ops_generic;
}

void __perf_sw_event(u32 event_id, u64 nr, int nmi, pt_regs *regs, u64 addr)
{
	perf_sample_data data = {};
	data.addr = addr;
	do_perf_sw_event(PERF_TYPE_SOFTWARE, event_id, nr, nmi, &data, regs);
}

void perf_tp_event(int event_id, u64 addr, u64 count, void *record, int entry_size)
{
	perf_raw_record raw = {(u32)entry_size, record};
	perf_sample_data data = {};
	data.addr = addr;
	data.raw = &raw;
	pt_regs *regs = get_irq_regs();
	if (!regs && current->mm)
		regs = task_pt_regs(current);
	do_perf_sw_event(PERF_TYPE_TRACEPOINT, (u32)event_id, count, 1, &data, regs);
}

}  // extern "C"
