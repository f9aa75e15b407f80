// The line printer: one record as text, hexadecimal or binary according to the options, with
// its context columns; and the header of the snapshot file.
#include "trace.h"

#include <quorv/cpumask.h>
#include <quorv/kallsyms.h>
#include <quorv/math64.h>
#include <quorv/seq_file.h>
#include <quorv/utsname.h>

namespace {

// Turns the record in iter->ent into output in iter->seq, and writes the headers of the trace
// files. print_trace_line chooses the form: the tracer's own printer first, then bare printk
// messages, binary, hexadecimal, raw and finally text. The last four write the context columns if
// that option is on, then look up the record's type and call the matching callback. iter->ent,
// iter->cpu and iter->ts must be set by a search beforehand, and the caller should hold the event
// read lock, since the lookups here do not take it.
int trace_print_context(trace_iterator *iter)
{
	trace_seq *s = &iter->seq;
	trace_entry *entry = iter->ent;
	char comm[16];
	trace_find_cmdline(entry->pid, comm);
	unsigned long long t = ns2usecs(iter->ts);
	u32 usec_rem;
	// A timestamp of 5000123456 ns becomes 5000123 us, which splits into 5 and 123 and prints as
	// 5.000123.
	u64 secs = div_u64_rem(t, 1000000, &usec_rem);
	return trace_seq_printf(s, "%16s-%-5d [%03d] %5lu.%06lu: ", comm, entry->pid, iter->cpu,
				(unsigned long)secs, (unsigned long)usec_rem);
}

int lat_print_generic(trace_seq *s, trace_entry *entry, int cpu)
{
	char comm[16];
	trace_find_cmdline(entry->pid, comm);
	// The name is padded or cut to eight characters so that the columns stay under their header.
	if (!trace_seq_printf(s, "%8.8s-%-5d %3d", comm, entry->pid, cpu))
		return 0;
	return trace_print_lat_fmt(s, entry);
}

int trace_print_lat_context(trace_iterator *iter)
{
	trace_seq *s = &iter->seq;
	trace_entry *entry = iter->ent;
	// The next record is looked at without moving the reader.
	trace_entry *next_entry = trace_find_next_entry(iter, nullptr, nullptr);
	u64 next_ts = iter->ts;
	// With no further record next_ts stays equal to iter->ts and the delay is 0. A search over all
	// CPUs that finds nothing stores 0, which would make the unsigned subtraction below wrap.
	if (next_entry)
		trace_find_next_entry(iter, nullptr, &next_ts);
	else
		next_ts = iter->ts;
	unsigned long abs_usecs = (unsigned long)ns2usecs(iter->ts - iter->tr->time_start);
	unsigned long rel_usecs = (unsigned long)ns2usecs(next_ts - iter->ts);
	if (trace_flags & TRACE_ITER_VERBOSE) {
		char comm[16];
		trace_find_cmdline(entry->pid, comm);
		// Microseconds are split by 1000 to give a decimal point: 12345 prints as 12.345ms.
		return trace_seq_printf(s,
					"%16s %5d %3d %d %08x %08lx [%08llx] %ld.%03ldms (+%ld.%03ldms): ",
					comm, entry->pid, iter->cpu, entry->flags,
					entry->preempt_count, (unsigned long)iter->idx,
					ns2usecs(iter->ts), (long)(abs_usecs / 1000),
					(long)(abs_usecs % 1000), (long)(rel_usecs / 1000),
					(long)(rel_usecs % 1000));
	}
	if (!lat_print_generic(s, entry, iter->cpu))
		return 0;
	// A delay of up to 1 us gets no mark, 2 to 100 gets + and 101 or more gets !.
	char mark = rel_usecs > 100 ? '!' : rel_usecs > 1 ? '+' : ' ';
	return trace_seq_printf(s, " %4lldus%c: ", (long long)abs_usecs, mark);
}

print_line_t print_trace_fmt(trace_iterator *iter)
{
	trace_seq *s = &iter->seq;
	trace_entry *entry = iter->ent;
	if ((trace_flags & TRACE_ITER_CONTEXT_INFO)) {
		int ok = (iter->iter_flags & TRACE_FILE_LAT_FMT) ? trace_print_lat_context(iter) :
								  trace_print_context(iter);
		if (!ok)
			return TRACE_TYPE_PARTIAL_LINE;
	}
	trace_event *event = ftrace_find_event(entry->type);
	// Only the bits in TRACE_ITER_SYM_MASK reach the callback, so an option that a text printer
	// tests, such as TRACE_ITER_PRINT_PARENT, has to be part of that mask.
	if (event)
		return event->trace(iter, (int)(trace_flags & TRACE_ITER_SYM_MASK));
	if (!trace_seq_printf(s, "Unknown type %d\n", entry->type))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

print_line_t print_raw_fmt(trace_iterator *iter)
{
	trace_seq *s = &iter->seq;
	trace_entry *entry = iter->ent;
	// The time is given in the buffer's own units here, not rounded to microseconds.
	if ((trace_flags & TRACE_ITER_CONTEXT_INFO) &&
	    !trace_seq_printf(s, "%d %d %llu ", entry->pid, iter->cpu, iter->ts))
		return TRACE_TYPE_PARTIAL_LINE;
	trace_event *event = ftrace_find_event(entry->type);
	if (event)
		return event->raw(iter, 0);
	if (!trace_seq_printf(s, "%d ?\n", entry->type))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

print_line_t print_hex_fmt(trace_iterator *iter)
{
	trace_seq *s = &iter->seq;
	trace_entry *entry = iter->ent;
	if (trace_flags & TRACE_ITER_CONTEXT_INFO) {
		SEQ_PUT_HEX_FIELD_RET(s, entry->pid);
		SEQ_PUT_HEX_FIELD_RET(s, iter->cpu);
		SEQ_PUT_HEX_FIELD_RET(s, iter->ts);
	}
	trace_event *event = ftrace_find_event(entry->type);
	// An unknown type is not named in this form; just the context fields and the newline come out.
	print_line_t ret = event ? event->hex(iter, 0) : TRACE_TYPE_HANDLED;
	if (ret != TRACE_TYPE_HANDLED)
		return ret;
	// The hex callbacks write no line end, so it is added here, as a plain byte and not as hex
	// digits.
	unsigned char newline = '\n';
	SEQ_PUT_FIELD_RET(s, newline);
	return TRACE_TYPE_HANDLED;
}

print_line_t print_bin_fmt(trace_iterator *iter)
{
	trace_seq *s = &iter->seq;
	trace_entry *entry = iter->ent;
	if (trace_flags & TRACE_ITER_CONTEXT_INFO) {
		SEQ_PUT_FIELD_RET(s, entry->pid);
		SEQ_PUT_FIELD_RET(s, iter->cpu);
		SEQ_PUT_FIELD_RET(s, iter->ts);
	}
	trace_event *event = ftrace_find_event(entry->type);
	// Nothing separates one record from the next, and an unknown type leaves only the context
	// fields.
	return event ? event->binary(iter, 0) : TRACE_TYPE_HANDLED;
}

// The drawing follows the column widths of lat_print_generic and trace_print_lat_fmt, so the three
// must change together.
void print_lat_help_header(seq_file *m)
{
	seq_puts(m, "#                  _------=> CPU#            \n");
	seq_puts(m, "#                 / _-----=> irqs-off        \n");
	seq_puts(m, "#                | / _----=> need-resched    \n");
	seq_puts(m, "#                || / _---=> hardirq/softirq \n");
	seq_puts(m, "#                ||| / _--=> preempt-depth   \n");
	seq_puts(m, "#                |||| /_--=> lock-depth       \n");
	seq_puts(m, "#                |||||/     delay             \n");
	seq_puts(m, "#  cmd     pid   |||||| time  |   caller      \n");
	seq_puts(m, "#     \\   /      ||||||   \\   |   /           \n");
}

void print_func_help_header(seq_file *m)
{
	seq_puts(m, "#           TASK-PID    CPU#    TIMESTAMP  FUNCTION\n");
	seq_puts(m, "#              | |       |          |         |\n");
}

void seq_print_sym(seq_file *m, unsigned long addr)
{
	char str[KSYM_SYMBOL_LEN];
	sprint_symbol(str, addr);
	seq_printf(m, "%s", str);
}

void print_trace_header(seq_file *m, trace_iterator *iter)
{
	trace_array *tr = iter->tr;
	trace_array_cpu *data = tr->data[tr->cpu];
	tracer *type = current_trace;
	unsigned long entries = 0, total = 0;
	int cpu;
	for_each_cpu (cpu, &tracing_buffer_mask) {
		unsigned long count = ring_buffer_entries_cpu(tr->buffer, cpu);
		trace_array_cpu *d = tr->data[cpu];
		unsigned long skipped = d ? d->skipped_entries : 0;
		// Skipped records are taken out of both sums, and overwritten ones are added to total only
		// if none were skipped. With 100 records and 5 overwritten the header shows 100/105; with
		// 10 of the 100 skipped it shows 90/90.
		count -= skipped;
		entries += count;
		total += count;
		if (!skipped)
			total += ring_buffer_overrun_cpu(tr->buffer, cpu);
	}
	const char *name = type ? type->name : "preemption";
	seq_printf(m, "# %s latency trace v1.1.5 on %s\n", name, init_uts_ns.name.release);
	seq_puts(m, "# -----------------------------------"
		    "---------------------------------\n");
	seq_printf(m, "# latency: %lu us, #%lu/%lu, CPU#%d | (M:%s VP:%d, KP:%d, SP:%d HP:%d",
		   data ? data->saved_latency / 1000 : 0, entries, total, tr->cpu, "desktop", 0, 0,
		   0, 0);
	seq_printf(m, " #P:%d)\n", (int)num_online_cpus());
	seq_puts(m, "#    -----------------\n");
	if (data)
		seq_printf(m, "#    | task: %.16s-%d (uid:%d nice:%ld policy:%ld rt_prio:%ld)\n",
			   data->comm, data->pid, data->uid, (long)data->nice, (long)data->policy,
			   (long)data->rt_priority);
	seq_puts(m, "#    -----------------\n");
	// A zero start address means there is no section to name, so both lines are left out.
	if (data && data->critical_start) {
		seq_puts(m, "#  => started at: ");
		seq_print_sym(m, data->critical_start);
		seq_puts(m, "\n#  => ended at:   ");
		seq_print_sym(m, data->critical_end);
		seq_puts(m, "\n#\n");
	}
	seq_puts(m, "#\n");
}

}  // namespace

extern "C" {

print_line_t print_trace_line(trace_iterator *iter)
{
	if (iter->trace && iter->trace->print_line) {
		print_line_t ret = iter->trace->print_line(iter);
		// Only TRACE_TYPE_UNHANDLED falls through to the general forms; a partial line from the
		// tracer is passed back as it is.
		if (ret != TRACE_TYPE_UNHANDLED)
			return ret;
	}
	unsigned short type = iter->ent->type;
	// Tested before the output forms, so bare messages win even when binary, hex or raw is set.
	if ((type == TRACE_BPRINT || type == TRACE_PRINT) && (trace_flags & TRACE_ITER_PRINTK) &&
	    (trace_flags & TRACE_ITER_PRINTK_MSGONLY))
		return type == TRACE_BPRINT ? trace_print_bprintk_msg_only(iter) :
					      trace_print_printk_msg_only(iter);
	// If several of these options are set, binary wins over hex and hex over raw.
	if (trace_flags & TRACE_ITER_BIN)
		return print_bin_fmt(iter);
	if (trace_flags & TRACE_ITER_HEX)
		return print_hex_fmt(iter);
	if (trace_flags & TRACE_ITER_RAW)
		return print_raw_fmt(iter);
	if ((trace_flags & TRACE_ITER_ANNOTATE) && (iter->iter_flags & TRACE_FILE_ANNOTATE) &&
	    iter->cpu >= 0 && iter->cpu < NR_CPUS) {
		unsigned cpu = (unsigned)iter->cpu;
		trace_array_cpu *d = iter->tr->data[cpu];
		// One bit per CPU in groups of 32: CPU 37 is bit 5 of element 1.
		bool started = iter->started[cpu / 32] & (1UL << (cpu % 32));
		if (!started && !(d && d->skipped_entries)) {
			iter->started[cpu / 32] |= 1UL << (cpu % 32);
			// The walk raises idx before printing, so the first record has idx 1 and gets no
			// notice, though its CPU is marked as started.
			if (iter->idx > 1 &&
			    !trace_seq_printf(&iter->seq, "##### CPU %u buffer started ####\n", cpu))
				return TRACE_TYPE_PARTIAL_LINE;
		}
	}
	return print_trace_fmt(iter);
}

void trace_default_header(seq_file *m, trace_iterator *iter)
{
	if (iter->iter_flags & TRACE_FILE_LAT_FMT) {
		// An empty trace in the latency format gets no header at all, whereas the plain format
		// prints its header without looking.
		if (trace_empty(iter))
			return;
		print_trace_header(m, iter);
		if (!(trace_flags & TRACE_ITER_VERBOSE))
			print_lat_help_header(m);
	} else if (!(trace_flags & TRACE_ITER_VERBOSE)) {
		print_func_help_header(m);
	}
}

}  // extern "C"
