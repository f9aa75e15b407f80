// The range registers refuse write-combining behind host bridges known to corrupt combined
// writes, found by the real look-up on a scanned fake bus; elsewhere the processor's interface
// decides.
#include <gtest/gtest.h>

#include "quirk_world.h"
#include "paravirt_host.h"

#include <asm/cpufeature.h>
#include <quorv/acpi_pmtmr.h>
#include <quorv/pci_x86.h>

#include "../../../arch/x86/kernel/cpu/mtrr/mtrr.h"

namespace {

constexpr u32 HOST_BRIDGE = PCI_CLASS_BRIDGE_HOST << 16;
constexpr u32 VGA = PCI_CLASS_DISPLAY_VGA << 16;

int refs_of(pci_dev *dev) { return __atomic_load_n(&dev->dev.kobj.kref.refcount.counter, __ATOMIC_SEQ_CST); }

// An Intel processor with the generic interface, 8 variable registers, none in use; MTRRcap
// bit 10 says whether the processor itself combines writes.
void boot_mtrr(bool processor_wc)
{
	host_cpu_reset();
	memset(boot_cpu_data.x86_capability, 0, sizeof(boot_cpu_data.x86_capability));
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 15;
	boot_cpu_data.x86_mask = 2;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_MTRR);
	host_msr_set(MTRRcap_MSR, processor_wc ? 0x508 : 0x108);
	host_msr_set(MTRRdefType_MSR, 0xc06);
	for (int i = 0; i < 16; i++)
		host_msr_set(0x200 + i, 0);
	for (int msr : {0x250, 0x258, 0x259, 0x268, 0x269, 0x26a, 0x26b, 0x26c, 0x26d, 0x26e, 0x26f})
		host_msr_set(msr, 0x0606060606060606ULL);
	mtrr_bp_init();
}

TEST(MtrrWriteCombining, BrokenHostBridgesRefuseIt)
{
	struct {
		const char *what;
		u16 vendor, device;
		u32 class_;
		u8 revision;
		bool processor_wc;
		bool accepted;
		const char *message;  // logged when the bridge refuses
	} cases[] = {
		{"ServerWorks LE rev 5", 0x1166, 0x0009, HOST_BRIDGE, 5, true, false,
			"<6>mtrr: Serverworks LE rev < 6 detected. Write-combining disabled.\n"},
		{"ServerWorks LE rev 6", 0x1166, 0x0009, HOST_BRIDGE, 6, true, true, nullptr},
		{"Intel 450NX", 0x8086, 0x84ca, HOST_BRIDGE, 0, true, false,
			"<6>mtrr: Intel 450NX MMC detected. Write-combining disabled.\n"},
		{"i440FX", 0x8086, 0x1237, HOST_BRIDGE, 2, true, true, nullptr},
		{"i440FX, processor without write-combining", 0x8086, 0x1237, HOST_BRIDGE, 2, false, false, nullptr},
		// Not a host bridge, so the look-up finds none.
		{"no host bridge", 0x8086, 0x84ca, VGA, 0, true, true, nullptr},
		{"no host bridge, processor without write-combining", 0x1234, 0x1111, VGA, 0, false, false, nullptr},
	};
	cpuinfo_x86 saved_cpu = boot_cpu_data;
	int saved_good = acpi_pm_good, saved_last_bus = pcibios_last_bus, saved_state_set = mtrr_state_set;
	const struct mtrr_ops *saved_if = mtrr_if;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		quirk_world w;
		acpi_pm_good = 1;  // the LE's timer entry stays quiet
		w.add(PCI_DEVFN(0, 0), c.vendor, c.device, c.class_ | c.revision);
		w.scan();
		boot_mtrr(c.processor_wc);
		pci_dev *bridge = w.dev(PCI_DEVFN(0, 0));
		ASSERT_NE(bridge, nullptr);
		int refs = refs_of(bridge);

		host_log_clear();
		EXPECT_EQ(mtrr_have_wrcomb(), c.accepted);
		EXPECT_EQ(refs_of(bridge), refs) << "the bridge was not released";
		if (c.message)
			EXPECT_TRUE(w.logged(c.message)) << host_log();
		else
			EXPECT_FALSE(w.logged("Write-combining disabled")) << host_log();

		// An add of a write-combining range goes through the same check.
		host_log_clear();
		int reg = mtrr_add_page(0xd0000, 0x100, MTRR_TYPE_WRCOMB, true);
		if (c.accepted) {
			EXPECT_GE(reg, 0);
			EXPECT_EQ(mtrr_del_page(reg, 0xd0000, 0x100), reg);
		} else {
			EXPECT_EQ(reg, -ENOSYS);
			EXPECT_TRUE(w.logged("<4>mtrr: your processor doesn't support write-combining\n")) << host_log();
		}
		// Other types never ask.
		reg = mtrr_add_page(0xd0000, 0x100, MTRR_TYPE_UNCACHABLE, true);
		EXPECT_GE(reg, 0);
		EXPECT_EQ(mtrr_del_page(reg, 0xd0000, 0x100), reg);
	}
	boot_cpu_data = saved_cpu;
	acpi_pm_good = saved_good;
	pcibios_last_bus = saved_last_bus;
	mtrr_if = saved_if;
	mtrr_state_set = saved_state_set;
}

}  // namespace
