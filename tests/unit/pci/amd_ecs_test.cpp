// Extended configuration space through the ports on AMD processors: enabled in the northbridge
// MSR of every processor from family 16 on, and only there.
#include <gtest/gtest.h>

#include "paravirt_host.h"

#include <asm/processor.h>
#include <quorv/pci_x86.h>

namespace {

constexpr uint32_t MSR_AMD64_NB_CFG = 0xc001001f;
constexpr uint64_t ENABLE_CF8_EXT_CFG = 1ULL << 46;

TEST(AmdEcs, FamilySixteenAndLaterEnableTheMsrBitAndThePortMethod)
{
	struct {
		unsigned char vendor, family;
		bool enabled;
	} cases[] = {
		{X86_VENDOR_AMD, 0x10, true},
		{X86_VENDOR_AMD, 0x0f, false},
		{X86_VENDOR_INTEL, 0x10, false},
	};
	const cpuinfo_x86 saved_cpu = boot_cpu_data;
	const unsigned int saved_probe = pci_probe;
	for (auto &c : cases) {
		SCOPED_TRACE(c.family);
		boot_cpu_data.x86_vendor = c.vendor;
		boot_cpu_data.x86 = c.family;
		pci_probe &= ~PCI_OPT_IO_ECS;
		host_msr_set(MSR_AMD64_NB_CFG, 0x1234);
		EXPECT_EQ(amd_postcore_init(), 0);
		uint64_t v = 0;
		ASSERT_TRUE(host_msr_get(MSR_AMD64_NB_CFG, &v));
		EXPECT_EQ(v, c.enabled ? 0x1234 | ENABLE_CF8_EXT_CFG : 0x1234);
		EXPECT_EQ((pci_probe & PCI_OPT_IO_ECS) != 0, c.enabled);
	}
	boot_cpu_data = saved_cpu;
	pci_probe = saved_probe;
}

}  // namespace
