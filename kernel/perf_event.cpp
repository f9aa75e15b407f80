// The performance-event core as the counter back ends use it: per-CPU disabling of the
// counters, the overflow path with its event limit, the work NMI context leaves for later, and
// CPUs coming online. Events reach it only from inside the kernel so far: there is no system
// call yet, hence no event files, groups, scheduling or sample rings, so a sample has nowhere to
// go and is dropped, and a task has no events to disable or enable.
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/perf_event.h>
#include <quorv/smp.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>

namespace {
DEFINE_PER_CPU(int, perf_disable_count);

// Pushed from NMI context without locks; taken whole by perf_event_do_pending. A queued
// entry's link is never empty: the last one points at the end mark.
perf_pending_entry pending_end;
DEFINE_PER_CPU(perf_pending_entry *, perf_pending_head);

void perf_pending_queue(perf_pending_entry *entry, void (*func)(perf_pending_entry *))
{
	perf_pending_entry *unset = nullptr;
	// Already queued: the work then runs once for both reasons.
	if (!__atomic_compare_exchange_n(&entry->next, &unset, &pending_end, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return;
	entry->func = func;
	perf_pending_entry **head = &__get_cpu_var(perf_pending_head);
	perf_pending_entry *old = __atomic_load_n(head, __ATOMIC_RELAXED);
	do {
		entry->next = old ? old : &pending_end;
	} while (!__atomic_compare_exchange_n(head, &old, entry, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	set_perf_event_pending();
}

void perf_pending_event(perf_pending_entry *entry)
{
	perf_event *event = (perf_event *)((char *)entry - __builtin_offsetof(perf_event, pending));
	if (event->pending_disable) {
		event->pending_disable = 0;
		if (event->state == PERF_EVENT_STATE_ACTIVE) {
			perf_disable();
			event->pmu->disable(event);
			perf_enable();
		}
		event->state = PERF_EVENT_STATE_OFF;
	}
	// Nobody waits on an event yet: a wake-up has no reader to reach.
	event->pending_wakeup = 0;
}

int perf_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	if ((action & ~CPU_TASKS_FROZEN) == CPU_ONLINE)
		hw_perf_event_setup_online((int)(long)hcpu);
	return NOTIFY_OK;
}

bool regs_user_mode(const pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == USER_RPL || (regs->flags & X86_EFLAGS_VM);
}

bool perf_cpu_nb_registered;

notifier_block perf_cpu_nb = {
	.notifier_call = perf_cpu_notify,
	.next = nullptr,
	.priority = 20,  // before the other CPU-online work that may start counting
};
}  // namespace

extern "C" {
int perf_max_events = 1;

int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }

void perf_disable(void)
{
	__get_cpu_var(perf_disable_count)++;
	barrier();
	hw_perf_disable();
}

void perf_enable(void)
{
	if (!--__get_cpu_var(perf_disable_count))
		hw_perf_enable();
}

int perf_event_overflow(perf_event *event, int nmi, perf_sample_data *data, pt_regs *regs)
{
	int ret = 0;
	// Without the per-tick unthrottling of sampled events, no event is throttled: the count
	// of interrupts only grows.
	event->hw.interrupts++;
	event->pending_kill = 0x20001;
	int limit = __atomic_load_n(&event->event_limit.counter, __ATOMIC_RELAXED);
	if (limit && !__atomic_sub_fetch(&event->event_limit.counter, 1, __ATOMIC_SEQ_CST)) {
		ret = 1;
		event->pending_kill = 0x20006;
		if (nmi) {
			event->pending_disable = 1;
			perf_pending_queue(&event->pending, perf_pending_event);
		} else {
			event->pmu->disable(event);
			event->state = PERF_EVENT_STATE_OFF;
		}
	}
	perf_event_header header;
	perf_prepare_sample(&header, data, event, regs);
	perf_output_handle handle;
	if (!perf_output_begin(&handle, event, header.size, nmi, 1)) {
		perf_output_sample(&handle, &header, data, event);
		perf_output_end(&handle);
	}
	return ret;
}

void perf_prepare_sample(perf_event_header *header, perf_sample_data *data, perf_event *event,
			 pt_regs *regs)
{
	u64 type = event->attr.sample_type;
	data->type = type;
	header->type = PERF_RECORD_SAMPLE;
	header->size = 8;
	header->misc = regs && regs_user_mode(regs) ? PERF_RECORD_MISC_USER : PERF_RECORD_MISC_KERNEL;
	if (type & PERF_SAMPLE_IP) {
		data->ip = regs ? regs->ip : 0;
		header->size += 8;
	}
	const u64 plain = PERF_SAMPLE_TID | PERF_SAMPLE_TIME | PERF_SAMPLE_ADDR | PERF_SAMPLE_ID |
			  PERF_SAMPLE_STREAM_ID | PERF_SAMPLE_CPU | PERF_SAMPLE_PERIOD;
	header->size += 8 * __builtin_popcountll(type & plain);
	if (type & PERF_SAMPLE_READ)
		header->size += 8;
	if (type & PERF_SAMPLE_CALLCHAIN) {
		perf_callchain_entry *chain = perf_callchain(regs);
		header->size += 8 * (1 + (chain ? (unsigned)chain->nr : 0));
	}
	if (type & PERF_SAMPLE_RAW)
		header->size += 8;
}

int perf_output_begin(perf_output_handle *handle, perf_event *event, unsigned int, int nmi, int sample)
{
	handle->event = event;
	handle->nmi = nmi;
	handle->sample = sample;
	return -ENOSPC;  // no event has a ring yet
}

void perf_output_sample(perf_output_handle *, perf_event_header *, perf_sample_data *, perf_event *) {}
void perf_output_end(perf_output_handle *) {}
void perf_event_update_userpage(perf_event *) {}

void perf_event_do_pending(void)
{
	perf_pending_entry **head = &__get_cpu_var(perf_pending_head);
	perf_pending_entry *list = __atomic_exchange_n(head, nullptr, __ATOMIC_SEQ_CST);
	while (list && list != &pending_end) {
		perf_pending_entry *entry = list;
		list = entry->next;
		void (*func)(perf_pending_entry *) = entry->func;
		// Free for queueing again before the work runs, so a later overflow is not lost.
		__atomic_store_n(&entry->next, nullptr, __ATOMIC_SEQ_CST);
		func(entry);
	}
}

void perf_event_init(void)
{
	perf_cpu_notify(&perf_cpu_nb, CPU_ONLINE, (void *)(long)smp_processor_id());
	// Once, however often the scheduler is set up: a block in the chain twice loops it.
	if (!perf_cpu_nb_registered) {
		register_cpu_notifier(&perf_cpu_nb);
		perf_cpu_nb_registered = true;
	}
}
}
