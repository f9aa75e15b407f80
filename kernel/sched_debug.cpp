// The scheduler's text views: /proc/sched_debug, /proc/<pid>/sched, the feature bits, and
// the console dump of tasks. The text is exact; where it goes is the caller's choice.
#include <quorv/sched_clock.h>
#include <quorv/sched_debug.h>

#include "sched_internal.h"

#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/thread_info.h>
#include <asm/tsc.h>
#include <quorv/errno.h>
#include <quorv/hrtimer.h>
#include <quorv/nmi.h>
#include <quorv/printk.h>
#include <quorv/signal.h>
#include <quorv/softlockup.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>

#include <cstdarg>

extern "C" {
// Formats scheduler state as text for a seq_file or, when the file pointer is null, for the
// console. The printers send their text through SEQ_printf, which picks the destination; file
// output goes through this hook, so a file view stays empty until the hook is set.
// sched_debug_show prints the global settings and then descends through each online CPU to its
// fair queues, its real-time queue and its queued tasks. The console dump prints the tasks first
// and ends with that same view. The feature functions share one name table, whose index is the bit
// number in sysctl_sched_features.
sched_debug_write_fn sched_debug_seq_write;

// The position is the bit: WAKEUP_PREEMPT at index 4 stands for 1U << 4, or 16. Reordering names
// changes what a write switches. The closing null ends the loops that show and look up features.
const char *const sched_feat_names[] = {
	"FAIR_SLEEPERS", "GENTLE_FAIR_SLEEPERS", "NORMALIZED_SLEEPER", "START_DEBIT", "WAKEUP_PREEMPT",
	"ADAPTIVE_GRAN", "ASYM_GRAN", "WAKEUP_SYNC", "WAKEUP_OVERLAP", "WAKEUP_RUNNING", "SYNC_WAKEUPS",
	"AFFINE_WAKEUPS", "SYNC_LESS", "SYNC_MORE", "NEXT_BUDDY", "LAST_BUDDY", "CACHE_HOT_BUDDY",
	"ARCH_POWER", "HRTICK", "DOUBLE_TICK", "LB_BIAS", "LB_SHARES_UPDATE", "ASYM_EFF_LOAD", "OWNER_SPIN",
	nullptr,
};
}
// The extra one is the closing null. This checks only the count, so the order must be kept by
// hand.
static_assert(sizeof(sched_feat_names) / sizeof(sched_feat_names[0]) == __SCHED_FEAT_NR + 1);

namespace {

// One piece of a view: into the file, or onto the console when there is none. Longer
// pieces than the buffer are cut; no format here comes near it.
__attribute__((format(printf, 2, 3))) void SEQ_printf(seq_file *m, const char *fmt, ...)
{
	char buf[256];
	va_list args;
	va_start(args, fmt);
	// vscnprintf returns the characters actually stored, without the terminator, so len is at most
	// 255 even for a cut piece and can serve as the length for the hook.
	int len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (!m) {
		// Passed as an argument, not as the format, so that a percent sign in a task name is
		// printed as it stands.
		printk("%s", buf);
		return;
	}
	if (sched_debug_seq_write)
		sched_debug_seq_write(m, buf, (unsigned int)len);
}

// Nanoseconds shown as milliseconds with six decimals: both parts from the magnitude, the
// whole part carrying the sign.
long long nsec_high(long long v)
{
	// Negating in unsigned arithmetic keeps the most negative value from overflowing. For -1500000
	// the magnitude is 1500000, giving -1 here and 500000 from nsec_low, shown as -1.500000.
	unsigned long long a = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
	long long high = (long long)(a / 1000000);
	return v < 0 ? -high : high;
}

long nsec_low(long long v)
{
	unsigned long long a = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
	return (long)(a % 1000000);
}

// Expands to the two arguments of a %lld.%06ld pair. x is evaluated twice, so it must have no side
// effects. The zero padding matters: 2000042 ns has the low part 42 and must read 2.000042.
#define SPLIT_NS(x) nsec_high(x), nsec_low(x)

// Every thread of every process, under the task-list read lock.
template <typename F>
void each_thread(F fn)
{
	// Both lists are circular: the outer loop steps through the processes from init_task, the
	// inner one through the threads of g, and each ends on returning to its start. init_task
	// itself is visited too.
	task_struct *g = &init_task;
	do {
		task_struct *p = g;
		do {
			fn(p);
			p = next_thread(p);
		} while (p != g);
		g = container_of(g->tasks.next, task_struct, tasks);
	} while (g != &init_task);
}

void print_task(seq_file *m, rq *rq, task_struct *p)
{
	SEQ_printf(m, "%s", rq->curr == p ? "R" : " ");
	SEQ_printf(m, "%15s %5d %9lld.%06ld %9lld %5d ", p->comm, p->pid, SPLIT_NS((long long)p->se.vruntime),
		   (long long)(p->nvcsw + p->nivcsw), p->prio);
	// Wait and sleep statistics are not kept.
	SEQ_printf(m, "%15lld %15lld %15lld.%06ld %15lld.%06ld %15lld.%06ld", 0LL, 0LL, 0LL, 0L, 0LL, 0L, 0LL, 0L);
	SEQ_printf(m, "\n");
}

void print_rq(seq_file *m, rq *rq, int rq_cpu)
{
	SEQ_printf(m, "\nrunnable tasks:\n"
		      "            task   PID         tree-key  switches  prio"
		      "     exec-runtime         sum-exec        sum-sleep\n"
		      "------------------------------------------------------"
		      "----------------------------------------------------\n");
	// This lock keeps the task lists stable but not the run queue, whose lock is not taken here;
	// tasks may be queued or moved while the table prints.
	unsigned long flags = _read_lock_irqsave(&tasklist_lock);
	each_thread([&](task_struct *p) {
		if (p->se.on_rq && task_cpu(p) == rq_cpu)
			print_task(m, rq, p);
	});
	read_unlock_irqrestore(&tasklist_lock, flags);
}

void print_cpu(seq_file *m, int cpu)
{
	rq *rq = cpu_rq(cpu);
	SEQ_printf(m, "\ncpu#%d, %u.%03u MHz\n", cpu, (unsigned int)(cpu_khz / 1000), (unsigned int)(cpu_khz % 1000));
// The label is the field expression itself, so renaming a field also changes the text that readers
// of the view see.
#define P(x) SEQ_printf(m, "  .%-30s: %lld\n", #x, (long long)(rq->x))
#define PN(x) SEQ_printf(m, "  .%-30s: %lld.%06ld\n", #x, SPLIT_NS((long long)(rq->x)))
	P(nr_running);
	SEQ_printf(m, "  .%-30s: %lu\n", "load", rq->load.weight);
	P(nr_switches);
	P(nr_load_updates);
	P(nr_uninterruptible);
	PN(next_balance);
	SEQ_printf(m, "  .%-30s: %lld\n", "curr->pid", (long long)rq->curr->pid);
	PN(clock);
	P(cpu_load[0]);
	P(cpu_load[1]);
	P(cpu_load[2]);
	P(cpu_load[3]);
	P(cpu_load[4]);
#undef P
#undef PN
	for (cfs_rq *cfs : list_entries(&rq->leaf_cfs_rq_list, &cfs_rq::leaf_cfs_rq_list))
		print_cfs_rq(m, cpu, cfs);
	print_rt_rq(m, cpu, &rq->rt);
	print_rq(m, rq, cpu);
}

}  // namespace

extern "C" {

void print_cfs_rq(seq_file *m, int cpu, cfs_rq *cfs_rq)
{
	SEQ_printf(m, "\ncfs_rq[%d]:\n", cpu);
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "exec_clock", SPLIT_NS((long long)cfs_rq->exec_clock));

	rq *rq = cpu_rq(cpu);
	// With no queued entity both stay -1, which makes the spread 0.
	long long MIN_vruntime = -1, max_vruntime = -1;
	// The lock keeps the tree still while its two ends are found. The values are copied out and
	// printed after the unlock, so slow output does not hold up the run queue. CPU 0's
	// min_vruntime is read without CPU 0's own lock when cpu is another one.
	unsigned long flags = _spin_lock_irqsave(&rq->lock);
	if (cfs_rq->rb_leftmost)
		MIN_vruntime = (long long)container_of(cfs_rq->rb_leftmost, sched_entity, run_node)->vruntime;
	rb_node *last = rb_last(&cfs_rq->tasks_timeline);
	if (last)
		max_vruntime = (long long)container_of(last, sched_entity, run_node)->vruntime;
	long long min_vruntime = (long long)cfs_rq->min_vruntime;
	long long rq0_min_vruntime = (long long)cpu_rq(0)->cfs.min_vruntime;
	_spin_unlock_irqrestore(&rq->lock, flags);

	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "MIN_vruntime", SPLIT_NS(MIN_vruntime));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "min_vruntime", SPLIT_NS(min_vruntime));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "max_vruntime", SPLIT_NS(max_vruntime));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "spread", SPLIT_NS(max_vruntime - MIN_vruntime));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "spread0", SPLIT_NS(min_vruntime - rq0_min_vruntime));
	SEQ_printf(m, "  .%-30s: %ld\n", "nr_running", (long)cfs_rq->nr_running);
	SEQ_printf(m, "  .%-30s: %ld\n", "load", (long)cfs_rq->load.weight);
	SEQ_printf(m, "  .%-30s: %d\n", "nr_spread_over", (int)cfs_rq->nr_spread_over);
	SEQ_printf(m, "  .%-30s: %lu\n", "shares", cfs_rq->shares);

	// Only a queue whose task group has an entity on this CPU gets the lines below.
	sched_entity *se = cfs_rq->tg ? cfs_rq->tg->se[cpu] : nullptr;
	if (!se)
		return;
#define P(F) SEQ_printf(m, "  .%-30s: %lld\n", #F, (long long)(F))
#define PN(F) SEQ_printf(m, "  .%-30s: %lld.%06ld\n", #F, SPLIT_NS((long long)(F)))
	PN(se->exec_start);
	PN(se->vruntime);
	PN(se->sum_exec_runtime);
	P(se->load.weight);
#undef P
#undef PN
}

void print_rt_rq(seq_file *m, int cpu, rt_rq *rt_rq)
{
	SEQ_printf(m, "\nrt_rq[%d]:\n", cpu);
	SEQ_printf(m, "  .%-30s: %lld\n", "rt_nr_running", (long long)rt_rq->rt_nr_running);
	SEQ_printf(m, "  .%-30s: %lld\n", "rt_throttled", (long long)rt_rq->rt_throttled);
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "rt_time", SPLIT_NS((long long)rt_rq->rt_time));
	SEQ_printf(m, "  .%-30s: %lld.%06ld\n", "rt_runtime", SPLIT_NS((long long)rt_rq->rt_runtime));
}

int sched_debug_show(seq_file *m, void *)
{
	const char *version = init_uts_ns.name.version;
	// Prints the version only up to its first space: "#1 SMP" would give "#1".
	SEQ_printf(m, "Sched Debug Version: v0.09, %s %.*s\n", init_uts_ns.name.release, (int)strcspn(version, " "),
		   version);
	long long now = ktime_to_ns(ktime_get());
	SEQ_printf(m, "now at %lld.%06ld msecs\n", SPLIT_NS(now));

	SEQ_printf(m, "  .%-40s: %lld\n", "jiffies", (long long)jiffies);
#define PN(x) SEQ_printf(m, "  .%-40s: %lld.%06ld\n", #x, SPLIT_NS((long long)(x)))
	PN(sysctl_sched_latency);
	PN(sysctl_sched_min_granularity);
	PN(sysctl_sched_wakeup_granularity);
	PN(sysctl_sched_child_runs_first);
#undef PN
	SEQ_printf(m, "  .%-40s: %lld\n", "sysctl_sched_features", (long long)sysctl_sched_features);

	for (int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_online(cpu))
			print_cpu(m, cpu);
	SEQ_printf(m, "\n");
	return 0;
}

void proc_sched_show_task(task_struct *p, seq_file *m)
{
	// A task without a signal record is shown as a single thread.
	int nr_threads = p->signal ? (int)p->signal->count.counter : 1;
	SEQ_printf(m, "%s (%d, #threads: %d)\n", p->comm, p->pid, nr_threads);
	SEQ_printf(m, "---------------------------------------------------------\n");
#define PN(name, v) SEQ_printf(m, "%-35s:%14lld.%06ld\n", name, SPLIT_NS((long long)(v)))
#define P(name, v) SEQ_printf(m, "%-35s:%21lld\n", name, (long long)(v))
	PN("se.exec_start", p->se.exec_start);
	PN("se.vruntime", p->se.vruntime);
	PN("se.sum_exec_runtime", p->se.sum_exec_runtime);
	PN("se.avg_overlap", p->se.avg_overlap);
	PN("se.avg_wakeup", p->se.avg_wakeup);
	PN("se.avg_running", p->se.avg_running);
	P("nr_switches", p->nvcsw + p->nivcsw);
	P("nr_voluntary_switches", p->nvcsw);
	P("nr_involuntary_switches", p->nivcsw);
	P("se.load.weight", p->se.load.weight);
	P("policy", p->policy);
	P("prio", p->prio);
	int this_cpu = raw_smp_processor_id();
	// Two reads back to back: their difference shows the cost and granularity of cpu_clock itself.
	unsigned long long t0 = cpu_clock(this_cpu);
	unsigned long long t1 = cpu_clock(this_cpu);
	P("clock-delta", t1 - t0);
#undef PN
#undef P
}

void proc_sched_set_task(task_struct *p)
{
	// The total and its earlier mark are cleared together, so that the mark does not stay above
	// the restarted total.
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->nvcsw = 0;
	p->nivcsw = 0;
}

int sched_feat_show(seq_file *m, void *)
{
	for (int i = 0; sched_feat_names[i]; i++) {
		if (!(sysctl_sched_features & (1U << i)))
			SEQ_printf(m, "NO_");
		SEQ_printf(m, "%s ", sched_feat_names[i]);
	}
	SEQ_printf(m, "\n");
	return 0;
}

ssize_t sched_feat_write(file *, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	// Longer input is cut to 63 bytes, leaving room for the terminator.
	if (cnt > 63)
		cnt = 63;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	// Drops the newline that echo appends, since the comparison below needs an exact match.
	// "NO_HRTICK" then becomes neg with HRTICK, index 18, and clears that bit.
	char *cmp = strstrip(buf);
	bool neg = false;
	if (strncmp(cmp, "NO_", 3) == 0) {
		neg = true;
		cmp += 3;
	}
	int i = 0;
	for (; sched_feat_names[i]; i++)
		if (strcmp(cmp, sched_feat_names[i]) == 0)
			break;
	// An unknown name, or "NO_" alone, leaves the features unchanged.
	if (!sched_feat_names[i])
		return -EINVAL;
	if (neg)
		sysctl_sched_features &= ~(1U << i);
	else
		sysctl_sched_features |= 1U << i;
	*ppos += cnt;
	return (ssize_t)cnt;
}

void sched_show_task(task_struct *p)
{
	static const char stat_nam[] = "RSDTtZX";
	// Maps the lowest set state bit to a letter: 0 gives R, 1 gives S, 2 gives D, 4 gives T. Zero
	// is handled apart because the builtin is undefined for it; an index past the last letter
	// prints a question mark.
	unsigned int state = p->state ? (unsigned int)__builtin_ctzl((unsigned long)p->state) + 1 : 0;
	printk("<6>%-13.13s %c", p->comm, state < sizeof(stat_nam) - 1 ? stat_nam[state] : '?');
	printk("<c> %p ", p);
	printk("<c>%5lu %5d %6d 0x%08lx\n", 0UL, p->pid, p->real_parent ? p->real_parent->pid : 0,
	       (unsigned long)task_thread_info(p)->flags);
	show_stack(p, nullptr);
}

void show_state_filter(unsigned long state_filter)
{
	printk("<6>  task          taskaddr stack   pid father\n");
	unsigned long flags = _read_lock_irqsave(&tasklist_lock);
	each_thread([&](task_struct *p) {
		// Many tasks on a slow console: keep the NMI watchdog from firing.
		touch_nmi_watchdog();
		// A zero filter shows every task. A runnable task has state 0, so no other filter matches
		// it.
		if (!state_filter || (p->state & state_filter))
			sched_show_task(p);
	});
	read_unlock_irqrestore(&tasklist_lock, flags);
	touch_all_softlockup_watchdogs();
	// Null sends the view to the console. It runs after the unlock because print_rq takes
	// tasklist_lock itself.
	sched_debug_show(nullptr, nullptr);
}
}
