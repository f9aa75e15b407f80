// Scheduling domains over topologies QEMU cannot show: the levels each CPU keeps after
// simplification, their groups and powers, the attach print, isolated CPUs, the relax level,
// the boot options' parsers and the power-savings files.
#include "balance_fixture.h"

#include <asm/cpufeature.h>
#include <quorv/cpu_dev.h>
#include <quorv/errno.h>
#include <quorv/sysdev.h>
#include <quorv/ve.h>

#include "paravirt_host.h"
#include "sysfs_files_host.h"

namespace {

// Each level of a CPU's chain as "NAME span {groups}", lowest first; the groups from the CPU's
// own, as the attach print lists them.
std::string chain(int cpu)
{
	std::string out;
	for (sched_domain *sd = cpu_rq(cpu)->sd; sd; sd = sd->parent) {
		std::string groups;
		const sched_group *g = sd->groups;
		do {
			char buf[64];
			cpulist_scnprintf(buf, sizeof(buf), &g->cpumask);
			groups += (groups.empty() ? "" : " ") + std::string(buf);
			g = g->next;
		} while (g != sd->groups);
		char span[64];
		cpulist_scnprintf(span, sizeof(span), &sd->span);
		out += (out.empty() ? "" : "; ") + std::string(sd->name) + " " + span + " {" + groups + "}";
	}
	return out;
}

bool logged(const std::string &text) { return host_log().find(text) != std::string::npos; }

}  // namespace

TEST_F(Balance, EachTopologyKeepsOnlyTheLevelsThatBalanceSomething)
{
	struct {
		int packages, cores, threads;
		int cpu;
		const char *chain;
	} cases[] = {
		// QEMU's -smp 8,sockets=8: one CPU per package, only the machine level is left.
		{8, 1, 1, 3, "CPU 0-7 {3 4 5 6 7 0 1 2}"},
		{2, 2, 2, 0, "SIBLING 0-1 {0 1}; MC 0-3 {0-1 2-3}; CPU 0-7 {0-3 4-7}"},
		{2, 2, 2, 5, "SIBLING 4-5 {5 4}; MC 4-7 {4-5 6-7}; CPU 0-7 {4-7 0-3}"},
		// One package: the machine level has one group and the package's span.
		{1, 4, 2, 2, "SIBLING 2-3 {2 3}; MC 0-7 {2-3 4-5 6-7 0-1}"},
		// One thread per core: the thread level has one CPU.
		{2, 4, 1, 6, "MC 4-7 {6 7 4 5}; CPU 0-7 {4-7 0-3}"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.packages) + "x" + std::to_string(c.cores) + "x" + std::to_string(c.threads));
		topology(c.packages, c.cores, c.threads);
		build_domains();
		EXPECT_EQ(chain(c.cpu), c.chain);
		sched_domain *lowest = cpu_rq(c.cpu)->sd;
		ASSERT_NE(lowest, nullptr);
		EXPECT_EQ(lowest->child, nullptr);
		EXPECT_EQ(cpu_rq(c.cpu)->rd, cpu_rq(0)->rd) << "one partition, one root domain";
		EXPECT_NE(cpu_rq(c.cpu)->rd, &def_root_domain);
		EXPECT_EQ(bits(&cpu_rq(c.cpu)->rd->span), 0xfful);
	}
}

TEST_F(Balance, GroupPowersShareACoreBetweenItsThreadsAndAddUpAbove)
{
	topology(2, 2, 2);
	build_domains();
	EXPECT_EQ(powers(level(0, 0)), "589 589");
	EXPECT_EQ(powers(level(0, 1)), "1178 1178");
	EXPECT_EQ(powers(level(0, 2)), "2356 2356");
	EXPECT_EQ(level(0, 0)->flags, 0x2af);
	EXPECT_EQ(level(0, 1)->flags, 0x122f) << "prefer siblings without power savings";
	EXPECT_EQ(level(0, 2)->flags, 0x102f);
	EXPECT_TRUE(logged("<7>CPU0 attaching sched-domain:\n"
			   "<7> domain 0: span 0-1 level SIBLING\n"
			   "<7>  groups: 0 (cpu_power = 589) 1 (cpu_power = 589)\n"
			   "<7>  domain 1: span 0-3 level MC\n"
			   "<7>   groups: 0-1 (cpu_power = 1178) 2-3 (cpu_power = 1178)\n"
			   "<7>   domain 2: span 0-7 level CPU\n"
			   "<7>    groups: 0-3 (cpu_power = 2356) 4-7 (cpu_power = 2356)\n"))
		<< host_log();
}

TEST_F(Balance, IsolatedCpuHasNoDomainAndStaysInTheDefaultRootDomain)
{
	topology(8, 1, 1);
	char opt[] = "1";
	EXPECT_EQ(isolated_cpu_setup(opt), 1);
	build_domains();
	EXPECT_EQ(chain(0), "CPU 0,2-7 {0 2 3 4 5 6 7}");
	EXPECT_EQ(cpu_rq(1)->sd, nullptr);
	EXPECT_EQ(cpu_rq(1)->rd, &def_root_domain);
	EXPECT_TRUE(logged("<7> domain 0: span 0,2-7 level CPU\n<7>  groups: 0 2 3 4 5 6 7\n")) << host_log();

	// Rebuilt after a CPU goes: the isolated one is left out again, the old one gets nothing.
	set_cpu_active(5, false);
	partition_sched_domains(1, nullptr, nullptr);
	EXPECT_EQ(chain(0), "CPU 0,2-4,6-7 {0 2 3 4 6 7}");
	EXPECT_TRUE(logged("<7>CPU5 attaching NULL sched-domain.\n"));
	EXPECT_EQ(cpu_rq(5)->sd, nullptr);
}

TEST_F(Balance, RelaxLevelTurnsWakeAndIdleBalancingOnUpToItsLevel)
{
	constexpr int both = SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE;
	struct {
		const char *option;
		int level;           // what the option leaves in force
		int sibling, mc, cpu;  // wake and new-idle balancing per level
	} cases[] = {
		{"1", 1, both, 0, 0},
		{"2", 2, both, both, 0},
		{"0x3", 3, both, both, both},
		{"0", 0, 0, 0, 0},
		{"7", -1, SD_BALANCE_NEWIDLE, SD_BALANCE_NEWIDLE, SD_BALANCE_NEWIDLE},  // ignored
		{"-1", -1, SD_BALANCE_NEWIDLE, SD_BALANCE_NEWIDLE, SD_BALANCE_NEWIDLE},
		{"6", -1, SD_BALANCE_NEWIDLE, SD_BALANCE_NEWIDLE, SD_BALANCE_NEWIDLE},
		{"5", 5, both, both, both},
	};
	topology(2, 2, 2);
	for (auto &c : cases) {
		SCOPED_TRACE(c.option);
		default_relax_domain_level = -1;
		char opt[16];
		std::strcpy(opt, c.option);
		EXPECT_EQ(setup_relax_domain_level(opt), 1);
		EXPECT_EQ(default_relax_domain_level, c.level);
		build_domains();
		ASSERT_EQ(depth(0), 3);
		EXPECT_EQ(level(0, 0)->flags & both, c.sibling);
		EXPECT_EQ(level(0, 1)->flags & both, c.mc);
		EXPECT_EQ(level(0, 2)->flags & both, c.cpu);
	}
}

TEST(isolcpus, ParsesACpuListAndIsolatesNothingOnAMalformedOne)
{
	struct {
		const char *text;
		unsigned long map;
	} cases[] = {
		{"1", 0x2},
		{"0-2,5", 0x27},
		{"3,3", 0x8},
		{"31", 0x80000000},
		{"", 0},
		{"3-1", 0},
		{"32", 0},
		{"1,junk", 0},
		{"-1", 0},
		{"1-", 0},
		{"99999999999", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		cpumask_setall(&cpu_isolated_map);
		char opt[32];
		std::strcpy(opt, c.text);
		EXPECT_EQ(isolated_cpu_setup(opt), 1);
		EXPECT_EQ(cpumask_bits(&cpu_isolated_map)[0], c.map);
	}
	cpumask_clear(&cpu_isolated_map);
}

class PowerSavings : public Balance {
protected:
	void SetUp() override
	{
		Balance::SetUp();
		// The device tree the class hangs from: /sys/devices/system.
		current->ve_task_info.exec_env = &ve0;
		ve0.devices_kset = kset_create_and_add("devices", nullptr, nullptr);
		ASSERT_NE(ve0.devices_kset, nullptr);
		ASSERT_EQ(system_bus_init(), 0);
		ASSERT_EQ(sysdev_class_register(&cpu_sysdev_class), 0);
	}
	void TearDown() override
	{
		sysdev_class_unregister(&cpu_sysdev_class);
		kset_unregister(system_kset);
		system_kset = nullptr;
		kset_unregister(ve0.devices_kset);
		ve0.devices_kset = nullptr;
		Balance::TearDown();
	}
	kobject *cls() { return &cpu_sysdev_class.kset.kobj; }
};

TEST_F(PowerSavings, FilesExistOnlyWhereThereIsSomethingToPack)
{
	struct {
		int packages, cores, threads, caches;
		bool smt, mc;
	} cases[] = {
		{8, 1, 1, 1, false, false},
		{4, 1, 2, 1, true, false},
		{2, 4, 1, 1, false, true},
		{1, 8, 1, 1, false, false},  // one package holds every CPU
		{1, 8, 1, 2, false, true},   // but the first CPU's cache group does not
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.packages) + "x" + std::to_string(c.cores) + "x" + std::to_string(c.threads) + "/" +
			     std::to_string(c.caches));
		sysdev_class_unregister(&cpu_sysdev_class);
		ASSERT_EQ(sysdev_class_register(&cpu_sysdev_class), 0);
		topology(c.packages, c.cores, c.threads, c.caches);
		EXPECT_EQ(sched_create_sysfs_power_savings_entries(&cpu_sysdev_class), 0);
		EXPECT_EQ(host_sysfs_has(cls(), "sched_smt_power_savings"), c.smt);
		EXPECT_EQ(host_sysfs_has(cls(), "sched_mc_power_savings"), c.mc);
	}
}

TEST_F(PowerSavings, AWriteRebuildsTheDomainsWithTheNewFlagsAndBadOnesChangeNothing)
{
	topology(2, 2, 2);
	build_domains();
	ASSERT_EQ(sched_create_sysfs_power_savings_entries(&cpu_sysdev_class), 0);
	struct {
		const char *file, *text;
		long result;
		const char *mc_shown, *smt_shown;
		int mc_flags, cpu_flags;
	} cases[] = {
		{"sched_mc_power_savings", "3", -EINVAL, "0\n", "0\n", 0x122f, 0x102f},
		{"sched_mc_power_savings", "junk", -EINVAL, "0\n", "0\n", 0x122f, 0x102f},
		{"sched_mc_power_savings", "1", 1, "1\n", "0\n", 0x022f, 0x012f},
		{"sched_smt_power_savings", "2\n", 2, "1\n", "2\n", 0x032f, 0x012f},
		{"sched_smt_power_savings", "-1", -EINVAL, "1\n", "2\n", 0x032f, 0x012f},
		{"sched_mc_power_savings", "0", 1, "0\n", "2\n", 0x032f, 0x012f},
		{"sched_smt_power_savings", "0", 1, "0\n", "0\n", 0x122f, 0x102f},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.file) + " <- " + c.text);
		EXPECT_EQ(host_sysfs_write(cls(), c.file, c.text), c.result);
		EXPECT_EQ(host_sysfs_read(cls(), "sched_mc_power_savings"), c.mc_shown);
		EXPECT_EQ(host_sysfs_read(cls(), "sched_smt_power_savings"), c.smt_shown);
		ASSERT_EQ(depth(0), 3);
		EXPECT_EQ(level(0, 1)->flags, c.mc_flags);
		EXPECT_EQ(level(0, 2)->flags, c.cpu_flags);
	}
}

TEST_F(Balance, PlatformPowerIsTheShareOfFullSpeedTheCountersMeasured)
{
	constexpr u32 MPERF = 0xe7, APERF = 0xe8;
	topology(4, 1, 2);
	build_domains();
	sched_domain *sd = level(0, 0);
	ASSERT_EQ(span(sd), "0-1");
	// Without the counters: the scheduler's own scale, and no counter is read.
	EXPECT_EQ(arch_scale_freq_power(sd, 0), 1024u);
	EXPECT_EQ(arch_scale_smt_power(sd, 0), sd->smt_gain / 2);

	set_cpu_cap(&boot_cpu_data, X86_FEATURE_APERFMPERF);
	host_msr_set(APERF, 5000000);
	host_msr_set(MPERF, 9000000);
	arch_scale_freq_power(sd, 0);  // the reading the next is measured from
	struct {
		u64 aperf, mperf;  // the counters' advance
		unsigned long power;
	} cases[] = {
		{1024000, 1024000, 1024},  // full speed: APERF per 1024 MPERF cycles
		{512000, 1024000, 512},
		{700, 1000, 700},  // under 1024 MPERF cycles: APERF's advance itself
	};
	u64 aperf = 5000000, mperf = 9000000;
	for (auto &c : cases) {
		aperf += c.aperf;
		mperf += c.mperf;
		host_msr_set(APERF, aperf);
		host_msr_set(MPERF, mperf);
		EXPECT_EQ(arch_scale_freq_power(sd, 0), c.power) << c.aperf << "/" << c.mperf;
	}
	EXPECT_EQ(arch_scale_smt_power(sd, 0), 1024u) << "each thread measured by its own counters";
}
