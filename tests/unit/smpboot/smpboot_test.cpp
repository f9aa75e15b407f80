// The boot CPU's part of start-up: its topology maps, the APIC set-up in its order, the
// fall-back to one CPU, and the summary once every CPU is up.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "apic_regs_host.h"
#include "host_kernel.h"

#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/acpi.h>
#include <quorv/cpumask.h>
#include <quorv/nmi.h>

namespace {

// Drives the boot CPU's start-up code directly on the host, with the kernel's global state as both
// input and result. The fixture resets the shared masks, APIC tables and boot CPU record before a
// test; the test then adjusts them, describes CPUs through cpu() or sets local APIC register
// words. After the call under test it reads the masks, per-CPU records and host log. logged()
// demands the text up to the end of its line, so a longer message with the same beginning does not
// match.
bool logged(const std::string &line) { return host_log().find(line + "\n") != std::string::npos; }

class smpboot : public testing::Test {
protected:
	cpuinfo_x86 saved_boot_cpu;
	// cpu() hands out pointers into this array, so its CPU number must stay below 4.
	cpumask llc[4];

	void SetUp() override
	{
		saved_boot_cpu = boot_cpu_data;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_vendor = 0xff;  // unknown: nothing vendor-specific runs
		boot_cpu_data.cpuid_level = -1;
		boot_cpu_data.x86_model_id[0] = 0;
		boot_cpu_data.x86_max_cores = 1;
		boot_cpu_data.loops_per_jiffy = 4000000;
		// Set again each time because one fall-back case clears this capability and then calls
		// SetUp() for the next.
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
		cpumask_clear(&cpu_sibling_setup_mask);
		cpumask_clear(&cpu_callin_mask);
		cpumask_clear(&cpu_callout_mask);
		smp_num_siblings = 1;
		smp_found_config = 1;
		acpi_lapic = 0;
		nr_ioapics = 0;
		nmi_watchdog = NMI_NONE;
		nr_cpu_ids = NR_CPUS;
		init_cpu_possible(cpumask_of(0));
		init_cpu_present(cpumask_of(0));
		init_cpu_online(cpumask_of(0));
		// The boot APIC ID, the present map and the version entry must agree on ID 0, or
		// preparation leaves its normal path.
		boot_cpu_physical_apicid = 0;
		physids_clear(&phys_cpu_present_map);
		physid_set(0, &phys_cpu_present_map);
		memset(apic_version, 0, sizeof(apic_version));
		apic_version[0] = 0x14;
		memset(llc, 0, sizeof(llc));
	}

	// skip_ioapic_setup is cleared here and not in SetUp(), so a test that sets it relies on this
	// to keep it from the next one.
	void TearDown() override
	{
		boot_cpu_data = saved_boot_cpu;
		smp_num_siblings = 1;
		smp_found_config = 0;
		nr_ioapics = 0;
		skip_ioapic_setup = 0;
		nmi_watchdog = NMI_NONE;
	}

	// A CPU of the given package, core and cache, as identification leaves it.
	void cpu(int n, int package, int core, int llc_id, int max_cores)
	{
		cpuinfo_x86 &c = cpu_data(n);
		// The whole record is copied first, so the fields that differ per CPU have to be assigned
		// after it.
		c = boot_cpu_data;
		c.phys_proc_id = package;
		c.cpu_core_id = core;
		c.x86_max_cores = max_cores;
		c.booted_cores = 0;
		c.llc_shared_map = &llc[n];
		per_cpu(cpu_llc_id, n) = llc_id;
	}

	// Reads the first mask word only, which is enough for the low CPU numbers used here.
	static unsigned long bits(const cpumask *m) { return cpumask_bits(m)[0]; }
};

TEST_F(smpboot, SingleCoreCpuIsItsOwnSiblingAndCore)
{
	cpu(0, 0, 0, 0xff, 1);
	set_cpu_sibling_map(0);
	EXPECT_EQ(bits(cpu_sibling_mask(0)), 0x1ul);
	EXPECT_EQ(bits(cpu_core_mask(0)), 0x1ul);
	EXPECT_EQ(bits(cpu_data(0).llc_shared_map), 0x1ul);
	EXPECT_EQ(cpu_data(0).booted_cores, 1);
	EXPECT_TRUE(cpumask_test_cpu(0, &cpu_sibling_setup_mask));
}

// Two threads share package 0 and core 0, so the masks are 0x1 | 0x2 = 0x3 while booted_cores
// stays 1: it counts cores, not threads. CPU 0 is mapped before CPU 1, so the second call must
// also update CPU 0's masks.
TEST_F(smpboot, ThreadsOfOneCoreAreSiblings)
{
	smp_num_siblings = 2;
	cpu(0, 0, 0, 0xff, 2);
	cpu(1, 0, 0, 0xff, 2);
	set_cpu_sibling_map(0);
	set_cpu_sibling_map(1);
	EXPECT_EQ(bits(cpu_sibling_mask(0)), 0x3ul);
	EXPECT_EQ(bits(cpu_sibling_mask(1)), 0x3ul);
	EXPECT_EQ(bits(cpu_core_mask(1)), 0x3ul);
	EXPECT_EQ(bits(cpu_data(0).llc_shared_map), 0x3ul);
	EXPECT_EQ(cpu_data(0).booted_cores, 1);
	EXPECT_EQ(cpu_data(1).booted_cores, 1) << "a thread joining a core takes its count";
}

// CPU 2 has the same core ID as CPU 0 but another package, so its core mask must stay 0x4. CPU 0's
// count goes up to 2 only once CPU 1 has been mapped.
TEST_F(smpboot, CoresOfOnePackageCountEachOther)
{
	cpu(0, 0, 0, 4, 2);
	cpu(1, 0, 1, 4, 2);
	cpu(2, 1, 0, 5, 2);
	set_cpu_sibling_map(0);
	set_cpu_sibling_map(1);
	set_cpu_sibling_map(2);
	EXPECT_EQ(bits(cpu_sibling_mask(1)), 0x2ul);
	EXPECT_EQ(bits(cpu_core_mask(0)), 0x3ul);
	EXPECT_EQ(bits(cpu_core_mask(2)), 0x4ul);
	EXPECT_EQ(cpu_data(0).booted_cores, 2);
	EXPECT_EQ(cpu_data(1).booted_cores, 2);
	EXPECT_EQ(cpu_data(2).booted_cores, 1);
	EXPECT_EQ(bits(cpu_data(0).llc_shared_map), 0x3ul) << "same cache ID";
	EXPECT_EQ(bits(cpu_data(2).llc_shared_map), 0x4ul);
	EXPECT_EQ(bits(cpu_coregroup_mask(1)), 0x3ul);
}

TEST_F(smpboot, StoredInfoIsTheBootCpusWithItsOwnIndexAndCacheMask)
{
	smp_store_cpu_info(0);
	EXPECT_EQ(cpu_data(0).cpu_index, 0);
	EXPECT_EQ(cpu_data(0).loops_per_jiffy, 4000000ul);
	ASSERT_NE(cpu_data(0).llc_shared_map, nullptr);
	// The record is taken from the boot CPU's, so a plainly copied pointer would leave both using
	// one cache mask.
	EXPECT_NE(cpu_data(0).llc_shared_map, boot_cpu_data.llc_shared_map);
}

TEST_F(smpboot, PrepareSetsUpTheBootApicAndIoapicsInOrder)
{
	// Static, since a lambda can become a plain function pointer only without captures.
	static int remaps;
	remaps = 0;
	// Registers are indexed by byte offset / 4. The top byte, 0x01000000 >> 24 = 1, is the logical
	// ID expected below.
	host_lapic_state().regs[0xd0 / 4] = 0x01000000;
	apic->setup_portio_remap = [] { remaps++; };
	native_smp_prepare_cpus(32);
	apic->setup_portio_remap = nullptr;
	EXPECT_EQ(remaps, 1) << "the driver's port remapping hook";
	EXPECT_EQ(bits(&cpu_callin_mask), 0x1ul);
	EXPECT_EQ(boot_cpu_logical_apicid, 1);
	EXPECT_EQ(cpu_2_logical_apicid[0], 1);
	EXPECT_EQ(bits(cpu_sibling_mask(0)), 0x1ul);
	EXPECT_NE(host_log().find("<6>CPU0: "), std::string::npos);
	EXPECT_FALSE(logged("<6>SMP disabled"));
}

// An I/O APIC watchdog has no source once the I/O APICs are left out, so it has to move to the
// local APIC.
TEST_F(smpboot, PrepareWithoutIoapicsLeavesThemOutAndMovesTheWatchdog)
{
	skip_ioapic_setup = 1;
	nmi_watchdog = NMI_IO_APIC;
	native_smp_prepare_cpus(32);
	EXPECT_EQ(nr_ioapics, 0);
	EXPECT_EQ(nmi_watchdog, NMI_LOCAL_APIC);
}

TEST_F(smpboot, PrepareFallsBackToOneCpu)
{
	struct fallback {
		const char *what;
		void (*arrange)();
		const char *line;
	};
	const fallback cases[] = {
		{"no MP or ACPI description", [] { smp_found_config = 0; }, "<5>SMP motherboard not detected."},
		{"integrated APIC the CPU lacks", [] { clear_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC); },
		 "<3>BIOS bug, local APIC #0 not detected!..."},
		{"no CPUs asked for", [] {}, "<6>SMP mode deactivated."},
	};
	for (const fallback &c : cases) {
		// Each case ends with SMP disabled and the masks cut down, so the next needs a full reset
		// before arrange() changes one condition.
		host_reset();
		SetUp();
		// Starting from three CPUs makes the reduction to 0x1 visible.
		cpumask three = {{0x7}};
		init_cpu_possible(&three);
		init_cpu_present(&three);
		c.arrange();
		// The CPU limit comes from the log level digit: "<6>" gives 0, while "<5>" and "<3>" give
		// 32. A new case with a "<6>" line would also ask for no CPUs.
		native_smp_prepare_cpus(c.line[1] == '6' ? 0 : 32);
		EXPECT_TRUE(logged(c.line)) << c.what << "\n" << host_log();
		EXPECT_TRUE(logged("<6>SMP disabled")) << c.what;
		EXPECT_EQ(bits(cpu_possible_mask), 0x1ul) << c.what;
		EXPECT_EQ(bits(cpu_present_mask), 0x1ul) << c.what;
		EXPECT_TRUE(cpumask_test_cpu(0, cpu_core_mask(0))) << c.what;
	}
}

TEST_F(smpboot, BootCpuMissingFromTheTablesIsAdded)
{
	physids_clear(&phys_cpu_present_map);
	host_lapic_state().regs[0x20 / 4] = 0;
	native_smp_prepare_cpus(32);
	EXPECT_TRUE(logged("<4>weird, boot CPU (#0) not listed by the BIOS."));
	EXPECT_TRUE(physid_isset(0, &phys_cpu_present_map));
}

TEST_F(smpboot, ApicIdOtherThanTheTablesStopsTheMachine)
{
	host_lapic_state().regs[0x20 / 4] = 1u << 24;
	// ID 1 is listed as present, so the mismatch with the recorded boot ID 0 is what stops the
	// machine. The death test runs in a child process.
	physid_set(1, &phys_cpu_present_map);
	EXPECT_DEATH(native_smp_prepare_cpus(32), "Boot APIC ID in local APIC unexpected \\(1 vs 0\\)");
}

TEST_F(smpboot, DisableSmpLeavesTheBootCpuAlone)
{
	cpumask three = {{0x7}};
	init_cpu_possible(&three);
	init_cpu_present(&three);
	io_apic_irqs = 0xffff;
	// A boot ID other than 0 tells the two outcomes apart: with a configuration found the map
	// holds 4, without one it falls back to 0. The stale ID 5 shows that the map is rebuilt.
	boot_cpu_physical_apicid = 4;
	physid_set(5, &phys_cpu_present_map);
	disable_smp();
	EXPECT_EQ(bits(cpu_possible_mask), 0x1ul);
	EXPECT_EQ(bits(cpu_present_mask), 0x1ul);
	EXPECT_EQ(io_apic_irqs, 0ul);
	EXPECT_TRUE(physid_isset(4, &phys_cpu_present_map));
	EXPECT_FALSE(physid_isset(5, &phys_cpu_present_map));
	smp_found_config = 0;
	disable_smp();
	EXPECT_TRUE(physid_isset(0, &phys_cpu_present_map));
	EXPECT_FALSE(physid_isset(4, &phys_cpu_present_map));
}

// CPU 1 is possible but at first not called out, so only 4000000 / 2000 = 2000.00 is summed. The
// processor count stays 1 after it is called out, because only CPU 0 is online.
TEST_F(smpboot, DoneCountsTheCalledOutCpusBogomips)
{
	cpu_data(0).loops_per_jiffy = 4000000;
	cpu_data(1).loops_per_jiffy = 2345678;
	cpumask two = {{0x3}};
	init_cpu_possible(&two);
	cpumask_set_cpu(0, &cpu_callout_mask);
	native_smp_cpus_done(32);
	EXPECT_TRUE(logged("<6>Total of 1 processors activated (2000.00 BogoMIPS)."));
	host_log_clear();
	cpumask_set_cpu(1, &cpu_callout_mask);
	native_smp_cpus_done(32);
	// (4000000 + 2345678) / 2000 = 3172, / 20 mod 100 = 83
	EXPECT_TRUE(logged("<6>Total of 1 processors activated (3172.83 BogoMIPS)."));
}

// Processors come from the firmware tables alone: whatever a probe or release write names is
// refused.
TEST_F(smpboot, ProbeAndReleaseWritesAreRefused)
{
	// The empty text has length 0 and must still give -1, not a count of zero bytes accepted.
	for (const char *text : {"1", "0x2", "", "cpu1\n"}) {
		EXPECT_EQ(arch_cpu_probe(text, strlen(text)), -1) << text;
		EXPECT_EQ(arch_cpu_release(text, strlen(text)), -1) << text;
	}
}

}  // namespace
