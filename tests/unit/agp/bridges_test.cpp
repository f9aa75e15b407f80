// The single-table chipset drivers on simulated bridges: each reads its own size code and
// programs its own registers, the probes choose their tables and names, and AMD64 checks the
// northbridges' aperture.
#include <gtest/gtest.h>

#include "early_ioremap_host.h"
#include "sim_chipset.h"

#include <asm/e820.h>
#include <asm/k8.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

#include "../../../drivers/char/agp/bridges.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <memory>

namespace {

// Bits 0-2 offer the 4X, 2X and 1X rates, bit 4 fast writes and bit 9 side-band addressing: 0x217
// = 0x200 + 0x10 + 0x7.
constexpr u32 STATUS = 0x1f000217;
constexpr int HOST = 0;

// A case calls fresh() for a machine, bridge() to describe the chipset, adjusts more registers if
// needed, and then probe(). The drivers keep their state in globals such as agp_bridge, so one
// machine has to be gone before the next one starts.
class AgpBridges : public ::testing::Test {
protected:
	std::unique_ptr<agp_sim> world;
	// Read while the fixture is built, before fresh() overwrites the global, so TearDown() can put
	// the real value back.
	unsigned long saved_ram = totalram_pages;

	// The returned reference, and any fake_function taken from it, dies at the next fresh() or
	// world.reset().
	agp_sim &fresh()
	{
		// Plain assignment would build the new machine while the old one still existed, with its
		// driver still registered.
		world.reset();
		world = std::make_unique<agp_sim>();
		world->start();
		// 65536 pages of 4 KB, 256 MB. It has to be set before the probe, because the bridge's AGP
		// memory limit is worked out from it.
		totalram_pages = 256 * 256;
		return *world;
	}
	void TearDown() override
	{
		world.reset();
		totalram_pages = saved_ram;
	}
	// A host bridge of any vendor with the AGP capability, its size register preset.
	fake_function &bridge(agp_sim &sim, u16 vendor, u16 device, int where, u32 value, int width)
	{
		// host_bridge() takes no vendor, so the vendor id at offset 0 is overwritten here, before
		// the scan reads it.
		fake_function &f = sim.host_bridge(device, STATUS);
		f.set16(0, vendor);
		// Registers the drivers program must be writable, or the values they store could not be
		// read back. 0xac is not among them: tests of chipsets that use it open it themselves.
		for (int w : {0x80, 0x84, 0x88, 0x90, 0x94, 0x98, 0xbc, 0xc0, 0xc4, 0xd0, 0xfc})
			f.writable32(w, 0xffffffff);
		// The preset is stored at the register's own width so that its neighbours keep their
		// values: the one-byte SiS code at 0x94 leaves 0x95 to 0x97 alone.
		if (width == 1)
			f.set8(where, (u8)value);
		else if (width == 2)
			f.set16(where, (u16)value);
		else
			f.set32(where, value);
		return f;
	}
	// Registration succeeds even when the driver refuses the bridge, so a refusal shows only as a
	// null result.
	agp_bridge_data *probe(agp_sim &sim, pci_driver *drv)
	{
		sim.scan();
		EXPECT_EQ(sim.register_driver(drv), 0);
		return agp_bridge;
	}
};

TEST_F(AgpBridges, EachFamilyReadsItsSizeAndProgramsItsTable)
{
	struct row {
		const char *name;
		u16 vendor, device;
		int where, width;
		u32 code;
		pci_driver *drv;
		const char *aperture;
		int table_reg;  // where the table's address lands
		// Drops the bits that are not part of the address. ALi keeps its size code and the table
		// address in the same register, 0xbc, so its low 12 bits cannot be compared.
		u32 table_mask;
	};
	const row rows[] = {
		{"via", 0x1106, 0x3189, 0x84, 1, 0xc0, &agp_via_pci_driver, "AGP aperture is 64M", 0x88, 0xfffff000},
		// A SiS size byte of 0x45 matches 64 MB in all but bits 0-2.
		{"sis", 0x1039, 0x0650, 0x94, 1, 0x45, &agp_sis_pci_driver, "AGP aperture is 64M", 0x90, ~0u},
		{"ali", 0x10b9, 0x1671, 0xbc, 4, 0x7, &agp_ali_pci_driver, "AGP aperture is 32M", 0xbc, 0xfffff000},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		agp_sim &sim = fresh();
		bridge(sim, r.vendor, r.device, r.where, r.code, r.width);
		agp_bridge_data *b = probe(sim, r.drv);
		ASSERT_NE(b, nullptr) << host_log();
		EXPECT_TRUE(logged(r.aperture)) << host_log();
		EXPECT_EQ(sim.cfg32(HOST, r.table_reg) & r.table_mask, (u32)b->gatt_bus_addr & r.table_mask);
		// A block binds into the generic table as plain physical addresses.
		agp_memory *mem = agp_allocate_memory(b, 2, 0);
		ASSERT_NE(mem, nullptr);
		// Two pages at offset 10 fill entries 10 and 11. Checking the second one shows that the
		// entry and the page advance together.
		EXPECT_EQ(agp_bind_memory(mem, 10), 0);
		EXPECT_EQ(b->gatt_table[11], (u32)agp_page_to_phys(mem->pages[1]));
		// Freeing a bound block unbinds it first, which is why entry 11 must read 0 afterwards.
		agp_free_memory(mem);
		EXPECT_EQ(b->gatt_table[11], 0u);
	}
}

TEST_F(AgpBridges, ViaChoosesItsTableByTheAgpSelectBit)
{
	struct row {
		u8 agpsel;
		const agp_bridge_driver *expected;
	};
	// A KT266 id with a KT400 subsystem: 2.x compatibility mode keeps the 2.x table.
	for (row r : {row{0x02, &via_driver}, row{0x00, &via_agp3_driver}}) {
		agp_sim &sim = fresh();
		fake_function &f = bridge(sim, 0x1106, 0x3099, 0x84, 0x00, 1);
		// The subsystem id gives the KT400 away. The disguise message depends on the ids alone, so
		// both rows expect it, whatever the select bit says.
		f.set16(0x2e, 0x3189);
		f.set8(0xfd, r.agpsel);
		// Sizes are preset for both layouts, 0x84 for 2.x and these for 3.0, so the bridge comes
		// up whichever table the probe picks.
		f.set16(SIM_AGP_CAP + 0x14, 0xf30);  // 64 MB in the 3.0 layout
		f.set16(0x94, 0xf30);
		agp_bridge_data *b = probe(sim, &agp_via_pci_driver);
		ASSERT_NE(b, nullptr) << host_log();
		EXPECT_TRUE(logged("agpgart: Found KT400 in disguise as a KT266."));
		EXPECT_EQ(b->driver, r.expected);
	}
	// The chipset is named before its aperture is sized, so a size code that matches no row still
	// logs the VP3 name, and only then fails.
	agp_sim &sim = fresh();
	bridge(sim, 0x1106, 0x0597, 0x84, 0x11, 1);
	EXPECT_EQ(probe(sim, &agp_via_pci_driver), nullptr);
	EXPECT_TRUE(logged("agpgart: Detected VIA Apollo VP3 chipset"));
	EXPECT_TRUE(logged("agpgart: Unknown aperture size from AGP bridge (0x11)"));
}

TEST_F(AgpBridges, AliNamesTheChipsetByItsHiddenRevision)
{
	agp_sim &sim = fresh();
	// The revision byte must be in place before the probe, which reads it to tell an M1641 from
	// other bridges with the id 0x1621.
	bridge(sim, 0x10b9, 0x1621, 0xbc, 0x8, 4).set8(0xfb, 'A');
	ASSERT_NE(probe(sim, &agp_ali_pci_driver), nullptr);
	EXPECT_TRUE(logged("ALi M1641 chipset")) << host_log();

	agp_sim &other = fresh();
	bridge(other, 0x10b9, 0x1234, 0xbc, 0x8, 4);
	EXPECT_EQ(probe(other, &agp_ali_pci_driver), nullptr);
	EXPECT_TRUE(logged("unsupported ALi chipset [10b9/1234])"));
}

TEST_F(AgpBridges, NforceWithASmallApertureUsesOneDirectory)
{
	agp_sim &sim = fresh();
	host_early_ioremap().direct_ioremap = true;
	fake_function &f = bridge(sim, 0x10de, 0x01a4, 0x80, 0xf, 1);  // 32 MB
	f.bar(0x10, 0xe2000000, 32u << 20, 0x8);  // megabyte 0xe20
	f.set8(0x0e, 0x80);  // functions 1 and 2 follow
	// The driver needs all three of these functions besides the host bridge; the second machine
	// below lacks them and is refused.
	for (int devfn : {PCI_DEVFN(0, 1), PCI_DEVFN(0, 2), PCI_DEVFN(30, 0)}) {
		fake_function &g = sim.space.add(0, devfn, 0x10de, 0x01ac, 0x05000000);
		for (int w : {0x50, 0x54, 0xd0, 0xd8, 0xdc, 0xe0, 0xe4, 0xe8, 0xec, 0xf0, 0xf4, 0xf8, 0xfc})
			g.writable32(w, 0xffffffff);
	}
	agp_bridge_data *b = probe(sim, &agp_nvidia_pci_driver);
	ASSERT_NE(b, nullptr) << host_log();
	EXPECT_TRUE(logged("agpgart: Detected NVIDIA nForce chipset"));
	// 32 MB in 4 KB pages is 8192 entries, half of what a 64 MB directory holds.
	EXPECT_EQ(_nvidia_private.num_active_entries, 8192);
	// The base 0xe2000000 lies 32 MB into its 64 MB block, so the aperture's entries start at
	// 0x2000000 / 4096 = 8192.
	EXPECT_EQ(_nvidia_private.pg_offset, 8192);
	// With a single directory, the first and the last of the eight directory registers, 0xe0 and
	// 0xfc, hold the same address; bit 0 marks it valid.
	EXPECT_EQ(sim.cfg32(PCI_DEVFN(0, 2), 0xe0), (u32)b->gatt_bus_addr | 1);
	EXPECT_EQ(sim.cfg32(PCI_DEVFN(0, 2), 0xfc), (u32)b->gatt_bus_addr | 1);
	// The limit register holds the last byte of the aperture, 0xe3ffffff, not the one after it.
	EXPECT_EQ(sim.cfg32(PCI_DEVFN(0, 2), 0xdc), 0xe2000000u + (32u << 20) - 1);

	agp_sim &lone = fresh();
	bridge(lone, 0x10de, 0x01e0, 0x80, 0xf, 1);
	EXPECT_EQ(probe(lone, &agp_nvidia_pci_driver), nullptr);
	EXPECT_TRUE(logged("could not find the secondary devices."));
}

TEST_F(AgpBridges, Amd64WithoutAListedBridgeRegistersNothing)
{
	fresh().scan();
	// Init is called directly rather than through probe(), since it is what reports that no bridge
	// was taken and prints the boot hint.
	EXPECT_EQ(agp_amd64_init(), -ENODEV);
	EXPECT_TRUE(logged("agpgart: No supported AGP bridge found."));
	EXPECT_TRUE(logged("agpgart: You can boot with agp=try_unsupported"));
}

// Asked to try unsupported bridges, AMD64 takes any host bridge with the AGP capability, but
// only on a machine with a K8 northbridge, and only one bridge.
TEST_F(AgpBridges, Amd64TriesAnUnlistedHostBridgeWhenAsked)
{
	// The memory map, the driver's id table and the northbridge list are globals that outlive the
	// machine, so they are put back at the end for later tests.
	e820map saved = e820;
	const pci_device_id *listed = agp_amd64_pci_driver.id_table;
	e820.nr_map = 0;
	// RAM ends at 1 GB, so the northbridge's aperture at 0xc0000000 is clear of it and passes the
	// RAM check.
	e820_add_region(0, 0x40000000, E820_RAM);
	agp_try_unsupported = 1;
	for (bool northbridge : {false, true}) {
		SCOPED_TRACE(northbridge);
		agp_sim &sim = fresh();
		bridge(sim, 0x8086, 0x1234, 0x80, 0, 4);
		// A second host bridge with the capability: the first one taken is the only one.
		sim.host_bridge(0x1235, STATUS, 0, PCI_DEVFN(1, 0)).set16(0, 0x8086);
		if (northbridge) {
			sim.space.add(0, PCI_DEVFN(24, 0), 0x1022, 0x1100, 0x06000000, 0x80);
			fake_function &nb = sim.space.add(0, PCI_DEVFN(24, 3), 0x1022, 0x1103, 0x06000000);
			nb.writable32(0x90, 0xffffffff);
			// Bit 0, the GART enable, starts clear, and the remaining bits give 64 MB. The driver
			// must set bit 0 itself, which is why the register was made writable.
			nb.set32(0x90, 0x2);
			nb.set32(0x94, 0xc0000000u >> 25);  // clear of the bridge's own window
		}
		// The list would otherwise still point at devices of the previous machine, which no longer
		// exist.
		k8_northbridges = nullptr;
		num_k8_northbridges = 0;
		sim.scan();
		// With the option set, a missing northbridge ends init quietly: neither the hint about
		// unsupported bridges nor a bridge name is logged.
		if (!northbridge) {
			EXPECT_EQ(agp_amd64_init(), -ENODEV);
			EXPECT_FALSE(logged("agpgart: No supported AGP bridge found."));
			EXPECT_FALSE(logged("AGP bridge [8086/1234]")) << host_log();
			continue;
		}
		ASSERT_EQ(agp_amd64_init(), 0) << host_log();
		// Init registered the driver behind the simulator's back. Naming it here lets
		// world.reset() unregister it, which brings the bridge count back to 0.
		sim.driver = &agp_amd64_pci_driver;
		EXPECT_TRUE(logged("AGP bridge [8086/1234]"));
		EXPECT_FALSE(logged("AGP bridge [8086/1235]"));
		EXPECT_EQ(agp_bridges_found, 1);
		ASSERT_NE(agp_bridge, nullptr);
		EXPECT_EQ(agp_bridge->dev, sim.dev(0));
		EXPECT_EQ(sim.cfg32(PCI_DEVFN(24, 3), 0x90) & 1, 1u);  // the GART switched on
		world.reset();
		EXPECT_EQ(agp_bridges_found, 0);
		// The claimed aperture range outlives the driver; left in place, it would still be taken
		// when a later test asks for it.
		release_resource(aperture_resource);
		aperture_resource = nullptr;
	}
	agp_try_unsupported = 0;
	agp_amd64_pci_driver.id_table = listed;
	k8_northbridges = nullptr;
	num_k8_northbridges = 0;
	e820 = saved;
}

TEST_F(AgpBridges, Amd64RefusesAnApertureOverRamOrBeyondFourGigabytes)
{
	// The register holds the base in 32 MB units. 0xfc000000 plus 64 MB is exactly 0x100000000,
	// which is still allowed, while 0xfe000000 ends at 0x102000000 and is refused even with no RAM
	// near it.
	struct row {
		u64 ram_start, ram_size;
		u32 nb_base;  // the northbridge's 64 MB aperture
		const char *refusal;
	} rows[] = {
		{0, 0x40000000, 0x10000000, "Aperture pointing to e820 RAM. Ignoring."},
		// Ending at 4 GB exactly passes the 4 GB check and reaches the RAM check.
		{0xf0000000, 0x10000000, 0xfc000000, "Aperture pointing to e820 RAM. Ignoring."},
		{0, 0x40000000, 0xfe000000, "Aperture beyond 4GB. Ignoring."},
	};
	e820map saved = e820;
	for (const row &r : rows) {
		SCOPED_TRACE(r.nb_base);
		e820.nr_map = 0;
		e820_add_region(r.ram_start, r.ram_size, E820_RAM);
		agp_sim &sim = fresh();
		fake_function &f = bridge(sim, 0x1022, 0x7454, SIM_AGP_CAP + 0x14, 0xffff, 2);
		// Revision 0x12 yields both the B1 name and the correction of the reported AGP version.
		f.set8(0x08, 0x12);
		sim.space.add(0, PCI_DEVFN(24, 0), 0x1022, 0x1100, 0x06000000, 0x80);
		fake_function &nb = sim.space.add(0, PCI_DEVFN(24, 3), 0x1022, 0x1103, 0x06000000);
		nb.set32(0x90, 0x2);
		nb.set32(0x94, r.nb_base >> 25);
		k8_northbridges = nullptr;
		num_k8_northbridges = 0;
		EXPECT_EQ(probe(sim, &agp_amd64_pci_driver), nullptr);
		EXPECT_TRUE(logged("AMD 8151 AGP Bridge rev B1"));
		EXPECT_TRUE(logged("correcting AGP revision (reports 3.5, is really 3.0)"));
		EXPECT_TRUE(logged(r.refusal)) << host_log();
		EXPECT_TRUE(logged("no usable aperture found"));
		k8_northbridges = nullptr;
		num_k8_northbridges = 0;
	}
	e820 = saved;
}

TEST_F(AgpBridges, AtiKeepsATwoLevelTableIndexedByTheAperture)
{
	// Stands in for the chipset's memory-mapped registers: its physical address goes into the base
	// register at 0x14, so what the driver writes at byte offset 4 appears in window[1]. Page
	// alignment keeps the low bits of that address clear.
	alignas(4096) static u32 window[1024];
	agp_sim &sim = fresh();
	host_early_ioremap().direct_ioremap = true;
	// 0xcab2: size at 0xac, mode at 0xb0; 32 MB (code 0) at 0xe0000000.
	fake_function &f = bridge(sim, 0x1002, 0xcab2, 0xac, 0x0, 4);
	f.writable32(0xac, 0xffffffff);
	f.set32(0x14, (u32)__pa(window));
	agp_bridge_data *b = probe(sim, &agp_ati_pci_driver);
	ASSERT_NE(b, nullptr) << host_log();
	EXPECT_TRUE(logged("Ati IGP330/340/345/350/M chipset"));
	// A second-level page holds 1024 entries of 4 KB, or 4 MB, so 32 MB takes 8 of them.
	EXPECT_EQ(_ati_generic_private.num_tables, 8);
	EXPECT_EQ(sim.cfg32(HOST, 0xac) & 0xf, 1u);  // enabled, 32 MB
	EXPECT_EQ(sim.cfg32(HOST, 0xb0), 0x20000u);
	EXPECT_EQ(window[1], (u32)b->gatt_bus_addr);
	// The directory is indexed by bus address, 4 MB a slot: 0xe0000000 >> 22 = 896, so slots 896
	// to 903 are filled and both neighbours stay empty.
	int first = (int)(SIM_APERTURE >> 22);
	EXPECT_EQ(b->gatt_table[first - 1], 0u);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(b->gatt_table[first + i] & 1, 1u) << i;
	EXPECT_EQ(b->gatt_table[first + 8], 0u);

	// Aperture page 1030 lies in the second table, entry 6.
	agp_memory *mem = agp_allocate_memory(b, 1, 0);
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(agp_bind_memory(mem, 1030), 0);
	// A directory entry is a physical address with flags in its low 12 bits; these are masked off
	// before the page can be reached.
	u32 *second = reinterpret_cast<u32 *>(
		__va(b->gatt_table[first + 1] & 0xfffff000));
	EXPECT_EQ(second[6], (u32)agp_page_to_phys(mem->pages[0]) | 1);
	EXPECT_EQ(window[3], 1u);  // the translation cache flushed
	EXPECT_EQ(agp_bind_memory(mem, 8192), -EINVAL);
	agp_free_memory(mem);
	EXPECT_EQ(second[6], 0u);

	// A user-type block maps to plain memory: bound like type 0, its pages the caller's.
	agp_memory *user = agp_allocate_memory(b, 1, AGP_USER_MEMORY);
	ASSERT_NE(user, nullptr);
	page *pg = alloc_page(GFP_KERNEL);
	ASSERT_NE(pg, nullptr);
	user->pages[0] = pg;
	// A user block starts with no pages, so the caller sets both the page and the count before
	// binding.
	user->page_count = 1;
	EXPECT_EQ(agp_bind_memory(user, 1030), 0);
	EXPECT_EQ(second[6], (u32)agp_page_to_phys(pg) | 1);
	EXPECT_EQ(agp_unbind_memory(user), 0);
	EXPECT_EQ(second[6], 0u);
	agp_free_memory(user);
	// Freeing a user block leaves its pages alone, so the test gives its own page back.
	__free_page(pg);
}

TEST_F(AgpBridges, IrongateErrataFollowTheRevision)
{
	alignas(4096) static u32 window[1024];
	struct row {
		u8 revision;
		int flags;
	};
	// Only the older revision, 0x10, has the three errata flags set; 0x12 must come up with none.
	for (row r : {row{0x12, 0}, row{0x10, AGP_ERRATA_FASTWRITES | AGP_ERRATA_SBA | AGP_ERRATA_1X}}) {
		agp_sim &sim = fresh();
		host_early_ioremap().direct_ioremap = true;
		fake_function &f = bridge(sim, 0x1022, 0x700e, 0xac, 0x2, 4);  // 64 MB
		f.writable32(0xac, 0xffffffff);
		// Neither 0xac nor 0xb0 is opened by bridge(), and the 0x80 the driver stores in 0xb0 is
		// checked below.
		f.writable32(0xb0, 0xffffffff);
		f.set32(0x14, (u32)__pa(window));
		f.set8(0x08, r.revision);
		agp_bridge_data *b = probe(sim, &agp_amdk7_pci_driver);
		ASSERT_NE(b, nullptr) << host_log();
		EXPECT_TRUE(logged("AMD 761 chipset"));
		EXPECT_EQ(b->flags, r.flags);
		// 64 MB at 4 MB a table.
		EXPECT_EQ(_amd_irongate_private.num_tables, 16);
		EXPECT_EQ(window[1], (u32)b->gatt_bus_addr);
		EXPECT_EQ(sim.cfg8(HOST, 0xb0), 0x80);
	}
}

TEST_F(AgpBridges, EfficeonHandsTheBridgeItsSecondLevelPages)
{
	agp_sim &sim = fresh();
	fake_function &f = bridge(sim, 0x1279, 0x0060, 0xb4, 56, 2);  // 32 MB
	f.writable32(0xb4, 0x0000ffff);
	agp_bridge_data *b = probe(sim, &agp_efficeon_pci_driver);
	ASSERT_NE(b, nullptr) << host_log();
	EXPECT_TRUE(logged("agpgart: Detected Transmeta Efficeon TM8000 series chipset"));
	// All second-level pages go through this one register, each with its index in the low bits, so
	// it still shows the last: 32 MB needs 8 pages, the last being index 7.
	EXPECT_EQ(sim.cfg32(HOST, 0xb8), (u32)__pa(_efficeon_private.l1_table[7]) | 0x100 | 7);
	EXPECT_EQ(_efficeon_private.l1_table[8], 0ul);
	agp_memory *mem = agp_allocate_memory(b, 2, 0);
	ASSERT_NE(mem, nullptr);
	// The block straddles two pages: its first entry is the last of page 0, its second the first
	// of page 1. Here the first level holds virtual addresses, so no conversion is needed.
	EXPECT_EQ(agp_bind_memory(mem, 1023), 0);
	EXPECT_EQ(reinterpret_cast<u32 *>(_efficeon_private.l1_table[1])[0],
		  (u32)agp_page_to_phys(mem->pages[1]) | 1);
	agp_free_memory(mem);
	EXPECT_EQ(reinterpret_cast<u32 *>(_efficeon_private.l1_table[0])[1023], 0u);

	agp_sim &other = fresh();
	bridge(other, 0x1279, 0x0061, 0xb4, 56, 2);
	EXPECT_EQ(probe(other, &agp_efficeon_pci_driver), nullptr);
	EXPECT_TRUE(logged("agpgart: Unsupported Efficeon chipset (device id: 0061)"));
}

TEST_F(AgpBridges, ServerworksSizesItsApertureByProbingTheBaseRegister)
{
	alignas(4096) static u32 window[1024];
	agp_sim &sim = fresh();
	host_early_ioremap().direct_ioremap = true;
	fake_function &f = bridge(sim, 0x1166, 0x0008, 0x4b, 0x3, 1);
	f.bar(0x10, SIM_APERTURE, 32u << 20, 0x8);  // reads back 0xfe000000: 32 MB
	f.set32(0x14, (u32)__pa(window));
	// Bit 7 of the header type announces further functions; without it the scan would stop at
	// function 0 and miss the AGP port.
	f.set8(0x0e, 0x80);
	// Opens the whole dword at 0x48, which contains the byte register 0x4b.
	f.writable32(0x4b & ~3, 0xffffffff);
	f.writable32(0x68, 0xffffffff);
	fake_function &port = sim.card(PCI_DEVFN(0, 1), STATUS, 0x1166, 0x0009, 0x060400);
	port.writable32(0x60, 0xffffffff);
	// The chipset clears its flush registers once done.
	std::atomic<bool> done{false};
	// The driver starts a flush and waits for the register to read 0. Plain memory keeps what was
	// written, so this thread clears both flush registers for as long as the driver may use them.
	std::thread chipset([&] {
		while (!done.load()) {
			__atomic_store_n(reinterpret_cast<u8 *>(window) + 0x14, 0, __ATOMIC_RELAXED);
			__atomic_store_n(&window[3], 0u, __ATOMIC_RELAXED);
		}
	});
	agp_bridge_data *b = probe(sim, &agp_serverworks_pci_driver);
	ASSERT_NE(b, nullptr) << host_log();
	EXPECT_TRUE(logged("AGP aperture is 32M @ 0xe0000000")) << host_log();
	// Sizing overwrites the base register: all ones read back as 0xfe000000, whose two's
	// complement is 32 MB. The old base must then return, or the aperture would move.
	EXPECT_EQ(sim.cfg32(HOST, 0x10), SIM_APERTURE | 0x8);  // the probed base put back
	EXPECT_EQ(b->capndx, SIM_AGP_CAP);
	EXPECT_EQ(b->mode, STATUS);
	EXPECT_EQ(sim.cfg8(PCI_DEVFN(0, 1), 0x60) & 1, 1);
	EXPECT_EQ(window[1], (u32)b->gatt_bus_addr | 4);  // with the chipset's low bits
	// This directory is indexed from the start of the aperture, so 32 MB uses entries 0 to 7, and
	// those beyond lead to a shared scratch directory.
	u32 scratch_dir = (u32)__pa(_serverworks_private.scratch_dir.real) | 1;
	EXPECT_NE(b->gatt_table[7], scratch_dir);
	EXPECT_EQ(b->gatt_table[8], scratch_dir);
	EXPECT_EQ(b->gatt_table[1023], scratch_dir);
	agp_memory *mem = agp_allocate_memory(b, 1, 0);
	ASSERT_NE(mem, nullptr);
	// Page 1024 is entry 0 of the second table: 1024 / 1024 = 1, remainder 0.
	EXPECT_EQ(agp_bind_memory(mem, 1024), 0);
	u32 *second = reinterpret_cast<u32 *>(__va(b->gatt_table[1] & 0xfffff000));
	EXPECT_EQ(second[0], (u32)agp_page_to_phys(mem->pages[0]) | 1);
	agp_free_memory(mem);
	// The driver goes before the thread stops, since its removal may flush once more and would
	// wait for an answer.
	world.reset();
	done = true;
	chipset.join();

	agp_sim &old = fresh();
	bridge(old, 0x1166, 0x0006, 0x4b, 0, 1);
	EXPECT_EQ(probe(old, &agp_serverworks_pci_driver), nullptr);
	EXPECT_TRUE(logged("ServerWorks CNB20HE is unsupported due to lack of documentation"));
}

}  // namespace

namespace {

constexpr int PM_CAP = 0xe0;

// The power-management capability after the AGP one, its state bits writable.
void pm_capability(fake_function &f)
{
	// Links the new capability into the chain through the AGP capability's next pointer. This has
	// to happen before the scan, when the PCI layer looks for power management.
	f.set8(SIM_AGP_CAP + 1, PM_CAP);
	f.set8(PM_CAP, PCI_CAP_ID_PM);
	f.set16(PM_CAP + 2, 3);
	// Only the two power-state bits can change, so the D3hot and D0 checks read what the PCI layer
	// stored.
	f.writable32(PM_CAP + 4, 0x3);
}

}  // namespace

// Sleep saves the bridge's configuration and powers it down; waking powers it up, puts the
// configuration back and programs the chipset again, after the chipset lost both.
TEST_F(AgpBridges, WakingRestoresTheBridgeAndProgramsItsTableAgain)
{
	alignas(4096) static u32 window[1024];
	struct row {
		const char *name;
		u16 vendor, device;
		int where, width;
		u32 code;
		pci_driver *drv;
		int table_fn, table_reg;  // register 0: the table's address is in the register window
		u32 table_mask;
		// Adds what a chipset needs beyond its host bridge; it runs before the probe so that the
		// scan sees the extra functions.
		void (*more)(agp_sim &sim, fake_function &f);
	};
	auto nforce_functions = [](agp_sim &sim, fake_function &f) {
		f.bar(0x10, 0xe2000000, 32u << 20, 0x8);
		f.set8(0x0e, 0x80);
		for (int devfn : {PCI_DEVFN(0, 1), PCI_DEVFN(0, 2), PCI_DEVFN(30, 0)}) {
			fake_function &g = sim.space.add(0, devfn, 0x10de, 0x01ac, 0x05000000);
			for (int w : {0x50, 0x54, 0xd0, 0xd8, 0xdc, 0xe0, 0xe4, 0xe8, 0xec, 0xf0})
				g.writable32(w, 0xffffffff);
		}
	};
	const row rows[] = {
		{"via", 0x1106, 0x3189, 0x84, 1, 0xc0, &agp_via_pci_driver, HOST, 0x88, 0xfffff000, nullptr},
		{"sis", 0x1039, 0x0650, 0x94, 1, 0x45, &agp_sis_pci_driver, HOST, 0x90, ~0u, nullptr},
		{"ati", 0x1002, 0xcab2, 0xac, 4, 0x0, &agp_ati_pci_driver, HOST, 0, ~0u, nullptr},
		{"irongate", 0x1022, 0x700c, 0xac, 4, 0x2, &agp_amdk7_pci_driver, HOST, 0, ~0u, nullptr},
		{"nforce", 0x10de, 0x01a4, 0x80, 1, 0xf, &agp_nvidia_pci_driver, PCI_DEVFN(0, 2), 0xe0,
		 ~1u, nforce_functions},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		agp_sim &sim = fresh();
		host_early_ioremap().direct_ioremap = true;
		// The window is shared by all rows, so an address left by the ATI row could otherwise make
		// the Irongate row pass.
		memset(window, 0, sizeof(window));
		fake_function &f = bridge(sim, r.vendor, r.device, r.where, r.code, r.width);
		f.writable32(0xac, 0xffffffff);
		f.writable32(0xb0, 0xffffffff);
		f.set32(0x14, (u32)__pa(window));
		// Gives suspend a command value worth saving; it is cleared during the sleep and must be
		// back after resume.
		f.set16(PCI_COMMAND, PCI_COMMAND_MEMORY);
		pm_capability(f);
		if (r.more)
			r.more(sim, f);
		agp_bridge_data *b = probe(sim, r.drv);
		ASSERT_NE(b, nullptr) << host_log();
		pci_dev *pdev = sim.dev(HOST);
		// Reads the table's address from wherever this chipset keeps it, so the same check serves
		// before the sleep and after it.
		auto table = [&] {
			return r.table_reg ? sim.cfg32(r.table_fn, r.table_reg) & r.table_mask : window[1];
		};
		ASSERT_EQ(table(), (u32)b->gatt_bus_addr & r.table_mask);

		// The PCI layer reads where the device stands before it asks the driver to sleep.
		pci_update_current_state(pdev, PCI_D0);
		ASSERT_EQ(r.drv->suspend(pdev, pm_message_t{PM_EVENT_SUSPEND}), 0);
		EXPECT_EQ(sim.cfg16(HOST, PM_CAP + 4) & 3, PCI_D3hot);
		// Power gone: the header and the chipset's registers are cleared.
		f.set16(PCI_COMMAND, 0);
		// Clearing the address proves that resume programs it again, rather than finding the old
		// value still there.
		if (r.table_reg)
			sim.space.fns[{0, r.table_fn}].set32(r.table_reg, 0);
		window[1] = 0;

		ASSERT_EQ(r.drv->resume(pdev), 0);
		EXPECT_EQ(sim.cfg16(HOST, PM_CAP + 4) & 3, PCI_D0);
		EXPECT_EQ(sim.cfg16(HOST, PCI_COMMAND) & PCI_COMMAND_MEMORY, PCI_COMMAND_MEMORY);
		// The table itself stays in memory through the sleep, so the address expected is the one
		// from before.
		EXPECT_EQ(table(), (u32)b->gatt_bus_addr & r.table_mask);
	}
}
