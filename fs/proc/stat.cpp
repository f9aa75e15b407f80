// /proc/stat: CPU time by kind, interrupt and softirq counts, context switches, boot time and
// task counts; a container reads its own CPU times, start and task counts.
#include <asm/hardirq.h>
#include <asm/irq.h>
#include <asm/timer.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>
#include <quorv/math64.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/ve.h>

#include "internal.h"

namespace {

// Builds the text of /proc/stat on each read. The open call gives the seq_file a buffer sized by
// the CPU count, and the show callback picks the host or the container printer by the environment
// of the reading task. The host printer first sums the per-CPU counters, then prints the totals, a
// line per online CPU, interrupts, task figures and softirqs. Counters are summed in their own
// units and converted to clock ticks when printed.
u64 ticks(u64 jiffies64) { return jiffies_64_to_clock_t(jiffies64); }

// Container idle and I/O-wait times are processor cycles.
u64 cycles_to_clock(u64 cycles) { return cycles_per_clock ? div64_u64(cycles, cycles_per_clock) : 0; }

unsigned long boot_seconds(void)
{
	timespec boottime;
	getboottime(&boottime);
	return (unsigned long)boottime.tv_sec;
}

void print_cpu_line(seq_file *m, const char *label, const cpu_usage_stat &s)
{
	seq_printf(m, "%s %llu %llu %llu %llu %llu %llu %llu %llu %llu\n", label,
		   (unsigned long long)ticks(s.user), (unsigned long long)ticks(s.nice),
		   (unsigned long long)ticks(s.system), (unsigned long long)ticks(s.idle),
		   (unsigned long long)ticks(s.iowait), (unsigned long long)ticks(s.irq),
		   (unsigned long long)ticks(s.softirq), (unsigned long long)ticks(s.steal),
		   (unsigned long long)ticks(s.guest));
}

// Adds raw jiffies, so rounding happens once, at printing. With ten jiffies to a tick, two CPUs of
// 5 jiffies each give 1 tick in the total, though each of their own lines shows 0.
void add_usage(cpu_usage_stat &sum, const cpu_usage_stat &s)
{
	sum.user += s.user;
	sum.nice += s.nice;
	sum.system += s.system;
	sum.idle += s.idle;
	sum.iowait += s.iowait;
	sum.irq += s.irq;
	sum.softirq += s.softirq;
	sum.steal += s.steal;
	sum.guest += s.guest;
}

unsigned int irq_total(unsigned int irq)
{
	unsigned int sum = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		sum += kstat_irqs_cpu(irq, cpu);
	return sum;
}

// The smaller of the two limits bounds both interrupt loops, so the total and the printed columns
// cover the same numbers.
unsigned int irq_limit(void) { return nr_irqs < NR_IRQS ? (unsigned int)nr_irqs : NR_IRQS; }

int show_stat_host(seq_file *m)
{
	cpu_usage_stat sum{};
	u64 sum_irqs = 0;
	u64 sum_softirq = 0;
	unsigned int per_softirq_sums[NR_SOFTIRQS] = {};
	int cpu;

	// Possible CPUs are summed, not just online ones, so the counts of a CPU that went offline
	// stay in the totals. The per-CPU lines below may therefore add up to less.
	for_each_possible_cpu(cpu) {
		add_usage(sum, kstat_cpu(cpu).cpustat);
		for (unsigned int j = 0; j < irq_limit(); j++)
			sum_irqs += kstat_irqs_cpu(j, cpu);
		// These architecture counts have no column of their own, so the total after "intr" can
		// exceed the sum of its columns.
		sum_irqs += arch_irq_stat_cpu((unsigned int)cpu);
		for (int j = 0; j < NR_SOFTIRQS; j++) {
			unsigned int n = kstat_cpu(cpu).softirqs[j];
			per_softirq_sums[j] += n;
			sum_softirq += n;
		}
	}
	sum_irqs += arch_irq_stat();

	// The blank in this label and the one in the format give the two blanks that set the total
	// line apart from "cpu0".
	print_cpu_line(m, "cpu ", sum);
	for_each_online_cpu(cpu) {
		char label[16];
		snprintf(label, sizeof(label), "cpu%d", cpu);
		print_cpu_line(m, label, kstat_cpu(cpu).cpustat);
	}
	seq_printf(m, "intr %llu", (unsigned long long)sum_irqs);
	for (unsigned int j = 0; j < irq_limit(); j++)
		seq_printf(m, " %u", irq_total(j));

	seq_printf(m, "\nctxt %llu\nbtime %lu\nprocesses %lu\nprocs_running %lu\nprocs_blocked %lu\n",
		   nr_context_switches(), boot_seconds(), total_forks, nr_running(), nr_iowait());

	seq_printf(m, "softirq %llu", (unsigned long long)sum_softirq);
	for (int j = 0; j < NR_SOFTIRQS; j++)
		seq_printf(m, " %u", per_softirq_sums[j]);
	seq_putc(m, '\n');
	return 0;
}

int show_stat_ve(seq_file *m, ve_struct *ve)
{
	u64 user = 0, nice = 0, system = 0, idle = 0, iowait = 0;
	int cpu;
	// A container without the scheduler's counters shows zero times.
	if (ve->cpu_stats) {
		for_each_online_cpu(cpu) {
			const ve_cpu_stats &st = ve->cpu_stats[cpu];
			user += st.user;
			nice += st.nice;
			system += st.system;
			idle += ve_sched_get_idle_time(ve, cpu);
			iowait += ve_sched_get_iowait_time(ve, cpu);
		}
	}
	// The three zeros hold the places of irq, softirq and steal.
	seq_printf(m, "cpu  %llu %llu %llu %llu %llu 0 0 0\n", (unsigned long long)ticks(user),
		   (unsigned long long)ticks(nice), (unsigned long long)ticks(system),
		   (unsigned long long)cycles_to_clock(idle), (unsigned long long)cycles_to_clock(iowait));
	if (ve->cpu_stats) {
		for_each_online_cpu(cpu) {
			const ve_cpu_stats &st = ve->cpu_stats[cpu];
			seq_printf(m, "cpu%d %llu %llu %llu %llu %llu 0 0 0\n", cpu,
				   (unsigned long long)ticks(st.user), (unsigned long long)ticks(st.nice),
				   (unsigned long long)ticks(st.system),
				   (unsigned long long)cycles_to_clock(ve_sched_get_idle_time(ve, cpu)),
				   (unsigned long long)cycles_to_clock(ve_sched_get_iowait_time(ve, cpu)));
		}
	}
	seq_puts(m, "intr 0\nswap 0 0\n");
	// The container's start is kept as time since boot, so adding it to the boot time gives a
	// calendar time: boot at 1000000 and a start 500 seconds later print 1000500.
	seq_printf(m, "\nctxt %llu\nbtime %lu\nprocesses %lu\nprocs_running %lu\nprocs_blocked %lu\n",
		   nr_context_switches(), boot_seconds() + (unsigned long)ve->start_timespec.tv_sec,
		   total_forks, nr_running_ve(ve), nr_iowait_ve(ve));
	return 0;
}

int show_stat(seq_file *m, void *)
{
	ve_struct *ve = get_exec_env();
	return ve_is_super(ve) ? show_stat_host(m) : show_stat_ve(m, ve);
}

constexpr size_t stat_buf_max = 131072;

int stat_open(inode *, file *file)
{
	// 64 possible CPUs give 4096 * 3 = 12288 bytes; 1024 would give 135168 and are cut to 131072.
	// A large first buffer matters because seq_read reruns the whole show callback whenever the
	// text does not fit.
	size_t size = 4096 * (1 + num_possible_cpus() / 32);
	if (size > stat_buf_max)
		size = stat_buf_max;
	char *buf = (char *)kmalloc(size, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	int res = single_open(file, show_stat, nullptr);
	if (res) {
		// The seq_file does not own the buffer yet, so a failed open must free it here.
		kfree(buf);
		return res;
	}
	auto *m = static_cast<seq_file *>(file->private_data);
	// From here the buffer belongs to the seq_file and is freed on release, so it has to come from
	// kmalloc. Size must match the allocation, as it bounds what is written.
	m->buf = buf;
	m->size = size;
	return 0;
}

const file_operations proc_stat_operations = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stat_open,
	.release = single_release,
};

int __init proc_stat_init(void)
{
	proc_create("stat", 0, &glob_proc_root, &proc_stat_operations);
	return 0;
}
fs_initcall(proc_stat_init);

}  // namespace
