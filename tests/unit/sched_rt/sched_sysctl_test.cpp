// The scheduler's tunables written as text: the real-time pair goes through the bandwidth
// check and keeps the old values on refusal; the latency pair keeps sched_nr_latency in step.
#include "sched_rt_fixture.h"

#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>

namespace {

// Each write goes through the table entry's own proc_handler, so a test exercises the checks and
// recomputation which that entry really performs. write_entry looks the entry up with sched_entry,
// calls the handler, and the test then reads the tunables and the values derived from them.
ctl_table *sched_entry(const char *name)
{
	for (ctl_table *t = sched_sysctls; t->procname; t++)
		if (!strcmp(t->procname, name))
			return t;
	// The failure is recorded without stopping the test, and the first entry is returned so that
	// the caller still has a valid pointer.
	ADD_FAILURE() << "no entry " << name;
	return &sched_sysctls[0];
}

// The text must be shorter than 32 characters: strncpy would otherwise leave the buffer without a
// NUL, and len would run past it.
int write_entry(const char *name, const char *text)
{
	ctl_table *t = sched_entry(name);
	char buf[32];
	strncpy(buf, text, sizeof(buf));
	size_t len = strlen(text);
	loff_t pos = 0;
	return t->proc_handler(t, 1, (void __user *)buf, &len, &pos);
}

}  // namespace

TEST_F(SchedRt, RealTimeTunablesAreCheckedBeforeTheyApply)
{
	// The rows build on each other, so their order matters: the last one changes only the period
	// and expects the 250000 written just before it.
	struct {
		const char *entry;
		const char *text;
		int result;
		unsigned period;
		int runtime;
		u64 rq_runtime;
	} cases[] = {
		{"sched_rt_period_us", "0", -EINVAL, 1000000, 950000, 950000 * 1000ULL},
		{"sched_rt_runtime_us", "0", -EBUSY, 1000000, 950000, 950000 * 1000ULL},
		{"sched_rt_runtime_us", "junk", -EINVAL, 1000000, 950000, 950000 * 1000ULL},
		{"sched_rt_runtime_us", "-1", 0, 1000000, -1, RUNTIME_INF},
		{"sched_rt_runtime_us", "250000", 0, 1000000, 250000, 250000 * 1000ULL},
		{"sched_rt_period_us", "500000", 0, 500000, 250000, 250000 * 1000ULL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.entry) + " <- " + c.text);
		EXPECT_EQ(write_entry(c.entry, c.text), c.result);
		EXPECT_EQ(sysctl_sched_rt_period, c.period);
		EXPECT_EQ(sysctl_sched_rt_runtime, c.runtime);
		EXPECT_EQ(q()->rt.rt_runtime, c.rq_runtime);
	}
	EXPECT_EQ(def_rt_bandwidth.rt_period, (ktime_t)500000 * 1000);
}

TEST_F(SchedRt, LatencyTunablesRecomputeTheStretchCount)
{
	// The fixture does not reset these three, so they are saved here and put back at the end.
	unsigned latency = sysctl_sched_latency, gran = sysctl_sched_min_granularity;
	unsigned nr = sched_nr_latency;
	sysctl_sched_min_granularity = 1000000;

	EXPECT_EQ(write_entry("sched_latency_ns", "2000000"), 0);
	EXPECT_EQ(sysctl_sched_latency, 2000000u);
	// 2000000 / 1000000 = 2.
	EXPECT_EQ(sched_nr_latency, 2u);
	EXPECT_EQ(write_entry("sched_min_granularity_ns", "300000"), 0);
	// 2000000 / 300000 is about 6.7, hence 7.
	EXPECT_EQ(sched_nr_latency, 7u) << "rounded up";
	// Out of range: refused, nothing recomputed.
	EXPECT_EQ(write_entry("sched_latency_ns", "99999"), -EINVAL);
	EXPECT_EQ(sysctl_sched_latency, 2000000u);
	EXPECT_EQ(sched_nr_latency, 7u);

	sysctl_sched_latency = latency;
	sysctl_sched_min_granularity = gran;
	sched_nr_latency = nr;
}
