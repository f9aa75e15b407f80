// Printing a saved stack trace.
#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/stacktrace.h>

// Prints each saved address on its own line after 1 + spaces blanks; a null entries array only
// warns.
extern "C" void print_stack_trace(stack_trace *trace, int spaces)
{
	if (WARN_ON(!trace->entries))
		return;
	for (unsigned int i = 0; i < trace->nr_entries; i++) {
		void *ip = (void *)trace->entries[i];
		printk("%*c", 1 + spaces, ' ');
		printk("[<%p>] %pS\n", ip, ip);
	}
}
