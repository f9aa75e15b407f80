// Processors the firmware adds after boot: a processor object's _MAT local-APIC entry becomes
// the first CPU not present before, through the same registration as the MADT's entries;
// anything else in _MAT, or no CPU left, is refused; removal forgets the CPU again. IO-APICs
// cannot come or go.
#include <gtest/gtest.h>

#include "host_kernel.h"
#include "kit_fixture.h"

#include <asm/apic.h>
#include <asm/mpspec.h>
#include <quorv/acpi.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>

#include <cstring>
#include <string>

namespace {

class HotAdd : public ::testing::Test {
protected:
	cpumask saved_present;
	unsigned int saved_processors = num_processors, saved_disabled = disabled_cpus;

	void SetUp() override
	{
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("cpuhp.aml")), AE_OK);
		cpumask_copy(&saved_present, cpu_present_mask);
		// A boot that found CPU 0 (APIC id 0) alone.
		for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++)
			set_cpu_present(cpu, false);
		set_cpu_present(0, true);
		boot_cpu_physical_apicid = 0;
		apic_version[0] = 0x14;
		num_processors = 1;
		disabled_cpus = 0;
		host_log_clear();
	}

	void TearDown() override
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			set_cpu_present(cpu, cpumask_test_cpu(cpu, &saved_present));
		num_processors = saved_processors;
		disabled_cpus = saved_disabled;
	}

	static acpi_handle object(const char *name)
	{
		acpi_handle h = nullptr;
		EXPECT_EQ(acpi_get_handle(nullptr, (std::string("\\_SB.") + name).c_str(), &h), AE_OK) << name;
		return h;
	}
};

TEST_F(HotAdd, MatLocalApicBecomesTheNextPresentCpu)
{
	struct {
		const char *object;
		int apic_id;
	} cases[] = {{"CPU5", 5}, {"CPU6", 6}};
	int expected_cpu = 1;
	for (auto &c : cases) {
		int cpu = -1;
		ASSERT_EQ(acpi_map_lsapic(object(c.object), &cpu), 0) << c.object;
		EXPECT_EQ(cpu, expected_cpu) << c.object;
		EXPECT_TRUE(cpu_present(cpu));
		EXPECT_EQ(x86_cpu_to_apicid[cpu], c.apic_id);
		EXPECT_TRUE(physid_isset(c.apic_id, &phys_cpu_present_map));
		expected_cpu++;
	}
	EXPECT_EQ(num_processors, 3u);

	// Removing the first leaves a hole the next hot-add fills.
	EXPECT_EQ(acpi_unmap_lsapic(1), 0);
	EXPECT_FALSE(cpu_present(1));
	EXPECT_EQ(x86_cpu_to_apicid[1], 0xffff);
	EXPECT_EQ(num_processors, 2u);
	int cpu = -1;
	ASSERT_EQ(acpi_map_lsapic(object("CPU5"), &cpu), 0);
	EXPECT_EQ(cpu, 1);
}

TEST_F(HotAdd, OnlyAnEnabledLocalApicEntryIsTaken)
{
	for (const char *name : {"CPUD", "CPUS", "CPUI", "CPUN"}) {
		int cpu = -1;
		EXPECT_EQ(acpi_map_lsapic(object(name), &cpu), -EINVAL) << name;
		EXPECT_EQ(cpu, -1) << name;
	}
	EXPECT_EQ(num_processors, 1u);
	EXPECT_EQ(cpumask_weight(cpu_present_mask), 1u);
}

TEST_F(HotAdd, NoCpuLeftRefusesTheProcessor)
{
	num_processors = nr_cpu_ids;
	int cpu = -1;
	EXPECT_EQ(acpi_map_lsapic(object("CPU5"), &cpu), -EINVAL);
	EXPECT_NE(host_log().find("Unable to map lapic to logical cpu number\n"), std::string::npos) << host_log();
	EXPECT_EQ(disabled_cpus, 1u);
}

TEST(HotAddIoApic, IoApicsCannotComeOrGo)
{
	EXPECT_EQ(acpi_register_ioapic(nullptr, 0xfec10000, 24), -EINVAL);
	EXPECT_EQ(acpi_unregister_ioapic(nullptr, 24), -EINVAL);
}

}  // namespace
