// The control files of the tracing directory: the switches, options, tracer choice, buffer
// size, clock, CPU mask, marker, saved names and the help text.
#include "trace.h"

#include <asm/irqflags.h>
#include <quorv/debugfs.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/libfs.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// --- tracing_enabled ---

ssize_t tracing_ctrl_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	int r = sprintf(buf, "%u\n", tracer_enabled);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, (size_t)r);
}

// A nonzero number counts as on, so 5 works like 1. Only a change of state acts: writing 1 twice
// runs the start hook and tracing_start() once, which keeps them paired with the stop side.
ssize_t tracing_ctrl_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	ssize_t ret = tracing_read_number(ubuf, cnt, &val);
	if (ret < 0)
		return ret;
	int on = !!val;
	mutex_lock(&trace_types_lock);
	if (tracer_enabled != on) {
		if (on) {
			tracer_enabled = 1;
			if (current_trace->start)
				current_trace->start(&global_trace);
			tracing_start();
		} else {
			// Switching off reverses the order used for switching on: there the tracer's hook runs
			// before tracing_start(), here tracing_stop() runs before the tracer's hook.
			tracer_enabled = 0;
			tracing_stop();
			if (current_trace->stop)
				current_trace->stop(&global_trace);
		}
	}
	mutex_unlock(&trace_types_lock);
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations tracing_ctrl_fops = {
	.read = tracing_ctrl_read,
	.write = tracing_ctrl_write,
	.open = tracing_open_generic,
};

// --- trace_options and the options directory ---

// Sets or clears one of the tracer's own options, if the tracer agrees.
int set_tracer_opt(tracer *trace, tracer_flags *tflags, tracer_opt *opt, int set)
{
	// The tracer is asked first. A nonzero answer goes back to the caller with tflags->val
	// untouched, so the stored bits show only settings the tracer accepted.
	int ret = trace->set_flag(tflags->val, opt->bit, set);
	if (ret)
		return ret;
	if (set)
		tflags->val |= opt->bit;
	else
		tflags->val &= ~opt->bit;
	return 0;
}

// Compares only as many characters as the option's name has, so the newline left by echo does not
// matter. The first match wins, so a name that begins with another option's name must stand before
// it in the table. An entry with a null name ends the table.
int set_tracer_option(tracer *trace, const char *cmp, int neg)
{
	tracer_flags *tflags = trace->flags;
	for (tracer_opt *opt = tflags->opts; opt->name; opt++) {
		if (strncmp(cmp, opt->name, strlen(opt->name)) == 0)
			return set_tracer_opt(trace, tflags, opt, !neg);
	}
	return -EINVAL;
}

void set_tracer_flags(unsigned long mask, int enabled)
{
	if (enabled)
		trace_flags |= mask;
	else
		trace_flags &= ~mask;
}

ssize_t tracing_trace_options_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	mutex_lock(&trace_types_lock);
	// Each option needs its name, a possible "no" and a newline, hence the 3: "noverbose\n" is 7 +
	// 3 = 10 characters. The starting 2 leaves room for sprintf's terminator.
	size_t len = 2;
	for (unsigned i = 0; trace_options[i]; i++)
		len += strlen(trace_options[i]) + 3;
	// Sizing and printing happen under one hold of the lock, with the same tflags, so both passes
	// walk the same tracer's options and the length stays right.
	tracer_flags *tflags = current_trace->flags;
	for (tracer_opt *opt = tflags ? tflags->opts : nullptr; opt && opt->name; opt++)
		len += strlen(opt->name) + 3;
	char *buf = (char *)kmalloc(len, GFP_KERNEL);
	if (!buf) {
		mutex_unlock(&trace_types_lock);
		return -ENOMEM;
	}
	size_t r = 0;
	for (unsigned i = 0; trace_options[i]; i++)
		r += (size_t)sprintf(buf + r, "%s%s\n", (trace_flags & (1UL << i)) ? "" : "no",
				     trace_options[i]);
	for (tracer_opt *opt = tflags ? tflags->opts : nullptr; opt && opt->name; opt++)
		r += (size_t)sprintf(buf + r, "%s%s\n", (tflags->val & opt->bit) ? "" : "no",
				     opt->name);
	mutex_unlock(&trace_types_lock);
	// The text is now a private copy, so the lock is not held while copying to user space.
	ssize_t ret = simple_read_from_buffer(ubuf, cnt, ppos, buf, r);
	kfree(buf);
	return ret;
}

// Tries the global options first, then those of the current tracer. For "noverbose\n", neg becomes
// 1 and cmp points at "verbose\n", so the bit of "verbose" is cleared; without the "no" it is set.
ssize_t tracing_trace_options_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	if (cnt >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	char *cmp = buf;
	int neg = 0;
	if (strncmp(buf, "no", 2) == 0) {
		neg = 1;
		cmp += 2;
	}
	unsigned i;
	for (i = 0; trace_options[i]; i++) {
		if (strncmp(cmp, trace_options[i], strlen(trace_options[i])) == 0) {
			set_tracer_flags(1UL << i, !neg);
			break;
		}
	}
	// The loop stopped at the table's null end, so no global option matched. The tracer's own
	// refusal, or -EINVAL for an unknown name, becomes the result of the write.
	if (!trace_options[i]) {
		mutex_lock(&trace_types_lock);
		int ret = set_tracer_option(current_trace, cmp, neg);
		mutex_unlock(&trace_types_lock);
		if (ret)
			return ret;
	}
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations tracing_iter_fops = {
	.read = tracing_trace_options_read,
	.write = tracing_trace_options_write,
	.open = tracing_open_generic,
};

ssize_t trace_options_core_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	// private_data is not a pointer here but the option's index in trace_options, cast by
	// create_trace_options_dir(). Index 3 stands for bit 1UL << 3, so the table's order must agree
	// with the bits of trace_flags.
	unsigned long index = (unsigned long)filp->private_data;
	return tracing_switch_read(ubuf, cnt, ppos, trace_flags & (1UL << index));
}

ssize_t trace_options_core_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long index = (unsigned long)filp->private_data;
	unsigned long val;
	ssize_t ret = tracing_read_switch(ubuf, cnt, &val);
	if (ret < 0)
		return ret;
	set_tracer_flags(1UL << index, (int)val);
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations trace_options_core_fops = {
	.read = trace_options_core_read,
	.write = trace_options_core_write,
	.open = tracing_open_generic,
};

// Ties one option file to its bit and to the flags word that holds it. The file carries the
// address of its element in topts, so the array must outlive the files.
struct trace_option_dentry {
	tracer_opt *opt;
	tracer_flags *flags;
	dentry *entry;
};

ssize_t trace_options_read(file *filp, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	auto *topt = (trace_option_dentry *)filp->private_data;
	return tracing_switch_read(ubuf, cnt, ppos, topt->flags->val & topt->opt->bit);
}

ssize_t trace_options_write(file *filp, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	auto *topt = (trace_option_dentry *)filp->private_data;
	unsigned long val;
	ssize_t ret = tracing_read_switch(ubuf, cnt, &val);
	if (ret < 0)
		return ret;
	// The double negation turns the masked bit into 0 or 1 so it can be compared with val: a set
	// bit of value 4 becomes 1. An unchanged value skips the tracer's set_flag call.
	if (!!(topt->flags->val & topt->opt->bit) != (int)val) {
		mutex_lock(&trace_types_lock);
		int err = set_tracer_opt(current_trace, topt->flags, topt->opt, (int)val);
		mutex_unlock(&trace_types_lock);
		if (err)
			return err;
	}
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations trace_options_fops = {
	.read = trace_options_read,
	.write = trace_options_write,
	.open = tracing_open_generic,
};

// Option files of one tracer at a time, filled by create_trace_option_files() and emptied by
// destroy_trace_option_files().
trace_option_dentry *topts;
unsigned topts_count;

// Makes the options directory on first use and returns the cached entry afterwards. A failure is
// not cached, so the next caller tries again, but the warning about it is printed once.
dentry *trace_options_init_dentry(void)
{
	static dentry *t_options;
	static bool warned;
	if (t_options)
		return t_options;
	dentry *d_tracer = tracing_init_dentry();
	if (!d_tracer)
		return nullptr;
	t_options = debugfs_create_dir("options", d_tracer);
	if (!t_options && !warned) {
		warned = true;
		printk(KERN_WARNING "Could not create debugfs directory 'options'\n");
	}
	return t_options;
}

// --- tracing_cpumask ---

DEFINE_MUTEX(tracing_cpumask_update_lock);
// Innermost of the locks taken by a mask write: the mutex comes first, then interrupts go off,
// then this lock is taken.
DEFINE_SPINLOCK(cpumask_max_lock);

ssize_t tracing_cpumask_read(file *, char __user *ubuf, size_t count, loff_t *ppos)
{
	char buf[NR_CPUS + 1];
	mutex_lock(&tracing_cpumask_update_lock);
	int len = cpumask_scnprintf(buf, sizeof(buf), &tracing_cpumask);
	ssize_t ret;
	// The caller's buffer must have room for the digits, the newline and one byte more: a mask
	// printed as "f" needs a count of at least 3. A smaller read fails instead of returning part
	// of the mask.
	if ((size_t)len + 2 > count) {
		ret = -EINVAL;
	} else {
		len += sprintf(buf + len, "\n");
		ret = simple_read_from_buffer(ubuf, count, ppos, buf, (size_t)len);
	}
	mutex_unlock(&tracing_cpumask_update_lock);
	return ret;
}

ssize_t tracing_cpumask_write(file *, const char __user *ubuf, size_t count, loff_t *)
{
	cpumask_t new_mask;
	// Parsing goes into a local mask before a lock is taken, so bad input leaves the current mask
	// and the per-CPU counters alone.
	int err = cpumask_parse_user(ubuf, (int)count, &new_mask);
	if (err)
		return err;
	mutex_lock(&tracing_cpumask_update_lock);
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&cpumask_max_lock);
	int cpu;
	// disabled is a counter that a buffer resize also raises, so only CPUs whose bit changes are
	// adjusted. Going from mask 0x3 to 0x6 adds 1 for CPU 0, leaves CPU 1 alone and subtracts 1
	// for CPU 2. Repeating the same mask changes nothing.
	for_each_cpu (cpu, &tracing_buffer_mask) {
		trace_array_cpu *data = global_trace.data[cpu];
		if (!data)
			continue;
		bool was = cpumask_test_cpu((unsigned)cpu, &tracing_cpumask);
		bool now = cpumask_test_cpu((unsigned)cpu, &new_mask);
		if (was && !now)
			__atomic_add_fetch(&data->disabled, 1, __ATOMIC_SEQ_CST);
		else if (!was && now)
			__atomic_sub_fetch(&data->disabled, 1, __ATOMIC_SEQ_CST);
	}
	spin_unlock(&cpumask_max_lock);
	local_irq_restore(flags);
	// Stored only after the loop, which needs the old mask to tell which CPUs changed.
	cpumask_copy(&tracing_cpumask, &new_mask);
	mutex_unlock(&tracing_cpumask_update_lock);
	return (ssize_t)count;
}

const file_operations tracing_cpumask_fops = {
	.read = tracing_cpumask_read,
	.write = tracing_cpumask_write,
	.open = tracing_open_generic,
};

// --- available_tracers and current_tracer ---

void *t_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return v ? ((tracer *)v)->next : nullptr;
}

// Takes the lock that t_stop() releases, so the list of tracers is held still for the whole pass.
// The lock is held on return even when *pos lies past the end and the result is null. Each pass
// walks again from the head to the position.
void *t_start(seq_file *m, loff_t *pos)
{
	mutex_lock(&trace_types_lock);
	tracer *t = trace_types;
	for (loff_t l = 0; t && l < *pos; l++)
		t = t->next;
	return t;
}

void t_stop(seq_file *, void *) { mutex_unlock(&trace_types_lock); }

int t_show(seq_file *m, void *v)
{
	auto *t = (tracer *)v;
	if (!t)
		return 0;
	seq_printf(m, "%s", t->name);
	// A space follows each name but the last, which gets the newline, so the list reads as one
	// line.
	seq_puts(m, t->next ? " " : "\n");
	return 0;
}

const seq_operations show_traces_seq_ops = {
	.start = t_start,
	.stop = t_stop,
	.next = t_next,
	.show = t_show,
};

int show_traces_open(inode *, file *filp)
{
	if (tracing_disabled)
		return -ENODEV;
	return seq_open(filp, &show_traces_seq_ops);
}

const file_operations show_traces_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = show_traces_open,
	.release = seq_release,
};

ssize_t tracing_set_trace_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	// Room for a name of TRACER_NAME_MAX characters, the newline and the terminator.
	char buf[TRACER_NAME_MAX + 2];
	mutex_lock(&trace_types_lock);
	int r = current_trace ? snprintf(buf, sizeof(buf), "%s\n", current_trace->name) :
				snprintf(buf, sizeof(buf), "\n");
	mutex_unlock(&trace_types_lock);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, (size_t)r);
}

// Cuts the input to TRACER_NAME_MAX bytes and strips trailing blanks, so "nop\n" selects "nop". On
// success the full cnt is reported even if the name was cut; a short count would make the writer
// send the rest as another name.
ssize_t tracing_set_trace_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[TRACER_NAME_MAX + 1];
	size_t len = cnt > TRACER_NAME_MAX ? TRACER_NAME_MAX : cnt;
	if (copy_from_user(buf, ubuf, len))
		return -EFAULT;
	buf[len] = 0;
	for (size_t i = len; i > 0 && (buf[i - 1] == ' ' || buf[i - 1] == '\n' ||
				       buf[i - 1] == '\t' || buf[i - 1] == '\r');
	     i--)
		buf[i - 1] = 0;
	int err = tracing_set_tracer(buf);
	if (err)
		return err;
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations set_tracer_fops = {
	.read = tracing_set_trace_read,
	.write = tracing_set_trace_write,
	.open = tracing_open_generic,
};

// --- README ---

const char readme_msg[] =
	"tracing mini-HOWTO:\n\n"
	"# mount -t debugfs nodev /sys/kernel/debug\n\n"
	"# cat /sys/kernel/debug/tracing/available_tracers\n"
	"wakeup preemptirqsoff preemptoff irqsoff function sched_switch nop\n\n"
	"# cat /sys/kernel/debug/tracing/current_tracer\n"
	"nop\n"
	"# echo sched_switch > /sys/kernel/debug/tracing/current_tracer\n"
	"# cat /sys/kernel/debug/tracing/current_tracer\n"
	"sched_switch\n"
	"# cat /sys/kernel/debug/tracing/trace_options\n"
	"noprint-parent nosym-offset nosym-addr noverbose\n"
	"# echo print-parent > /sys/kernel/debug/tracing/trace_options\n"
	"# echo 1 > /sys/kernel/debug/tracing/tracing_enabled\n"
	"# cat /sys/kernel/debug/tracing/trace > /tmp/trace.txt\n"
	"# echo 0 > /sys/kernel/debug/tracing/tracing_enabled\n";

ssize_t tracing_readme_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	// sizeof counts the terminating zero of the array, which must not reach the reader.
	return simple_read_from_buffer(ubuf, cnt, ppos, readme_msg, sizeof(readme_msg) - 1);
}

const file_operations tracing_readme_fops = {
	.read = tracing_readme_read,
	.open = tracing_open_generic,
};

// --- buffer_size_kb ---

ssize_t tracing_entries_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	mutex_lock(&trace_types_lock);
	// Sizes are kept in bytes and shown in kilobytes. Before the buffer is expanded, both sizes
	// are shown: 2048 bytes now and 1048576 later reads "2 (expanded: 1024)".
	int r = ring_buffer_expanded ?
			sprintf(buf, "%lu\n", global_trace.entries >> 10) :
			sprintf(buf, "%lu (expanded: %lu)\n", global_trace.entries >> 10,
				trace_buf_size >> 10);
	mutex_unlock(&trace_types_lock);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, (size_t)r);
}

ssize_t tracing_entries_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	ssize_t ret = tracing_read_number(ubuf, cnt, &val);
	if (ret < 0)
		return ret;
	// A size whose bytes do not fit in a word would wrap to a small one.
	if (!val || val > (~0UL >> 10))
		return -EINVAL;
	mutex_lock(&trace_types_lock);
	tracing_stop();
	int cpu;
	// Raises the same counter that tracing_cpumask_write() uses. As it is a count, the matching
	// decrement below leaves a CPU that the mask has switched off still disabled.
	for_each_cpu (cpu, &tracing_buffer_mask)
		if (global_trace.data[cpu])
			__atomic_add_fetch(&global_trace.data[cpu]->disabled, 1, __ATOMIC_SEQ_CST);
	ret = 0;
	// Kilobytes to bytes: 1408 becomes 1441792. The limit checked above keeps the shift from
	// losing bits.
	val <<= 10;
	if (val != global_trace.entries) {
		int err = tracing_resize_ring_buffer(val);
		if (err < 0)
			ret = err;
	}
	// A resize may return no error and yet leave tracing disabled; the writer is then told of a
	// failure too.
	if (!ret && tracing_disabled)
		ret = -ENOMEM;
	// Whatever the outcome, recording goes on as before.
	for_each_cpu (cpu, &tracing_buffer_mask)
		if (global_trace.data[cpu])
			__atomic_sub_fetch(&global_trace.data[cpu]->disabled, 1, __ATOMIC_SEQ_CST);
	tracing_start();
	// Copies the size that global_trace really has now, which after a failed resize need not be
	// the requested one.
	max_tr.entries = global_trace.entries;
	mutex_unlock(&trace_types_lock);
	if (ret)
		return ret;
	*ppos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations tracing_entries_fops = {
	.read = tracing_entries_read,
	.write = tracing_entries_write,
	.open = tracing_open_generic,
};

// --- trace_marker ---

ssize_t tracing_mark_write(file *, const char __user *ubuf, size_t cnt, loff_t *fpos)
{
	// Checked again because tracing may have been disabled after the file was opened.
	if (tracing_disabled)
		return -EINVAL;
	if (cnt > 1024)
		cnt = 1024;
	char *buf = trace_text_from_user(ubuf, cnt);
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	// Only the first line of the text is kept; the format below adds the newline back. The text is
	// passed as an argument and not as the format, so a percent sign in it is not interpreted.
	char *nl = strchr(buf, '\n');
	if (nl)
		*nl = 0;
	ssize_t written = mark_printk("%s\n", buf);
	kfree(buf);
	*fpos += written;
	return written;
}

const file_operations tracing_mark_fops = {
	.write = tracing_mark_write,
	.open = tracing_open_generic,
};

// --- saved_cmdlines ---

ssize_t tracing_saved_cmdlines_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	constexpr unsigned slots = 128;
	// Each slot gets 32 bytes. The longest line has 10 digits, a space, 15 characters of name and
	// a newline, 27 in all, plus sprintf's terminator.
	char *buf = (char *)kmalloc(slots * (16 + 16), GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	size_t r = 0;
	for (unsigned i = 0; i < slots; i++) {
		char comm[16];
		int pid = trace_saved_cmdline(i, comm);
		// A negative pid marks a slot with nothing to show, so the output may have fewer than 128
		// lines.
		if (pid >= 0)
			r += (size_t)sprintf(buf + r, "%d %s\n", pid, comm);
	}
	ssize_t ret = simple_read_from_buffer(ubuf, cnt, ppos, buf, r);
	kfree(buf);
	return ret;
}

const file_operations tracing_saved_cmdlines_fops = {
	.read = tracing_saved_cmdlines_read,
	.open = tracing_open_generic,
};

// --- trace_clock ---

struct trace_clock_choice {
	u64 (*func)(void);
	const char *name;
};
// trace_clock_id is an index into this table, so reordering the entries changes which clock a
// stored id means.
const trace_clock_choice trace_clocks[] = {
	{trace_clock_local, "local"},
	{trace_clock_global, "global"},
};

// Lists the clocks on one line with the chosen one in brackets: id 0 gives "[local] global".
ssize_t tracing_clock_read(file *, char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	size_t r = 0;
	for (unsigned i = 0; i < ARRAY_SIZE(trace_clocks); i++)
		r += (size_t)sprintf(buf + r, (int)i == trace_clock_id ? "%s[%s]" : "%s%s",
				     i ? " " : "", trace_clocks[i].name);
	r += (size_t)sprintf(buf + r, "\n");
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, r);
}

ssize_t tracing_clock_write(file *, const char __user *ubuf, size_t cnt, loff_t *fpos)
{
	char buf[64];
	if (cnt >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	// strstrip() cuts trailing blanks in place but skips leading ones through its return value, so
	// the comparison must use clockstr and not buf.
	char *clockstr = strstrip(buf);
	unsigned i;
	for (i = 0; i < ARRAY_SIZE(trace_clocks); i++)
		if (strcmp(trace_clocks[i].name, clockstr) == 0)
			break;
	if (i == ARRAY_SIZE(trace_clocks))
		return -EINVAL;
	mutex_lock(&trace_types_lock);
	// The id and the buffer's clock change under one hold of the lock. Without a buffer only the
	// id is recorded.
	trace_clock_id = (int)i;
	if (global_trace.buffer)
		ring_buffer_set_clock(global_trace.buffer, trace_clocks[i].func);
	mutex_unlock(&trace_types_lock);
	*fpos += (loff_t)cnt;
	return (ssize_t)cnt;
}

const file_operations trace_clock_fops = {
	.read = tracing_clock_read,
	.write = tracing_clock_write,
	.open = tracing_open_generic,
};

void create_trace_options_dir(void)
{
	dentry *t_options = trace_options_init_dentry();
	if (!t_options)
		return;
	for (unsigned long i = 0; trace_options[i]; i++)
		trace_create_file(trace_options[i], 0644, t_options, (void *)i,
				  &trace_options_core_fops);
}

}  // namespace

extern "C" {

// The files go first, since each carries a pointer into topts. Resetting the pointer and the count
// makes a second call do nothing, and a call with no files is fine too.
void destroy_trace_option_files(void)
{
	for (unsigned i = 0; i < topts_count; i++)
		if (topts[i].entry)
			debugfs_remove(topts[i].entry);
	kfree(topts);
	topts = nullptr;
	topts_count = 0;
}

// Overwrites topts without freeing it, so the previous tracer's files must have been destroyed
// first. A tracer without options gets no files, and a failed allocation leaves the count at 0.
void create_trace_option_files(tracer *t)
{
	tracer_flags *flags = t->flags;
	if (!flags || !flags->opts)
		return;
	dentry *t_options = trace_options_init_dentry();
	if (!t_options)
		return;
	unsigned cnt = 0;
	while (flags->opts[cnt].name)
		cnt++;
	if (!cnt)
		return;
	topts = (trace_option_dentry *)kcalloc(cnt, sizeof(trace_option_dentry), GFP_KERNEL);
	if (!topts)
		return;
	topts_count = cnt;
	for (unsigned i = 0; i < cnt; i++) {
		topts[i].flags = flags;
		topts[i].opt = &flags->opts[i];
		// The entry may be null if creation failed; the destroy loop skips such an element.
		topts[i].entry = trace_create_file(flags->opts[i].name, 0644, t_options, &topts[i],
						   &trace_options_fops);
	}
}

// Modes follow the operations: files without a write handler are 0444 and the marker, which has no
// read handler, is 0220. A missing tracing directory is not treated as an error.
int tracer_init_debugfs(void)
{
	dentry *d_tracer = tracing_init_dentry();
	if (!d_tracer)
		return 0;
	trace_create_file("tracing_enabled", 0644, d_tracer, &global_trace, &tracing_ctrl_fops);
	trace_create_file("trace_options", 0644, d_tracer, nullptr, &tracing_iter_fops);
	trace_create_file("tracing_cpumask", 0644, d_tracer, nullptr, &tracing_cpumask_fops);
	trace_create_file("available_tracers", 0444, d_tracer, &global_trace, &show_traces_fops);
	trace_create_file("current_tracer", 0644, d_tracer, &global_trace, &set_tracer_fops);
	trace_create_file("README", 0444, d_tracer, nullptr, &tracing_readme_fops);
	trace_create_file("buffer_size_kb", 0644, d_tracer, &global_trace, &tracing_entries_fops);
	trace_create_file("trace_marker", 0220, d_tracer, nullptr, &tracing_mark_fops);
	trace_create_file("saved_cmdlines", 0444, d_tracer, nullptr, &tracing_saved_cmdlines_fops);
	trace_create_file("trace_clock", 0644, d_tracer, nullptr, &trace_clock_fops);
	tracer_init_read_files(d_tracer);
	create_trace_options_dir();
	// The tracer that is current at this point gets its option files here, in the same directory
	// as the global ones.
	create_trace_option_files(current_trace);
	return 0;
}
fs_initcall(tracer_init_debugfs);

}  // extern "C"
