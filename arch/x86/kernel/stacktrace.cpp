// Saved stack traces: the stack walker's addresses recorded instead of printed.
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <quorv/sched.h>
#include <quorv/stacktrace.h>
#include <quorv/uaccess.h>

#define STACK_TRACE_END 0xffffffffUL

namespace {

void save_stack_warning(void *, const char *) {}
void save_stack_warning_symbol(void *, const char *, unsigned long) {}
int save_stack_stack(void *, const char *) { return 0; }

void append(stack_trace *trace, unsigned long addr)
{
	if (trace->nr_entries < trace->max_entries)
		trace->entries[trace->nr_entries++] = addr;
}

void record(stack_trace *trace, unsigned long addr)
{
	if (trace->skip > 0) {
		trace->skip--;
		return;
	}
	append(trace, addr);
}

// A user frame as the frame-pointer chain lays it out.
struct user_frame {
	const void __user *next_fp;
	unsigned long ret_addr;
};

// Reads a user frame without sleeping: a frame not in memory ends the walk instead.
bool read_user_frame(const void __user *fp, user_frame *frame)
{
	if (!access_ok(VERIFY_READ, fp, sizeof(*frame)))
		return false;
	pagefault_disable();
	unsigned long left = __copy_from_user_inatomic(frame, fp, sizeof(*frame));
	pagefault_enable();
	return left == 0;
}

void save_stack_address(void *data, unsigned long addr, int reliable)
{
	if (reliable)
		record((stack_trace *)data, addr);
}

// A sleeping task's trace leaves out the scheduler's own functions: every such task is in them.
void save_stack_address_nosched(void *data, unsigned long addr, int reliable)
{
	if (reliable && !in_sched_functions(addr))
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

void end_trace(stack_trace *trace) { append(trace, STACK_TRACE_END); }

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

void save_stack_trace_user(stack_trace *trace)
{
	if (current->mm) {
		const pt_regs *regs = task_pt_regs(current);
		append(trace, regs->ip);
		const void __user *fp = (const void __user *)regs->bp;
		while (trace->nr_entries < trace->max_entries) {
			user_frame frame;
			if (!read_user_frame(fp, &frame) || (unsigned long)fp < regs->sp)
				break;
			if (frame.ret_addr)
				append(trace, frame.ret_addr);
			if (frame.next_fp == fp)
				break;
			fp = frame.next_fp;
		}
	}
	end_trace(trace);
}

}  // extern "C"
