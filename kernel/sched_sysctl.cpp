// The scheduler's tunables under "kernel", and the two write handlers that must act on a new
// value: the latency/granularity pair keeps sched_nr_latency in step, and the real-time period
// and budget are checked and applied to every CPU.
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/sysctl.h>

#include "sched_internal.h"
#include "sched_rt.h"

namespace {
// Static storage makes this 0. It is the lower bound of sched_shares_thresh, passed by address
// because extra1 and extra2 are pointers; a nullptr there means no limit on that side.
int zero;
// Shared by the granularity and latency entries. A minimum above zero also keeps the divisor in
// sched_nr_latency_handler from becoming 0.
int min_sched_granularity_ns = 100000;      // 100 us
int max_sched_granularity_ns = 1000000000;  // 1 s
int min_wakeup_granularity_ns;
int max_wakeup_granularity_ns = 1000000000;

// Writers of the real-time pair are serialised so one's check never sees the other's value.
DEFINE_MUTEX(rt_constraints_mutex);

// maxlen comes from the variable itself, so each entry covers exactly one value. Mode 0644 lets
// everyone read it and the owner write it.
#define SCHED_ENTRY(name, var, handler, lo, hi)                                                   \
	{ .ctl_name = 0, .procname = (name), .data = &(var), .maxlen = sizeof(var), .mode = 0644, \
	  .child = nullptr, .parent = nullptr, .proc_handler = (handler), .strategy = nullptr,    \
	  .extra1 = (lo), .extra2 = (hi) }
}  // namespace

extern "C" {

int sched_nr_latency_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	// Rounded up: a latency of 20000000 with a granularity of 6000000 gives 4, not 3. A rejected
	// write or a plain read has returned above and leaves the old count.
	sched_nr_latency = DIV_ROUND_UP(sysctl_sched_latency, sysctl_sched_min_granularity);
	return 0;
}

int sched_rt_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	mutex_lock(&rt_constraints_mutex);
	// proc_dointvec stores straight into the tunable, so both old values must be saved first,
	// under the mutex.
	unsigned int old_period = sysctl_sched_rt_period;
	int old_runtime = sysctl_sched_rt_runtime;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		ret = sched_rt_set_bandwidth(sysctl_sched_rt_period, sysctl_sched_rt_runtime);
		if (ret) {
			// The new pair was refused, for instance -EINVAL for a zero period. Both values go
			// back, so a later read shows what is in force, and the writer gets the error.
			sysctl_sched_rt_period = old_period;
			sysctl_sched_rt_runtime = old_runtime;
		}
	}
	mutex_unlock(&rt_constraints_mutex);
	return ret;
}

// The empty last entry ends the table; new entries go before it.
ctl_table sched_sysctls[] = {
	SCHED_ENTRY("sched_child_runs_first", sysctl_sched_child_runs_first, proc_dointvec, nullptr,
		    nullptr),
	SCHED_ENTRY("sched_min_granularity_ns", sysctl_sched_min_granularity,
		    sched_nr_latency_handler, &min_sched_granularity_ns, &max_sched_granularity_ns),
	SCHED_ENTRY("sched_latency_ns", sysctl_sched_latency, sched_nr_latency_handler,
		    &min_sched_granularity_ns, &max_sched_granularity_ns),
	SCHED_ENTRY("sched_wakeup_granularity_ns", sysctl_sched_wakeup_granularity,
		    proc_dointvec_minmax, &min_wakeup_granularity_ns, &max_wakeup_granularity_ns),
	SCHED_ENTRY("sched_shares_ratelimit", sysctl_sched_shares_ratelimit, proc_dointvec, nullptr,
		    nullptr),
	SCHED_ENTRY("sched_shares_thresh", sysctl_sched_shares_thresh, proc_dointvec_minmax, &zero,
		    nullptr),
	SCHED_ENTRY("sched_features", sysctl_sched_features, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_migration_cost", sysctl_sched_migration_cost, proc_dointvec, nullptr,
		    nullptr),
	SCHED_ENTRY("sched_nr_migrate", sysctl_sched_nr_migrate, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_time_avg", sysctl_sched_time_avg, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_rt_period_us", sysctl_sched_rt_period, sched_rt_handler, nullptr, nullptr),
	SCHED_ENTRY("sched_rt_runtime_us", sysctl_sched_rt_runtime, sched_rt_handler, nullptr,
		    nullptr),
	SCHED_ENTRY("sched_compat_yield", sysctl_sched_compat_yield, proc_dointvec, nullptr,
		    nullptr),
	{},
};
}
