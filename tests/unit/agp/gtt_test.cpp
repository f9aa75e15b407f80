// Intel integrated graphics on simulated chipsets: the graphics function's registers and
// table are host memory behind its BARs. Stolen-memory decoding per family, entries written
// past the stolen range only, the special memory types.
#include <gtest/gtest.h>

#include "early_ioremap_host.h"
#include "sim_chipset.h"

#include <quorv/cdev.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/miscdevice.h>
#include <quorv/mm.h>

#include "../../../drivers/char/agp/intel-agp.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int HOST = 0;
constexpr int GFX = PCI_DEVFN(2, 0);
constexpr u32 GFX_APERTURE = 0xd0000000;

// The graphics function's register window (with the 965-style table above it: up to 4 MB)
// and the 915-style table window in host memory, aligned as their BARs require.
struct gfx_windows {
	u8 *mmio = static_cast<u8 *>(aligned_alloc(4 << 20, 4 << 20));
	u8 *gtt = static_cast<u8 *>(aligned_alloc(1 << 20, 1 << 20));
	gfx_windows()
	{
		memset(mmio, 0, 4 << 20);
		memset(gtt, 0, 1 << 20);
	}
	~gfx_windows()
	{
		free(mmio);
		free(gtt);
	}
	u32 &reg(unsigned offset) { return *reinterpret_cast<u32 *>(mmio + offset); }
	u32 entry(unsigned i) { return reinterpret_cast<u32 *>(gtt)[i]; }
	u32 pa(const void *p) { return (u32)__pa(p); }
};

// A 915-style graphics function: registers at 0x10, aperture at 0x18, table at 0x1c.
void i915_gfx(agp_sim &sim, gfx_windows &win, u16 device)
{
	fake_function &g = sim.space.add(0, GFX, 0x8086, device, 0x03000000);
	g.bar(0x10, win.pa(win.mmio), 512 << 10, 0);
	g.bar(0x18, GFX_APERTURE, 256 << 20, 0x8);
	g.bar(0x1c, win.pa(win.gtt), 256 << 10, 0);
}

// A 965-style one: registers and, above them, the table in one window at 0x10.
void i965_gfx(agp_sim &sim, gfx_windows &win, u16 device)
{
	fake_function &g = sim.space.add(0, GFX, 0x8086, device, 0x03000000);
	g.bar(0x10, win.pa(win.mmio), 4 << 20, 0);
	g.bar(0x18, GFX_APERTURE, 256 << 20, 0x8);
}

class AgpGtt : public ::testing::Test {
protected:
	std::unique_ptr<agp_sim> world;
	gfx_windows win;

	unsigned long saved_ram = totalram_pages;

	void TearDown() override
	{
		world.reset();
		totalram_pages = saved_ram;
	}
	// A new machine: the host bridge with its graphics control word, the graphics function
	// added by the caller, then scanned and probed.
	agp_sim &fresh()
	{
		world.reset();
		_intel_private = {};
		world = std::make_unique<agp_sim>();
		world->start();
		totalram_pages = 256 * 256;  // 256 MB: room for any block here
		host_early_ioremap().direct_ioremap = true;
		no_iommu_init();
		return *world;
	}
	agp_bridge_data *probe(agp_sim &sim, u16 host, u16 gmch_ctrl)
	{
		sim.host_bridge(host, 0);
		sim.space.fns[{0, HOST}].set16(0x52, gmch_ctrl);
		sim.space.fns[{0, HOST}].writable32(0x50, 0xffffffff);
		sim.scan();
		EXPECT_EQ(sim.register_driver(&agp_intel_pci_driver), 0);
		return agp_bridge;
	}
};

TEST_F(AgpGtt, StolenMemoryFollowsTheFamily)
{
	struct row {
		u16 host, gfx;
		bool i965_style;
		u32 table_control;
		u16 gmch_ctrl;
		const char *line;
		int entries;
	};
	const row rows[] = {
		// 945G (i915 family): 8 MB stolen less 256 KB of table and 4 KB.
		{0x2770, 0x2772, false, 0, 3 << 4, "detected 7932K stolen memory", 1983},
		// 945G with code 8 (128 MB): not a size this family knows.
		{0x2770, 0x2772, false, 0, 8 << 4, "no pre-allocated video memory detected", 0},
		// G33 with a 1 MB table: 64 MB less 1028 KB.
		{0x29c0, 0x29c2, false, 0, (7 << 4) | 0x100, "detected 64508K stolen memory", 16127},
		// G45: 64 MB less 4 KB.
		{0x2e20, 0x2e22, true, 0, 7 << 4, "detected 65532K stolen memory", 16383},
		// 965G with a 128 KB table (page-table control bits 1-3 = 4): 32 MB less 132 KB.
		{0x29a0, 0x29a2, true, 0x4, 5 << 4, "detected 32636K stolen memory", 8159},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.line);
		agp_sim &sim = fresh();
		win.reg(0x2020) = 0x7f000000 | r.table_control;
		if (r.i965_style)
			i965_gfx(sim, win, r.gfx);
		else
			i915_gfx(sim, win, r.gfx);
		agp_bridge_data *bridge = probe(sim, r.host, r.gmch_ctrl);
		ASSERT_NE(bridge, nullptr) << host_log();
		EXPECT_TRUE(logged(r.line)) << host_log();
		EXPECT_EQ(_intel_private.gtt_entries, r.entries);
		EXPECT_TRUE(logged("AGP aperture is 256M @ 0xd0000000")) << host_log();
	}
}

TEST_F(AgpGtt, EntriesGoPastStolenMemoryOnly)
{
	agp_sim &sim = fresh();
	win.reg(0x2020) = 0x7f000000;
	i915_gfx(sim, win, 0x2772);
	agp_bridge_data *bridge = probe(sim, 0x2770, 1 << 4);  // 1 MB stolen
	ASSERT_NE(bridge, nullptr) << host_log();
	int first = _intel_private.gtt_entries;
	ASSERT_EQ(first, (1024 - 256 - 4) / 4);
	// The table is enabled at the firmware's address and the scratch page fills the rest.
	EXPECT_EQ(win.reg(0x2020), 0x7f000001u);
	EXPECT_EQ(sim.cfg16(HOST, 0x52) & 0x4, 0x4);
	EXPECT_EQ(win.entry(first), (u32)bridge->scratch_page);
	EXPECT_EQ(win.entry(first - 1), 0u);
	EXPECT_EQ(bridge->scratch_page & 1, 1u);

	agp_memory *mem = agp_allocate_memory(bridge, 2, 0);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(agp_bind_memory(mem, first - 1), -EINVAL);
	EXPECT_TRUE(logged("trying to insert into local/stolen memory"));
	EXPECT_EQ(agp_bind_memory(mem, first), 0);
	EXPECT_EQ(win.entry(first), (u32)agp_page_to_phys(mem->pages[0]) | 1);
	EXPECT_EQ(win.entry(first + 1), (u32)agp_page_to_phys(mem->pages[1]) | 1);
	EXPECT_EQ(agp_unbind_memory(mem), 0);
	EXPECT_EQ(win.entry(first), (u32)bridge->scratch_page);
	agp_free_memory(mem);

	// Physical memory: one or four pages, nothing else; cached user memory takes mask 3.
	EXPECT_EQ(agp_allocate_memory(bridge, 2, 2), nullptr);
	agp_memory *phys = agp_allocate_memory(bridge, 4, 2);
	ASSERT_NE(phys, nullptr);
	EXPECT_EQ(phys->physical, (u32)agp_page_to_phys(phys->pages[0]));
	EXPECT_EQ(agp_page_to_phys(phys->pages[3]), agp_page_to_phys(phys->pages[0]) + 3 * 4096);
	agp_free_memory(phys);
	EXPECT_EQ(bridge->driver->agp_type_to_mask_type(bridge, AGP_USER_CACHED_MEMORY), 3);
}

// A 915 whose aperture window (512 MB) is larger than its 256 KB table: a block past the
// table's last entry is refused and nothing is written beyond the table.
TEST_F(AgpGtt, AnApertureLargerThanTheTableEndsAtTheTable)
{
	agp_sim &sim = fresh();
	win.reg(0x2020) = 0x7f000000;
	fake_function &g = sim.space.add(0, GFX, 0x8086, 0x2772, 0x03000000);
	g.bar(0x10, win.pa(win.mmio), 512 << 10, 0);
	g.bar(0x18, 0xc0000000, 512u << 20, 0x8);
	g.bar(0x1c, win.pa(win.gtt), 256 << 10, 0);
	agp_bridge_data *bridge = probe(sim, 0x2770, 1 << 4);
	ASSERT_NE(bridge, nullptr) << host_log();
	const int table_entries = (256 << 10) / 4;
	ASSERT_EQ(_intel_private.gtt_total_size, table_entries);

	agp_memory *mem = agp_allocate_memory(bridge, 1, 0);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(agp_bind_memory(mem, table_entries), -EINVAL);
	EXPECT_EQ(win.entry(table_entries), 0u);
	EXPECT_EQ(agp_bind_memory(mem, table_entries - 1), 0);
	EXPECT_EQ(win.entry(table_entries - 1), (u32)agp_page_to_phys(mem->pages[0]) | 1);
	agp_free_memory(mem);
}

TEST_F(AgpGtt, TheG45TableTakesThirtySixBitAddresses)
{
	agp_sim &sim = fresh();
	i965_gfx(sim, win, 0x2e22);
	agp_bridge_data *bridge = probe(sim, 0x2e20, 0);
	ASSERT_NE(bridge, nullptr) << host_log();
	EXPECT_EQ(bridge->driver->mask_memory(bridge, 0x312345000ULL, 0), 0x12345031ul);
	EXPECT_EQ(sim.dev(GFX)->dma_mask, DMA_BIT_MASK(36));
}

TEST_F(AgpGtt, TheI810DedicatedCacheTakesExactlyItsPages)
{
	agp_sim &sim = fresh();
	fake_function &g = sim.space.add(0, PCI_DEVFN(1, 0), 0x8086, 0x7121, 0x03000000);
	g.bar(0x10, 0xd0000000, 64 << 20, 0x8);
	g.bar(0x14, win.pa(win.mmio), 512 << 10, 0);
	win.reg(0x3000) = 1;  // 4 MB of dedicated video memory
	sim.host_bridge(0x7120, 0);
	sim.space.fns[{0, HOST}].set32(0x70, 0xc0);  // graphics memory present, 64 MB window
	sim.scan();
	ASSERT_EQ(sim.register_driver(&agp_intel_pci_driver), 0);
	agp_bridge_data *bridge = agp_bridge;
	ASSERT_NE(bridge, nullptr) << host_log();
	EXPECT_TRUE(logged("detected 4MB dedicated video ram"));
	EXPECT_TRUE(logged("AGP aperture is 64M @ 0xd0000000")) << host_log();
	EXPECT_EQ(agp_allocate_memory(bridge, 1023, 1), nullptr);
	agp_memory *dcache = agp_allocate_memory(bridge, 1024, 1);
	ASSERT_NE(dcache, nullptr);
	EXPECT_EQ(agp_bind_memory(dcache, 8), 0);
	// The cache maps aperture page i to dedicated page i.
	EXPECT_EQ(*reinterpret_cast<u32 *>(win.mmio + 0x10000 + 4 * 8), (8u * 4096) | 3);
	agp_free_memory(dcache);
}

}  // namespace
