// Clock sources: the registered counters sorted by rating, the choice of the one timekeeping
// reads (the best, or the one the administrator named), and the watchdog's bookkeeping of
// counters that must be checked against a trusted one.
#include <quorv/bitops.h>
#include <quorv/clocksource.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/err.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

extern "C" {
LIST_HEAD(clocksource_list);
clocksource *curr_clocksource;
int finished_booting;
char override_name[CS_NAME_LEN];
clocksource *watchdog;
LIST_HEAD(watchdog_list);
int watchdog_running;
cycle_t watchdog_last;
timer_list watchdog_timer;
}

// Half a second between checks.
static constexpr unsigned long WATCHDOG_INTERVAL = 125;

// The online CPU after this one, wrapping to the first (this one if none is online yet).
static int watchdog_next_cpu(int cpu)
{
	int next = cpumask_next(cpu, cpu_online_mask);
	if (next >= nr_cpu_ids)
		next = cpumask_first(cpu_online_mask);
	return next < nr_cpu_ids ? next : raw_smp_processor_id();
}

extern "C" {
DEFINE_MUTEX(clocksource_mutex);
}
static DEFINE_SPINLOCK(watchdog_lock);

static void clocksource_watchdog_work(work_struct *);
static work_struct watchdog_work = {0, {&watchdog_work.entry, &watchdog_work.entry}, clocksource_watchdog_work};

// Unstable sources are demoted from process context: the check runs in a timer and the
// demotion sleeps on clocksource_mutex. Until late boot they wait for its selection pass.
static void queue_unstable_demotion(void)
{
	if (finished_booting)
		schedule_work(&watchdog_work);
}

// The longest the counter may go unread: cycles x mult stays below 2^63, cycles within the
// mask, less a margin of 1/32.
static u64 clocksource_max_deferment(const clocksource *cs)
{
	u32 mult = cs->mult ? cs->mult : 1;
	u64 max_cycles = 1ULL << (62 - (fls(mult) - 1));
	if (max_cycles > cs->mask)
		max_cycles = cs->mask;
	u64 max_nsecs = (max_cycles * mult) >> cs->shift;
	return max_nsecs - (max_nsecs >> 5);
}

// After every source of equal or higher rating.
static void clocksource_enqueue(clocksource *cs)
{
	list_head *entry = &clocksource_list;
	for (clocksource *tmp : list_entries(&clocksource_list, &clocksource::list)) {
		if (tmp->rating >= cs->rating)
			entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

// Watched sources take a new reference reading at the next check.
static void clocksource_reset_watchdog(void)
{
	for (clocksource *cs : list_entries(&watchdog_list, &clocksource::wd_list))
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
}

static void clocksource_start_watchdog(void)
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	init_timer(&watchdog_timer);
	watchdog_timer.function = clocksource_watchdog;
	watchdog_last = watchdog->read(watchdog);
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, watchdog_next_cpu(-1));
	watchdog_running = 1;
}

static void clocksource_stop_watchdog(void)
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	del_timer(&watchdog_timer);
	watchdog_running = 0;
}

// Most two counters may disagree over one check: 1/16 s.
static constexpr s64 WATCHDOG_THRESHOLD = NSEC_PER_SEC >> 4;

extern "C" void clocksource_watchdog(unsigned long)
{
	spin_lock(&watchdog_lock);
	if (!watchdog_running || !watchdog) {
		spin_unlock(&watchdog_lock);
		return;
	}

	cycle_t wdnow = watchdog->read(watchdog);
	s64 wd_nsec = cyc2ns(watchdog, (wdnow - watchdog_last) & watchdog->mask);
	watchdog_last = wdnow;

	for (clocksource *cs : list_entries(&watchdog_list, &clocksource::wd_list)) {
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			queue_unstable_demotion();
			continue;
		}

		cycle_t csnow = cs->read(cs);

		// A source new to the watchdog only gets its reference reading.
		if (!(cs->flags & CLOCK_SOURCE_WATCHDOG)) {
			cs->flags |= CLOCK_SOURCE_WATCHDOG;
			cs->wd_last = csnow;
			continue;
		}

		s64 cs_nsec = cyc2ns(cs, (csnow - cs->wd_last) & cs->mask);
		cs->wd_last = csnow;
		s64 diff = cs_nsec - wd_nsec;
		if (diff > WATCHDOG_THRESHOLD || diff < -WATCHDOG_THRESHOLD) {
			printk(KERN_WARNING "Clocksource %s unstable (delta = %lld ns)\n", cs->name, diff);
			cs->flags &= ~(CLOCK_SOURCE_VALID_FOR_HRES | CLOCK_SOURCE_WATCHDOG);
			cs->flags |= CLOCK_SOURCE_UNSTABLE;
			queue_unstable_demotion();
			continue;
		}

		if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) &&
		    (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS) &&
		    (watchdog->flags & CLOCK_SOURCE_IS_CONTINUOUS)) {
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
			// High resolution may now be possible.
			tick_clock_notify();
		}
	}
	// The next check runs on the next online CPU, so every CPU's counter is compared in turn.
	watchdog_timer.expires += WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, watchdog_next_cpu(raw_smp_processor_id()));
	spin_unlock(&watchdog_lock);
}

static void clocksource_enqueue_watchdog(clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
	} else {
		INIT_LIST_HEAD(&cs->wd_list);
		if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
			cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
		if (!watchdog || cs->rating > watchdog->rating) {
			watchdog = cs;
			clocksource_reset_watchdog();
		}
	}
	clocksource_start_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_dequeue_watchdog(clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (cs->flags & CLOCK_SOURCE_MUST_VERIFY) {
		list_del_init(&cs->wd_list);
	} else if (cs == watchdog) {
		// The best other trusted source takes over as reference.
		clocksource_reset_watchdog();
		watchdog = nullptr;
		for (clocksource *tmp : list_entries(&clocksource_list, &clocksource::list)) {
			if (tmp == cs || (tmp->flags & CLOCK_SOURCE_MUST_VERIFY))
				continue;
			if (!watchdog || tmp->rating > watchdog->rating)
				watchdog = tmp;
		}
	}
	cs->flags &= ~CLOCK_SOURCE_WATCHDOG;
	clocksource_stop_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

// Takes the unstable sources off the watchdog's list and rates them 0, so they lose the
// selection (clocksource_mutex held).
static void clocksource_process_unstable(void)
{
	LIST_HEAD(unstable);
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	list_head *pos, *n;
	list_for_each_safe(pos, n, &watchdog_list) {
		clocksource *cs = list_entry(pos, clocksource, wd_list);
		if (cs->flags & CLOCK_SOURCE_UNSTABLE) {
			list_del_init(&cs->wd_list);
			list_add(&cs->wd_list, &unstable);
		}
	}
	clocksource_stop_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);

	list_for_each_safe(pos, n, &unstable) {
		clocksource *cs = list_entry(pos, clocksource, wd_list);
		list_del_init(&cs->wd_list);
		list_del(&cs->list);
		cs->rating = 0;
		clocksource_enqueue(cs);
		clocksource_select();
	}
}

static int clocksource_watchdog_kthread(void *)
{
	mutex_lock(&clocksource_mutex);
	clocksource_process_unstable();
	mutex_unlock(&clocksource_mutex);
	return 0;
}

// The work item only starts the thread: the demotion takes clocksource_mutex, which a worker
// of the shared queue must not wait for. A thread that cannot start leaves the source for the
// next check.
static void clocksource_watchdog_work(work_struct *)
{
	kthread_run(clocksource_watchdog_kthread, nullptr, "kwatchdog");
}

extern "C" void clocksource_select(void)
{
	if (!finished_booting || list_empty(&clocksource_list))
		return;

	clocksource *best = list_first_entry(&clocksource_list, clocksource, list);
	if (override_name[0]) {
		for (clocksource *cs : list_entries(&clocksource_list, &clocksource::list)) {
			if (strcmp(cs->name, override_name) != 0)
				continue;
			// A source unfit for high resolution cannot serve a CPU already in one-shot mode.
			if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && tick_oneshot_mode_active()) {
				printk(KERN_WARNING "Override clocksource %s is not HRT compatible. "
				       "Cannot switch while in HRT/NOHZ mode\n", cs->name);
				override_name[0] = 0;
			} else {
				best = cs;
			}
			break;
		}
	}
	if (curr_clocksource != best) {
		printk(KERN_INFO "Switching to clocksource %s\n", best->name);
		curr_clocksource = best;
		timekeeping_notify(curr_clocksource);
	}
}

extern "C" {

int clocksource_register(clocksource *cs)
{
	cs->max_idle_ns = clocksource_max_deferment(cs);

	mutex_lock(&clocksource_mutex);
	clocksource_enqueue(cs);
	clocksource_select();
	clocksource_enqueue_watchdog(cs);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

void clocksource_unregister(clocksource *cs)
{
	mutex_lock(&clocksource_mutex);
	clocksource_dequeue_watchdog(cs);
	list_del(&cs->list);
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
}

void clocksource_change_rating(clocksource *cs, int rating)
{
	mutex_lock(&clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
}

void clocksource_mark_unstable(clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CLOCK_SOURCE_UNSTABLE)) {
		if (!cs->wd_list.next || list_empty(&cs->wd_list))
			list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~(CLOCK_SOURCE_WATCHDOG | CLOCK_SOURCE_VALID_FOR_HRES);
		cs->flags |= CLOCK_SOURCE_UNSTABLE;
		queue_unstable_demotion();
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

void clocksource_touch_watchdog(void)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_reset_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}
EXPORT_SYMBOL(clocksource_touch_watchdog);

void clocksource_resume(void)
{
	for (clocksource *cs : list_entries(&clocksource_list, &clocksource::list)) {
		if (cs->resume)
			cs->resume();
	}
	clocksource_touch_watchdog();
}

int clocksource_done_booting(void)
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	clocksource_process_unstable();
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}

int boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		strlcpy(override_name, str, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}

int boot_override_clock(char *str)
{
	if (str && !strcmp(str, "pmtmr")) {
		printk("Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	printk("Warning! clock= boot option is deprecated. Use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
}

fs_initcall(clocksource_done_booting);
__setup("clocksource=", boot_override_clocksource);
__setup("clock=", boot_override_clock);
