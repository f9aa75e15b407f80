// AGP mode negotiation on simulated bridges and cards: the 2.x and 3.0 rules as tables of
// bridge, card and requested words against the command word and the repair messages, the
// command written into every AGP device, and the isochronous division of an AGP 3.5 bridge.
#include <gtest/gtest.h>

#include "sim_chipset.h"

#include <quorv/errno.h>

#include <quorv/agp.h>

namespace {

constexpr int HOST = 0;
constexpr int CARD = PCI_DEVFN(1, 0);

struct negotiation {
	const char *name;
	u32 bridge, card, request;
	int errata;
	u32 expected;
	const char *message;  // nullptr: none expected
};

class AgpMode : public ::testing::Test {
protected:
	agp_sim sim;
	agp_bridge_data *bridge = nullptr;

	void SetUp() override { sim.start(); }
	void TearDown() override
	{
		if (bridge)
			agp_put_bridge(bridge);
	}
	// Back to an empty machine between the rows of a table.
	void reset_machine()
	{
		if (bridge)
			agp_put_bridge(bridge);
		bridge = nullptr;
		remove_pci_buses();
		sim.space.fns.clear();
		host_reset();
		pcibus_class_init();
		pci_driver_init();
	}
	void check(const negotiation &r, u8 major)
	{
		SCOPED_TRACE(r.name);
		reset_machine();
		machine(r.bridge, r.card, major, 0);
		bridge->flags = r.errata;
		EXPECT_EQ(agp_collect_device_status(bridge, r.request, r.bridge), r.expected);
		if (r.message) {
			EXPECT_TRUE(logged(r.message)) << host_log();
		}
	}
	// An unregistered default bridge over the simulated host bridge, as a driver has it
	// after its probe.
	void machine(u32 bridge_status, u32 card_status, u8 major = 2, u8 minor = 0)
	{
		sim.host_bridge(0x7190, bridge_status, 0, HOST, major, minor);
		sim.card(CARD, card_status, 0x1002, 0x5159, 0x030000, major);
		sim.scan();
		bridge = agp_alloc_bridge();
		bridge->dev = sim.dev(HOST);
		bridge->capndx = SIM_AGP_CAP;
		bridge->mode = bridge_status;
	}
};

TEST_F(AgpMode, TwoXRules)
{
	const negotiation rows[] = {
		{"bios bug x4", 0x1f000004, 0x1f000007, 0x1f000007, 0, 0x1f000004,
		 "agpgart: BIOS bug. AGP bridge claims to only support x4 rateFixing up support for x2 & x1"},
		{"bios bug x2", 0x1f000002, 0x1f000003, 0x1f000003, 0, 0x1f000002,
		 "agpgart: BIOS bug. AGP bridge claims to only support x2 rateFixing up support for x1"},
		{"rate 7 gives 4x", 0x1f000007, 0x1f000007, 0x1f000007, 0, 0x1f000004, nullptr},
		{"rate 3 gives 2x", 0x1f000007, 0x1f000007, 0x1f000003, 0, 0x1f000002, nullptr},
		{"rate 0 gives 1x", 0x1f000007, 0x1f000007, 0x1f000000, 0, 0x1f000001,
		 "tried to set rate=x0. Setting to x1 mode."},
		{"queue depth the least", 0x1f000007, 0x08000007, 0x04000004, 0, 0x04000004, nullptr},
		{"fast writes only when all have them", 0x1f000017, 0x1f000007, 0x1f000014, 0, 0x1f000004, nullptr},
		{"fast writes and side-band kept", 0x1f000217, 0x1f000217, 0x1f000214, 0, 0x1f000214, nullptr},
		{"reserved bits", 0x1f000007, 0x1f000007, 0x1f000404, 0, 0x1f000004,
		 "agpgart: reserved bits set (400) in mode 0x1f000404. Fixed."},
		{"errata 1x clears fast writes", 0x1f000217, 0x1f000217, 0x1f000214, AGP_ERRATA_1X, 0x1f000201, nullptr},
		{"errata no side-band", 0x1f000217, 0x1f000217, 0x1f000214, AGP_ERRATA_SBA, 0x1f000014, nullptr},
	};
	for (const negotiation &r : rows)
		check(r, 2);
}

TEST_F(AgpMode, ThreeRules)
{
	// Status words in 3.0 mode: bit 3 set; rate bit 0 4X, bit 1 8X.
	const negotiation rows[] = {
		{"8x agreed", 0x1f00020b, 0x1f00020b, 0x1f00000a, 0, 0x1f00020a, nullptr},
		{"rate 0 becomes 4x", 0x1f00020b, 0x1f00020b, 0x1f000008, 0, 0x1f000209,
		 "tried to set rate=x0. Setting to AGP3 x4 mode."},
		// Rate 4 is bit 2, reserved in 3.0 mode: cleared first, it becomes rate 0.
		{"rate 3 becomes an 8x request", 0x1f00020b, 0x1f00020b, 0x1f00000b, 0, 0x1f00020a,
		 "tried to set rate=x12. Setting to AGP3 x8 mode."},
		{"rate 4 is reserved", 0x1f00020b, 0x1f00020b, 0x1f00000c, 0, 0x1f000209,
		 "agpgart: reserved bits set (4) in mode 0x1f00000c. Fixed."},
		{"agp2 flags", 0x1f00020b, 0x1f00020b, 0x1f000002, 0, 0x1f000209,
		 "passes broken AGP2 flags (1f000002) in AGP3 mode. Fixed."},
		{"card without 8x, no errata", 0x1f00020b, 0x1f000209, 0x1f00000a, AGP_ERRATA_SBA, 0x1f000209,
		 "requested AGPx8 but graphic card not capable."},
		{"bridge without 8x", 0x1f000209, 0x1f00020b, 0x1f00000a, 0, 0x1f000209,
		 "requested AGPx8 but bridge not capable."},
		{"errata side-band after 8x", 0x1f00020b, 0x1f00020b, 0x1f00000a, AGP_ERRATA_SBA, 0x1f00000a, nullptr},
		// The larger request size, the smaller calibration cycle.
		{"arqsz and calibration", 0x1f00220b | (2 << 10), 0x1f00420b | (1 << 10), 0x1f00000a, 0,
		 0x1f00420a | (1 << 10), nullptr},
	};
	for (const negotiation &r : rows)
		check(r, 3);
}

TEST_F(AgpMode, NoAgpCardEndsTheNegotiation)
{
	sim.card(PCI_DEVFN(2, 0), 0);  // a VGA card without the capability
	machine(0x1f000007, 0);
	sim.space.fns.erase({0, CARD});
	EXPECT_EQ(agp_collect_device_status(bridge, 0x1f000007, 0x1f000007), 0u);
	EXPECT_TRUE(logged("agpgart: Couldn't find an AGP VGA controller."));
}

TEST_F(AgpMode, EnableWritesTheCommandIntoEveryAgpDevice)
{
	machine(0x1f000207, 0x1f000207);
	agp_generic_enable(bridge, 0x1f000207);
	EXPECT_TRUE(logged("AGP 2.0 bridge"));
	EXPECT_TRUE(logged("0000:00:01.0: putting AGP V2 device into 4x mode")) << host_log();
	EXPECT_EQ(sim.cfg32(HOST, SIM_AGP_CAP + 8), 0x1f000304u);
	EXPECT_EQ(sim.cfg32(CARD, SIM_AGP_CAP + 8), 0x1f000304u);
}

TEST_F(AgpMode, AThreeBridgeInTwoModeFallsBackToLegacy)
{
	machine(0x1f001e07, 0x1f000207, 3, 0);
	agp_generic_enable(bridge, 0x1f000207);
	EXPECT_TRUE(logged("bridge is in legacy mode, falling back to 2.x"));
	EXPECT_EQ(sim.cfg32(HOST, SIM_AGP_CAP + 0x10) & (1 << 9), 1u << 9);
	// The calibration bits are cleared; side-band addressing and 4X stay.
	EXPECT_EQ(sim.cfg32(CARD, SIM_AGP_CAP + 8), 0x1f000304u);
	EXPECT_TRUE(logged("putting AGP V2 device into 4x mode"));
}

// Isochronous status: maximum bandwidth bits 16-23, N bits 8-15, Y bits 6-7.
constexpr u32 nistat(u32 maxbw, u32 n, u32 y) { return (maxbw << 16) | (n << 8) | (y << 6); }

TEST_F(AgpMode, IsochronousDivisionGivesTheRestToTheLargestMaster)
{
	// A 3.5 bridge with 32 request slots and 10 transactions a period; two AGP 3.0 masters
	// wanting 4 and 3 (listed in the other order).
	machine(0x2002020a, 0x1f00020a, 3, 5);
	sim.space.fns[{0, HOST}].set32(SIM_AGP_CAP + 0x0c, nistat(20, 10, 0));
	sim.space.fns[{0, CARD}].set32(SIM_AGP_CAP + 0x0c, nistat(4, 0, 0));
	fake_function &second = sim.space.add(0, PCI_DEVFN(2, 0), 0x1002, 0x5160, 0x03000000);
	second.set16(0x06, PCI_STATUS_CAP_LIST);
	second.set8(0x34, SIM_AGP_CAP);
	second.set32(SIM_AGP_CAP, 0x02u | (3u << 20));
	second.set32(SIM_AGP_CAP + 4, 0x1f00020a);
	second.set32(SIM_AGP_CAP + 0x0c, nistat(3, 0, 0));
	second.writable32(SIM_AGP_CAP + 8, 0xffffffff);
	second.writable32(SIM_AGP_CAP + 0x20, 0x0000ffff);
	pci_scan_slot(sim.bus, PCI_DEVFN(2, 0));
	pci_bus_add_devices(sim.bus);
	bridge->major_version = 3;
	bridge->minor_version = 5;

	EXPECT_EQ(agp_3_5_enable(bridge), 0);
	// Sorted by bandwidth: 3 then 4; N = bandwidth; the last gets 10 - 7 more. Request
	// slots: isochronous 10, asynchronous 22, 11 each, the remainder to the last.
	EXPECT_EQ((sim.cfg32(PCI_DEVFN(2, 0), SIM_AGP_CAP + 0x20) >> 8) & 0xff, 3u);
	EXPECT_EQ((sim.cfg32(CARD, SIM_AGP_CAP + 0x20) >> 8) & 0xff, 7u);
	EXPECT_EQ(sim.cfg32(PCI_DEVFN(2, 0), SIM_AGP_CAP + 8) >> 24, 14u);
	EXPECT_EQ(sim.cfg32(CARD, SIM_AGP_CAP + 8) >> 24, 18u);
}

TEST_F(AgpMode, IsochronousOverloadFallsBackToTheQueueAlone)
{
	machine(0x2102020a, 0x1f00020a, 3, 5);
	sim.space.fns[{0, HOST}].set32(SIM_AGP_CAP + 0x0c, nistat(2, 10, 0));
	sim.space.fns[{0, CARD}].set32(SIM_AGP_CAP + 0x0c, nistat(4, 0, 0));
	EXPECT_EQ(agp_3_5_enable(bridge), -ENODEV);
	EXPECT_TRUE(logged("isochronous bandwidth required by AGP 3.0 devices exceeds"));
	EXPECT_TRUE(logged("falling back to non-isochronous xfer mode"));
	EXPECT_EQ(sim.cfg32(CARD, SIM_AGP_CAP + 8) >> 24, 0x21u);

	// Without isochronous support nothing is done.
	sim.space.fns[{0, HOST}].set32(SIM_AGP_CAP + 4, 0x2100000a);
	EXPECT_EQ(agp_3_5_enable(bridge), -ENODEV);
}

TEST_F(AgpMode, AnAgpTwoMasterBehindAThreeFiveBridgeIsRefused)
{
	machine(0x2002020a, 0x1f000207, 3, 5);
	sim.space.fns[{0, CARD}].set32(SIM_AGP_CAP, 0x02u | (2u << 20));
	EXPECT_EQ(agp_3_5_enable(bridge), -ENODEV);
	EXPECT_TRUE(logged("woah!  AGP 2.0 device 0000:00:01.0 on secondary bus of AGP 3.5 bridge")) << host_log();
}

}  // namespace
