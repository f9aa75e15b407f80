// The whole buffer to the console, once: after an oops or a panic when asked to.
#include "trace.h"

#include <asm/irqflags.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>

namespace {

DEFINE_SPINLOCK(ftrace_dump_lock);
bool dump_ran;
trace_iterator dump_iter;

// Prints the text in pieces of at most 1000 characters, as the console takes them.
void print_seq(trace_seq *s)
{
	unsigned len = s->len > 1000 ? 1000 : s->len;
	s->buffer[len] = 0;
	printk(KERN_EMERG "%s", (const char *)s->buffer);
	trace_seq_init(s);
}

}  // namespace

extern "C" {

void ftrace_dump(void)
{
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&ftrace_dump_lock);
	if (dump_ran || !global_trace.buffer)
		goto out;
	dump_ran = true;
	// The records stay as they were found.
	tracing_off();
	int cpu;
	for_each_cpu (cpu, &tracing_buffer_mask)
		if (global_trace.data[cpu])
			__atomic_add_fetch(&global_trace.data[cpu]->disabled, 1, __ATOMIC_SEQ_CST);
	// No user memory is touched from here.
	trace_flags &= ~TRACE_ITER_SYM_USEROBJ;
	printk(KERN_EMERG "Dumping ftrace buffer:\n");
	{
		trace_iterator *iter = &dump_iter;
		*iter = {};
		trace_init_global_iter(iter);
		iter->iter_flags |= TRACE_FILE_LAT_FMT;
		iter->pos = -1;
		bool printed = false;
		while (!trace_empty(iter)) {
			if (!printed)
				printk(KERN_EMERG "---------------------------------\n");
			printed = true;
			trace_seq_init(&iter->seq);
			if (!trace_find_next_entry_inc(iter))
				break;
			print_line_t ret = print_trace_line(iter);
			if (ret != TRACE_TYPE_NO_CONSUME)
				trace_consume(iter);
			print_seq(&iter->seq);
		}
		if (printed)
			printk(KERN_EMERG "---------------------------------\n");
		else
			printk(KERN_EMERG "   (ftrace buffer empty)\n");
	}
out:
	spin_unlock(&ftrace_dump_lock);
	local_irq_restore(flags);
}

}  // extern "C"
