// /proc/interrupts and /proc/softirqs: per-CPU interrupt and softirq counts, host only.
#include <asm/irq.h>
#include <quorv/cpumask.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/irqdesc.h>
#include <quorv/kernel_stat.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>

#include "internal.h"

namespace {

// Positions 0 up to and including nr_irqs; the last one carries the summary lines.
void *int_seq_start(seq_file *, loff_t *pos) { return *pos <= nr_irqs ? pos : nullptr; }

void *int_seq_next(seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return *pos <= nr_irqs ? pos : nullptr;
}

void int_seq_stop(seq_file *, void *) {}

const seq_operations int_seq_ops = {
	.start = int_seq_start,
	.stop = int_seq_stop,
	.next = int_seq_next,
	.show = show_interrupts,
};

int interrupts_open(inode *, file *filp) { return seq_open(filp, &int_seq_ops); }

const file_operations proc_interrupts_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = interrupts_open,
	.release = seq_release,
};

int show_softirqs(seq_file *p, void *)
{
	int i, j;
	seq_printf(p, "%16s", "");
	for_each_possible_cpu(i)
		seq_printf(p, "CPU%-8d", i);
	seq_putc(p, '\n');
	for (i = 0; i < NR_SOFTIRQS; i++) {
		seq_printf(p, "%8s:", softirq_to_name[i]);
		for_each_possible_cpu(j)
			seq_printf(p, " %10u", kstat_cpu(j).softirqs[i]);
		seq_putc(p, '\n');
	}
	return 0;
}

int softirqs_open(inode *, file *file) { return single_open(file, show_softirqs, nullptr); }

const file_operations proc_softirqs_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = softirqs_open,
	.release = single_release,
};

int __init proc_interrupts_init(void)
{
	proc_create("interrupts", 0, nullptr, &proc_interrupts_operations);
	proc_create("softirqs", 0, nullptr, &proc_softirqs_operations);
	return 0;
}
fs_initcall(proc_interrupts_init);

}  // namespace
