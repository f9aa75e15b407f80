// Saved stack traces: return addresses collected by the stack walker, printed on demand.
#pragma once

extern "C" {
struct stack_trace {
	unsigned int nr_entries, max_entries;
	unsigned long *entries;
	int skip;  // entries to drop at the start when saving
};

struct task_struct;

// The reliable return addresses of the current stack (from frame pointer bp), of a sleeping
// task, and the user-mode frame-pointer chain of the current task; each ends with 0xffffffff
// when room remains.
void save_stack_trace(stack_trace *trace);
void save_stack_trace_bp(stack_trace *trace, unsigned long bp);
void save_stack_trace_tsk(task_struct *tsk, stack_trace *trace);
void save_stack_trace_user(stack_trace *trace);

// One line per entry, indented by spaces + 1 blanks: the address and its symbol.
void print_stack_trace(stack_trace *trace, int spaces);
}
