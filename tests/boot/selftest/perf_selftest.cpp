// The performance counters on the emulated processor, through the back end's own entry points
// (no system call opens events yet): which PMU was chosen, the events it refuses, counters
// handed out until none is left, and whether a counter counts.
#include <asm/msr.h>
#include <asm/perf_event.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/perf_event.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/string.h>

namespace {

bool failed;

void fail(const char *what, long got, long want)
{
	failed = true;
	printk(KERN_ERR "selftest: perf: FAILED %s: %ld, expected %ld\n", what, got, want);
}

void init_event(perf_event *event, u32 type, u64 config, u64 period, bool exclude_kernel)
{
	memset(event, 0, sizeof(*event));
	event->attr.type = type;
	event->attr.size = sizeof(event->attr);
	event->attr.config = config;
	event->attr.sample_period = period;
	event->attr.exclude_kernel = exclude_kernel;
	event->hw.sample_period = period;
	event->hw.last_period = period;
	atomic64_set(&event->hw.period_left, period);
	event->state = PERF_EVENT_STATE_INACTIVE;
	event->oncpu = -1;
	event->cpu = -1;
}

// Creates an event; 0 or the error, with the back end in *pmu.
long create(perf_event *event, const struct pmu **pmu)
{
	const struct pmu *p = hw_perf_event_init(event);
	if (IS_ERR(p))
		return PTR_ERR(p);
	event->pmu = p;
	if (pmu)
		*pmu = p;
	return 0;
}

void destroy(perf_event *event)
{
	if (event->destroy)
		event->destroy(event);
}

struct creation_case {
	const char *what;
	u32 type;
	u64 config;
	u64 period;
	bool exclude_kernel;
	long p6, amd;  // results by PMU
};

const creation_case creation_cases[] = {
	{"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 0, false, 0, 0},
	{"bus cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BUS_CYCLES, 0, false, 0, -EINVAL},
	{"hardware event 7", PERF_TYPE_HARDWARE, 7, 0, false, -EINVAL, -EINVAL},
	{"L1D read miss", PERF_TYPE_HW_CACHE, 0x10000, 0, false, -ENOENT, 0},
	{"L1I write access", PERF_TYPE_HW_CACHE, 0x00101, 0, false, -ENOENT, -EINVAL},
	{"cache 6", PERF_TYPE_HW_CACHE, 6, 0, false, -EINVAL, -EINVAL},
	{"branch trace", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_INSTRUCTIONS, 1, true, -EOPNOTSUPP, -EOPNOTSUPP},
	{"raw event", PERF_TYPE_RAW, 0xffffffffffffULL, 0, false, 0, 0},
	{"sampled cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 100000, false, 0, 0},
};

void check_creation(bool amd)
{
	for (const creation_case &c : creation_cases) {
		perf_event event;
		init_event(&event, c.type, c.config, c.period, c.exclude_kernel);
		long err = create(&event, nullptr);
		if (err != (amd ? c.amd : c.p6))
			fail(c.what, err, amd ? c.amd : c.p6);
		if (!err)
			destroy(&event);
	}
	printk(KERN_INFO "selftest: perf: %zu kinds of event created or refused\n",
	       sizeof(creation_cases) / sizeof(creation_cases[0]));
}

// Every generic counter is handed out once; then there is none.
void check_assignment(void)
{
	perf_event events[X86_PMC_MAX_GENERIC + 1];
	int n = x86_pmu.num_events;
	for (int i = 0; i <= n; i++) {
		init_event(&events[i], PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS, 0, false);
		long err = create(&events[i], nullptr);
		if (err) {
			fail("creating an instructions event", err, 0);
			return;
		}
	}
	perf_disable();
	for (int i = 0; i < n; i++) {
		long err = events[i].pmu->enable(&events[i]);
		if (err || events[i].hw.idx != i)
			fail("counter handed out", err ? err : events[i].hw.idx, i);
	}
	long err = events[n].pmu->enable(&events[n]);
	if (err != -EAGAIN)
		fail("one event more than counters", err, -EAGAIN);
	// A freed counter goes to the next event.
	events[0].pmu->disable(&events[0]);
	err = events[n].pmu->enable(&events[n]);
	if (err || events[n].hw.idx != 0)
		fail("the freed counter", err ? err : events[n].hw.idx, 0);
	events[n].pmu->disable(&events[n]);
	for (int i = 1; i < n; i++)
		events[i].pmu->disable(&events[i]);
	perf_enable();
	for (int i = 0; i <= n; i++)
		destroy(&events[i]);
	printk(KERN_INFO "selftest: perf: %d counters handed out, the next event waits\n", n);
}

// Whether the counter counts: one event of retired instructions around a fixed loop.
void check_counting(void)
{
	perf_event event;
	init_event(&event, PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS, 0, false);
	const struct pmu *pmu;
	long err = create(&event, &pmu);
	if (err) {
		fail("creating the counting event", err, 0);
		return;
	}
	perf_disable();
	err = pmu->enable(&event);
	perf_enable();
	if (err) {
		fail("enabling the counting event", err, 0);
		destroy(&event);
		return;
	}
	u64 raw_before;
	rdmsrl(event.hw.event_base + event.hw.idx, raw_before);
	for (int i = 0; i < 100000; i++)
		__asm__ __volatile__("" ::: "memory");
	u64 raw_after;
	rdmsrl(event.hw.event_base + event.hw.idx, raw_after);
	perf_disable();
	pmu->disable(&event);
	perf_enable();
	printk(KERN_INFO "selftest: perf: counter %d read %llx before and %llx after 100000 loops\n",
	       event.hw.idx, raw_before, raw_after);
	if (raw_after != raw_before)
		printk(KERN_INFO "selftest: perf: the counter counts\n");
	else
		printk(KERN_INFO "selftest: perf: the counter does not count on this processor\n");
	destroy(&event);
}

void perf_selftest(void)
{
	failed = false;
	perf_event event;
	init_event(&event, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 0, false);
	if (!x86_pmu.handle_irq) {
		long err = create(&event, nullptr);
		if (err != -ENODEV)
			fail("an event without a PMU", err, -ENODEV);
		printk(KERN_INFO "selftest: perf: no PMU, events refused with %ld\n", err);
	} else {
		printk(KERN_INFO "selftest: perf: %s PMU, %d generic counters\n", x86_pmu.name,
		       x86_pmu.num_events);
		bool amd = !strcmp(x86_pmu.name, "AMD");
		check_creation(amd);
		check_assignment();
		check_counting();
		if (__atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST))
			fail("events left after the last was destroyed",
			     __atomic_load_n(&active_events.counter, __ATOMIC_SEQ_CST), 0);
	}
	printk(KERN_INFO "selftest: perf: %s\n", failed ? "FAILED" : "done");
}

}  // namespace

LATE_BOOT_SELFTEST("perf", perf_selftest);
