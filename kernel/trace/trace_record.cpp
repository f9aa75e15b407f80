// The write path every producer shares: reserve, fill the header, commit, stack records and
// the readers' wake-up; and the records the core writes itself (function, special, printk).
#include "trace_filter.h"

#include <asm/irqflags.h>
#include <quorv/hardirq.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/stacktrace.h>
#include <quorv/string.h>
#include <quorv/wait.h>

extern "C" {
DECLARE_WAIT_QUEUE_HEAD(trace_wait);
}

namespace {

constexpr unsigned TRACE_BUF_SIZE = 1024;

DEFINE_SPINLOCK(trace_buf_lock);
char trace_buf[TRACE_BUF_SIZE];
DEFINE_SPINLOCK(trace_bbuf_lock);
u32 trace_bbuf[TRACE_BUF_SIZE];

void __ftrace_trace_stack(ring_buffer *buffer, unsigned long flags, int skip, int pc);

// Inlined into each commit function, so the stack record's walk starts at the commit's caller.
__always_inline void __trace_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
						  unsigned long flags, int pc, bool wake)
{
	ring_buffer_unlock_commit(buffer, event);
	if (trace_flags & TRACE_ITER_STACKTRACE)
		__ftrace_trace_stack(buffer, flags, 0, pc);
	ftrace_trace_userstack(buffer, flags, pc);
	if (wake)
		trace_wake_up();
}

// The walk starts at the frame of the function that called this one, so the record holds
// none of the record path's own frames: its first address is where that function was called,
// and SKIP counts the frames above it. Callers must keep their frame (no tail call here).
noinline void __ftrace_trace_stack(ring_buffer *buffer, unsigned long flags, int skip, int pc)
{
	unsigned long asker = *(unsigned long *)__builtin_frame_address(0);
	ring_buffer_event *event =
		trace_buffer_lock_reserve(buffer, TRACE_STACK, sizeof(stack_entry), flags, pc);
	if (!event)
		return;
	auto *entry = (stack_entry *)ring_buffer_event_data(event);
	memset(entry->caller, 0, sizeof(entry->caller));
	stack_trace trace = {0, FTRACE_STACK_ENTRIES, entry->caller, skip};
	save_stack_trace_bp(&trace, asker);
	if (!filter_check_discard(&event_kernel_stack, entry, buffer, event))
		ring_buffer_unlock_commit(buffer, event);
}

}  // namespace

extern "C" {

void trace_wake_up(void)
{
	if (trace_flags & TRACE_ITER_BLOCK)
		return;
	// A record committed inside schedule must not take the run-queue lock again.
	if (!runqueue_is_locked(raw_smp_processor_id()))
		wake_up(&trace_wait);
}

ring_buffer_event *trace_buffer_lock_reserve(ring_buffer *buffer, int type, unsigned long len,
					     unsigned long flags, int pc)
{
	ring_buffer_event *event = ring_buffer_lock_reserve(buffer, len);
	if (event) {
		auto *ent = (trace_entry *)ring_buffer_event_data(event);
		tracing_generic_entry_update(ent, flags, pc);
		ent->type = (unsigned short)type;
	}
	return event;
}

ring_buffer_event *trace_current_buffer_lock_reserve(ring_buffer **current_rb, int type,
						     unsigned long len, unsigned long flags, int pc)
{
	*current_rb = global_trace.buffer;
	if (!*current_rb)
		return nullptr;
	return trace_buffer_lock_reserve(*current_rb, type, len, flags, pc);
}

void trace_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
				unsigned long flags, int pc)
{
	__trace_buffer_unlock_commit(buffer, event, flags, pc, true);
}

void trace_current_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
					unsigned long flags, int pc)
{
	__trace_buffer_unlock_commit(buffer, event, flags, pc, true);
}

void trace_nowake_buffer_unlock_commit(ring_buffer *buffer, ring_buffer_event *event,
				       unsigned long flags, int pc)
{
	__trace_buffer_unlock_commit(buffer, event, flags, pc, false);
}

int filter_check_discard(ftrace_event_call *call, void *rec, ring_buffer *buffer,
			 ring_buffer_event *event)
{
	if (!call->filter_active || filter_match_preds(call, rec))
		return 0;
	ring_buffer_discard_commit(buffer, event);
	return 1;
}

int filter_current_check_discard(ring_buffer *buffer, ftrace_event_call *call, void *rec,
				 ring_buffer_event *event)
{
	return filter_check_discard(call, rec, buffer, event);
}

void trace_current_buffer_discard_commit(ring_buffer *buffer, ring_buffer_event *event)
{
	ring_buffer_discard_commit(buffer, event);
}

// The barriers keep these frames: the records start at their callers.
void ftrace_trace_stack(ring_buffer *buffer, unsigned long flags, int skip, int pc)
{
	if (trace_flags & TRACE_ITER_STACKTRACE)
		__ftrace_trace_stack(buffer, flags, skip, pc);
	barrier();
}

void __trace_stack(trace_array *tr, unsigned long flags, int skip, int pc)
{
	if (tr->buffer)
		__ftrace_trace_stack(tr->buffer, flags, skip, pc);
	barrier();
}

void ftrace_trace_userstack(ring_buffer *buffer, unsigned long flags, int pc)
{
	if (!(trace_flags & TRACE_ITER_USERSTACKTRACE) || in_nmi())
		return;
	ring_buffer_event *event = trace_buffer_lock_reserve(buffer, TRACE_USER_STACK,
							     sizeof(userstack_entry), flags, pc);
	if (!event)
		return;
	auto *entry = (userstack_entry *)ring_buffer_event_data(event);
	task_struct *tsk = current;
	entry->tgid = tsk ? (unsigned)tsk->tgid : 0;
	memset(entry->caller, 0, sizeof(entry->caller));
	stack_trace trace = {0, FTRACE_STACK_ENTRIES, entry->caller, 0};
	save_stack_trace_user(&trace);
	if (!filter_check_discard(&event_user_stack, entry, buffer, event))
		ring_buffer_unlock_commit(buffer, event);
}

void trace_function(trace_array *tr, unsigned long ip, unsigned long parent_ip,
		    unsigned long flags, int pc)
{
	if (ftrace_cpu_disabled[raw_smp_processor_id()] || !tr->buffer)
		return;
	ring_buffer_event *event =
		trace_buffer_lock_reserve(tr->buffer, TRACE_FN, sizeof(ftrace_entry), flags, pc);
	if (!event)
		return;
	auto *entry = (ftrace_entry *)ring_buffer_event_data(event);
	entry->ip = ip;
	entry->parent_ip = parent_ip;
	if (!filter_check_discard(&event_function, entry, tr->buffer, event))
		ring_buffer_unlock_commit(tr->buffer, event);
}

void ftrace(trace_array *tr, trace_array_cpu *data, unsigned long ip, unsigned long parent_ip,
	    unsigned long flags, int pc)
{
	if (!data->disabled)
		trace_function(tr, ip, parent_ip, flags, pc);
}

void ftrace_trace_special(trace_array *tr, unsigned long arg1, unsigned long arg2,
			  unsigned long arg3, int pc)
{
	if (!tr->buffer)
		return;
	ring_buffer_event *event =
		trace_buffer_lock_reserve(tr->buffer, TRACE_SPECIAL, sizeof(special_entry), 0, pc);
	if (!event)
		return;
	auto *entry = (special_entry *)ring_buffer_event_data(event);
	entry->arg1 = arg1;
	entry->arg2 = arg2;
	entry->arg3 = arg3;
	if (!filter_check_discard(&event_special, entry, tr->buffer, event))
		trace_buffer_unlock_commit(tr->buffer, event, 0, pc);
}

void __trace_special(trace_array *tr, trace_array_cpu *, unsigned long arg1,
		     unsigned long arg2, unsigned long arg3)
{
	ftrace_trace_special(tr, arg1, arg2, arg3, preempt_count());
}

void ftrace_special(unsigned long arg1, unsigned long arg2, unsigned long arg3)
{
	if (tracing_disabled)
		return;
	unsigned long flags;
	local_irq_save(flags);
	trace_array_cpu *data = global_trace.data[raw_smp_processor_id()];
	if (data && ++data->disabled == 1)
		__trace_special(&global_trace, data, arg1, arg2, arg3);
	if (data)
		data->disabled--;
	local_irq_restore(flags);
}

int trace_array_vprintk(trace_array *tr, unsigned long ip, const char *fmt, va_list args)
{
	if (tracing_disabled || tracing_selftest_running || !tr->buffer)
		return 0;
	int pc = preempt_count();
	int len = 0;
	trace_array_cpu *data = tr->data[raw_smp_processor_id()];
	if (!data)
		return 0;
	if (++data->disabled == 1) {
		unsigned long irq_flags;
		spin_lock_irqsave(&trace_buf_lock, irq_flags);
		len = vsnprintf(trace_buf, TRACE_BUF_SIZE, fmt, args);
		if (len < 0)
			len = 0;
		if (len > (int)TRACE_BUF_SIZE - 1)
			len = TRACE_BUF_SIZE - 1;
		unsigned long size = sizeof(print_entry) + (unsigned)len + 1;
		ring_buffer_event *event =
			trace_buffer_lock_reserve(tr->buffer, TRACE_PRINT, size, irq_flags, pc);
		if (event) {
			auto *entry = (print_entry *)ring_buffer_event_data(event);
			entry->ip = ip;
			memcpy(entry->buf, trace_buf, (size_t)len);
			entry->buf[len] = 0;
			if (!filter_check_discard(&event_print, entry, tr->buffer, event))
				ring_buffer_unlock_commit(tr->buffer, event);
		}
		spin_unlock_irqrestore(&trace_buf_lock, irq_flags);
	}
	data->disabled--;
	return len;
}

int trace_array_printk(trace_array *tr, unsigned long ip, const char *fmt, ...)
{
	if (!(trace_flags & TRACE_ITER_PRINTK))
		return 0;
	va_list ap;
	va_start(ap, fmt);
	int ret = trace_array_vprintk(tr, ip, fmt, ap);
	va_end(ap);
	return ret;
}

int trace_vprintk(unsigned long ip, const char *fmt, va_list args)
{
	return trace_array_vprintk(&global_trace, ip, fmt, args);
}

int mark_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = trace_array_vprintk(&global_trace, 0, fmt, ap);
	va_end(ap);
	return ret;
}

int trace_vbprintk(unsigned long ip, const char *fmt, va_list args)
{
	trace_array *tr = &global_trace;
	if (tracing_disabled || tracing_selftest_running || !tr->buffer)
		return 0;
	int pc = preempt_count();
	int len = 0;
	trace_array_cpu *data = tr->data[raw_smp_processor_id()];
	if (!data)
		return 0;
	if (++data->disabled == 1) {
		unsigned long irq_flags;
		spin_lock_irqsave(&trace_bbuf_lock, irq_flags);
		len = vbin_printf(trace_bbuf, TRACE_BUF_SIZE, fmt, args);
		if (len >= 0 && len <= (int)TRACE_BUF_SIZE) {
			unsigned long size = sizeof(bprint_entry) + sizeof(u32) * (unsigned)len;
			ring_buffer_event *event = trace_buffer_lock_reserve(
				tr->buffer, TRACE_BPRINT, size, irq_flags, pc);
			if (event) {
				auto *entry = (bprint_entry *)ring_buffer_event_data(event);
				entry->ip = ip;
				entry->fmt = fmt;
				memcpy(entry->buf, trace_bbuf, sizeof(u32) * (unsigned)len);
				if (!filter_check_discard(&event_bprint, entry, tr->buffer, event))
					ring_buffer_unlock_commit(tr->buffer, event);
			}
		}
		spin_unlock_irqrestore(&trace_bbuf_lock, irq_flags);
	}
	data->disabled--;
	return len;
}

}  // extern "C"
