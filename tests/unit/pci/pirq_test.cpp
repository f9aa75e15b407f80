// Interrupt routing through the BIOS's $PIR table: which tables are taken (checksum, size,
// and only inside the BIOS segment), which chipset logic drives the router, and the lookup
// that programs it and shares the line between the functions on one PIRQ.
#include <gtest/gtest.h>

#include "fake_config.h"
#include "host_kernel.h"
#include "ioport_host.h"

#include <quorv/pci.h>
#include <quorv/pci_x86.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pci/pci_internal.h"

#include <string>
#include <vector>

namespace {

// A table with the given slot entries, its checksum made right.
std::vector<u8> make_table(const std::vector<irq_info> &slots, u8 rtr_devfn = 0x08, u16 rtr_vendor = 0x8086,
	u16 rtr_device = 0x7000)
{
	std::vector<u8> buf(32 + 16 * slots.size());
	irq_routing_table *rt = reinterpret_cast<irq_routing_table *>(buf.data());
	rt->signature = PIRQ_SIGNATURE;
	rt->version = PIRQ_VERSION;
	rt->size = (u16)buf.size();
	rt->rtr_devfn = rtr_devfn;
	rt->rtr_vendor = rtr_vendor;
	rt->rtr_device = rtr_device;
	if (!slots.empty())
		memcpy(buf.data() + 32, slots.data(), 16 * slots.size());
	u8 sum = 0;
	for (u8 b : buf)
		sum = (u8)(sum + b);
	rt->checksum = (u8)-sum;
	return buf;
}

irq_info slot(u8 bus, u8 dev, u8 link_a, u16 bitmap_a)
{
	irq_info info{};
	info.bus = bus;
	info.devfn = (u8)(dev << 3);
	info.irq[0].link = link_a;
	info.irq[0].bitmap = bitmap_a;
	return info;
}

void fix_checksum(std::vector<u8> &buf)
{
	irq_routing_table *rt = reinterpret_cast<irq_routing_table *>(buf.data());
	rt->checksum = 0;
	u8 sum = 0;
	for (size_t i = 0; i < rt->size && i < buf.size(); i++)
		sum = (u8)(sum + buf[i]);
	rt->checksum = (u8)-sum;
}

TEST(PirqTable, OnlyWholeValidTablesInsideTheBiosSegmentCount)
{
	struct {
		const char *what;
		unsigned long phys;
		int change;  // 0 none, 1 checksum, 2 size 40, 3 size 16, 4 version, 5 signature, 6 size 48
		bool valid;
	} cases[] = {
		{"good", 0xf5a30, 0, true},
		{"checksum 1", 0xf5a30, 1, false},
		{"size not a multiple of 16", 0xf5a30, 2, false},
		{"size below the header", 0xf5a30, 3, false},
		{"version", 0xf5a30, 4, false},
		{"signature", 0xf5a30, 5, false},
		{"below the segment", 0xe0000, 0, false},
		{"past the segment", 0x100000, 0, false},
		{"header past the end", 0xffff0, 0, false},
		{"slots past the end", 0xfffe0, 6, false},
		{"ends at the end", 0xfffc0, 6, true},
	};
	for (auto &c : cases) {
		std::vector<u8> buf = make_table({slot(0, 3, 0x60, 0xdef8)});
		irq_routing_table *rt = reinterpret_cast<irq_routing_table *>(buf.data());
		switch (c.change) {
		case 1:
			rt->checksum++;
			break;
		case 2:
			rt->size = 40;
			fix_checksum(buf);
			break;
		case 3:
			rt->size = 16;
			fix_checksum(buf);
			break;
		case 4:
			rt->version = 0x0200;
			fix_checksum(buf);
			break;
		case 5:
			rt->signature = 0x52495025;
			fix_checksum(buf);
			break;
		case 6:
			buf = make_table({slot(0, 3, 0x60, 0xdef8), slot(0, 4, 0x61, 0xdef8)});
			break;
		}
		EXPECT_EQ(pirq_table_valid(buf.data(), c.phys), c.valid) << c.what;
	}
}

TEST(PirqTable, ScanTakesTheFirstValidTableAndPirqaddrOnlyInsideTheSegment)
{
	host_reset();
	std::vector<u8> window(PIRQ_WINDOW_END - PIRQ_WINDOW_START);
	std::vector<u8> bad = make_table({slot(0, 1, 0x60, 0xdef8)});
	bad[31]++;
	std::vector<u8> good = make_table({slot(0, 3, 0x60, 0xdef8)});
	std::vector<u8> odd = make_table({slot(0, 4, 0x61, 0xdef8)});
	memcpy(&window[0x100], bad.data(), bad.size());
	memcpy(&window[0x5a30], good.data(), good.size());
	memcpy(&window[0x7008], odd.data(), odd.size());  // off the scan's 16-byte steps
	const irq_routing_table *at_good = reinterpret_cast<const irq_routing_table *>(&window[0x5a30]);
	const irq_routing_table *at_odd = reinterpret_cast<const irq_routing_table *>(&window[0x7008]);
	struct {
		unsigned long pirqaddr;
		const irq_routing_table *found;
		bool warned;
	} cases[] = {
		{0, at_good, false},
		{0xf7008, at_odd, false},
		{0xf0100, at_good, true},   // the bad table: the scan goes on
		{0xe0000, at_good, true},   // outside the segment: not read at all
		{0x7008, at_good, true},
	};
	for (auto &c : cases) {
		host_log_clear();
		EXPECT_EQ(pirq_find_table_in(window.data(), c.pirqaddr), c.found) << std::hex << c.pirqaddr;
		EXPECT_EQ(host_log().find("PCI: PIRQ table NOT found at pirqaddr") != std::string::npos, c.warned)
			<< std::hex << c.pirqaddr << host_log();
	}
	memset(&window[0x5a30], 0, good.size());
	memset(&window[0x7008], 0, odd.size());
	EXPECT_EQ(pirq_find_table_in(window.data(), 0), nullptr);
}

class PirqRouting : public ::testing::Test {
protected:
	fake_config_space space;
	pci_sysdata sysdata = {0, 0};
	std::vector<u8> table;
	unsigned int saved_probe = 0;

	void SetUp() override
	{
		host_reset();
		host_io_reset();
		current->ve_task_info.exec_env = &ve0;
		fake_space = &space;
		saved_probe = pci_probe;
		ASSERT_EQ(pcibus_class_init(), 0);
		ASSERT_EQ(pci_driver_init(), 0);
	}
	void TearDown() override
	{
		pci_dev_put(pirq_router_dev);
		pirq_router_dev = nullptr;
		pirq_table = nullptr;
		pirq_router = {};
		remove_pci_buses();
		pci_probe = saved_probe;
		fake_space = nullptr;
	}
	// The host bridge, the router at 00:01.0 with writable routing registers, and the table.
	void machine(u16 host_device, u16 vendor, u16 device, std::vector<u8> t)
	{
		space.add(0, 0, 0x8086, host_device, 0x06000000);
		fake_function &r = space.add(0, 0x08, vendor, device, 0x06010000);
		for (int i = 0x40; i < 0x100; i += 4)
			r.writable32(i, 0xffffffff);
		table = std::move(t);
		pirq_table = reinterpret_cast<const irq_routing_table *>(table.data());
	}
	// Found and added: the lookups go through the device list.
	pci_bus *scan()
	{
		pci_bus *bus = pci_scan_bus_parented(nullptr, 0, &fake_pci_ops, &sysdata);
		if (bus)
			pci_bus_add_devices(bus);
		return bus;
	}
	fake_function &router() { return space.fns[{0, 0x08}]; }
};

TEST_F(PirqRouting, EachChipsetsLogicProgramsItsOwnRegister)
{
	struct {
		u16 host_device, vendor, device, table_device;
		const char *name;
		int pirq, irq;
		int reg;  // the byte the router keeps the PIRQ in
		u8 value;  // what it holds after set(pirq, irq)
	} cases[] = {
		{0x1237, 0x8086, 0x7000, 0x7000, "PIIX/ICH", 0x60, 11, 0x60, 11},
		{0x1237, 0x8086, 0x3b10, 0x3b10, "PIIX/ICH", 0x62, 10, 0x62, 10},
		// ALI: IRQ 9 is the value 1 in the high nibble of PIRQ 2's byte.
		{0x1237, 0x10b9, 0x1533, 0x1533, "ALI", 2, 9, 0x48, 0x10},
		// VIA: PIRQ 4 is nybble 5.
		{0x1237, 0x1106, 0x0686, 0x0686, "VIA", 4, 10, 0x57, 0xa0},
		// A 586 id in the table on a 3177 router is the later logic: PIRQ 1 is nybble 1.
		{0x1237, 0x1106, 0x3177, 0x0586, "VIA", 1, 5, 0x55, 0x50},
		{0x1237, 0x1106, 0x0586, 0x0586, "VIA", 1, 5, 0x56, 0x50},
		{0x1237, 0x1039, 0x0008, 0x0008, "SIS", 1, 7, 0x41, 7},
		{0x1237, 0x1078, 0x0002, 0x0002, "NatSemi", 1, 3, 0x5c, 0x30},
		// An 82443GX host bridge: no Intel logic.
		{0x71a0, 0x8086, 0x7000, 0x7000, "default", 0, 0, 0, 0},
		// The table names a function that is no bridge (a VGA device): nothing is programmed.
		{0x1237, 0x1234, 0x1111, 0x7000, "default", 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		space.fns.clear();
		SetUp();
		machine(c.host_device, c.vendor, c.device, make_table({}, 0x08, c.vendor == 0x1234 ? 0x8086 : c.vendor, c.table_device));
		if (c.vendor == 0x1234)
			router().set32(8, 0x03000000);
		ASSERT_NE(scan(), nullptr);
		host_log_clear();
		ASSERT_TRUE(pirq_find_router(&pirq_router));
		EXPECT_STREQ(pirq_router.name, c.name);
		char line[80];
		snprintf(line, sizeof(line), "pci 0000:00:01.0: %s IRQ router [%04x:%04x]", c.name, c.vendor, c.device);
		EXPECT_NE(host_log().find(line), std::string::npos) << host_log();
		if (!c.pirq) {
			EXPECT_EQ(pirq_router.set, nullptr);
			continue;
		}
		ASSERT_NE(pirq_router.set, nullptr);
		EXPECT_EQ(pirq_router.set(pirq_router_dev, pirq_router_dev, c.pirq, c.irq), 1);
		EXPECT_EQ(router().cfg[c.reg], c.value);
		EXPECT_EQ(pirq_router.get(pirq_router_dev, pirq_router_dev, c.pirq), c.irq);
	}
}

TEST_F(PirqRouting, LookupAssignsTheCheapestIrqAndSharesThePirq)
{
	// 00:03.0 and 00:04.0 both on PIRQ 0x60; 00:05.0 hardcoded to 9; 00:06.0 with no IRQ allowed.
	machine(0x1237, 0x8086, 0x7000,
		make_table({slot(0, 3, 0x60, 0x0e00), slot(0, 4, 0x60, 0x0e00), slot(0, 5, 0xf9, 0x0200),
			slot(0, 6, 0x61, 0x0000)}));
	for (int dev = 3; dev <= 6; dev++)
		space.add(0, dev << 3, 0x1234, 0x11e8, 0x00ff0000).set8(PCI_INTERRUPT_PIN, 1);
	router().set8(0x60, 0x80);
	router().set8(0x61, 0x80);
	ASSERT_NE(scan(), nullptr);
	ASSERT_TRUE(pirq_find_router(&pirq_router));
	int saved_penalty[16];
	memcpy(saved_penalty, pirq_penalty, sizeof(saved_penalty));
	pci_dev *d3 = pci_get_bus_and_slot(0, 3 << 3), *d4 = pci_get_bus_and_slot(0, 4 << 3);
	pci_dev *d5 = pci_get_bus_and_slot(0, 5 << 3), *d6 = pci_get_bus_and_slot(0, 6 << 3);
	for (pci_dev *d : {d3, d4, d5, d6})
		d->irq = 0;

	host_log_clear();
	EXPECT_EQ(pcibios_lookup_irq(d3, 1), 1);
	EXPECT_EQ(d3->irq, 9u);
	EXPECT_EQ(d4->irq, 9u);
	EXPECT_EQ(router().cfg[0x60], 9);
	EXPECT_NE(host_log().find("pci 0000:00:03.0: assigned PCI INT A -> IRQ 9"), std::string::npos) << host_log();
	EXPECT_NE(host_log().find("pci 0000:00:03.0: sharing IRQ 9 with 0000:00:04.0"), std::string::npos) << host_log();

	// What the router holds now is found, not assigned again.
	host_log_clear();
	d4->irq = 0;
	EXPECT_EQ(pcibios_lookup_irq(d4, 1), 1);
	EXPECT_NE(host_log().find("pci 0000:00:04.0: found PCI INT A -> IRQ 9"), std::string::npos) << host_log();

	host_log_clear();
	EXPECT_EQ(pcibios_lookup_irq(d5, 0), 1);
	EXPECT_EQ(d5->irq, 9u);
	EXPECT_NE(host_log().find("hardcoded PCI INT A -> IRQ 9"), std::string::npos) << host_log();

	host_log_clear();
	EXPECT_EQ(pcibios_lookup_irq(d6, 1), 0);
	EXPECT_EQ(d6->irq, 0u);
	EXPECT_EQ(host_log().find("PCI INT"), std::string::npos) << host_log();

	for (pci_dev *d : {d3, d4, d5, d6})
		pci_dev_put(d);
	memcpy(pirq_penalty, saved_penalty, sizeof(saved_penalty));
	eisa_irq_mask = 0;
}

TEST(PirqPenalty, IsaDriversMakeTheirIrqsDearer)
{
	int saved = pirq_penalty[7];
	pcibios_penalize_isa_irq(7, 0);
	EXPECT_EQ(pirq_penalty[7], saved + 100);
	pcibios_penalize_isa_irq(7, 1);
	EXPECT_EQ(pirq_penalty[7], saved + 1100);
	pcibios_penalize_isa_irq(16, 1);  // no ISA interrupt: nothing
	pirq_penalty[7] = saved;
}

}
