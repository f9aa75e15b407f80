// Devices in remapping domains on a scanned bus: two conventional devices behind one
// PCIe-to-PCI bridge share a domain that the bridge stands for, their context entries and the
// bridge's lead to its table, and a reserved region the firmware got wrong is refused. A chipset
// whose units hide their write-buffer flag has every unit flush its write buffer all the same.
#include <gtest/gtest.h>

#include "quirk_world.h"

#include <quorv/dmar.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/slab.h>

#include <cstdlib>
#include <cstring>

#include <vector>

namespace {

std::vector<u64> context_flushes;
void record_context(intel_iommu *, u16, u16, u8, u64 type) { context_flushes.push_back(type); }
void record_iotlb(intel_iommu *, u16, u64, unsigned int, u64) {}

// A PCIe-to-PCI bridge at 00:1e.0 with two conventional devices behind it (01:01.0, 01:02.0)
// and an endpoint on the root bus (00:03.0), all under one unit that covers every device.
struct domain_world : quirk_world {
	intel_iommu iommu{};
	intel_iommu *units[1] = {&iommu};
	dmar_drhd_unit drhd{};

	domain_world()
	{
		fake_function &br = add(PCI_DEVFN(0x1e, 0), 0x8086, 0x244e, 0x06040000, PCI_HEADER_TYPE_BRIDGE);
		br.set8(PCI_PRIMARY_BUS, 0);
		br.set8(PCI_SECONDARY_BUS, 1);
		br.set8(PCI_SUBORDINATE_BUS, 1);
		br.set16(PCI_STATUS, PCI_STATUS_CAP_LIST);
		br.set8(PCI_CAPABILITY_LIST, 0x40);
		br.set8(0x40, PCI_CAP_ID_EXP);
		br.set16(0x42, (u16)(1 | PCI_EXP_TYPE_PCI_BRIDGE << 4));
		add(PCI_DEVFN(1, 0), 0x1234, 0x11e8, 0x00ff0000, 0, 1);
		add(PCI_DEVFN(2, 0), 0x1234, 0x11e8, 0x00ff0000, 0, 1);
		add(PCI_DEVFN(3, 0), 0x1234, 0x11e8, 0x00ff0000);
		scan();

		if (!iommu_domain_cache)
			iommu_domain_cache = kmem_cache_create("iommu_domain", sizeof(dmar_domain), 0, 0, nullptr);
		if (!iommu_devinfo_cache)
			iommu_devinfo_cache = kmem_cache_create("iommu_devinfo", sizeof(device_domain_info), 0, 0, nullptr);
		init_iova_domain(&reserved_iova_list, IOVA_PFN_32BIT);
		// 39 bits (agaw 1), coherent, 16 domain ids.
		iommu.cap = 2ull << 8 | 38ull << 16;
		iommu.ecap = 1;
		iommu.agaw = 1;
		spin_lock_init(&iommu.register_lock);
		EXPECT_EQ(iommu_init_domains(&iommu), 0);
		iommu.root_entry = static_cast<root_entry *>(alloc_pgtable_page());
		iommu.flush.flush_context = record_context;
		iommu.flush.flush_iotlb = record_iotlb;
		drhd.include_all = 1;
		drhd.iommu = &iommu;
		list_add(&drhd.list, &dmar_drhd_units);
		g_iommus = units;
		g_num_of_iommus = 1;
		context_flushes.clear();
	}
	~domain_world()
	{
		// Every domain left goes with its records.
		for (unsigned long i = 0; i < cap_ndoms(iommu.cap); i++)
			if (iommu.domains[i])
				domain_exit(iommu.domains[i]);
		free_context_table(&iommu);
		kfree(iommu.domain_ids);
		kfree(iommu.domains);
		list_del(&drhd.list);
		g_iommus = nullptr;
		g_num_of_iommus = 0;
		put_iova_domain(&reserved_iova_list);
	}
	const context_entry *context(u8 bus, u8 devfn) const
	{
		const root_entry &root = iommu.root_entry[bus];
		if (!(root.val & 1))
			return nullptr;
		return &static_cast<const context_entry *>(__va((unsigned long)(root.val & VTD_PAGE_MASK)))[devfn];
	}
};

TEST(IntelIommuDevices, DevicesBehindOnePcieToPciBridgeShareItsDomain)
{
	domain_world w;
	pci_dev *a = w.dev(PCI_DEVFN(1, 0), 1), *b = w.dev(PCI_DEVFN(2, 0), 1), *root = w.dev(PCI_DEVFN(3, 0));
	ASSERT_TRUE(a && b && root);
	dmar_domain *da = get_domain_for_dev(a, DEFAULT_DOMAIN_ADDRESS_WIDTH);
	ASSERT_NE(da, nullptr);
	EXPECT_EQ(get_domain_for_dev(b, DEFAULT_DOMAIN_ADDRESS_WIDTH), da);
	EXPECT_EQ(get_domain_for_dev(a, DEFAULT_DOMAIN_ADDRESS_WIDTH), da);  // found again
	EXPECT_TRUE(da->flags & DOMAIN_FLAG_P2P_MULTIPLE_DEVICES);
	EXPECT_EQ(da->gaw, 39);  // capped at the unit's width
	EXPECT_EQ(da->agaw, 1);
	// The bridge's own record (its secondary bus, function 0) and one per device.
	int records = 0, bridge_records = 0;
	device_domain_info *info;
	list_for_each_entry(info, &da->devices, link) {
		records++;
		bridge_records += !info->dev && info->bus == 1 && info->devfn == 0;
	}
	EXPECT_EQ(records, 3);
	EXPECT_EQ(bridge_records, 1);
	dmar_domain *other = get_domain_for_dev(root, DEFAULT_DOMAIN_ADDRESS_WIDTH);
	ASSERT_NE(other, nullptr);
	EXPECT_NE(other, da);
	EXPECT_NE(other->id, da->id);
}

TEST(IntelIommuDevices, ContextEntriesOfTheDeviceAndItsBridgeLeadToTheTable)
{
	domain_world w;
	pci_dev *a = w.dev(PCI_DEVFN(1, 0), 1), *b = w.dev(PCI_DEVFN(2, 0), 1);
	EXPECT_EQ(domain_context_mapped(a), 0);
	dmar_domain *d = get_valid_domain_for_dev(a);
	ASSERT_NE(d, nullptr);
	u64 lo = (u64)__pa(d->pgd) | 1, hi = (u64)d->id << 8 | 1;  // multi-level, agaw 1
	for (u8 devfn : {(u8)PCI_DEVFN(1, 0), (u8)0}) {
		const context_entry *c = w.context(1, devfn);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->lo, lo) << (int)devfn;
		EXPECT_EQ(c->hi, hi) << (int)devfn;
	}
	EXPECT_EQ(domain_context_mapped(a), 1);
	EXPECT_EQ(domain_context_mapped(b), 0);  // its own entry is still clear
	EXPECT_TRUE(context_flushes.empty());  // a unit outside caching mode needs none

	// Leaving the domain clears the entry and flushes the unit's context cache.
	domain_remove_one_dev_info(d, a);
	EXPECT_EQ(w.context(1, PCI_DEVFN(1, 0))->lo, 0u);
	EXPECT_FALSE(context_flushes.empty());
	EXPECT_EQ(a->dev.archdata.iommu, nullptr);
	EXPECT_EQ(domain_context_mapped(a), 0);
}

TEST(IntelIommuDevices, ReservedRegionsTheFirmwareGotWrongAreRefused)
{
	domain_world w;
	pci_dev *dev = w.dev(PCI_DEVFN(3, 0));
	struct {
		u64 start, end;
		int result;
		const char *log;
	} cases[] = {
		{0x2000, 0x1000, -EIO, "Your BIOS is broken; RMRR ends before it starts!"},
		{0, 1ull << 40, -EIO, "Your BIOS is broken; RMRR exceeds permitted address width (39 bits)"},
		{0x100000, 0x102000, 0, "IOMMU: Setting identity map for device 0000:00:03.0 [0x100000 - 0x102000]"},
	};
	for (auto &c : cases) {
		host_log_clear();
		EXPECT_EQ(iommu_prepare_identity_map(dev, c.start, c.end), c.result) << c.log;
		EXPECT_TRUE(w.logged(c.log)) << host_log();
		// A refused region takes the device's domain with it.
		EXPECT_EQ(dev->dev.archdata.iommu == nullptr, c.result != 0) << c.log;
	}
	dmar_domain *d = find_dev_domain(dev);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(pfn_to_dma_pte(d, 0x101)->val, 0x101000ull | 3);
	EXPECT_EQ(pfn_to_dma_pte(d, 0x102)->val, 0u);
	EXPECT_EQ(domain_context_mapped(dev), 1);
}

// The unit's registers in host memory: the command register shows what was asked of it (the
// status stays clear, so a write-buffer flush finds itself done at once).
TEST(IntelIommuDevices, WriteBufferFlushedOnlyWhereTheUnitOrTheChipsetAsks)
{
	struct {
		u16 host_bridge;
		u64 cap;
		bool flushed;
	} cases[] = {
		{0x29c0, 0, false},       // a unit that needs no flush
		{0x29c0, 1ull << 4, true},  // one that says it does
		{0x2a40, 0, true},        // the chipset whose units do not say so
	};
	for (auto &c : cases) {
		rwbf_quirk = 0;
		quirk_world w;
		w.add(PCI_DEVFN(0, 0), 0x8086, c.host_bridge, 0x06000000);
		w.scan();
		u8 *regs = static_cast<u8 *>(aligned_alloc(4096, 4096));
		memset(regs, 0, 4096);
		intel_iommu iommu{};
		iommu.reg = regs;
		iommu.cap = c.cap;
		spin_lock_init(&iommu.register_lock);
		iommu_flush_write_buffer(&iommu);
		u32 gcmd;
		memcpy(&gcmd, regs + DMAR_GCMD_REG, sizeof(gcmd));
		EXPECT_EQ((gcmd & DMA_GCMD_WBF) != 0, c.flushed) << std::hex << c.host_bridge << " cap " << c.cap;
		free(regs);
	}
	rwbf_quirk = 0;
}

}  // namespace
