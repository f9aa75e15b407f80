// The start-of-day pieces against the simulated hypervisor: the feature bitmap, the memory map,
// the banner, the machine operations and the compat fall-back.
#include <cstring>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/bootparam.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/paravirt.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/system.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/acpi.h>
#include <quorv/init.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

extern "C" char vdso32_int80_start[], vdso32_sysenter_start[];
extern "C" const u32 VDSO32_NOTE_MASK;

namespace {

class xen_start : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(xen_features, 0, sizeof(xen_features));
		memset(&info, 0, sizeof(info));
		memset(early_res, 0, sizeof(early_res));
		saved_e820 = e820;
		saved_pv = pv_info;
	}
	void TearDown() override
	{
		xen_start_info = nullptr;
		xen_domain_type = XEN_NATIVE;
		memset(xen_features, 0, sizeof(xen_features));
		memset(early_res, 0, sizeof(early_res));
		e820 = saved_e820;
		pv_info = saved_pv;
	}
	start_info info;
	e820map saved_e820;
	struct pv_info saved_pv;
};

TEST_F(xen_start, FeatureBitmapHasOneByteForEachOfferedBit)
{
	struct {
		uint32_t submap;
		bool fail;
		std::vector<unsigned> set;
	} cases[] = {
		{0, false, {}},
		{(1u << 2) | (1u << 5), false, {2, 5}},
		{(1u << 31) | 1u, false, {0, 31}},
		{0xffffffffu, true, {}},
	};
	for (const auto &c : cases) {
		xensim::reset();
		memset(xen_features, 0, sizeof(xen_features));
		xensim::sim().cfg.features = c.submap;
		xensim::sim().cfg.features_fail = c.fail;
		xen_setup_features();
		for (unsigned bit = 0; bit < XENFEAT_NR_BITS; bit++) {
			bool want = std::find(c.set.begin(), c.set.end(), bit) != c.set.end();
			EXPECT_EQ(xen_features[bit], want ? 1 : 0) << "submap " << c.submap << " bit " << bit;
			EXPECT_EQ(xen_feature(bit), want);
		}
	}
	EXPECT_FALSE(xen_feature(XENFEAT_NR_BITS)) << "past the bitmap";
}

TEST_F(xen_start, MemoryMapIsTheDomainsPagesCappedAtThirtyTwoGibWithTheIsaHole)
{
	struct {
		unsigned long nr_pages;
		u64 ram_end;
	} cases[] = {
		{0x10000, 0x10000000ULL},        // 256 MiB
		{0x800000, 0x800000000ULL},      // exactly 32 GiB
		{0x900000, 0x800000000ULL},      // above: capped
	};
	for (const auto &c : cases) {
		memset(early_res, 0, sizeof(early_res));
		info.nr_pages = c.nr_pages;
		info.mfn_list = 0xc0400000;
		info.pt_base = 0xc0480000;
		xen_start_info = &info;
		e820.nr_map = 7;  // whatever the loader said is dropped
		EXPECT_STREQ(xen_memory_setup(), "Xen");
		ASSERT_EQ(e820.nr_map, 3u);
		EXPECT_EQ(e820.map[0].addr, 0u);
		EXPECT_EQ(e820.map[0].size, 0xa0000u);
		EXPECT_EQ(e820.map[0].type, (u32)E820_RAM);
		EXPECT_EQ(e820.map[1].addr, 0xa0000u);
		EXPECT_EQ(e820.map[1].size, 0x60000u);
		EXPECT_EQ(e820.map[1].type, (u32)E820_RESERVED);
		EXPECT_EQ(e820.map[2].addr, 0x100000u);
		EXPECT_EQ(e820.map[2].addr + e820.map[2].size, c.ram_end) << c.nr_pages;
		EXPECT_EQ(early_res[0].start, 0x400000u);
		EXPECT_EQ(early_res[0].end, 0x480000u);
		EXPECT_STREQ(early_res[0].name, "XEN START INFO");
	}
}

TEST_F(xen_start, BannerNamesTheHypervisorVersionAndPreservedAccessBits)
{
	struct {
		uint32_t features;
		const char *line;
	} cases[] = {
		{0, "Xen version: 4.1.0-sim\n"},
		{1u << XENFEAT_mmu_pt_update_preserve_ad, "Xen version: 4.1.0-sim (preserve-AD)\n"},
	};
	pv_info.name = "Xen";
	for (const auto &c : cases) {
		host_log_clear();
		xensim::sim().cfg.features = c.features;
		xen_setup_features();
		xen_banner();
		std::string log = host_log();
		EXPECT_NE(log.find("Booting paravirtualized kernel on Xen\n"), std::string::npos) << log;
		EXPECT_NE(log.find(c.line), std::string::npos) << log;
	}
}

TEST_F(xen_start, MachineOperationsShutTheDomainDownWithTheirReason)
{
	struct {
		const char *name;
		void (*op)();
		uint32_t reason;
	} cases[] = {
		{"restart", [] { xen_machine_ops.restart(nullptr); }, SHUTDOWN_reboot},
		{"emergency restart", [] { xen_machine_ops.emergency_restart(); }, SHUTDOWN_reboot},
		{"halt", [] { xen_machine_ops.halt(); }, SHUTDOWN_poweroff},
		{"power off", [] { xen_machine_ops.power_off(); }, SHUTDOWN_poweroff},
		{"shutdown", [] { xen_machine_ops.shutdown(); }, SHUTDOWN_poweroff},
		{"crash", [] { xen_machine_ops.crash_shutdown(nullptr); }, SHUTDOWN_crash},
	};
	for (const auto &c : cases) {
		xensim::reset();
		c.op();
		EXPECT_EQ(xensim::sim().shutdowns, std::vector<uint32_t>{c.reason}) << c.name;
	}
}

TEST_F(xen_start, RefusedShutdownIsFatal)
{
	xensim::sim().cfg.refuse_shutdown = true;
	EXPECT_DEATH(xen_machine_halt(), "");
}

TEST_F(xen_start, PhysdevFallsBackToTheCompatNumberWithTheSameArguments)
{
	for (bool has_new : {true, false}) {
		xensim::reset();
		xensim::sim().cfg.new_event_and_physdev = has_new;
		physdev_set_iopl iopl = {1};
		EXPECT_EQ(HYPERVISOR_physdev_op(PHYSDEVOP_set_iopl, &iopl), 0);
		EXPECT_EQ(xensim::sim().iopl, 1);
		EXPECT_EQ(xensim::count(__HYPERVISOR_physdev_op_compat), has_new ? 0u : 1u);
		physdev_set_iopl bad = {4};
		EXPECT_EQ(HYPERVISOR_physdev_op(PHYSDEVOP_set_iopl, &bad), -EINVAL) << has_new;
	}
}

TEST_F(xen_start, RawConsoleWritesReachTheHypervisorConsole)
{
	xen_raw_console_write("mapping kernel into physical memory\n");
	xen_raw_printk("about to get %s...\n", "started");
	EXPECT_EQ(xensim::sim().console, "mapping kernel into physical memory\nabout to get started...\n");
}

}  // namespace

namespace {

TEST_F(xen_start, ArchitectureSetUpRegistersTheEntriesAndTakesXensCommandLine)
{
	static const struct {
		unsigned long flags;     // of the start-of-day page
		bool sysenter_refused;
		bool acpi_off;
	} cases[] = {
		{SIF_INITDOMAIN, false, false},
		{0, true, true},
	};
	char saved_cmdline[COMMAND_LINE_SIZE];
	memcpy(saved_cmdline, boot_command_line, sizeof(saved_cmdline));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flags);
		xensim::reset();
		host_log_clear();
		acpi_disabled = 0;
		set_cpu_cap(&boot_cpu_data, X86_FEATURE_SEP);
		xen_start_info = &info;
		info.flags = c.flags;
		// Xen's buffer need not hold a terminator.
		memset(info.cmd_line, 'x', sizeof(info.cmd_line));
		memcpy(info.cmd_line, "console=hvc0 ", 13);
		if (c.sysenter_refused)
			xensim::sim().refuse_callback = CALLBACKTYPE_sysenter;

		xen_arch_setup();
		EXPECT_EQ(xensim::sim().vm_assists, (std::vector<uint32_t>{0, 2, 3}));
		const auto &cb = xensim::sim().callbacks;
		ASSERT_GE(cb.size(), 2u);
		EXPECT_EQ(cb[0].type, CALLBACKTYPE_event);
		EXPECT_EQ(cb[0].address, (unsigned long)xen_hypervisor_callback);
		EXPECT_EQ(cb[1].type, CALLBACKTYPE_failsafe);
		EXPECT_EQ(cb[1].address, (unsigned long)xen_failsafe_callback);
		for (const auto &r : cb) {
			EXPECT_EQ(r.flags, 1u) << "events masked on entry";
			EXPECT_EQ(r.cs, 0x60u);
		}
		EXPECT_EQ(cb.size(), c.sysenter_refused ? 2u : 3u);
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_SEP), !c.sysenter_refused);
		EXPECT_EQ(xensim::sim().iopl, 1);
		EXPECT_EQ(acpi_disabled, c.acpi_off ? 1 : 0);
		EXPECT_EQ(host_log().find("ACPI in unprivileged domain disabled") != std::string::npos, c.acpi_off);
		EXPECT_EQ(strncmp(boot_command_line, "console=hvc0 xx", 15), 0);
		EXPECT_EQ(strlen(boot_command_line), (size_t)MAX_GUEST_CMDLINE);
		EXPECT_EQ(pm_idle, xen_idle);
		// Both vDSO images carry the "nosegneg" bit in their note's mask word.
		for (const char *image : {vdso32_int80_start, vdso32_sysenter_start}) {
			u32 mask;
			memcpy(&mask, image + VDSO32_NOTE_MASK, sizeof(mask));
			EXPECT_EQ(mask, 1u << 1);
		}
	}
	memcpy(boot_command_line, saved_cmdline, sizeof(saved_cmdline));
	pm_idle = nullptr;
	acpi_disabled = 0;
}

}  // namespace
