// The remapping engine's own logic, without a unit to drive: domain page tables built, cleared
// and torn down; each unit's domain ids; the IOMMU API's ranges; identity maps; I/O addresses
// chosen for a device's mask; and unmaps batched until a flush.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/iommu.h>
#include <quorv/mm.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/timer.h>

#include <vector>

namespace {

// The caches and the list of reserved ranges start-up makes, and no unit.
struct engine_fixture {
	engine_fixture()
	{
		host_reset();
		if (!iommu_domain_cache)
			iommu_domain_cache = kmem_cache_create("iommu_domain", sizeof(dmar_domain), 0, 0, nullptr);
		if (!iommu_devinfo_cache)
			iommu_devinfo_cache = kmem_cache_create("iommu_devinfo", sizeof(device_domain_info), 0, 0, nullptr);
		init_iova_domain(&reserved_iova_list, IOVA_PFN_32BIT);
		g_num_of_iommus = 0;
		g_iommus = nullptr;
	}
	~engine_fixture() { put_iova_domain(&reserved_iova_list); }
};

struct md_domain {
	dmar_domain *d = alloc_domain();
	explicit md_domain(int gaw = DEFAULT_DOMAIN_GAW) { EXPECT_EQ(md_domain_init(d, gaw), 0); }
	~md_domain()
	{
		if (d->pgd) {
			dma_pte_clear_range(d, 0, domain_max_pfn(d->gaw));
			dma_pte_free_pagetable(d, 0, domain_max_pfn(d->gaw));
		}
		put_iova_domain(&d->iovad);
		free_domain_mem(d);
	}
	// The entry at level for pfn, or null when a table above it is missing.
	dma_pte *entry(unsigned long pfn, int level) const
	{
		dma_pte *table = d->pgd;
		for (int l = agaw_to_level(d->agaw);; l--) {
			dma_pte *pte = &table[(pfn >> (9 * (l - 1))) & 0x1ff];
			if (l == level)
				return pte;
			if (!dma_pte_present(pte))
				return nullptr;
			table = static_cast<dma_pte *>(__va((unsigned long)dma_pte_addr(pte)));
		}
	}
	u64 leaf(unsigned long pfn) const
	{
		dma_pte *pte = entry(pfn, 1);
		return pte ? pte->val : 0;
	}
};

TEST(IntelIommuPageTable, WidthsGiveLevelsAndTheLastFrame)
{
	engine_fixture f;
	struct {
		int gaw, agaw;
		unsigned long max_pfn;
	} cases[] = {
		{48, 2, ~0UL},  // frames are 32 bits here
		{39, 1, (1UL << 27) - 1},
		{36, 1, (1UL << 24) - 1},  // adjusted up to 39 bits of table
		{30, 0, (1UL << 18) - 1},
	};
	for (auto &c : cases) {
		md_domain dom(c.gaw);
		EXPECT_EQ(dom.d->agaw, c.agaw) << c.gaw;
		EXPECT_EQ(domain_max_pfn(dom.d->gaw), c.max_pfn) << c.gaw;
		// The last frame has a leaf; interior entries carry read and write.
		dma_pte *pte = pfn_to_dma_pte(dom.d, c.max_pfn);
		ASSERT_NE(pte, nullptr) << c.gaw;
		for (int level = 2; level <= agaw_to_level(c.agaw); level++)
			EXPECT_EQ(dom.entry(c.max_pfn, level)->val & 3, 3u) << c.gaw << " level " << level;
	}
}

TEST(IntelIommuPageTable, RangesMapClearAndFreeTheirTables)
{
	engine_fixture f;
	md_domain dom;
	const int prot = (int)(DMA_PTE_READ | DMA_PTE_WRITE);
	// Two whole leaf tables and a frame of a third, with the physical frames following.
	ASSERT_EQ(__domain_mapping(dom.d, 0x200, nullptr, 0x5000, 0x400, prot), 0);
	ASSERT_EQ(__domain_mapping(dom.d, 0x700, nullptr, 0x9000, 1, prot | (int)DMA_PTE_SNP), 0);
	EXPECT_EQ(dom.leaf(0x200), 0x5000ull << 12 | 3);
	EXPECT_EQ(dom.leaf(0x5ff), 0x53ffull << 12 | 3);
	EXPECT_EQ(dom.leaf(0x700), 0x9000ull << 12 | 3 | DMA_PTE_SNP);
	EXPECT_EQ(dom.leaf(0x1ff), 0u);
	EXPECT_EQ(dom.leaf(0x600), 0u);

	// Clearing a range across a table boundary leaves its neighbours.
	dma_pte_clear_range(dom.d, 0x3fe, 0x401);
	for (unsigned long pfn : {0x3feUL, 0x3ffUL, 0x400UL, 0x401UL})
		EXPECT_EQ(dom.leaf(pfn), 0u) << pfn;
	EXPECT_NE(dom.leaf(0x3fd), 0u);
	EXPECT_NE(dom.leaf(0x402), 0u);
	// A range without tables is passed over.
	dma_pte_clear_range(dom.d, 0x100000, 0x100fff);

	// Only tables wholly inside the range go: the one of 0x400-0x5ff, not that of 0x200-0x3ff.
	dma_pte_free_pagetable(dom.d, 0x3fe, 0x5ff);
	EXPECT_FALSE(dma_pte_present(dom.entry(0x400, 2)));
	EXPECT_TRUE(dma_pte_present(dom.entry(0x200, 2)));
	EXPECT_TRUE(dma_pte_present(dom.entry(0x700, 2)));

	// The whole width takes the top table too.
	dma_pte_clear_range(dom.d, 0, domain_max_pfn(dom.d->gaw));
	dma_pte_free_pagetable(dom.d, 0, domain_max_pfn(dom.d->gaw));
	EXPECT_EQ(dom.d->pgd, nullptr);
}

TEST(IntelIommuPageTable, MappingsRefuseNoPermissionAndKeepAnEntryAlreadySet)
{
	engine_fixture f;
	md_domain dom;
	EXPECT_EQ(__domain_mapping(dom.d, 0x10, nullptr, 0x20, 1, 0), -EINVAL);
	EXPECT_EQ(__domain_mapping(dom.d, 0x10, nullptr, 0x20, 1, (int)DMA_PTE_SNP), -EINVAL);
	EXPECT_EQ(dom.leaf(0x10), 0u);

	ASSERT_EQ(__domain_mapping(dom.d, 0x10, nullptr, 0x20, 2, (int)DMA_PTE_READ), 0);
	host_log_clear();
	EXPECT_EQ(__domain_mapping(dom.d, 0x11, nullptr, 0x99, 1, (int)DMA_PTE_WRITE), 0);
	EXPECT_NE(host_log().find("ERROR: DMA PTE for vPFN 0x11 already set (to 21001 not 99002)"), std::string::npos)
		<< host_log();
	EXPECT_EQ(dom.leaf(0x11), 0x21ull << 12 | 1);
	// Only the three permission bits reach an entry.
	ASSERT_EQ(__domain_mapping(dom.d, 0x30, nullptr, 0x40, 1, 0xffff), 0);
	EXPECT_EQ(dom.leaf(0x30), 0x40ull << 12 | 0x803);
}

TEST(IntelIommuPageTable, ScatterListsMapBackToBackAndGetTheirAddresses)
{
	engine_fixture f;
	md_domain dom;
	alignas(4096) static u8 buf[3][4096];
	scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_buf(&sg[0], buf[0] + 0x800, 0x1000);  // over two pages
	sg_set_buf(&sg[1], buf[1], 0x10);
	sg_set_buf(&sg[2], buf[2] + 0x10, 0x20);
	ASSERT_EQ(__domain_mapping(dom.d, 0x100, sg, 0, 4, (int)DMA_PTE_READ), 0);
	EXPECT_EQ(sg[0].dma_address, 0x100800u);
	EXPECT_EQ(sg[0].dma_length, 0x1000u);
	EXPECT_EQ(sg[1].dma_address, 0x102000u);
	EXPECT_EQ(sg[2].dma_address, 0x103010u);
	EXPECT_EQ(dom.leaf(0x100), (u64)__pa(buf[0]) | 1);
	EXPECT_EQ(dom.leaf(0x101), ((u64)__pa(buf[0]) + 4096) | 1);
	EXPECT_EQ(dom.leaf(0x102), (u64)__pa(buf[1]) | 1);
	EXPECT_EQ(dom.leaf(0x103), (u64)__pa(buf[2]) | 1);
	EXPECT_EQ(dom.leaf(0x104), 0u);
}

TEST(IntelIommuIdentity, ZeroToSixteenMegabytesMapsFramesUpTo0xfff)
{
	engine_fixture f;
	md_domain dom;
	ASSERT_EQ(iommu_domain_identity_map(dom.d, 0, 16ull << 20), 0);
	for (unsigned long pfn : {0UL, 0x1UL, 0x800UL, 0xfffUL})
		EXPECT_EQ(dom.leaf(pfn), (u64)pfn << 12 | 3) << pfn;
	EXPECT_EQ(dom.leaf(0x1000), 0u);
	// Those frames are reserved: the domain never hands them out, and a second map is refused.
	EXPECT_NE(find_iova(&dom.d->iovad, 0xfff), nullptr);
	EXPECT_EQ(find_iova(&dom.d->iovad, 0x1000), nullptr);
}

// A unit's registers in host memory; only what the domain-id and flush code read.
struct fake_unit {
	intel_iommu iommu{};
	explicit fake_unit(u64 cap, int seq_id = 0)
	{
		iommu.cap = cap;
		iommu.seq_id = seq_id;
		iommu.agaw = 1;
		spin_lock_init(&iommu.register_lock);
		EXPECT_EQ(iommu_init_domains(&iommu), 0);
	}
	~fake_unit()
	{
		kfree(iommu.domain_ids);
		kfree(iommu.domains);
	}
};

TEST(IntelIommuDomainIds, EachUnitHandsOutItsIdsOnceAndTakesThemBack)
{
	engine_fixture f;
	struct {
		u64 cap;
		int first, count;  // the first id handed out, and how many there are
	} cases[] = {
		{0, 0, 16},  // 2^(4 + 2 * 0) ids
		{1, 0, 64},
		{1u << 7 | 0, 1, 15},  // caching mode keeps id 0 back
	};
	for (auto &c : cases) {
		fake_unit u(c.cap);
		std::vector<dmar_domain *> domains;
		for (int i = 0; i < c.count; i++) {
			dmar_domain *d = alloc_domain();
			ASSERT_EQ(iommu_attach_domain(d, &u.iommu), 0) << c.cap << " " << i;
			EXPECT_EQ(d->id, c.first + i);
			EXPECT_EQ(d->iommu_bmp, 1ul);
			EXPECT_EQ(u.iommu.domains[d->id], d);
			domains.push_back(d);
		}
		host_log_clear();
		dmar_domain *extra = alloc_domain();
		EXPECT_EQ(iommu_attach_domain(extra, &u.iommu), -ENOMEM) << c.cap;
		EXPECT_EQ(host_log(), "<3>IOMMU: no free domain ids\n");
		// A freed id is the next one given.
		iommu_detach_domain(domains[3], &u.iommu);
		EXPECT_EQ(u.iommu.domains[c.first + 3], nullptr);
		ASSERT_EQ(iommu_attach_domain(extra, &u.iommu), 0);
		EXPECT_EQ(extra->id, c.first + 3);
		free_domain_mem(extra);
		for (auto *d : domains)
			free_domain_mem(d);
	}
}

// The IOMMU API's domains, with no unit attached.
struct api_domain {
	iommu_domain domain{};
	api_domain() { EXPECT_EQ(intel_iommu_domain_init(&domain), 0); }
	~api_domain() { intel_iommu_domain_destroy(&domain); }
	dmar_domain *d() { return static_cast<dmar_domain *>(domain.priv); }
};

TEST(IntelIommuApi, RangesMapTranslateAndTrackTheHighestAddress)
{
	engine_fixture f;
	api_domain a;
	EXPECT_EQ(a.d()->flags, DOMAIN_FLAG_VIRTUAL_MACHINE);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x400000), 0u);  // nothing there
	// An offset into the page spans one more page.
	ASSERT_EQ(intel_iommu_map_range(&a.domain, 0x400000, 0x12345800, 0x1000, IOMMU_READ | IOMMU_WRITE), 0);
	EXPECT_EQ(a.d()->max_addr, 0x401000u);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x400000), 0x12345000u);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x401000), 0x12346000u);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x402000), 0u);
	// Write only, and the cache bit dropped: the domain has no snooping.
	ASSERT_EQ(intel_iommu_map_range(&a.domain, 0x800000, 0x7000, 0x1000, IOMMU_WRITE | IOMMU_CACHE), 0);
	EXPECT_EQ(intel_iommu_domain_has_cap(&a.domain, IOMMU_CAP_CACHE_COHERENCY), 0);

	// The same frame again keeps the first mapping.
	host_log_clear();
	EXPECT_EQ(intel_iommu_map_range(&a.domain, 0x400000, 0x99000, 0x1000, IOMMU_READ), 0);
	EXPECT_NE(host_log().find("already set"), std::string::npos);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x400000), 0x12345000u);

	// Unmapping the top range lowers the highest address; size 0 does nothing.
	intel_iommu_unmap_range(&a.domain, 0x800000, 0);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x800000), 0x7000u);
	intel_iommu_unmap_range(&a.domain, 0x800000, 0x1000);
	EXPECT_EQ(a.d()->max_addr, 0x800000u);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x800000), 0u);
	intel_iommu_unmap_range(&a.domain, 0x400000, 0x2000);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x401000), 0u);
}

TEST(IntelIommuApi, AnAddressBeyondTheNarrowestUnitIsRefused)
{
	engine_fixture f;
	fake_unit unit(0);
	unit.iommu.agaw = 0;  // 30 bits
	intel_iommu *units[1] = {&unit.iommu};
	g_iommus = units;
	g_num_of_iommus = 1;
	api_domain a;
	a.d()->iommu_bmp = 1;
	EXPECT_EQ(intel_iommu_map_range(&a.domain, 0x3ffff000, 0x1000, 0x1000, IOMMU_READ), 0);
	EXPECT_EQ(a.d()->max_addr, 0x40000000u);
	host_log_clear();
	EXPECT_EQ(intel_iommu_map_range(&a.domain, 0x40000000, 0x1000, 0x1000, IOMMU_READ), -EFAULT);
	EXPECT_EQ(host_log(), "<3>intel_iommu_map_range: iommu agaw (0) is not sufficient for the mapped address "
			      "(40001000)\n");
	EXPECT_EQ(a.d()->max_addr, 0x40000000u);
	EXPECT_EQ(intel_iommu_iova_to_phys(&a.domain, 0x40000000), 0u);
	a.d()->iommu_bmp = 0;
	g_iommus = nullptr;
	g_num_of_iommus = 0;
}

// Unmaps wait in the unit's table; the 251st flushes the 250 before it, each range freed then.
std::vector<u64> flushes;
void record_iotlb(intel_iommu *, u16, u64, unsigned int, u64 type) { flushes.push_back(type); }

TEST(IntelIommuDeferredFlush, HighWaterMarkFlushesOnceAndFreesTheRanges)
{
	engine_fixture f;
	fake_unit unit(0);
	unit.iommu.flush.flush_iotlb = record_iotlb;
	intel_iommu *units[1] = {&unit.iommu};
	g_iommus = units;
	g_num_of_iommus = 1;
	static bool timers_ready = (init_timers(), true);
	(void)timers_ready;
	deferred_flush_tables tables{};
	deferred_flush = &tables;
	flushes.clear();
	dmar_domain *d = alloc_domain();
	ASSERT_EQ(iommu_attach_domain(d, &unit.iommu), 0);
	init_iova_domain(&d->iovad, IOVA_PFN_32BIT);
	d->gaw = DEFAULT_DOMAIN_GAW;

	std::vector<unsigned long> pfns;
	for (int i = 0; i < HIGH_WATER_MARK; i++) {
		iova *range = alloc_iova(&d->iovad, 1, IOVA_PFN_32BIT, true);
		ASSERT_NE(range, nullptr);
		pfns.push_back(range->pfn_lo);
		add_unmap(d, range);
	}
	EXPECT_EQ(list_size, HIGH_WATER_MARK);
	EXPECT_TRUE(flushes.empty());
	EXPECT_NE(find_iova(&d->iovad, pfns[0]), nullptr);  // not reused before the flush

	iova *last = alloc_iova(&d->iovad, 1, IOVA_PFN_32BIT, true);
	add_unmap(d, last);
	EXPECT_EQ(flushes, std::vector<u64>{DMA_TLB_GLOBAL_FLUSH});
	EXPECT_EQ(list_size, 1);
	EXPECT_EQ(tables.next, 1);
	for (unsigned long pfn : pfns)
		EXPECT_EQ(find_iova(&d->iovad, pfn), nullptr) << pfn;

	// The timer's run flushes the one left.
	flush_unmaps_timeout(0);
	EXPECT_EQ(list_size, 0);
	EXPECT_EQ(flushes.size(), 2u);
	EXPECT_EQ(find_iova(&d->iovad, last->pfn_lo), nullptr);

	put_iova_domain(&d->iovad);
	iommu_detach_domain(d, &unit.iommu);
	free_domain_mem(d);
	deferred_flush = nullptr;
	g_iommus = nullptr;
	g_num_of_iommus = 0;
}

TEST(IntelIommuIova, AddressesFitTheMaskBelow4GUnlessDacIsForced)
{
	engine_fixture f;
	device dev{};
	dev.init_name = "edu";
	struct {
		u64 mask;
		int forcedac;
		unsigned long pages;
		unsigned long pfn_lo, pfn_hi;
	} cases[] = {
		{DMA_BIT_MASK(28), 0, 1, 0xffff, 0xffff},
		{DMA_BIT_MASK(28), 0, 3, 0xfffc, 0xffff},  // rounded up to 4, aligned to 4
		{DMA_BIT_MASK(64), 0, 1, 0xfffff, 0xfffff},  // below 4 GB first
		{DMA_BIT_MASK(64), 1, 1, 0xffffffff, 0xffffffff},  // the domain's top (frames are 32 bits)
		{DMA_BIT_MASK(32), 1, 2, 0xffffe, 0xfffff},
	};
	int saved = dmar_forcedac;
	for (auto &c : cases) {
		md_domain dom;
		dmar_forcedac = c.forcedac;
		iova *range = intel_alloc_iova(&dev, dom.d, c.pages, c.mask);
		ASSERT_NE(range, nullptr) << c.mask;
		EXPECT_EQ(range->pfn_lo, c.pfn_lo) << std::hex << c.mask << " " << c.pages;
		EXPECT_EQ(range->pfn_hi, c.pfn_hi) << std::hex << c.mask << " " << c.pages;
	}
	dmar_forcedac = saved;
}

}  // namespace
