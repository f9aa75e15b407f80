// trace_printk: printk records written by kernel code, and "printk_formats", the formats the
// binary records point at. A module's formats are copied to kept texts when it comes, so its
// records stay printable after it has gone.
#include "trace.h"

#include <quorv/debugfs.h>
#include <quorv/export.h>
#include <quorv/ftrace.h>
#include <quorv/init.h>
#include <quorv/list.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include <stdarg.h>

extern "C" {
// The image's table of formats, as trace_printk places them.
extern const char *__start___trace_printk_fmt[] __attribute__((weak));
extern const char *__stop___trace_printk_fmt[] __attribute__((weak));
}

namespace {

struct trace_bprintk_fmt {
	list_head list;
	char fmt[];
};

LIST_HEAD(trace_bprintk_fmt_list);
DEFINE_MUTEX(btrace_mutex);

trace_bprintk_fmt *lookup_format(const char *fmt)
{
	trace_bprintk_fmt *pos;
	list_for_each_entry (pos, &trace_bprintk_fmt_list, list) {
		if (!strcmp(pos->fmt, fmt))
			return pos;
	}
	return nullptr;
}

// Points each format at its kept copy; null where no copy could be made.
void hold_module_trace_bprintk_format(const char **start, const char **end)
{
	mutex_lock(&btrace_mutex);
	for (const char **iter = start; iter < end; iter++) {
		trace_bprintk_fmt *tb = lookup_format(*iter);
		if (!tb) {
			size_t len = strlen(*iter) + 1;
			tb = (trace_bprintk_fmt *)kmalloc(sizeof(*tb) + len, GFP_KERNEL);
			if (tb) {
				memcpy(tb->fmt, *iter, len);
				list_add_tail(&tb->list, &trace_bprintk_fmt_list);
			}
		}
		*iter = tb ? tb->fmt : nullptr;
	}
	mutex_unlock(&btrace_mutex);
}

int module_trace_bprintk_format_notify(notifier_block *, unsigned long val, void *data)
{
	auto *mod = (module *)data;
	if (mod->num_trace_bprintk_fmt && val == MODULE_STATE_COMING) {
		const char **start = mod->trace_bprintk_fmt_start;
		hold_module_trace_bprintk_format(start, start + mod->num_trace_bprintk_fmt);
	}
	return 0;
}

notifier_block module_trace_bprintk_format_nb = {module_trace_bprintk_format_notify, nullptr, 0};

void *t_start(seq_file *, loff_t *pos)
{
	const char **fmt = __start___trace_printk_fmt + *pos;
	return fmt < __stop___trace_printk_fmt ? fmt : nullptr;
}

void *t_next(seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return t_start(m, pos);
}

void t_stop(seq_file *, void *) {}

// The address, then the format quoted with its tabs, newlines, quotes and backslashes escaped.
int t_show(seq_file *m, void *v)
{
	const char *str = *(const char **)v;
	if (!str)
		return 0;
	seq_printf(m, "0x%lx : \"", (unsigned long)str);
	for (; *str; str++) {
		switch (*str) {
		case '\t':
			seq_puts(m, "\\t");
			break;
		case '\n':
			seq_puts(m, "\\n");
			break;
		case '"':
			seq_puts(m, "\\\"");
			break;
		case '\\':
			seq_puts(m, "\\\\");
			break;
		default:
			seq_putc(m, *str);
		}
	}
	seq_puts(m, "\"\n");
	return 0;
}

const seq_operations show_format_seq_ops = {
	.start = t_start, .stop = t_stop, .next = t_next, .show = t_show};

int ftrace_formats_open(inode *, file *file) { return seq_open(file, &show_format_seq_ops); }

const file_operations ftrace_formats_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = ftrace_formats_open, .release = seq_release};

}  // namespace

extern "C" {

int __ftrace_vbprintk(unsigned long ip, const char *fmt, va_list ap)
{
	if (!fmt || !(trace_flags & TRACE_ITER_PRINTK))
		return 0;
	return trace_vbprintk(ip, fmt, ap);
}

int __trace_bprintk(unsigned long ip, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = __ftrace_vbprintk(ip, fmt, ap);
	va_end(ap);
	return ret;
}
EXPORT_SYMBOL(__trace_bprintk);

int __ftrace_vprintk(unsigned long ip, const char *fmt, va_list ap)
{
	if (!(trace_flags & TRACE_ITER_PRINTK))
		return 0;
	return trace_vprintk(ip, fmt, ap);
}

int __trace_printk(unsigned long ip, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = __ftrace_vprintk(ip, fmt, ap);
	va_end(ap);
	return ret;
}
EXPORT_SYMBOL(__trace_printk);

int init_trace_printk_function_export(void)
{
	dentry *d_tracer = tracing_init_dentry();
	if (d_tracer)
		trace_create_file("printk_formats", 0444, d_tracer, nullptr, &ftrace_formats_fops);
	return 0;
}
fs_initcall(init_trace_printk_function_export);

int init_trace_printk(void) { return register_module_notifier(&module_trace_bprintk_format_nb); }
early_initcall(init_trace_printk);

}  // extern "C"
