// DMA masks of a PCI device: what the platform refuses (below the ISA 16 MB, dual-address
// cycles when forbidden, 40 bits and more when single-address cycles are forced).
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/dma-mapping.h>
#include <quorv/errno.h>

namespace {

struct dma_globals {
	int dac = forbid_dac, sac = iommu_sac_force;
	~dma_globals()
	{
		forbid_dac = dac;
		iommu_sac_force = sac;
	}
};

TEST(PciDmaMask, ThePlatformsLimitsDecideAndARefusalKeepsTheOldMask)
{
	struct {
		int forbid, sac;
		u64 mask;
		bool ok;
		const char *message;
	} cases[] = {
		{0, 0, 0xffffff, true, nullptr},
		{0, 0, 0xfffffe, false, nullptr},
		{0, 0, ~0ull, true, nullptr},
		{1, 0, ~0ull, false, "PCI: Disallowing DAC for device"},
		{1, 0, 0xffffffff, true, nullptr},
		{-1, 0, ~0ull, true, nullptr},
		{0, 1, 0xffffffffffull, false, "Force SAC with mask ffffffffff"},
		{0, 1, 0x7fffffffffull, true, nullptr},
	};
	for (auto &c : cases) {
		dma_globals saved;
		quirk_world w;
		w.add(PCI_DEVFN(5, 0), 0x1234, 0x11e8, 0x00ff0000);
		w.scan();
		pci_dev *d = w.dev(PCI_DEVFN(5, 0));
		forbid_dac = c.forbid;
		iommu_sac_force = c.sac;
		host_log_clear();
		u64 before = d->dma_mask, coherent = d->dev.coherent_dma_mask;
		EXPECT_EQ(pci_set_dma_mask(d, c.mask), c.ok ? 0 : -EIO) << std::hex << c.mask;
		EXPECT_EQ(pci_set_consistent_dma_mask(d, c.mask), c.ok ? 0 : -EIO) << std::hex << c.mask;
		EXPECT_EQ(d->dma_mask, c.ok ? c.mask : before) << std::hex << c.mask;
		EXPECT_EQ(d->dev.coherent_dma_mask, c.ok ? c.mask : coherent) << std::hex << c.mask;
		if (c.message) {
			EXPECT_TRUE(w.logged(c.message)) << host_log();
		}
	}
	// A device without a mask pointer takes none.
	device bare{};
	EXPECT_EQ(dma_set_mask(&bare, 0xffffffff), -EIO);
}

}  // namespace
