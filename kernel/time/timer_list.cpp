// /proc/timer_list: every CPU's hrtimer queues with their pending timers, its high-resolution
// and tickless state, and the tick devices; the same report goes to the kernel log on request.
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kallsyms.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/rbtree.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timer_stats.h>

#include <cstdarg>

namespace {
// To the file when there is one, else to the kernel log.
__printf(2, 3) void report(seq_file *m, const char *fmt, ...)
{
	// The argument list is walked once, by whichever branch runs. The file branch formats into a
	// stack buffer, so one call adds at most 255 characters; longer lines are pieced together from
	// several calls.
	va_list args;
	va_start(args, fmt);
	if (m) {
		char buf[256];
		vsnprintf(buf, sizeof(buf), fmt, args);
		seq_puts(m, buf);
	} else {
		vprintk(fmt, args);
	}
	va_end(args);
}

void print_name_offset(seq_file *m, const void *sym)
{
	char symname[KSYM_NAME_LEN];
	// A negative result means the address belongs to no known symbol, as for a timer in
	// dynamically allocated memory; the raw pointer is printed instead.
	if (lookup_symbol_name((unsigned long)sym, symname) < 0)
		report(m, "<%p>", sym);
	else
		report(m, "%s", symname);
}

// taddr is printed as an address and never followed, since the timer may be gone once the base
// lock is dropped. The fields come from timer, the copy made under that lock.
void print_timer(seq_file *m, const hrtimer *taddr, const hrtimer *timer, int idx, u64 now)
{
	report(m, " #%d: ", idx);
	print_name_offset(m, taddr);
	report(m, ", ");
	print_name_offset(m, (const void *)timer->function);
	report(m, ", S:%02lx", timer->state);
	report(m, ", ");
	print_name_offset(m, timer->start_site);
	// The 16 name bytes get a terminating zero of their own, so %s stops inside the buffer even
	// when the stored name fills all of them.
	char comm[17];
	memcpy(comm, timer->start_comm, 16);
	comm[16] = 0;
	report(m, ", %s/%d", comm, timer->start_pid);
	report(m, "\n");
	// The remaining times are signed, so an overdue timer shows a negative value. A soft expiry of
	// 5000 and a hard expiry of 7000 with now at 6000 print as "[in -1000 to 1000 nsecs]".
	report(m, " # expires at %llu-%llu nsecs [in %lld to %lld nsecs]\n",
	       (unsigned long long)hrtimer_get_softexpires(timer), (unsigned long long)hrtimer_get_expires(timer),
	       (long long)(hrtimer_get_softexpires(timer) - (s64)now),
	       (long long)(hrtimer_get_expires(timer) - (s64)now));
}

// The n-th timer is copied under the base lock and printed outside it: quadratic, but never
// formatting with the lock held.
void print_active_timers(seq_file *m, hrtimer_clock_base *base, u64 now)
{
	// next is a position, not a pointer: once the lock is dropped no node may be followed, so each
	// pass walks again from base->first. For next = 2 it takes two rb_next steps and reaches the
	// third timer in expiry order. The loop ends when the walk runs off the tree, which for an
	// empty queue happens on the first pass.
	for (int next = 0;; next++) {
		unsigned long flags;
		spin_lock_irqsave(&base->cpu_base->lock, flags);
		rb_node *curr = base->first;
		for (int i = 0; curr && i < next; i++)
			curr = rb_next(curr);
		if (!curr) {
			spin_unlock_irqrestore(&base->cpu_base->lock, flags);
			return;
		}
		const hrtimer *timer = container_of(curr, hrtimer, node);
		// The copy has to be complete before the unlock; from then on the owner may change, re-arm
		// or free the timer.
		hrtimer tmp = *timer;
		spin_unlock_irqrestore(&base->cpu_base->lock, flags);
		print_timer(m, timer, &tmp, next, now);
	}
}

void print_base(seq_file *m, hrtimer_clock_base *base, u64 now)
{
	report(m, "  .base:       %p\n", (void *)base);
	report(m, "  .index:      %d\n", base->index);
	report(m, "  .resolution: %llu nsecs\n", (unsigned long long)base->resolution);
	report(m, "  .get_time:   ");
	print_name_offset(m, (const void *)base->get_time);
	report(m, "\n");
	report(m, "  .offset:     %llu nsecs\n", (unsigned long long)base->offset);
	report(m, "active timers:\n");
	print_active_timers(m, base, now);
}

void print_time(seq_file *m, const char *name, s64 v)
{
	report(m, "  .%-15s: %llu nsecs\n", name, (unsigned long long)v);
}

void print_num(seq_file *m, const char *name, unsigned long long v)
{
	report(m, "  .%-15s: %llu\n", name, v);
}

// Apart from the timer queues, which print_active_timers reads under the base lock, the values are
// read while the CPU may be changing them, so they need not belong to one instant.
void print_cpu(seq_file *m, int cpu, u64 now)
{
	hrtimer_cpu_base *cpu_base = hrtimer_get_cpu_base(cpu);
	report(m, "\ncpu: %d\n", cpu);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		report(m, " clock %d:\n", i);
		print_base(m, &cpu_base->clock_base[i], now);
	}
	print_time(m, "expires_next", cpu_base->expires_next);
	print_num(m, "hres_active", (unsigned)cpu_base->hres_active);
	print_num(m, "nr_events", cpu_base->nr_events);
	print_num(m, "nr_retries", cpu_base->nr_retries);
	print_num(m, "nr_hangs", cpu_base->nr_hangs);
	print_time(m, "max_hang_time", cpu_base->max_hang_time);

	const tick_sched *ts = tick_get_tick_sched(cpu);
	print_num(m, "nohz_mode", (unsigned)ts->nohz_mode);
	print_time(m, "idle_tick", ts->idle_tick);
	print_num(m, "tick_stopped", (unsigned)ts->tick_stopped);
	print_num(m, "idle_jiffies", ts->idle_jiffies);
	print_num(m, "idle_calls", ts->idle_calls);
	print_num(m, "idle_sleeps", ts->idle_sleeps);
	print_time(m, "idle_entrytime", ts->idle_entrytime);
	print_time(m, "idle_waketime", ts->idle_waketime);
	print_time(m, "idle_exittime", ts->idle_exittime);
	print_time(m, "idle_sleeptime", ts->idle_sleeptime);
	print_num(m, "last_jiffies", ts->last_jiffies);
	print_num(m, "next_jiffies", ts->next_jiffies);
	print_time(m, "idle_expires", ts->idle_expires);
	report(m, "jiffies: %llu\n", (unsigned long long)jiffies);
}

// A negative cpu selects the broadcast heading, as timer_list_show_tickdevices asks with -1. A
// tick device may have no clock event device, so the null test comes before any of the device's
// fields are read.
void print_tickdevice(seq_file *m, tick_device *td, int cpu)
{
	clock_event_device *dev = td->evtdev;
	report(m, "\nTick Device: mode:     %d\n", (int)td->mode);
	if (cpu < 0)
		report(m, "Broadcast device\n");
	else
		report(m, "Per CPU device: %d\n", cpu);
	report(m, "Clock Event Device: ");
	if (!dev) {
		report(m, "<NULL>\n");
		return;
	}
	report(m, "%s\n", dev->name);
	report(m, " max_delta_ns:   %lu\n", dev->max_delta_ns);
	report(m, " min_delta_ns:   %lu\n", dev->min_delta_ns);
	report(m, " mult:           %lu\n", dev->mult);
	report(m, " shift:          %d\n", dev->shift);
	report(m, " mode:           %d\n", (int)dev->mode);
	report(m, " next_event:     %lld nsecs\n", (long long)dev->next_event);
	report(m, " set_next_event: ");
	print_name_offset(m, (const void *)dev->set_next_event);
	report(m, "\n");
	report(m, " set_mode:       ");
	print_name_offset(m, (const void *)dev->set_mode);
	report(m, "\n");
	report(m, " event_handler:  ");
	print_name_offset(m, (const void *)dev->event_handler);
	report(m, "\n");
}

void timer_list_show_tickdevices(seq_file *m)
{
	report(m, "\n");
	print_tickdevice(m, tick_get_broadcast_device(), -1);
	// The first word of each mask is printed, which covers as many CPUs as a long has bits.
	report(m, "tick_broadcast_mask: %08lx\n", cpumask_bits(tick_get_broadcast_mask())[0]);
	report(m, "tick_broadcast_oneshot_mask: %08lx\n", cpumask_bits(tick_get_broadcast_oneshot_mask())[0]);
	report(m, "\n");
	int cpu;
	for_each_online_cpu(cpu)
		print_tickdevice(m, tick_get_device(cpu), cpu);
	report(m, "\n");
}

int timer_list_show(seq_file *m, void *)
{
	// One clock reading serves the whole report, so the remaining times on different CPUs can be
	// compared with each other and with the "now at" line.
	const u64 now = (u64)ktime_get();
	report(m, "Timer List Version: v0.5\n");
	report(m, "HRTIMER_MAX_CLOCK_BASES: %d\n", HRTIMER_MAX_CLOCK_BASES);
	report(m, "now at %lld nsecs\n", (long long)now);
	int cpu;
	for_each_online_cpu(cpu)
		print_cpu(m, cpu, now);
	timer_list_show_tickdevices(m);
	return 0;
}

// single_open makes the report a single record: if the text outgrows the seq_file buffer, the
// buffer is enlarged and timer_list_show runs again from the start.
int timer_list_open(inode *, file *filp) { return single_open(filp, timer_list_show, nullptr); }

const file_operations timer_list_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = timer_list_open,
	.release = single_release,
};
}  // namespace

extern "C" {
// The null seq_file is passed down to report, which then writes to the kernel log; no file has to
// be open.
void sysrq_timer_list_show(void) { timer_list_show(nullptr, nullptr); }

int init_timer_list_procfs(void)
{
	if (!proc_create("timer_list", 0444, nullptr, &timer_list_fops))
		return -ENOMEM;
	return 0;
}
}

static int __init timer_list_procfs_call(void) { return init_timer_list_procfs(); }
__initcall(timer_list_procfs_call);
