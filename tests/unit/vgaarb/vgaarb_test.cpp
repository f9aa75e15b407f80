// The VGA arbiter over devices on one bus and behind a bridge: what each device owns at start,
// how the legacy resources move when a device asks for them (decoding switched off on the
// others, and a bridge's VGA forwarding with them for a device on another bus), when a lock
// refuses, and ownership handed on when a device stops decoding.
#include <gtest/gtest.h>

#include "vga_world.h"

#include <quorv/errno.h>

namespace {

vga_world &world()
{
	static vga_world w;
	return w;
}

class VgaArb : public testing::Test {
protected:
	vga_world &w = world();
	pci_dev *a = w.dev(0, vga_world::A), *b = w.dev(0, vga_world::B);
	pci_dev *c = w.dev(1, vga_world::C);

	void TearDown() override
	{
		for (pci_dev *d : {a, b, c})
			vga_put(d, VGA_RSRC_LEGACY_MASK);
		EXPECT_FALSE(vga_any_locks());
		// Back to the first ownership: A takes the resources, which C on the other bus gives.
		ASSERT_EQ(vga_tryget(a, VGA_RSRC_LEGACY_MASK), 0);
		vga_put(a, VGA_RSRC_LEGACY_MASK);
	}
	unsigned owns(pci_dev *d)
	{
		vga_device *v = vgadev_find(d);
		return v ? v->owns & VGA_RSRC_LEGACY_MASK : ~0u;
	}
	// The decoding bits of each device's command register, and the bridge's forwarding.
	std::string decoding()
	{
		std::string s;
		for (auto [bus, devfn] : {std::pair{0, vga_world::A}, {0, vga_world::B}, {1, vga_world::C}})
			s += (w.command(bus, devfn) & 3) == 3 ? 'D' : (w.command(bus, devfn) & 3) ? 'd' : '-';
		return s + (w.bridge_forwards() ? "+" : "/");
	}
};

TEST_F(VgaArb, DevicesAreListedWithWhatTheyDecodeAndOwn)
{
	ASSERT_NE(w.ops, nullptr);
	EXPECT_EQ(vga_count, 3);
	EXPECT_EQ(vga_default_device(), a);
	for (const char *line :
	     {"vgaarb: device added: PCI:0000:00:02.0,decodes=io+mem,owns=io+mem,locks=none",
	      "vgaarb: device added: PCI:0000:00:03.0,decodes=io+mem,owns=none,locks=none",
	      "vgaarb: device added: PCI:0000:01:00.0,decodes=io+mem,owns=io+mem,locks=none",
	      "vgaarb: loaded"})
		EXPECT_NE(w.start_log.find(line), std::string::npos) << line << "\n" << w.start_log;
}

// Each step asks for or gives back resources; afterwards the owners and the hardware's
// decoding are as listed ("D" decoding both, "-" neither; "+" the bridge forwards VGA).
TEST_F(VgaArb, ResourcesMoveToTheDeviceThatAsks)
{
	struct step {
		const char *what;
		pci_dev *dev;
		unsigned rsrc;
		bool put;
		int result;
		unsigned owns_a, owns_b, owns_c;
		const char *decoding;
	};
	const unsigned IO = VGA_RSRC_LEGACY_IO, MEM = VGA_RSRC_LEGACY_MEM, BOTH = IO | MEM;
	const step steps[] = {
		// Same bus: A gives up what B asks; C, behind its bridge, gives up both and the bridge
		// stops forwarding.
		{"B locks io", b, IO, false, 0, MEM, IO, 0, "dd-/"},
		{"B locks mem too", b, MEM, false, 0, 0, BOTH, 0, "-D-/"},
		{"C cannot while B holds a lock", c, IO, false, -EBUSY, 0, BOTH, 0, "-D-/"},
		{"B lets go of io", b, IO, true, 0, 0, BOTH, 0, "-D-/"},
		{"C still cannot: B holds mem", c, IO, false, -EBUSY, 0, BOTH, 0, "-D-/"},
		{"B lets go of mem", b, MEM, true, 0, 0, BOTH, 0, "-D-/"},
		// Behind the bridge: B gives up both, C decodes what it asked for, the bridge forwards.
		{"C locks io", c, IO, false, 0, 0, 0, IO, "--d+"},
		{"A cannot, whatever it asks: C's lock is across the bridge", a, MEM, false, -EBUSY, 0, 0,
		 IO, "--d+"},
		{"C lets go", c, IO, true, 0, 0, 0, IO, "--d+"},
		{"A locks mem: C gives up both and the bridge stops forwarding", a, MEM, false, 0, MEM, 0,
		 0, "d--/"},
	};
	for (const step &s : steps) {
		SCOPED_TRACE(s.what);
		if (s.put)
			vga_put(s.dev, s.rsrc);
		else
			EXPECT_EQ(vga_tryget(s.dev, s.rsrc), s.result);
		EXPECT_EQ(owns(a), s.owns_a);
		EXPECT_EQ(owns(b), s.owns_b);
		EXPECT_EQ(owns(c), s.owns_c);
		EXPECT_EQ(decoding(), s.decoding);
	}
}

TEST_F(VgaArb, ADeviceThatStopsDecodingHandsOwnershipOn)
{
	ASSERT_EQ(owns(a), VGA_RSRC_LEGACY_MASK);
	host_log_clear();
	vga_set_legacy_decoding(a, VGA_RSRC_NONE);
	EXPECT_NE(host_log().find("vgaarb: transferring owner from PCI:0000:00:02.0 to PCI:"),
		  std::string::npos)
		<< host_log();
	EXPECT_EQ(owns(a), 0u);
	vga_set_legacy_decoding(a, VGA_RSRC_LEGACY_MASK);
}

// The decode count is of the devices that decode a legacy resource: a device moving between
// legacy sets stays one of them.
TEST_F(VgaArb, TheDecodeCountMovesOnlyWhenADeviceStartsOrStopsDecoding)
{
	ASSERT_EQ(vga_decode_count, 3);
	const struct {
		unsigned decodes;
		int count;
	} rows[] = {
		{VGA_RSRC_LEGACY_MASK | VGA_RSRC_NORMAL_IO | VGA_RSRC_NORMAL_MEM, 3},
		{VGA_RSRC_LEGACY_MASK, 3},
		{VGA_RSRC_LEGACY_IO, 3},
		{VGA_RSRC_LEGACY_MEM, 3},
		{VGA_RSRC_NONE, 2},
		{VGA_RSRC_NONE, 2},
		{VGA_RSRC_LEGACY_MASK, 3},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.decodes);
		vga_set_legacy_decoding(b, r.decodes);
		EXPECT_EQ(vga_decode_count, r.count);
	}
}

}  // namespace

// A file keeps the devices it targeted: after one is unplugged, a device plugged into the same
// slot is a new device, and the file's close gives back only its own locks, not the newcomer's.
TEST_F(VgaArb, AClosedFileReleasesNothingOfADevicePluggedInAfterItsOwn)
{
	const int D = PCI_DEVFN(5, 0);
	w.space.add(0, D, 0x1234, 0x1111, 0x03000000);
	pci_bus *bus = pci_find_bus(0, 0);
	auto plug = [&] {
		pci_dev *d = pci_scan_single_device(bus, D);
		EXPECT_EQ(pci_bus_add_device(d), 0);
		return d;
	};
	auto command = [&](file &f, std::string cmd) {
		return w.ops->write(&f, cmd.c_str(), cmd.size(), nullptr);
	};
	pci_dev *first = plug();
	file f{};
	ASSERT_EQ(w.ops->open(nullptr, &f), 0);
	ASSERT_EQ(command(f, "target PCI:0000:00:05.0"), 23);
	ASSERT_EQ(command(f, "lock io+mem"), 11);
	pci_remove_bus_device(first);
	char line[128] = {};
	EXPECT_EQ(w.ops->read(&f, line, sizeof(line) - 1, nullptr), 7);
	EXPECT_STREQ(line, "invalid");

	pci_dev *second = plug();
	EXPECT_NE(second, first);  // the file still holds the first
	ASSERT_EQ(vga_tryget(second, VGA_RSRC_LEGACY_MASK), 0);
	EXPECT_EQ(w.ops->release(nullptr, &f), 0);
	vga_device *v = vgadev_find(second);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(v->io_lock_cnt, 1u);
	EXPECT_EQ(v->mem_lock_cnt, 1u);

	vga_put(second, VGA_RSRC_LEGACY_MASK);
	pci_remove_bus_device(second);
	w.space.fns.erase({0, D});
	EXPECT_EQ(vga_count, 3);
}
