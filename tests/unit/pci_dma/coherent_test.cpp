// Coherent DMA buffers through the identity operations and the real page allocator: which
// zone serves a device's coherent mask, the retry from the DMA zone when memory lands above
// it, and the device's own pool coming first.
#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/device.h>
#include <quorv/devres.h>
#include <quorv/dma-mapping.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/vmstat.h>

namespace {

constexpr unsigned long mb = 1UL << 20;

unsigned long events(vm_event_item item)
{
	unsigned long all[NR_VM_EVENT_ITEMS];
	all_vm_events(all);
	return all[item];
}

// The RAM at phys: 8 MB of DMA zone, then 8 MB of ordinary memory.
void machine_at(unsigned long phys)
{
	ASSERT_TRUE(fake_machine::place(phys)) << "the host has the place of RAM at " << std::hex << phys << " taken";
	fake_machine::fill_ram(0xa5);  // fresh memory holds junk: the buffer must come zeroed
	fake_machine::build({.dma = 2048, .normal = 2048, .high = 0});
}

struct restore_ops {
	const dma_map_ops *ops = dma_ops;
	restore_ops() { dma_ops = nullptr; }
	~restore_ops() { dma_ops = ops; }
};

TEST(DmaCoherent, TheCoherentMaskChoosesTheZoneAndMemoryAboveItIsRetriedOnce)
{
	struct {
		const char *name;
		unsigned long phys;  // where the RAM lies
		bool device;
		u64 coherent;
		size_t size;
		bool served;
		zone_type zone;
		unsigned long normal_pages, dma_pages;  // asked of each zone, retries included
	} cases[] = {
		{"24-bit mask: the DMA zone", 8 * mb, true, 0xffffff, 4096, true, ZONE_DMA, 0, 1},
		{"no device: ISA reach", 8 * mb, false, 0, 100, true, ZONE_DMA, 0, 1},
		{"32-bit mask: ordinary memory, whole blocks", 8 * mb, true, 0xffffffff, 3 * 4096, true, ZONE_NORMAL, 4, 0},
		{"30-bit mask, memory below it", 8 * mb, true, 0x3fffffff, 4096, true, ZONE_NORMAL, 1, 0},
		{"25-bit mask that lands high: retried from the DMA zone", 24 * mb, true, 0x1ffffff, 4096, true,
		 ZONE_DMA, 1, 1},
		{"30-bit mask that lands high, DMA zone too: none", 0x60000000, true, 0x3fffffff, 4096, false,
		 ZONE_DMA, 1, 1},
		{"32-bit mask, memory at 1.5 GB: ordinary memory", 0x60000000, true, 0xffffffff, 4096, true,
		 ZONE_NORMAL, 1, 0},
	};
	for (auto &c : cases) {
		restore_ops saved;
		host_reset();
		machine_at(c.phys);
		no_iommu_init();
		u64 mask = c.coherent;
		device dev{};
		dev.dma_mask = &mask;
		dev.coherent_dma_mask = c.coherent;
		unsigned long in_use = fake_machine::pages_in_use();
		unsigned long normal = events(PGALLOC_NORMAL), dma = events(PGALLOC_DMA);

		dma_addr_t bus = 0;
		void *mem = dma_alloc_coherent(c.device ? &dev : nullptr, c.size, &bus, GFP_KERNEL | GFP_HIGHMEM);
		EXPECT_EQ(events(PGALLOC_NORMAL) - normal, c.normal_pages) << c.name;
		EXPECT_EQ(events(PGALLOC_DMA) - dma, c.dma_pages) << c.name;
		if (!c.served) {
			EXPECT_EQ(mem, nullptr) << c.name;
			EXPECT_EQ(fake_machine::pages_in_use(), in_use) << c.name;
			continue;
		}
		ASSERT_NE(mem, nullptr) << c.name;
		page *pg = virt_to_page(mem);
		EXPECT_EQ(page_zonenum(pg), c.zone) << c.name;
		EXPECT_EQ(bus, (dma_addr_t)page_to_pfn(pg) << PAGE_SHIFT) << c.name;
		EXPECT_LE(bus + c.size - 1, c.device ? c.coherent : 0xffffff) << c.name;
		for (size_t i = 0; i < c.size; i++)
			ASSERT_EQ(((unsigned char *)mem)[i], 0) << c.name << " byte " << i;
		dma_free_coherent(c.device ? &dev : nullptr, c.size, mem, bus);
		EXPECT_EQ(fake_machine::pages_in_use(), in_use) << c.name;
	}
}

TEST(DmaCoherent, ADevicesOwnPoolServesFirst)
{
	restore_ops saved;
	host_reset();
	machine_at(8 * mb);
	no_iommu_init();
	static unsigned char pool[4 * 4096] __attribute__((aligned(4096)));
	dma_coherent_mem mem_rec{};
	unsigned long bitmap[1] = {0};
	mem_rec.virt_base = pool;
	mem_rec.device_base = 0x40000000;
	mem_rec.size = 4;
	mem_rec.bitmap = bitmap;
	device dev{};
	u64 mask = 0xffffffff;
	dev.dma_mask = &mask;
	dev.coherent_dma_mask = mask;
	dev.dma_mem = &mem_rec;

	unsigned long in_use = fake_machine::pages_in_use();
	dma_addr_t bus = 0;
	void *mem = dma_alloc_coherent(&dev, 4096, &bus, GFP_KERNEL);
	EXPECT_EQ(mem, pool);
	EXPECT_EQ(bus, 0x40000000ull);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use);
	dma_free_coherent(&dev, 4096, mem, bus);
	EXPECT_EQ(bitmap[0], 0ul);

	// A full exclusive pool gives none rather than ordinary memory.
	mem_rec.flags = DMA_MEMORY_EXCLUSIVE;
	bitmap[0] = 0xf;
	EXPECT_EQ(dma_alloc_coherent(&dev, 4096, &bus, GFP_KERNEL), nullptr);
	// Without the flag the request falls back to the page allocator.
	mem_rec.flags = 0;
	mem = dma_alloc_coherent(&dev, 4096, &bus, GFP_KERNEL);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use + 1);
	dma_free_coherent(&dev, 4096, mem, bus);
	EXPECT_EQ(fake_machine::pages_in_use(), in_use);
}

}  // namespace
