// Saved stack traces: the stack walker's addresses recorded instead of printed.
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <quorv/sched.h>
#include <quorv/stacktrace.h>

#define STACK_TRACE_END 0xffffffffUL

namespace {

void save_stack_warning(void *, const char *) {}
void save_stack_warning_symbol(void *, const char *, unsigned long) {}
int save_stack_stack(void *, const char *) { return 0; }

void record(stack_trace *trace, unsigned long addr)
{
	if (trace->skip > 0) {
		trace->skip--;
		return;
	}
	if (trace->nr_entries < trace->max_entries)
		trace->entries[trace->nr_entries++] = addr;
}

void save_stack_address(void *data, unsigned long addr, int reliable)
{
	if (reliable)
		record((stack_trace *)data, addr);
}

// The scheduler's own functions would be dropped from a sleeping task's trace; the
// scheduler does not mark them yet, so every reliable address is kept.
void save_stack_address_nosched(void *data, unsigned long addr, int reliable)
{
	if (reliable)
		record((stack_trace *)data, addr);
}

const stacktrace_ops save_stack_ops = {
	.warning = save_stack_warning,
	.warning_symbol = save_stack_warning_symbol,
	.address = save_stack_address,
	.stack = save_stack_stack,
};

const stacktrace_ops save_stack_ops_nosched = {
	.warning = save_stack_warning,
	.warning_symbol = save_stack_warning_symbol,
	.address = save_stack_address_nosched,
	.stack = save_stack_stack,
};

void end_trace(stack_trace *trace)
{
	if (trace->nr_entries < trace->max_entries)
		trace->entries[trace->nr_entries++] = STACK_TRACE_END;
}

}  // namespace

extern "C" {

void save_stack_trace(stack_trace *trace)
{
	dump_trace(current, nullptr, nullptr, 0, &save_stack_ops, trace);
	end_trace(trace);
}

void save_stack_trace_bp(stack_trace *trace, unsigned long bp)
{
	dump_trace(current, nullptr, nullptr, bp, &save_stack_ops, trace);
	end_trace(trace);
}

void save_stack_trace_tsk(task_struct *tsk, stack_trace *trace)
{
	dump_trace(tsk, nullptr, nullptr, 0, &save_stack_ops_nosched, trace);
	end_trace(trace);
}

// No task has a user address space yet, so there is no user stack to follow.
void save_stack_trace_user(stack_trace *trace)
{
	end_trace(trace);
}

}  // extern "C"
