// The frequency governors on one policy of two CPUs sharing a clock, made by the real core for
// a test driver: ondemand's samples on the fake clock with busy time in the usage counters (the
// tickless idle statistics are absent here), its powersave split between two table steps, its
// files, the limits, and the performance governor.
#include <gtest/gtest.h>

#include <string>

#include "host_kernel.h"
#include "parked_work_host.h"
#include "sysfs_files_host.h"
#include "timer_clock_host.h"

#include <quorv/cpu.h>
#include <quorv/cpu_dev.h>
#include <quorv/cpufreq.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/kernel_stat.h>
#include <quorv/kobject.h>
#include <quorv/sched.h>
#include <quorv/sysdev.h>
#include <quorv/ve.h>

#include "cpufreq_internal.h"

namespace {

cpufreq_frequency_table four_steps[] = {
	{0, 800000}, {1, 1200000}, {2, 1600000}, {3, 2000000}, {4, CPUFREQ_TABLE_END},
};
cpufreq_frequency_table up_to_5ghz[] = {{0, 1000000}, {1, 3000000}, {2, 5000000}, {3, CPUFREQ_TABLE_END}};
cpufreq_frequency_table wide_gap[] = {{0, 800000}, {1, 3200000}, {2, CPUFREQ_TABLE_END}};

unsigned int top_step(const cpufreq_frequency_table *t)
{
	unsigned int top = 0;
	for (; t->frequency != CPUFREQ_TABLE_END; t++)
		top = t->frequency;
	return top;
}

// The test driver: one table, the policy of CPUs 0 and 1, the step target chose announced.
cpufreq_frequency_table *table;
unsigned int current_khz;
unsigned int latency_ns;
unsigned int avg_khz;  // what getavg reports; 0: unknown
bool verify_refuses;   // every policy is refused
int policies_alive;    // inits not yet undone by an exit

int drv_verify(cpufreq_policy *p) { return verify_refuses ? -EINVAL : cpufreq_frequency_table_verify(p, table); }

int drv_target(cpufreq_policy *p, unsigned int target, unsigned int relation)
{
	unsigned int index;
	if (cpufreq_frequency_table_target(p, table, target, relation, &index))
		return -EINVAL;
	cpufreq_freqs freqs = {p->cpu, current_khz, table[index].frequency, 0};
	if (freqs.old == freqs.new_)
		return 0;
	cpufreq_notify_transition(&freqs, CPUFREQ_PRECHANGE);
	current_khz = freqs.new_;
	cpufreq_notify_transition(&freqs, CPUFREQ_POSTCHANGE);
	return 0;
}

unsigned int drv_getavg(cpufreq_policy *, unsigned int) { return avg_khz; }

int drv_init(cpufreq_policy *p)
{
	int ret = cpufreq_frequency_table_cpuinfo(p, table);
	if (ret)
		return ret;
	p->cur = current_khz;
	p->cpuinfo.transition_latency = latency_ns;
	cpumask_copy(&p->cpus, cpumask_of(0));
	cpumask_set_cpu(1, &p->cpus);
	cpumask_copy(&p->related_cpus, &p->cpus);
	cpufreq_frequency_table_get_attr(table, p->cpu);
	policies_alive++;
	return 0;
}

int drv_exit(cpufreq_policy *p)
{
	cpufreq_frequency_table_put_attr(p->cpu);
	policies_alive--;
	return 0;
}

struct cpufreq_driver test_driver = {
	.owner = nullptr,
	.name = "govtest",
	.flags = 0,
	.init = drv_init,
	.verify = drv_verify,
	.setpolicy = nullptr,
	.target = drv_target,
	.get = nullptr,
	.getavg = drv_getavg,
	.exit = drv_exit,
	.suspend = nullptr,
	.resume = nullptr,
	.attr = nullptr,
};

class Governors : public ::testing::Test {
protected:
	sys_device cpu_dev[2] = {};
	bool registered = false;

	void SetUp() override
	{
		set_cpu_possible(1, true);
		set_cpu_present(1, true);
		set_cpu_online(1, true);
		current->ve_task_info.exec_env = &ve0;
		ve0.devices_kset = kset_create_and_add("devices", nullptr, nullptr);
		ASSERT_NE(ve0.devices_kset, nullptr);
		ASSERT_EQ(system_bus_init(), 0);
		cpu_sysdev_class.kset = {};
		cpu_sysdev_class.drivers = {};
		ASSERT_EQ(sysdev_class_register(&cpu_sysdev_class), 0);
		for (u32 cpu = 0; cpu < 2; cpu++) {
			cpu_dev[cpu].id = cpu;
			cpu_dev[cpu].cls = &cpu_sysdev_class;
			ASSERT_EQ(sysdev_register(&cpu_dev[cpu]), 0);
		}
		ASSERT_EQ(init_cpufreq_transition_notifier_list(), 0);
		ASSERT_EQ(cpufreq_core_init(), 0);
		ASSERT_EQ(cpufreq_gov_performance_init(), 0);
		ASSERT_EQ(cpufreq_gov_dbs_init(), 0);
		host_parked_work_runs_when_due();
		avg_khz = 0;
		verify_refuses = false;
		policies_alive = 0;
	}

	void TearDown() override
	{
		if (registered) {
			// The tunables are the machine's: the next test starts from their defaults.
			tunable("up_threshold", "80");
			tunable("powersave_bias", "0");
			tunable("ignore_nice_load", "0");
			stop();
		}
		// The CPUs remember the governor they had when the driver went; one unregistered while
		// they are offline is forgotten, and the next test's policy starts from the default.
		set_cpu_online(0, false);
		set_cpu_online(1, false);
		cpufreq_unregister_governor(&cpufreq_gov_ondemand);
		cpufreq_unregister_governor(&cpufreq_gov_performance);
		set_cpu_online(0, true);
		kobject_put(cpufreq_global_kobject);
		cpufreq_global_kobject = nullptr;
		for (sys_device &dev : cpu_dev)
			if (dev.cls)
				sysdev_unregister(&dev);
		sysdev_class_unregister(&cpu_sysdev_class);
		kset_unregister(system_kset);
		system_kset = nullptr;
		kset_unregister(ve0.devices_kset);
		ve0.devices_kset = nullptr;
		set_cpu_present(1, false);
		set_cpu_possible(1, false);
	}

	// The driver registered: the policy starts at from under ondemand, which samples every
	// latency x 1000 µs (400 ms, 100 jiffies, by default).
	void register_driver(cpufreq_frequency_table *t, unsigned int from, unsigned int latency = 400000)
	{
		table = t;
		current_khz = from;
		latency_ns = latency;
		ASSERT_EQ(cpufreq_register_driver(&test_driver), 0);
		registered = true;
	}
	void stop()
	{
		EXPECT_EQ(cpufreq_unregister_driver(&test_driver), 0);
		registered = false;
	}
	// Registered at the table's lowest step, idle until the samples are rate_us apart.
	void start(cpufreq_frequency_table *t, unsigned int rate_us = 400000)
	{
		ASSERT_NO_FATAL_FAILURE(register_driver(t, t[0].frequency));
		if (rate_us != 400000) {
			ASSERT_GT(tunable("sampling_rate", std::to_string(rate_us)), 0);
		}
		for (int i = 0; i < 3 && next_sample() - jiffies != usecs_to_jiffies(rate_us); i++)
			sample(0);
		ASSERT_EQ(next_sample() - jiffies, usecs_to_jiffies(rate_us));
	}

	unsigned long next_sample()
	{
		unsigned long at = jiffies;
		EXPECT_TRUE(host_timers_next(&at));
		return at;
	}
	// The clock moves to the next sample; until then CPU 0 was busy for pct0 percent of the
	// time (nice0 of them niced) and CPU 1 for pct1.
	void sample(unsigned int pct0, unsigned int pct1 = 0, unsigned int nice0 = 0)
	{
		unsigned long at = next_sample();
		u64 ticks = at - jiffies;
		kstat_cpu(0).cpustat.user += ticks * (pct0 - nice0) / 100;
		kstat_cpu(0).cpustat.nice += ticks * nice0 / 100;
		kstat_cpu(1).cpustat.user += ticks * pct1 / 100;
		host_timers_advance_to(at);
	}

	long tunable(const char *name, const std::string &value)
	{
		return host_sysfs_write(cpufreq_global_kobject, (std::string("ondemand/") + name).c_str(),
					value.c_str());
	}
	std::string tunable(const char *name)
	{
		return host_sysfs_read(cpufreq_global_kobject, (std::string("ondemand/") + name).c_str());
	}
	kobject *policy_dir() { return &per_cpu(cpufreq_cpu_data, 0)->kobj; }
};

TEST_F(Governors, OndemandWeighsLoadTimesFrequencyAgainstTheThresholds)
{
	struct Case {
		const char *what;
		bool from_max;
		unsigned int up_threshold, pct0, pct1, avg, want;
	};
	ASSERT_NO_FATAL_FAILURE(start(four_steps));
	for (const Case &c : {
		     Case{"81% of the minimum is above 80: the maximum", false, 80, 81, 0, 0, 2000000},
		     Case{"80% is not above 80", false, 80, 80, 0, 0, 800000},
		     Case{"the busier CPU of the two decides", false, 80, 10, 90, 0, 2000000},
		     Case{"70% of the maximum is not below 80 - 10", true, 80, 70, 0, 0, 2000000},
		     Case{"69% asks 1.97 GHz: the step at or above", true, 80, 69, 0, 0, 2000000},
		     Case{"56% asks 1.6 GHz exactly", true, 80, 56, 0, 0, 1600000},
		     Case{"35% asks 1 GHz: the step above", true, 80, 35, 0, 0, 1200000},
		     Case{"idle: the minimum", true, 80, 0, 0, 0, 800000},
		     Case{"busy at the driver's average of 1 GHz asks 1.43 GHz", true, 80, 100, 0, 1000000, 1600000},
		     Case{"half busy at an average of 2 GHz, from the minimum", false, 80, 50, 0, 2000000, 2000000},
		     Case{"threshold 50: 51% of the minimum goes up", false, 50, 51, 0, 0, 2000000},
		     Case{"threshold 50: 20% of the maximum asks 1 GHz", true, 50, 20, 0, 0, 1200000},
	     }) {
		SCOPED_TRACE(c.what);
		ASSERT_GT(tunable("up_threshold", std::to_string(c.up_threshold)), 0);
		avg_khz = 0;
		sample(c.from_max ? 100 : 0);
		ASSERT_EQ(current_khz, c.from_max ? 2000000u : 800000u);
		avg_khz = c.avg;
		sample(c.pct0, c.pct1);
		EXPECT_EQ(current_khz, c.want);
	}
}

TEST_F(Governors, OndemandCountsNiceTimeIdleWhenToldTo)
{
	struct Case {
		const char *ignore;
		unsigned int pct, nice, want;
	} cases[] = {
		{"0", 100, 50, 2000000},
		{"1", 100, 50, 1600000},  // 50% asks 1.43 GHz
		{"1", 100, 0, 2000000},
	};
	ASSERT_NO_FATAL_FAILURE(start(four_steps));
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.ignore) + " " + std::to_string(c.nice));
		sample(100);
		ASSERT_EQ(current_khz, 2000000u);
		// Right after a sample: the new baselines start the same period.
		ASSERT_GT(tunable("ignore_nice_load", c.ignore), 0);
		sample(c.pct, 0, c.nice);
		EXPECT_EQ(current_khz, c.want);
	}
}

TEST_F(Governors, OndemandLoadOfSamplesBeyond32Bits)
{
	struct Case {
		const char *what;
		unsigned int rate_us, pct;
	};
	for (const Case &c : {
		     // 100 x 60,000,000 µs does not fit 32 bits: taken so, the load would be 28%.
		     Case{"a minute fully busy", 60000000, 100},
		     // The largest rate is the longest delay, 2^30 jiffies: the sample's µs pass 32 bits,
		     // and cut to 32 the idle time would exceed the wall time.
		     Case{"49 days 82% busy", 4294967295u, 82},
	     }) {
		SCOPED_TRACE(c.what);
		ASSERT_NO_FATAL_FAILURE(start(four_steps, c.rate_us));
		sample(c.pct);
		EXPECT_EQ(current_khz, 2000000u);
		stop();
	}
}

TEST_F(Governors, OndemandPowersaveBiasSplitsTheSampleBetweenTwoSteps)
{
	struct Case {
		const char *what;
		cpufreq_frequency_table *table;
		unsigned int rate_us, bias, pct, hi, hi_jiffies, lo;  // lo 0: one step all along
	};
	for (const Case &c : {
		     Case{"a tenth off 2 GHz: half the sample at each neighbour", four_steps, 400000, 100, 100, 2000000,
			  50, 1600000},
		     Case{"37 per mille off: 81.5 jiffies at the high step round to 82", four_steps, 400000, 37, 100,
			  2000000, 82, 1600000},
		     Case{"35% asks 1.2 GHz, a tenth less lies above 0.8", four_steps, 400000, 100, 35, 1200000, 70,
			  800000},
		     Case{"a fifth off lands on a step", four_steps, 400000, 200, 100, 1600000, 0, 0},
		     Case{"all of it off: the lowest step", four_steps, 400000, 1000, 100, 800000, 0, 0},
		     // 1000 x 5,000,000 kHz does not fit 32 bits.
		     Case{"all of 5 GHz off: the lowest step", up_to_5ghz, 400000, 1000, 100, 1000000, 0, 0},
		     // A gap of 2.4 GHz times 2500 jiffies does not fit 32 bits.
		     Case{"a tenth off 3.2 GHz over samples of 10 s", wide_gap, 10000000, 100, 100, 3200000, 2167,
			  800000},
	     }) {
		SCOPED_TRACE(c.what);
		ASSERT_NO_FATAL_FAILURE(start(c.table, c.rate_us));
		unsigned long period = usecs_to_jiffies(c.rate_us);
		sample(100);
		ASSERT_EQ(current_khz, top_step(c.table));
		ASSERT_GT(tunable("powersave_bias", std::to_string(c.bias)), 0);
		unsigned long start_at = next_sample();
		sample(c.pct);
		EXPECT_EQ(current_khz, c.hi);
		if (c.lo) {
			EXPECT_EQ(next_sample() - start_at, c.hi_jiffies);
			sample(c.pct);
			EXPECT_EQ(current_khz, c.lo);
		}
		EXPECT_EQ(next_sample() - start_at, period);
		ASSERT_GT(tunable("powersave_bias", "0"), 0);
		stop();
	}
}

TEST_F(Governors, OndemandSamplesFallOnMultiplesOfThePeriod)
{
	ASSERT_NO_FATAL_FAILURE(register_driver(four_steps, 800000));
	unsigned long first = next_sample();
	EXPECT_EQ(first % 100, 0u);
	EXPECT_LE(first - jiffies, 100u);
	sample(0);
	EXPECT_EQ(next_sample(), first + 100);
	// A new rate applies from the sample after the one already queued.
	ASSERT_GT(tunable("sampling_rate", "200000"), 0);
	sample(0);
	EXPECT_EQ(next_sample(), first + 150);
}

TEST_F(Governors, OndemandSamplingRateFollowsTheHardwareLatency)
{
	struct Case {
		unsigned int latency_ns;
		const char *min, *rate;
	} cases[] = {
		{500, "80000\n", "80000\n"},  // under a microsecond counts as one
		{400000, "80000\n", "400000\n"},
		{1000000, "100000\n", "1000000\n"},
		{10000000, "1000000\n", "10000000\n"},  // the slowest ondemand takes
		{100000, "1000000\n", "1000000\n"},	 // the minimum never falls back
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.latency_ns);
		ASSERT_NO_FATAL_FAILURE(register_driver(four_steps, 800000, c.latency_ns));
		EXPECT_EQ(tunable("sampling_rate_min"), c.min);
		EXPECT_EQ(tunable("sampling_rate"), c.rate);
		stop();
	}
}

TEST_F(Governors, OndemandFilesRefuseAndClampThroughTheirStores)
{
	struct Case {
		const char *file, *write;
		long result;
		const char *read;
	} cases[] = {
		{"up_threshold", "10", -EINVAL, "80\n"},
		{"up_threshold", "101", -EINVAL, "80\n"},
		{"up_threshold", "11", 2, "11\n"},
		{"up_threshold", "100", 3, "100\n"},
		{"up_threshold", "high", -EINVAL, "100\n"},
		{"sampling_rate", "1000", 4, "80000\n"},  // raised to the minimum
		{"sampling_rate", "500000", 6, "500000\n"},
		{"ignore_nice_load", "7", 1, "1\n"},
		{"powersave_bias", "2000", 4, "1000\n"},
		{"sampling_rate_max", "1", -EIO, "4294967295\n"},
	};
	ASSERT_NO_FATAL_FAILURE(register_driver(four_steps, 800000));
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.file) + " " + c.write);
		EXPECT_EQ(tunable(c.file, c.write), c.result);
		EXPECT_EQ(tunable(c.file), c.read);
	}
	// The policy's own copy is the same tunable.
	EXPECT_EQ(host_sysfs_write(policy_dir(), "ondemand/up_threshold", "90"), 2);
	EXPECT_EQ(tunable("up_threshold"), "90\n");
	EXPECT_EQ(host_sysfs_read(policy_dir(), "ondemand/sampling_rate"), "500000\n");
}

TEST_F(Governors, OndemandFollowsNewLimitsAtOnce)
{
	struct Case {
		bool from_max;
		const char *file, *value;
		unsigned int want;
	} cases[] = {
		{true, "scaling_max_freq", "1200000", 1200000},
		{false, "scaling_min_freq", "1600000", 1600000},
		{true, "scaling_min_freq", "1200000", 2000000},
		{false, "scaling_max_freq", "1600000", 800000},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.file) + " " + c.value);
		ASSERT_NO_FATAL_FAILURE(start(four_steps));
		if (c.from_max)
			sample(100);
		ASSERT_GT(host_sysfs_write(policy_dir(), c.file, c.value), 0);
		EXPECT_EQ(current_khz, c.want);
		stop();
	}
}

TEST_F(Governors, PerformanceRunsAtTheMaximumOfItsLimits)
{
	ASSERT_NO_FATAL_FAILURE(start(four_steps));
	ASSERT_GT(host_sysfs_write(policy_dir(), "scaling_governor", "performance"), 0);
	EXPECT_EQ(current_khz, 2000000u);
	unsigned long at;
	EXPECT_FALSE(host_timers_next(&at));  // ondemand's sampling stopped
	ASSERT_GT(host_sysfs_write(policy_dir(), "scaling_max_freq", "1600000"), 0);
	EXPECT_EQ(current_khz, 1600000u);
	EXPECT_EQ(host_sysfs_read(policy_dir(), "scaling_governor"), "performance\n");
}

TEST_F(Governors, OndemandOnTooSlowHardwareFallsBackToPerformance)
{
	ASSERT_NO_FATAL_FAILURE(register_driver(four_steps, 800000, 10000001));
	EXPECT_EQ(current_khz, 2000000u);
	EXPECT_EQ(host_sysfs_read(policy_dir(), "scaling_governor"), "performance\n");
	EXPECT_NE(host_log().find("ondemand governor failed, too long transition latency of HW, fallback to "
				  "performance governor"),
		  std::string::npos);
}

// A policy of two CPUs that cannot be applied is taken down whole, the other CPU's link and the
// reference it holds included; the driver is refused and a later one gets both CPUs.
TEST_F(Governors, APolicyThatCannotBeAppliedIsTakenDownWithItsLinks)
{
	table = four_steps;
	current_khz = 800000;
	latency_ns = 400000;
	verify_refuses = true;
	EXPECT_EQ(cpufreq_register_driver(&test_driver), -ENODEV);
	EXPECT_EQ(policies_alive, 0);
	EXPECT_EQ(per_cpu(cpufreq_cpu_data, 0), nullptr);
	EXPECT_EQ(per_cpu(cpufreq_cpu_data, 1), nullptr);

	verify_refuses = false;
	ASSERT_NO_FATAL_FAILURE(register_driver(four_steps, 800000));
	EXPECT_EQ(policies_alive, 1);
	EXPECT_EQ(per_cpu(cpufreq_cpu_data, 1), per_cpu(cpufreq_cpu_data, 0));
}

// CPU 1 comes online after the driver and goes again while it joins CPU 0's policy: the join is
// refused, and CPU 0's policy and its lock stay as they were.
int offline_cpu1_at_start(notifier_block *, unsigned long event, void *data)
{
	if (event == CPUFREQ_START && static_cast<cpufreq_policy *>(data)->cpu == 1)
		set_cpu_online(1, false);
	return NOTIFY_OK;
}

TEST_F(Governors, ACpuGoneWhileJoiningLeavesThePolicyUsable)
{
	set_cpu_online(1, false);
	ASSERT_NO_FATAL_FAILURE(register_driver(four_steps, 2000000));
	notifier_block nb = {.notifier_call = offline_cpu1_at_start, .next = nullptr, .priority = 0};
	ASSERT_EQ(cpufreq_register_notifier(&nb, CPUFREQ_POLICY_NOTIFIER), 0);
	set_cpu_online(1, true);
	cpu_notify(CPU_ONLINE, (void *)1L);
	EXPECT_EQ(cpufreq_unregister_notifier(&nb, CPUFREQ_POLICY_NOTIFIER), 0);
	EXPECT_EQ(policies_alive, 1);
	EXPECT_EQ(per_cpu(cpufreq_cpu_data, 1), nullptr);
	EXPECT_GT(host_sysfs_write(policy_dir(), "scaling_governor", "performance"), 0);
	EXPECT_GT(host_sysfs_write(policy_dir(), "scaling_max_freq", "1600000"), 0);
	EXPECT_EQ(current_khz, 1600000u);
}

}  // namespace
