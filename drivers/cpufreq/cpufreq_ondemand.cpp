// The "ondemand" governor: each policy's CPUs are sampled on "kondemand"; a busy policy goes
// to its maximum, an idle one to the lowest frequency that keeps the load under the threshold,
// optionally biased towards lower frequencies by alternating two table steps within a sample.
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>
#include <quorv/math64.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/sysfs.h>
#include <quorv/tick.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

#include "cpufreq_internal.h"

namespace {

// Scales each policy's frequency to the load its CPUs showed since the previous sample. The start
// event takes idle and wall-time baselines and queues a work item that measures, sets a frequency
// and queues itself again until the stop event cancels it. Per-CPU records hold the baselines; the
// record of policy->cpu also holds the work, its mutex and the low part of a biased sample. The
// tunables are shared by all policies, and sysfs writes to them take dbs_mutex. build_attrs must
// fill the attribute lists before a policy starts, as starting publishes them.
constexpr unsigned int DEF_FREQUENCY_DOWN_DIFFERENTIAL = 10;
constexpr unsigned int DEF_FREQUENCY_UP_THRESHOLD = 80;
constexpr unsigned int MICRO_FREQUENCY_DOWN_DIFFERENTIAL = 3;
constexpr unsigned int MICRO_FREQUENCY_UP_THRESHOLD = 95;
constexpr unsigned int MICRO_FREQUENCY_MIN_SAMPLE_RATE = 10000;
// Keeps up_threshold above down_differential, which is 10 or 3, so the divisor in dbs_check_cpu is
// never below 1.
constexpr unsigned int MIN_FREQUENCY_UP_THRESHOLD = 11;
constexpr unsigned int MAX_FREQUENCY_UP_THRESHOLD = 100;
constexpr unsigned int MIN_SAMPLING_RATE_RATIO = 2;
constexpr unsigned int MIN_LATENCY_MULTIPLIER = 100;
constexpr unsigned int LATENCY_MULTIPLIER = 1000;
constexpr unsigned int TRANSITION_LATENCY_LIMIT = 10 * 1000 * 1000;

enum { DBS_NORMAL_SAMPLE, DBS_SUB_SAMPLE };

struct cpu_dbs_info_s {
	u64 prev_cpu_idle;
	u64 prev_cpu_wall;
	// In jiffies, unlike the two values above in µs, and kept up to date only while ignore_nice is
	// set.
	u64 prev_cpu_nice;
	cpufreq_policy *cur_policy;
	delayed_work work;
	// Null if no table was registered for the CPU; powersave_bias then leaves the chosen frequency
	// as it is.
	cpufreq_frequency_table *freq_table;
	unsigned int freq_lo;
	unsigned int freq_lo_jiffies;
	unsigned int freq_hi_jiffies;
	int cpu;
	unsigned int sample_type : 1;
	mutex timer_mutex;  // the sampling work against limit changes
};
DEFINE_PER_CPU(cpu_dbs_info_s, od_cpu_dbs_info);

unsigned int dbs_enable;  // policies running ondemand
unsigned int min_sampling_rate;
// Guards dbs_enable, sysfs writes to the tunables, and adding or removing the attribute groups.
// The sampling work never takes it.
DEFINE_MUTEX(dbs_mutex);
workqueue_struct *kondemand_wq;

// The rate is in µs and stays 0 until a policy starts; powersave_bias is in thousandths, so 100
// asks for 10 % less frequency.
struct dbs_tuners {
	unsigned int sampling_rate;
	unsigned int up_threshold;
	unsigned int down_differential;
	unsigned int ignore_nice;
	unsigned int powersave_bias;
} dbs_tuners_ins = {DEF_FREQUENCY_UP_THRESHOLD * 0, DEF_FREQUENCY_UP_THRESHOLD, DEF_FREQUENCY_DOWN_DIFFERENTIAL,
		    0, 0};

// --- Busy time -------------------------------------------------------------------------------

u64 jiffies_to_usecs64(u64 j) { return j * (1000000 / HZ); }

// Idle time since boot in µs, and the wall time at which it was read.
u64 get_cpu_idle_time(unsigned int cpu, u64 *wall)
{
	u64 idle_time = get_cpu_idle_time_us((int)cpu, wall);
	if (idle_time != (u64)-1)
		return idle_time;
	// Without the tickless statistics: wall time less every busy kind, in µs.
	u64 cur_wall = get_jiffies_64();
	const cpu_usage_stat &s = kstat_cpu(cpu).cpustat;
	u64 busy = s.user + s.system + s.irq + s.softirq + s.steal + s.nice;
	*wall = jiffies_to_usecs64(cur_wall);
	// Example: 1,000 jiffies of wall time with 300 busy leave 700, which is 7,000,000 µs at HZ
	// 100.
	return jiffies_to_usecs64(cur_wall - busy);
}

u64 nice_time(unsigned int cpu) { return kstat_cpu(cpu).cpustat.nice; }

// Starts a new sample at this moment; otherwise the next difference would reach back to an old or
// zero baseline.
void reset_baselines(unsigned int cpu)
{
	cpu_dbs_info_s *info = &per_cpu(od_cpu_dbs_info, cpu);
	info->prev_cpu_idle = get_cpu_idle_time(cpu, &info->prev_cpu_wall);
	if (dbs_tuners_ins.ignore_nice)
		info->prev_cpu_nice = nice_time(cpu);
}

// --- Frequency choice ------------------------------------------------------------------------

// A frequency made of two table steps: hi for part of the sample, freq_lo for the rest.
unsigned int powersave_bias_target(cpufreq_policy *policy, unsigned int freq_next, unsigned int relation)
{
	cpu_dbs_info_s *info = &per_cpu(od_cpu_dbs_info, policy->cpu);
	if (!info->freq_table) {
		info->freq_lo = 0;
		info->freq_lo_jiffies = 0;
		return freq_next;
	}
	unsigned int index = 0;
	cpufreq_frequency_table_target(policy, info->freq_table, freq_next, relation, &index);
	unsigned int freq_req = info->freq_table[index].frequency;
	// In 64 bits: a thousandth of a step above 4.29 GHz overflows 32.
	auto freq_reduc = (unsigned int)div_u64((u64)freq_req * dbs_tuners_ins.powersave_bias, 1000);
	// With steps of 1,000,000, 1,500,000 and 2,000,000 kHz, a request for the top one and a bias
	// of 100, the reduction is 200,000 and the average 1,800,000, between the upper two steps.
	unsigned int freq_avg = freq_req - freq_reduc;
	unsigned int index_lo = 0, index_hi = 0;
	// The steps around the average. If none lies on the asked side, the lookup falls back to the
	// other side and both results agree, so the subtractions below cannot wrap.
	cpufreq_frequency_table_target(policy, info->freq_table, freq_avg, CPUFREQ_RELATION_H, &index_lo);
	unsigned int freq_lo = info->freq_table[index_lo].frequency;
	cpufreq_frequency_table_target(policy, info->freq_table, freq_avg, CPUFREQ_RELATION_L, &index_hi);
	unsigned int freq_hi = info->freq_table[index_hi].frequency;
	// The average is a step itself or lies beyond the allowed steps. A bias of 1000 makes it 0 and
	// ends here with the lowest step.
	if (freq_hi == freq_lo) {
		info->freq_lo = 0;
		info->freq_lo_jiffies = 0;
		return freq_lo;
	}
	unsigned int jiffies_total = usecs_to_jiffies(dbs_tuners_ins.sampling_rate);
	// In 64 bits: the gap to the low step times a sample of seconds overflows 32.
	u64 scaled = (u64)(freq_avg - freq_lo) * jiffies_total + (freq_hi - freq_lo) / 2;
	// Half the gap was added to round to the nearest jiffy. In the example above, a sample of 10
	// jiffies gives (300,000 * 10 + 250,000) / 500,000 = 6 at the high step and leaves 4 at the
	// low one.
	auto jiffies_hi = (unsigned int)div_u64(scaled, freq_hi - freq_lo);
	info->freq_lo = freq_lo;
	info->freq_lo_jiffies = jiffies_total - jiffies_hi;
	info->freq_hi_jiffies = jiffies_hi;
	return freq_hi;
}

// Weights each CPU's load by its frequency and lets the highest result decide for the whole
// policy, so one busy CPU is enough to keep the others fast. do_dbs_timer calls it with
// timer_mutex held.
void dbs_check_cpu(cpu_dbs_info_s *this_info)
{
	cpufreq_policy *policy = this_info->cur_policy;
	// Cleared first, because do_dbs_timer takes a nonzero value as a sign that this sample was
	// split in two.
	this_info->freq_lo = 0;
	unsigned int max_load_freq = 0;
	unsigned int j;
	for_each_cpu(j, &policy->cpus) {
		cpu_dbs_info_s *j_info = &per_cpu(od_cpu_dbs_info, j);
		u64 cur_wall_time;
		u64 cur_idle_time = get_cpu_idle_time(j, &cur_wall_time);
		u64 wall_time = cur_wall_time - j_info->prev_cpu_wall;
		// The baselines move on before the checks below, so a CPU that is skipped still begins a
		// fresh sample.
		j_info->prev_cpu_wall = cur_wall_time;
		u64 idle_time = cur_idle_time - j_info->prev_cpu_idle;
		j_info->prev_cpu_idle = cur_idle_time;
		if (dbs_tuners_ins.ignore_nice) {
			u64 cur_nice = nice_time(j);
			idle_time += jiffies_to_usecs64(cur_nice - j_info->prev_cpu_nice);
			j_info->prev_cpu_nice = cur_nice;
		}
		// An empty sample would divide by zero, and more idle than wall time would make the
		// unsigned difference wrap.
		if (!wall_time || wall_time < idle_time)
			continue;
		// In 64 bits: 100 times a sample of more than 43 s overflows 32, and a sample may
		// last longer than 32 bits of microseconds.
		auto load = (unsigned int)div64_u64(100 * (wall_time - idle_time), wall_time);
		int freq_avg = __cpufreq_driver_getavg(policy, j);
		if (freq_avg <= 0)
			freq_avg = (int)policy->cur;
		// Percent times kHz: 50 % at 2,000,000 gives 100,000,000. Loads measured at different
		// frequencies can be compared this way.
		unsigned int load_freq = load * (unsigned int)freq_avg;
		if (load_freq > max_load_freq)
			max_load_freq = load_freq;
	}
	// At a threshold of 80 and 1,000,000 kHz, anything over 80,000,000 goes straight to the
	// maximum, with no steps between.
	if (max_load_freq > dbs_tuners_ins.up_threshold * policy->cur) {
		if (!dbs_tuners_ins.powersave_bias) {
			if (policy->cur == policy->max)
				return;
			__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
		} else {
			unsigned int freq = powersave_bias_target(policy, policy->max, CPUFREQ_RELATION_H);
			__cpufreq_driver_target(policy, freq, CPUFREQ_RELATION_L);
		}
		return;
	}
	if (policy->cur == policy->min)
		return;
	// The gap between the two thresholds stops the policy from swinging: with 80 and 10, loads
	// from 70 to 80 % change nothing.
	unsigned int down = dbs_tuners_ins.up_threshold - dbs_tuners_ins.down_differential;
	if (max_load_freq < down * policy->cur) {
		// The frequency at which the same work would just reach the lower threshold: 35 % at
		// 2,000,000 with a divisor of 70 gives 1,000,000. CPUFREQ_RELATION_L then rounds up to a
		// step.
		unsigned int freq_next = max_load_freq / down;
		if (!dbs_tuners_ins.powersave_bias) {
			__cpufreq_driver_target(policy, freq_next, CPUFREQ_RELATION_L);
		} else {
			unsigned int freq = powersave_bias_target(policy, freq_next, CPUFREQ_RELATION_L);
			__cpufreq_driver_target(policy, freq, CPUFREQ_RELATION_L);
		}
	}
}

// Every CPU samples on the same jiffy.
unsigned long aligned_delay(void)
{
	unsigned long delay = usecs_to_jiffies(dbs_tuners_ins.sampling_rate);
	if (!delay)
		delay = 1;
	// Counts to the next multiple of the delay: at jiffy 1,003 with a delay of 10 it returns 7,
	// for jiffy 1,010. The result is never 0.
	return delay - jiffies % delay;
}

void do_dbs_timer(work_struct *work)
{
	cpu_dbs_info_s *info = container_of(work, cpu_dbs_info_s, work.work);
	int cpu = info->cpu;
	int sample_type = info->sample_type;
	unsigned long delay = aligned_delay();
	mutex_lock(&info->timer_mutex);
	info->sample_type = DBS_NORMAL_SAMPLE;
	if (!dbs_tuners_ins.powersave_bias || sample_type == DBS_NORMAL_SAMPLE) {
		dbs_check_cpu(info);
		if (info->freq_lo) {
			// The rest of this sample runs at the low step.
			info->sample_type = DBS_SUB_SAMPLE;
			delay = info->freq_hi_jiffies;
		}
	} else {
		// Second part of a biased sample. No load is measured, so the next normal sample covers
		// both parts, and the aligned delay leads back to the common jiffy.
		__cpufreq_driver_target(info->cur_policy, info->freq_lo, CPUFREQ_RELATION_H);
	}
	queue_delayed_work_on(cpu, kondemand_wq, &info->work, delay);
	mutex_unlock(&info->timer_mutex);
}

// The work can run as soon as it is queued, so info->cpu, the baselines and timer_mutex have to be
// ready before this call.
void dbs_timer_init(cpu_dbs_info_s *info)
{
	info->sample_type = DBS_NORMAL_SAMPLE;
	INIT_DELAYED_WORK(&info->work, do_dbs_timer);
	// Deferrable: an idle CPU is not woken only to sample.
	init_timer_deferrable(&info->work.timer);
	queue_delayed_work_on(info->cpu, kondemand_wq, &info->work, aligned_delay());
}

// --- Files -----------------------------------------------------------------------------------

bool parse_u32(const char *buf, unsigned int *v) { return sscanf(buf, "%u", v) == 1; }

ssize_t show_sampling_rate_max(char *buf)
{
	static bool warned;
	if (!warned) {
		warned = true;
		printk(KERN_INFO "CPUFREQ: ondemand sampling_rate_max sysfs file is deprecated - used by: %s\n",
		       current->comm);
	}
	return sprintf(buf, "%u\n", ~0u);
}

ssize_t show_sampling_rate_min(char *buf) { return sprintf(buf, "%u\n", min_sampling_rate); }

ssize_t store_sampling_rate(const char *buf, size_t count)
{
	unsigned int input;
	if (!parse_u32(buf, &input))
		return -EINVAL;
	mutex_lock(&dbs_mutex);
	// A rate that is too low is raised, not refused: 5,000 with a minimum of 10,000 stores 10,000.
	// It counts from the next delay worked out.
	dbs_tuners_ins.sampling_rate = max(input, min_sampling_rate);
	mutex_unlock(&dbs_mutex);
	return (ssize_t)count;
}

ssize_t store_up_threshold(const char *buf, size_t count)
{
	unsigned int input;
	if (!parse_u32(buf, &input) || input > MAX_FREQUENCY_UP_THRESHOLD || input < MIN_FREQUENCY_UP_THRESHOLD)
		return -EINVAL;
	mutex_lock(&dbs_mutex);
	dbs_tuners_ins.up_threshold = input;
	mutex_unlock(&dbs_mutex);
	return (ssize_t)count;
}

ssize_t store_ignore_nice_load(const char *buf, size_t count)
{
	unsigned int input;
	if (!parse_u32(buf, &input))
		return -EINVAL;
	if (input > 1)
		input = 1;
	mutex_lock(&dbs_mutex);
	if (input != dbs_tuners_ins.ignore_nice) {
		dbs_tuners_ins.ignore_nice = input;
		// New baselines: the next sample counts from here.
		unsigned int j;
		for_each_online_cpu(j)
			reset_baselines(j);
	}
	mutex_unlock(&dbs_mutex);
	return (ssize_t)count;
}

ssize_t store_powersave_bias(const char *buf, size_t count)
{
	unsigned int input;
	if (!parse_u32(buf, &input))
		return -EINVAL;
	// More than 1000 thousandths would make the reduction larger than the frequency and wrap the
	// average.
	if (input > 1000)
		input = 1000;
	mutex_lock(&dbs_mutex);
	dbs_tuners_ins.powersave_bias = input;
	unsigned int j;
	for_each_online_cpu(j) {
		cpu_dbs_info_s *info = &per_cpu(od_cpu_dbs_info, j);
		info->freq_table = cpufreq_frequency_get_table(j);
		info->freq_lo = 0;
	}
	mutex_unlock(&dbs_mutex);
	return (ssize_t)count;
}

#define SHOW_TUNER(name, field) \
	ssize_t show_##name(char *buf) { return sprintf(buf, "%u\n", dbs_tuners_ins.field); }
SHOW_TUNER(sampling_rate, sampling_rate)
SHOW_TUNER(up_threshold, up_threshold)
SHOW_TUNER(ignore_nice_load, ignore_nice)
SHOW_TUNER(powersave_bias, powersave_bias)

// One tunable: its global file, and its deprecated per-policy copy that says so once per
// direction before doing the same.
struct tunable {
	const char *name;
	umode_t mode;
	ssize_t (*show)(char *buf);
	ssize_t (*store)(const char *buf, size_t count);
	bool warned_show, warned_store;
};

tunable tunables[] = {
	{"sampling_rate_max", 0444, show_sampling_rate_max, nullptr, false, false},
	{"sampling_rate_min", 0444, show_sampling_rate_min, nullptr, false, false},
	{"sampling_rate", 0644, show_sampling_rate, store_sampling_rate, false, false},
	{"up_threshold", 0644, show_up_threshold, store_up_threshold, false, false},
	{"ignore_nice_load", 0644, show_ignore_nice_load, store_ignore_nice_load, false, false},
	{"powersave_bias", 0644, show_powersave_bias, store_powersave_bias, false, false},
};
constexpr size_t NR_TUNABLES = sizeof(tunables) / sizeof(tunables[0]);

// sysfs hands the global callbacks only the attribute, so it is embedded next to its tunable and
// container_of finds the way back.
struct global_attr {
	kobj_attribute attr;
	tunable *t;
};
global_attr global_attrs[NR_TUNABLES];
attribute *global_attr_list[NR_TUNABLES + 1];
freq_attr policy_attrs[NR_TUNABLES];
attribute *policy_attr_list[NR_TUNABLES + 1];
template <size_t I> ssize_t policy_show(cpufreq_policy *, char *buf);
template <size_t I> ssize_t policy_store(cpufreq_policy *, const char *buf, size_t count);

tunable *tunable_of_global(kobj_attribute *a) { return container_of(a, global_attr, attr)->t; }

ssize_t global_show(kobject *, kobj_attribute *a, char *buf) { return tunable_of_global(a)->show(buf); }
ssize_t global_store(kobject *, kobj_attribute *a, const char *buf, size_t count)
{
	return tunable_of_global(a)->store(buf, count);
}

void deprecated(tunable *t, bool *warned)
{
	if (*warned)
		return;
	*warned = true;
	printk(KERN_INFO "CPUFREQ: Per core ondemand sysfs interface is deprecated - %s\n", t->name);
}

// A policy callback is not told which attribute was used, so each tunable gets its own instance
// with its index in tunables compiled in.
template <size_t I> ssize_t policy_show(cpufreq_policy *, char *buf)
{
	tunable *t = &tunables[I];
	deprecated(t, &t->warned_show);
	return t->show(buf);
}

template <size_t I> ssize_t policy_store(cpufreq_policy *, const char *buf, size_t count)
{
	tunable *t = &tunables[I];
	deprecated(t, &t->warned_store);
	return t->store(buf, count);
}

#define POLICY_ATTR(i) {{nullptr, nullptr, 0}, policy_show<i>, policy_store<i>}
freq_attr policy_attr_templates[NR_TUNABLES] = {POLICY_ATTR(0), POLICY_ATTR(1), POLICY_ATTR(2),
						 POLICY_ATTR(3), POLICY_ATTR(4), POLICY_ATTR(5)};
// The templates are listed by hand in the order of tunables; a changed number of tunables stops
// the build here until the list is looked at.
static_assert(NR_TUNABLES == 6);

void build_attrs(void)
{
	for (size_t i = 0; i < NR_TUNABLES; i++) {
		global_attrs[i].attr = {{tunables[i].name, nullptr, tunables[i].mode}, global_show,
					tunables[i].store ? global_store : nullptr};
		global_attrs[i].t = &tunables[i];
		global_attr_list[i] = &global_attrs[i].attr.attr;
		policy_attrs[i] = policy_attr_templates[i];
		policy_attrs[i].attr = {tunables[i].name, nullptr, tunables[i].mode};
		if (!tunables[i].store)
			policy_attrs[i].store = nullptr;
		policy_attr_list[i] = &policy_attrs[i].attr;
	}
}

attribute_group dbs_attr_group = {.name = "ondemand", .is_visible = nullptr, .attrs = global_attr_list};
attribute_group dbs_attr_group_old = {.name = "ondemand", .is_visible = nullptr, .attrs = policy_attr_list};

// --- Governor --------------------------------------------------------------------------------

int start_policy(cpufreq_policy *policy)
{
	unsigned int cpu = policy->cpu;
	if (!cpu_online(cpu) || !policy->cur)
		return -EINVAL;
	mutex_lock(&dbs_mutex);
	int rc = sysfs_create_group(&policy->kobj, &dbs_attr_group_old);
	if (rc) {
		mutex_unlock(&dbs_mutex);
		return rc;
	}
	dbs_enable++;
	unsigned int j;
	for_each_cpu(j, &policy->cpus) {
		cpu_dbs_info_s *j_info = &per_cpu(od_cpu_dbs_info, j);
		j_info->cur_policy = policy;
		reset_baselines(j);
	}
	cpu_dbs_info_s *info = &per_cpu(od_cpu_dbs_info, cpu);
	info->cpu = (int)cpu;
	info->freq_table = cpufreq_frequency_get_table(cpu);
	info->freq_lo = 0;
	// Only the first running policy creates the global files and sets the rate; later ones share
	// what they find.
	if (dbs_enable == 1) {
		rc = sysfs_create_group(cpufreq_global_kobject, &dbs_attr_group);
		if (rc) {
			mutex_unlock(&dbs_mutex);
			return rc;
		}
		// Sampling faster than the hardware changes is pointless.
		unsigned int latency = policy->cpuinfo.transition_latency / 1000;
		if (!latency)
			latency = 1;
		// Example: 20,000 ns is 20 µs, which asks for a minimum of 2,000 µs and a rate of 20,000
		// µs. A minimum of 10,000 already in place stays, as this line can only raise it.
		min_sampling_rate = max(min_sampling_rate, MIN_LATENCY_MULTIPLIER * latency);
		dbs_tuners_ins.sampling_rate = max(min_sampling_rate, latency * LATENCY_MULTIPLIER);
	}
	mutex_unlock(&dbs_mutex);
	// Has to precede dbs_timer_init, since the first sample takes this mutex.
	mutex_init(&info->timer_mutex);
	dbs_timer_init(info);
	return 0;
}

void stop_policy(cpufreq_policy *policy)
{
	cpu_dbs_info_s *info = &per_cpu(od_cpu_dbs_info, policy->cpu);
	// Waits for a running sample and keeps it from queueing itself again, so no sampling work
	// touches the policy once the teardown below begins.
	cancel_delayed_work_sync(&info->work);
	mutex_lock(&dbs_mutex);
	sysfs_remove_group(&policy->kobj, &dbs_attr_group_old);
	dbs_enable--;
	if (!dbs_enable)
		sysfs_remove_group(cpufreq_global_kobject, &dbs_attr_group);
	mutex_unlock(&dbs_mutex);
}

// Moves the current frequency back inside new limits at once instead of waiting for a sample. A
// frequency already inside is left alone, and timer_mutex keeps a sample from choosing another one
// meanwhile.
void limits_changed(cpufreq_policy *policy)
{
	cpu_dbs_info_s *info = &per_cpu(od_cpu_dbs_info, policy->cpu);
	mutex_lock(&info->timer_mutex);
	if (policy->max < info->cur_policy->cur)
		__cpufreq_driver_target(info->cur_policy, policy->max, CPUFREQ_RELATION_H);
	else if (policy->min > info->cur_policy->cur)
		__cpufreq_driver_target(info->cur_policy, policy->min, CPUFREQ_RELATION_L);
	mutex_unlock(&info->timer_mutex);
}

int cpufreq_governor_dbs(cpufreq_policy *policy, unsigned int event)
{
	switch (event) {
	case CPUFREQ_GOV_START:
		return start_policy(policy);
	case CPUFREQ_GOV_STOP:
		stop_policy(policy);
		return 0;
	case CPUFREQ_GOV_LIMITS:
		limits_changed(policy);
		return 0;
	default:
		return 0;
	}
}

}  // namespace

extern "C" {
cpufreq_governor cpufreq_gov_ondemand = {
	.name = "ondemand",
	.governor = cpufreq_governor_dbs,
	.show_setspeed = nullptr,
	.store_setspeed = nullptr,
	.max_transition_latency = TRANSITION_LATENCY_LIMIT,
	.governor_list = {},
	.owner = nullptr,
};

int __init cpufreq_gov_dbs_init(void)
{
	build_attrs();
	u64 wall;
	int cpu = get_cpu();
	u64 idle_time = get_cpu_idle_time_us(cpu, &wall);
	put_cpu();
	if (idle_time != (u64)-1) {
		// The tickless statistics see short idle periods: finer sampling, higher thresholds.
		dbs_tuners_ins.down_differential = MICRO_FREQUENCY_DOWN_DIFFERENTIAL;
		dbs_tuners_ins.up_threshold = MICRO_FREQUENCY_UP_THRESHOLD;
		min_sampling_rate = MICRO_FREQUENCY_MIN_SAMPLE_RATE;
	} else {
		// Twenty jiffies in all: 200,000 µs at HZ 100, or 20,000 µs at HZ 1000.
		min_sampling_rate = MIN_SAMPLING_RATE_RATIO * jiffies_to_usecs(10);
	}
	kondemand_wq = create_workqueue("kondemand");
	if (!kondemand_wq) {
		printk(KERN_ERR "Creation of kondemand failed\n");
		return -EFAULT;
	}
	// Comes last, because a registered governor can be started, and starting needs the workqueue,
	// the attribute lists and the minimum rate.
	int err = cpufreq_register_governor(&cpufreq_gov_ondemand);
	if (err)
		destroy_workqueue(kondemand_wq);
	return err;
}
fs_initcall(cpufreq_gov_dbs_init);
}
