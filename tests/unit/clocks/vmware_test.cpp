// VMware found by the firmware's serial number and its backdoor on a processor without the
// hypervisor bit, and the TSC rate the hypervisor reports taking the place of a measurement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_kernel.h"
#include "hypercall_host.h"

#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/vmware.h>
#include <asm/x86_init.h>
#include <quorv/dmi.h>

namespace {

constexpr uint32_t nothing = ~0u;

class vmware : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_cpu_ = boot_cpu_data;
		saved_platform_ = x86_platform;
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_HYPERVISOR);
		dmi_available = 1;
	}
	void TearDown() override
	{
		boot_cpu_data = saved_cpu_;
		x86_platform = saved_platform_;
		dmi_available = 0;
		dmi_ident[DMI_PRODUCT_SERIAL] = nullptr;
	}
	// A hypervisor that answers the version request with (eax, ebx) and the frequency one
	// with the rate in Hz; nothing answers the version when eax is all ones.
	void hypervisor(uint32_t version_eax, uint32_t version_ebx, uint64_t hz)
	{
		host_set_vmware_backdoor([=, this](uint32_t cmd) -> host_vmware_answer {
			asked_.push_back(cmd);
			if (cmd == VMWARE_CMD_GETVERSION)
				return {version_eax, version_ebx, 0, 0};
			if (cmd == VMWARE_CMD_GETHZ && hz)
				return {(uint32_t)hz, (uint32_t)(hz >> 32), 0, 0};
			return {nothing, nothing, nothing, nothing};
		});
	}
	std::vector<uint32_t> asked_;

private:
	cpuinfo_x86 saved_cpu_;
	x86_platform_ops saved_platform_;
};

TEST_F(vmware, SerialNumberSendsTheVersionRequestOnlyTheHypervisorAnswers)
{
	struct {
		const char *serial;
		uint32_t eax, ebx;
		int expect;
		size_t requests;
	} cases[] = {
		{"VMware-56 4d 1c 2e", 6, VMWARE_HYPERVISOR_MAGIC, 1, 1},
		{"VMware-56 4d 1c 2e", nothing, nothing, 0, 1},              // a real machine's port
		{"VMware-56 4d 1c 2e", nothing, VMWARE_HYPERVISOR_MAGIC, 0, 1},
		{"VMware-56 4d 1c 2e", 6, 0x12345678, 0, 1},                  // another magic
		{"CZC1234XYZ", 6, VMWARE_HYPERVISOR_MAGIC, 0, 0},             // the port is never read
		{nullptr, 6, VMWARE_HYPERVISOR_MAGIC, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.serial ? c.serial : "(no serial)");
		asked_.clear();
		dmi_ident[DMI_PRODUCT_SERIAL] = c.serial;
		hypervisor(c.eax, c.ebx, 0);
		EXPECT_EQ(vmware_platform(), c.expect);
		ASSERT_EQ(asked_.size(), c.requests);
		if (c.requests) {
			EXPECT_EQ(asked_[0], (uint32_t)VMWARE_CMD_GETVERSION);
		}
	}
}

unsigned long measured_khz(void) { return 1234; }

TEST_F(vmware, PlatformTakesTheTscRateTheHypervisorReports)
{
	struct {
		uint64_t hz;
		unsigned long khz;  // 0: the measurement stays
	} cases[] = {
		{2400000000ull, 2400000},
		{5000000000ull, 5000000},  // above 2^32 Hz: the high half counts
		{0, 0},                    // the frequency request goes unanswered
	};
	dmi_ident[DMI_PRODUCT_SERIAL] = "VMware-56 4d 1c 2e";
	for (auto &c : cases) {
		SCOPED_TRACE(c.hz);
		host_log_clear();
		hypervisor(6, VMWARE_HYPERVISOR_MAGIC, c.hz);
		x86_platform.calibrate_tsc = measured_khz;
		init_hypervisor_platform();
		EXPECT_EQ(boot_cpu_data.x86_hyper_vendor, (unsigned)X86_HYPER_VENDOR_VMWARE);
		EXPECT_TRUE(cpu_has(&boot_cpu_data, X86_FEATURE_CONSTANT_TSC));
		EXPECT_TRUE(cpu_has(&boot_cpu_data, X86_FEATURE_TSC_RELIABLE));
		unsigned long khz = x86_platform.calibrate_tsc();
		EXPECT_EQ(khz, c.khz ? c.khz : 1234);
		bool warned = host_log().find("<4>Failed to get TSC freq from the hypervisor\n") != std::string::npos;
		EXPECT_EQ(warned, c.khz == 0) << host_log();
	}
}

}  // namespace
