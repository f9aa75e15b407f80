// The AGP backend on simulated Intel bridges: the registry and its messages, the maximum
// AGP memory, each AGP-port family's aperture sizing and set-up, the probe's choice of table,
// blocks bound into the translation table and the boot option.
#include <gtest/gtest.h>

#include "sim_chipset.h"

#include <quorv/cdev.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/list.h>
#include <quorv/miscdevice.h>
#include <quorv/mm.h>

#include "../../../drivers/char/agp/intel-agp.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The 440BX: AGP 2.0 with 4X, 2X and 1X, side-band addressing and fast writes.
constexpr u32 BX_STATUS = 0x1f000217;
constexpr int HOST = 0;

bool agpgart_registered()
{
	for (list_head *p = misc_list.next; p != &misc_list; p = p->next)
		if (container_of(p, miscdevice, list)->minor == AGP_MINOR)
			return true;
	return false;
}

class AgpBackend : public ::testing::Test {
protected:
	std::unique_ptr<agp_sim> world;
	unsigned long saved_ram = totalram_pages;

	agp_sim &sim() { return *world; }
	// A new empty machine in place of the last one.
	agp_sim &fresh()
	{
		world.reset();
		world = std::make_unique<agp_sim>();
		world->start();
		return *world;
	}

	void SetUp() override
	{
		fresh();
		totalram_pages = 256 * 256;  // 256 MB
	}
	void TearDown() override { totalram_pages = saved_ram; }

	// Scans and registers the Intel driver; the bridge it took, if any.
	agp_bridge_data *probe()
	{
		sim().scan();
		EXPECT_EQ(sim().register_driver(&agp_intel_pci_driver), 0);
		return agp_bridge;
	}
	agp_bridge_data *bx(u16 apsize = 0x00)
	{
		sim().host_bridge(0x7190, BX_STATUS, apsize);
		return probe();
	}
};

TEST_F(AgpBackend, MaximumMemoryFollowsTheRamTable)
{
	struct row {
		unsigned long ram_mb;
		int agp_mb;
	};
	// 100 MB lies between 64 and 128; 8 GB extrapolates the last segment.
	for (row r : std::vector<row>{{100, 66}, {32, 4}, {64, 28}, {1024, 942}, {8192, 7956}, {0, 0}}) {
		totalram_pages = r.ram_mb * 256;
		EXPECT_EQ(agp_find_max(), r.agp_mb * 256) << r.ram_mb << " MB";
	}
}

TEST_F(AgpBackend, The440BxRegistersSetsUpItsChipsetAndMakesTheDevice)
{
	agp_bridge_data *bridge = bx(0x20);
	ASSERT_NE(bridge, nullptr);
	EXPECT_TRUE(logged("agpgart-intel 0000:00:00.0: Intel 440BX Chipset")) << host_log();
	EXPECT_TRUE(logged("agpgart-intel 0000:00:00.0: AGP aperture is 128M @ 0xe0000000"));
	EXPECT_TRUE(agpgart_registered());
	EXPECT_EQ(bridge->mode, BX_STATUS);
	EXPECT_EQ(bridge->max_memory_agp, 204 * 256);
	EXPECT_EQ(sim().cfg32(HOST, 0xb8), (u32)bridge->gatt_bus_addr);
	EXPECT_EQ(sim().cfg32(HOST, 0xb0), 0x2280u);
	EXPECT_EQ(sim().cfg16(HOST, 0x50) & 0x600, 0x200);
	EXPECT_EQ(sim().cfg8(HOST, 0x92), 7u);  // the error status cleared
	EXPECT_EQ(sim().cfg8(HOST, 0x93), 0u);
	EXPECT_EQ(bridge->gart_bus_addr, SIM_APERTURE);
	// An empty table holds the scratch value (0: the 440 needs no scratch page).
	EXPECT_EQ(agp_num_entries(), 32768);
	for (int i = 0; i < 32768; i++)
		ASSERT_EQ(bridge->gatt_table[i], 0u);

	pci_unregister_driver(&agp_intel_pci_driver);
	sim().driver = nullptr;
	EXPECT_FALSE(agpgart_registered());
	EXPECT_EQ(sim().cfg16(HOST, 0x50) & 0x200, 0);
	EXPECT_EQ(sim().cfg16(HOST, 0xb4), 0x20);
	EXPECT_EQ(agp_bridge, nullptr);
}

TEST_F(AgpBackend, EachAgpPortFamilyReadsItsOwnSizeCode)
{
	struct row {
		u16 device;
		u8 code;
		const char *aperture;  // nullptr: the size is unknown
	};
	const row rows[] = {
		{0x7190, 0x3c, "AGP aperture is 16M"},
		// The i815 reads bit 3 only, then refuses a table above 512 MB (the simulated RAM).
		{0x1130, 0x08, "gatt bus addr too high"},
		{0x2500, 0x3f, "AGP aperture is 4M"},
		{0x3575, 0x38, "AGP aperture is 32M"},  // 830MP without its graphics function
		{0x3575, 0x3c, nullptr},		 // 16 MB is not in the 830MP's table
		{0x1a21, 0x30, "AGP aperture is 64M"},
		{0x2530, 0x00, "AGP aperture is 256M"},
		{0x2531, 0x3e, "AGP aperture is 8M"},
		{0x2550, 0x20, "AGP aperture is 128M"},
		{0x7190, 0x11, nullptr},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.device);
		agp_sim &sim = fresh();
		sim.host_bridge(r.device, BX_STATUS, r.code);
		sim.scan();
		ASSERT_EQ(sim.register_driver(&agp_intel_pci_driver), 0);
		if (r.aperture && strstr(r.aperture, "too high")) {
			EXPECT_TRUE(logged(r.aperture)) << host_log();
			EXPECT_TRUE(logged("error configuring host chipset"));
			EXPECT_EQ(agp_bridge, nullptr);
		} else if (r.aperture) {
			EXPECT_TRUE(logged(r.aperture)) << host_log();
			EXPECT_NE(agp_bridge, nullptr);
		} else {
			EXPECT_TRUE(logged("can't determine aperture size"));
			EXPECT_TRUE(logged("agp_backend_initialize() failed"));
			EXPECT_EQ(agp_bridge, nullptr);
		}
	}
}

TEST_F(AgpBackend, FamilyConfigureWritesTheirErrorStatusAndEnables)
{
	struct row {
		u16 device;
		int where;
		int width;
		u32 value;
	};
	const row rows[] = {
		{0x2500, 0xc8, 1, 0x1c}, {0x2500, 0x51, 1, 0x02}, {0x3575, 0x92, 2, 0x001c},
		{0x1a21, 0xc8, 2, 0xc000}, {0x2530, 0xc8, 2, 0x001c}, {0x2531, 0xc8, 2, 0xf700},
		{0x1a30, 0xc8, 2, 0x001c}, {0x1a30, 0x51, 1, 0x02}, {0x2550, 0x50, 2, 0x0200},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.device);
		agp_sim &sim = fresh();
		sim.host_bridge(r.device, BX_STATUS, 0x30);
		sim.scan();
		ASSERT_EQ(sim.register_driver(&agp_intel_pci_driver), 0);
		ASSERT_NE(agp_bridge, nullptr);
		u32 got = r.width == 1 ? sim.cfg8(HOST, r.where) : sim.cfg16(HOST, r.where);
		EXPECT_EQ(got, r.value);
		EXPECT_EQ(sim.cfg32(HOST, 0xb8), (u32)agp_bridge->gatt_bus_addr);
		EXPECT_EQ(sim.cfg32(HOST, 0xb0), 0u);
	}
}

TEST_F(AgpBackend, ProbeRefusesUnknownAndTablelessBridgesAndWarnsOnlyWithACapability)
{
	struct row {
		u16 device;
		u32 status;
		const char *warning;
	};
	const row rows[] = {
		{0x29c0, 0, nullptr},  // q35's bridge: G33 row, no graphics function, no capability
		{0x29c0, BX_STATUS, "can't find bridge device (chip_id: 29c2)"},
		{0x7120, BX_STATUS, "can't find bridge device (chip_id: 7121)"},
		{0x7120, 0, nullptr},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.device);
		agp_sim &sim = fresh();
		sim.host_bridge(r.device, r.status);
		sim.scan();
		ASSERT_EQ(sim.register_driver(&agp_intel_pci_driver), 0);
		EXPECT_EQ(agp_bridge, nullptr);
		EXPECT_FALSE(agpgart_registered());
		if (r.warning) {
			EXPECT_TRUE(logged(r.warning)) << host_log();
		} else {
			EXPECT_EQ(host_log().find("agpgart-intel"), std::string::npos) << host_log();
		}
	}
	// A host bridge in no row never reaches the probe; called directly, it is refused.
	agp_sim &sim = fresh();
	sim.host_bridge(0x1237, BX_STATUS);
	sim.scan();
	EXPECT_EQ(agp_intel_probe(sim.dev(HOST), nullptr), -ENODEV);
	EXPECT_TRUE(logged("unsupported Intel chipset [8086/1237]"));
}

TEST_F(AgpBackend, An845TypeBridgeTakesTheAgpTableWithoutItsGraphicsFunction)
{
	sim().host_bridge(0x2560, BX_STATUS, 0x38);
	agp_bridge_data *bridge = probe();
	ASSERT_NE(bridge, nullptr);
	EXPECT_TRUE(logged("Intel 830M Chipset"));
	EXPECT_EQ(bridge->driver, &intel_845_driver);
	// The aperture base is kept for resume, which writes it back instead of reading it.
	EXPECT_EQ(bridge->apbase_config, SIM_APERTURE | 0x8);
	sim().space.fns[{0, HOST}].set32(0x10, 0);
	EXPECT_EQ(agp_intel_resume(sim().dev(HOST)), 0);
	EXPECT_EQ(sim().cfg32(HOST, 0x10) & ~0xfu, SIM_APERTURE & ~((256u << 20) - 1));
}

TEST_F(AgpBackend, BindFillsTheRangeUpToTheLastEntryAndRefusesOverlaps)
{
	agp_bridge_data *bridge = bx(0x3e);  // 8 MB: 2048 entries
	ASSERT_NE(bridge, nullptr);
	int entries = agp_num_entries();
	ASSERT_EQ(entries, 2048);

	agp_memory *mem = agp_allocate_memory(bridge, 4, 0);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(mem->page_count, 4u);
	EXPECT_EQ(bridge->current_memory_agp.counter, 4);
	EXPECT_EQ(agp_bind_memory(mem, entries - 3), -EINVAL);
	EXPECT_EQ(agp_bind_memory(mem, entries - 4), 0);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(bridge->gatt_table[entries - 4 + i], (u32)agp_page_to_phys(mem->pages[i]) | 0x17);
	EXPECT_EQ(sim().cfg32(HOST, 0xb0), 0x2280u);  // the translation cache flushed and back on
	EXPECT_EQ(agp_bind_memory(mem, 0), -EINVAL);
	EXPECT_TRUE(logged("agpgart: memory"));

	// A block overlapping a used entry writes nothing.
	agp_memory *other = agp_allocate_memory(bridge, 2, 0);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(agp_bind_memory(other, entries - 5), -EBUSY);
	EXPECT_EQ(bridge->gatt_table[entries - 5], 0u);
	EXPECT_EQ(agp_bind_memory(other, entries - 6), 0);

	EXPECT_EQ(agp_unbind_memory(mem), 0);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(bridge->gatt_table[entries - 4 + i], 0u);
	EXPECT_EQ(agp_unbind_memory(mem), -EINVAL);
	EXPECT_TRUE(logged("was not bound!"));

	// Freeing a bound block unbinds it first.
	agp_free_memory(other);
	EXPECT_EQ(bridge->gatt_table[entries - 6], 0u);
	agp_free_memory(mem);
	EXPECT_EQ(bridge->current_memory_agp.counter, 0);
}

TEST_F(AgpBackend, AllocationHonoursTheLimitAndTypes)
{
	agp_bridge_data *bridge = bx(0x3e);
	ASSERT_NE(bridge, nullptr);
	EXPECT_EQ(agp_allocate_memory(bridge, bridge->max_memory_agp + 1, 0), nullptr);
	EXPECT_EQ(agp_allocate_memory(nullptr, 1, 0), nullptr);
	// The 440's table knows no chipset type.
	EXPECT_EQ(agp_allocate_memory(bridge, 1, 1), nullptr);

	// A user block: the caller's pages, left alone when it is freed; its type must match
	// the one bound (the generic table takes only mask type 0).
	agp_memory *user = agp_allocate_memory(bridge, 3000, AGP_USER_MEMORY);
	ASSERT_NE(user, nullptr);
	EXPECT_EQ(user->page_count, 0u);
	EXPECT_EQ(user->num_scratch_pages, 3);
	EXPECT_EQ(bridge->current_memory_agp.counter, 0);
	agp_free_memory(user);

	// Keys are the lowest free ones.
	agp_memory *a = agp_allocate_memory(bridge, 1, 0);
	agp_memory *b = agp_allocate_memory(bridge, 1, 0);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->key, 0);
	EXPECT_EQ(b->key, 1);
	agp_free_memory(a);
	agp_memory *c = agp_allocate_memory(bridge, 1, 0);
	EXPECT_EQ(c->key, 0);
	agp_free_memory(b);
	agp_free_memory(c);
}

TEST_F(AgpBackend, AcquireIsExclusiveAndInfoMasksReservedBits)
{
	sim().host_bridge(0x7190, BX_STATUS | 0x00fff4c0, 0x00);
	agp_bridge_data *bridge = probe();
	ASSERT_NE(bridge, nullptr);
	EXPECT_EQ(agp_backend_acquire(nullptr), bridge);
	EXPECT_EQ(agp_backend_acquire(nullptr), nullptr);
	agp_backend_release(bridge);
	EXPECT_EQ(agp_backend_acquire(nullptr), bridge);
	agp_backend_release(bridge);

	agp_kern_info info;
	ASSERT_EQ(agp_copy_info(bridge, &info), 0);
	EXPECT_EQ(info.chipset, SUPPORTED);
	EXPECT_EQ(info.mode, (unsigned long)BX_STATUS);
	EXPECT_EQ(info.aper_size, 256u);
	EXPECT_EQ(info.aper_base, (unsigned long)SIM_APERTURE);
	EXPECT_EQ(info.version.minor, 103);
	agp_memory_reserved = 16 << 20;
	ASSERT_EQ(agp_copy_info(bridge, &info), 0);
	EXPECT_EQ(info.aper_size, 240u);
	EXPECT_EQ(agp_num_entries(), 65536 - 4096);
	agp_memory_reserved = 0;
	EXPECT_EQ(agp_copy_info(nullptr, &info), -EIO);
	EXPECT_EQ(info.chipset, NOT_SUPPORTED);
}

TEST_F(AgpBackend, ASecondBridgeAddsNoDeviceAndNoApertureLine)
{
	sim().host_bridge(0x7190, BX_STATUS, 0x00, PCI_DEVFN(0, 0));
	sim().host_bridge(0x7190, BX_STATUS, 0x20, PCI_DEVFN(1, 0)).bar(0x10, 0xd0000000, 256u << 20, 0x8);
	probe();
	size_t first = host_log().find("AGP aperture is");
	ASSERT_NE(first, std::string::npos);
	EXPECT_EQ(host_log().find("AGP aperture is", first + 1), std::string::npos);
	int bridges = 0;
	for (list_head *p = agp_bridges.next; p != &agp_bridges; p = p->next)
		bridges++;
	EXPECT_EQ(bridges, 2);
	EXPECT_TRUE(agpgart_registered());
}

TEST_F(AgpBackend, OffRegistersNothing)
{
	agp_off = 1;
	sim().host_bridge(0x7190, BX_STATUS);
	sim().scan();
	agp_bridge_data *bridge = agp_alloc_bridge();
	bridge->dev = sim().dev(HOST);
	bridge->driver = &intel_generic_driver;
	EXPECT_EQ(agp_add_bridge(bridge), -ENODEV);
	EXPECT_EQ(agp_bridge, nullptr);
	agp_off = 0;
}

}  // namespace
