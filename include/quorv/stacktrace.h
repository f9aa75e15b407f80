// Saved stack traces: return addresses collected by the stack walker, printed on demand.
#pragma once

extern "C" {
struct stack_trace {
	unsigned int nr_entries, max_entries;
	unsigned long *entries;
	int skip;  // entries to drop at the start when saving
};

// One line per entry, indented by spaces + 1 blanks: the address and its symbol.
void print_stack_trace(stack_trace *trace, int spaces);
}
