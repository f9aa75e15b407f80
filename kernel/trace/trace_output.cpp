// The registry of record types and the print routines that record printers share.
#include "trace.h"

#include <asm/processor-flags.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/kallsyms.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/percpu.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/string.h>

extern "C" {
// Maps a record's type number to the trace_event whose callbacks print it, and supplies helpers
// those callbacks share. Registration files an event in a hash by type and, when the number was
// handed out here, also in a list sorted by number, where gaps left by removed events can be
// found. Registering takes trace_event_mutex for writing, while the lookup itself takes no lock.
// The print helpers append to a trace_seq, and a result of 0 means the text did not fit.
DECLARE_RWSEM(trace_event_mutex);
}

namespace {

constexpr unsigned EVENT_HASHSIZE = 128;
constexpr int TRACE_EVENT_TYPE_MAX = 65535;

hlist_head event_hash[EVENT_HASHSIZE];
LIST_HEAD(ftrace_event_list);
int next_event_type = __TRACE_LAST_TYPE + 1;

DEFINE_PER_CPU(trace_seq, ftrace_event_seq_v);

trace_event *find_event(int type)
{
	for (hlist_node *n = event_hash[(unsigned)type % EVENT_HASHSIZE].first; n; n = n->next) {
		trace_event *event = container_of(n, trace_event, node);
		if (event->type == type)
			return event;
	}
	return nullptr;
}

// The first number the sorted list skips, and the entry the new one goes before.
int trace_search_list(list_head **list)
{
	int last = __TRACE_LAST_TYPE;
	if (list_empty(&ftrace_event_list)) {
		*list = &ftrace_event_list;
		return last + 1;
	}
	trace_event *e;
	list_for_each_entry (e, &ftrace_event_list, list) {
		// If __TRACE_LAST_TYPE were 20 and the list held 21, 22 and 24, the loop would stop at 24
		// with last at 22, so 23 is returned and goes in before 24.
		if (e->type != last + 1)
			break;
		last++;
	}
	// A full range gives 0, which registration treats as failure. Without a gap, e has wrapped
	// round to the list head, so the new entry lands at the tail.
	if (last + 1 > TRACE_EVENT_TYPE_MAX)
		return 0;
	*list = &e->list;
	return last + 1;
}

}  // namespace

extern "C" {

// The sequence belongs to the running CPU, so the caller must not migrate while using it.
trace_seq *ftrace_event_seq(void) { return &__get_cpu_var(ftrace_event_seq_v); }
EXPORT_SYMBOL(ftrace_event_seq);

print_line_t trace_nop_print(trace_iterator *, int) { return TRACE_TYPE_HANDLED; }

void trace_event_read_lock(void) { down_read(&trace_event_mutex); }
void trace_event_read_unlock(void) { up_read(&trace_event_mutex); }

// Hold trace_event_read_lock until done with the result, or the event may be unregistered while in
// use.
trace_event *ftrace_find_event(int type) { return find_event(type); }

// Returns the type number, or 0 on failure. A zero type asks for a free number; a preset one must
// lie in the fixed range and not be taken yet.
int register_ftrace_event(trace_event *event)
{
	int ret = 0;
	down_write(&trace_event_mutex);
	if (WARN_ON(!event))
		goto out;
	// Events with fixed numbers do not join the list; linking the node to itself lets
	// __unregister_ftrace_event delete it all the same.
	INIT_LIST_HEAD(&event->list);
	if (!event->type) {
		list_head *list = nullptr;
		if (next_event_type > TRACE_EVENT_TYPE_MAX) {
			event->type = trace_search_list(&list);
			if (!event->type)
				goto out;
		} else {
			event->type = next_event_type++;
			list = &ftrace_event_list;
		}
		if (WARN_ON(find_event(event->type))) {
			event->type = 0;
			goto out;
		}
		list_add_tail(&event->list, list);
	} else if (event->type > __TRACE_LAST_TYPE) {
		printk(KERN_WARNING "Need to add type to trace\n");
		WARN_ON(1);
		goto out;
	} else if (find_event(event->type)) {
		goto out;
	}
	// A missing callback gets a printer that writes nothing, so the line printer can call all four
	// untested.
	if (!event->trace)
		event->trace = trace_nop_print;
	if (!event->raw)
		event->raw = trace_nop_print;
	if (!event->hex)
		event->hex = trace_nop_print;
	if (!event->binary)
		event->binary = trace_nop_print;
	hlist_add_head(&event->node, &event_hash[(unsigned)event->type % EVENT_HASHSIZE]);
	ret = event->type;
out:
	up_write(&trace_event_mutex);
	return ret;
}

// The caller must hold trace_event_mutex for writing. The type number stays in the event.
int __unregister_ftrace_event(trace_event *event)
{
	hlist_del_init(&event->node);
	list_del_init(&event->list);
	return 0;
}

int unregister_ftrace_event(trace_event *event)
{
	down_write(&trace_event_mutex);
	__unregister_ftrace_event(event);
	up_write(&trace_event_mutex);
	return 0;
}

// Of pc, the low byte is kept as the preempt depth and the interrupt bits become flags. The
// argument flags is the saved processor word, where a set IF bit means interrupts were on.
void tracing_generic_entry_update(trace_entry *entry, unsigned long flags, int pc)
{
	task_struct *tsk = current;
	entry->preempt_count = (unsigned char)(pc & 0xff);
	entry->pid = tsk ? tsk->pid : 0;
	entry->lock_depth = tsk ? tsk->lock_depth : 0;
	entry->flags = (unsigned char)(((flags & X86_EFLAGS_IF) ? 0 : TRACE_FLAG_IRQS_OFF) |
				       ((pc & HARDIRQ_MASK) ? TRACE_FLAG_HARDIRQ : 0) |
				       ((pc & SOFTIRQ_MASK) ? TRACE_FLAG_SOFTIRQ : 0) |
				       (need_resched() ? TRACE_FLAG_NEED_RESCHED : 0));
}

// Rounds to the nearest microsecond: 1499 gives 1, 1500 gives 2.
unsigned long long ns2usecs(u64 ns) { return (ns + 500) / 1000; }

int seq_print_ip_sym(trace_seq *s, unsigned long ip, unsigned long sym_flags)
{
	if (!ip)
		return trace_seq_printf(s, "0");
	char str[KSYM_SYMBOL_LEN];
	if (sym_flags & TRACE_ITER_SYM_OFFSET) {
		sprint_symbol(str, ip);
	} else {
		unsigned long size, offset;
		char *modname;
		// The name may come back in storage other than str; it is then copied, so that the code
		// below can work on str alone.
		const char *name = kallsyms_lookup(ip, &size, &offset, &modname, str);
		if (!name)
			snprintf(str, sizeof(str), "0x%lx", ip);
		else if (name != str)
			strlcpy(str, name, sizeof(str));
	}
	int ret = strcmp(str, "kretprobe_trampoline") == 0 ?
			  trace_seq_printf(s, "[unknown/kretprobe'd]") :
			  trace_seq_printf(s, "%s", str);
	if (ret && (sym_flags & TRACE_ITER_SYM_ADDR))
		ret = trace_seq_printf(s, " <%08lx>", ip);
	return ret;
}

int seq_print_user_ip(trace_seq *s, mm_struct *mm, unsigned long ip, unsigned long sym_flags)
{
	int ret = 1;
	file *f = nullptr;
	if (mm) {
		down_read(&mm->mmap_sem);
		vm_area_struct *vma = find_vma(mm, ip);
		// find_vma returns the first area that ends above ip, which may also start above it, hence
		// the test of vm_start.
		if (vma && vma->vm_start <= ip && vma->vm_file) {
			f = vma->vm_file;
			ret = trace_seq_path(s, &f->f_path);
			if (ret)
				ret = trace_seq_printf(s, "[+0x%lx]", ip - vma->vm_start);
		}
		up_read(&mm->mmap_sem);
	}
	if (ret && ((sym_flags & TRACE_ITER_SYM_ADDR) || !f))
		ret = trace_seq_printf(s, " <%08lx>", ip);
	return ret;
}

int seq_print_userip_objs(const userstack_entry *entry, trace_seq *s, unsigned long sym_flags)
{
	mm_struct *mm = nullptr;
	int ret = 1;
	if (trace_flags & TRACE_ITER_SYM_USEROBJ) {
		rcu_read_lock();
		// RCU keeps the task from being freed until get_task_mm has taken a reference to the mm,
		// which mmput drops at the end.
		task_struct *task = find_task_by_vpid((pid_t)entry->tgid);
		if (task)
			mm = get_task_mm(task);
		rcu_read_unlock();
	}
	for (unsigned i = 0; i < FTRACE_STACK_ENTRIES; i++) {
		unsigned long ip = entry->caller[i];
		if (ip == ~0UL || !ret)
			break;
		ret = trace_seq_puts(s, " => ");
		if (!ret)
			break;
		ret = ip ? seq_print_user_ip(s, mm, ip, sym_flags) : trace_seq_puts(s, "??");
		if (ret)
			ret = trace_seq_puts(s, "\n");
	}
	if (mm)
		mmput(mm);
	return ret;
}

// Writes the latency columns: interrupts off, hard interrupt context and preempt depth 1 with a
// negative lock depth give "d.h1.".
int trace_print_lat_fmt(trace_seq *s, trace_entry *entry)
{
	int hardirq = entry->flags & TRACE_FLAG_HARDIRQ;
	int softirq = entry->flags & TRACE_FLAG_SOFTIRQ;
	char irqs = (entry->flags & TRACE_FLAG_IRQS_OFF) ? 'd' :
		    (entry->flags & TRACE_FLAG_IRQS_NOSUPPORT) ? 'X' : '.';
	char resched = (entry->flags & TRACE_FLAG_NEED_RESCHED) ? 'N' : '.';
	char ctx = (hardirq && softirq) ? 'H' : hardirq ? 'h' : softirq ? 's' : '.';
	if (!trace_seq_printf(s, "%c%c%c", irqs, resched, ctx))
		return 0;
	int ret = entry->preempt_count ? trace_seq_printf(s, "%x", entry->preempt_count) :
					 trace_seq_putc(s, '.');
	if (!ret)
		return 0;
	if (entry->lock_depth < 0)
		return trace_seq_putc(s, '.');
	return trace_seq_printf(s, "%d", entry->lock_depth);
}

// Matched bits are cleared and the rest is printed as hex: masks 1 "A" and 2 "B" with delimiter
// "|" and flags 7 give "A|B|0x4". The result points into the buffer of p, so it is good only until
// that buffer is reused.
const char *ftrace_print_flags_seq(trace_seq *p, const char *delim, unsigned long flags,
				   const trace_print_flags *flag_array)
{
	const char *ret = (const char *)p->buffer + p->len;
	bool first = true;
	for (unsigned i = 0; flag_array[i].name && flags; i++) {
		unsigned long mask = flag_array[i].mask;
		if ((flags & mask) != mask)
			continue;
		flags &= ~mask;
		if (!first)
			trace_seq_puts(p, delim);
		trace_seq_puts(p, flag_array[i].name);
		first = false;
	}
	if (flags) {
		if (!first)
			trace_seq_puts(p, delim);
		trace_seq_printf(p, "0x%lx", flags);
	}
	trace_seq_putc(p, 0);
	return ret;
}

// Needs an exact match, unlike the flag printer, and falls back to hex. The table must end with a
// null name, which is also how a failed search is noticed after the loop.
const char *ftrace_print_symbols_seq(trace_seq *p, unsigned long val,
				     const trace_print_flags *symbol_array)
{
	const char *ret = (const char *)p->buffer + p->len;
	unsigned i;
	for (i = 0; symbol_array[i].name; i++) {
		if (val == symbol_array[i].mask) {
			trace_seq_puts(p, symbol_array[i].name);
			break;
		}
	}
	if (!symbol_array[i].name)
		trace_seq_printf(p, "0x%lx", val);
	trace_seq_putc(p, 0);
	return ret;
}

print_line_t trace_print_bprintk_msg_only(trace_iterator *iter)
{
	bprint_entry *field = (bprint_entry *)iter->ent;
	if (!trace_seq_bprintf(&iter->seq, field->fmt, field->buf))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

print_line_t trace_print_printk_msg_only(trace_iterator *iter)
{
	print_entry *field = (print_entry *)iter->ent;
	if (!trace_seq_printf(&iter->seq, "%s", field->buf))
		return TRACE_TYPE_PARTIAL_LINE;
	return TRACE_TYPE_HANDLED;
}

}  // extern "C"
