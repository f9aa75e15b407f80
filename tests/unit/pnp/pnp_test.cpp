// Plug and Play devices on a test protocol: identifier matching with wildcards, EISA ids, the
// "options" text, dependent sets, and assignment that steps past ports and interrupts other
// devices hold, falls back to a later set, and keeps what firmware reported on disable.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/pnp.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pnp/base.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int pnp_reserve_irq[16];
extern "C" int pnp_reserve_mem[16];

namespace {

std::vector<std::string> calls;

int proto_set(pnp_dev *) { calls.push_back("set"); return 0; }
int proto_disable(pnp_dev *) { calls.push_back("disable"); return 0; }

class Pnp : public ::testing::Test {
protected:
	pnp_protocol proto{};
	std::vector<pnp_dev *> devs;

	void SetUp() override
	{
		host_reset();
		calls.clear();
		current->ve_task_info.exec_env = &ve0;
		ASSERT_EQ(bus_register(&pnp_bus_type), 0);
		proto.name = "test";
		proto.set = proto_set;
		proto.disable = proto_disable;
		ASSERT_EQ(pnp_register_protocol(&proto), 0);
	}
	void TearDown() override
	{
		for (pnp_dev *d : devs)
			__pnp_remove_device(d);
		pnp_unregister_protocol(&proto);
		bus_unregister(&pnp_bus_type);
		for (int &r : pnp_reserve_irq)
			r = -1;
		for (int &r : pnp_reserve_mem)
			r = -1;
	}

	// A device whose options are registered before it is added, as back ends do.
	template <typename Fn>
	pnp_dev *make_with(const char *id, Fn options)
	{
		pnp_dev *d = pnp_alloc_dev(&proto, (int)devs.size(), id);
		d->capabilities = PNP_READ | PNP_WRITE | PNP_DISABLE | PNP_CONFIGURABLE;
		options(d);
		EXPECT_EQ(pnp_add_device(d), 0);
		devs.push_back(d);
		return d;
	}

	pnp_dev *make(const char *id)
	{
		pnp_dev *d = pnp_alloc_dev(&proto, (int)devs.size(), id);
		d->capabilities = PNP_READ | PNP_WRITE | PNP_DISABLE | PNP_CONFIGURABLE;
		EXPECT_EQ(pnp_add_device(d), 0);
		devs.push_back(d);
		return d;
	}

	static std::string resources(pnp_dev *d)
	{
		char buf[4096];
		ssize_t n = pnp_interface_attrs[0].show(&d->dev, &pnp_interface_attrs[0], buf);
		return std::string(buf, n > 0 ? (size_t)n : 0);
	}
	static std::string options(pnp_dev *d)
	{
		char buf[4096];
		ssize_t n = pnp_interface_attrs[1].show(&d->dev, &pnp_interface_attrs[1], buf);
		return std::string(buf, n > 0 ? (size_t)n : 0);
	}
};

TEST_F(Pnp, IdentifiersCompareWithWildcards)
{
	struct Case {
		const char *stored, *row;
		int match;
	};
	const Case cases[] = {
		{"PNP0C0A", "PNP0C0A", 1}, {"PNP0c0a", "PNP0C0A", 1}, {"PNP0501", "PNP05XX", 1},
		{"PNP0601", "PNP05XX", 0}, {"PNP0501", "pnp0501", 0}, {"PNP0501", "PNP050", 0},
		{"PNP0501", "PNP05011", 0}, {"QRV0b01", "ANYDEVS", 1},
	};
	for (const Case &c : cases) {
		pnp_dev *d = make(c.stored);
		EXPECT_EQ(compare_pnp_id(d->id, c.row), c.match) << c.stored << " / " << c.row;
	}
	pnp_dev *d = devs[0];
	EXPECT_STREQ(d->id->id, "PNP0c0a") << "the digits are kept in lower case";
	EXPECT_EQ(strcmp(dev_name(&d->dev), "00:00"), 0);
}

TEST_F(Pnp, EisaIdsDecode)
{
	char id[8];
	pnp_eisa_id_to_string(0x0105d041, id);
	EXPECT_STREQ(id, "PNP0501");
	pnp_eisa_id_to_string(0x0b03d041, id);
	EXPECT_STREQ(id, "PNP030b");
}

TEST_F(Pnp, OptionsReadAsText)
{
	pnp_dev *d = make("QRV0b01");
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	map[0] = (1ul << 2) | (1ul << 5) | (1ul << 9);
	pnp_register_irq_resource(d, 0, map, PNP_IRQ_HIGHEDGE);
	unsigned int set = pnp_new_dependent_set(d, 7);
	pnp_register_port_resource(d, set, 0x220, 0x280, 8, 16, PNP_PORT_16BIT);
	pnp_register_dma_resource(d, set, 0x0a, PNP_DMA_8AND16BIT | PNP_DMA_MASTER | PNP_DMA_TYPEB);
	EXPECT_EQ(options(d), "irq 2/9,5,2/9 High-Edge\n"
			      "Dependent: 00 - Priority invalid\n"
			      "  port 0x220-0x280, align 0x7, size 0x10, 16-bit address decoding\n"
			      "  dma 1,3 8-bit&16-bit master type-B\n");
	EXPECT_NE(host_log().find("invalid dependent option priority 7 clipped to 4095"), std::string::npos);
}

// The port option steps by its alignment past a range another device holds; the interrupt
// option takes the first free line in the order of preference; disable keeps the firmware's.
TEST_F(Pnp, AssignmentStepsPastOtherDevices)
{
	pnp_dev *other = make("PNP0501");
	other->active = 1;
	pnp_add_io_resource(other, 0x220, 0x22f, 0);
	pnp_add_irq_resource(other, 5, 0);

	pnp_dev *d = make("QRV0b01");
	pnp_register_port_resource(d, 0, 0x220, 0x280, 0x20, 16, 0);
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	map[0] = (1ul << 3) | (1ul << 5) | (1ul << 7);
	pnp_register_irq_resource(d, 0, map, PNP_IRQ_HIGHEDGE);
	pnp_add_mem_resource(d, 0xd0000, 0xd0fff, 0);  // as firmware reported it

	ASSERT_EQ(pnp_activate_dev(d), 0);
	EXPECT_EQ(resources(d), "state = active\nmem 0xd0000-0xd0fff\nio 0x240-0x24f\nirq 7\n");
	EXPECT_EQ(calls, (std::vector<std::string>{"set"}));
	ASSERT_EQ(pnp_disable_dev(d), 0);
	EXPECT_EQ(resources(d), "state = disabled\nmem 0xd0000-0xd0fff\n");
}

// A memory option steps past a reserved range, and the range it gets carries what the option
// says of it: read-only unless writeable, cacheable, range-length, shadowable.
TEST_F(Pnp, MemoryOptionsGiveTheirAttributesToTheAssignedRange)
{
	pnp_reserve_mem[0] = 0xd0000;
	pnp_reserve_mem[1] = 0x1000;
	struct row {
		unsigned char option;
		unsigned long set, clear;
	};
	const unsigned long attrs = RES_READONLY | RES_CACHEABLE | RES_RANGELENGTH | RES_SHADOWABLE;
	const row rows[] = {
		{0, RES_READONLY, attrs & ~RES_READONLY},
		{PNP_MEM_WRITEABLE, 0, attrs},
		{PNP_MEM_CACHEABLE | PNP_MEM_RANGELENGTH | PNP_MEM_SHADOWABLE, attrs, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.option);
		pnp_dev *d = make("QRV0c01");
		pnp_register_mem_resource(d, 0, 0xd0000, 0xd8000, 0x1000, 0x1000, r.option);
		ASSERT_EQ(pnp_auto_config_dev(d), 0);
		resource *res = pnp_get_resource(d, RES_TYPE_MEM, 0);
		ASSERT_NE(res, nullptr);
		EXPECT_EQ(res->start, 0xd1000u) << "past the reserved range";
		EXPECT_EQ(res->flags & (r.set | r.clear), r.set);
		EXPECT_TRUE(res->flags & RES_AUTO);
		pnp_clean_resource_table(d);
	}
}

TEST_F(Pnp, AssignmentFallsBackToTheNextSet)
{
	pnp_dev *other = make("PNP0501");
	pnp_add_io_resource(other, 0x300, 0x307, 0);
	pnp_dev *d = make("QRV0b01");
	unsigned int set0 = pnp_new_dependent_set(d, PNP_RES_PRIORITY_PREFERRED);
	pnp_register_port_resource(d, set0, 0x300, 0x300, 0, 8, 0);  // fixed and taken
	unsigned int set1 = pnp_new_dependent_set(d, PNP_RES_PRIORITY_ACCEPTABLE);
	pnp_register_port_resource(d, set1, 0x310, 0x310, 0, 8, 0);
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	map[0] = 1ul << 3;
	map[0] |= 1ul << 7;
	// An interrupt above 15 is taken as it is, without any check.
	unsigned long high[256 / (8 * sizeof(unsigned long))] = {};
	high[0] = (1ul << 3) | (1ul << 7) | (1ul << 20);
	pnp_register_irq_resource(d, 0, high, PNP_IRQ_HIGHEDGE);
	ASSERT_EQ(pnp_auto_config_dev(d), 0);
	EXPECT_EQ(resources(d), "state = disabled\nio 0x310-0x317\nirq 20\n");
}

TEST_F(Pnp, ReservedAndOptionalInterrupts)
{
	pnp_reserve_irq[0] = 5;
	pnp_dev *d = make("QRV0b01");
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	map[0] = 1ul << 5;
	pnp_register_irq_resource(d, 0, map, PNP_IRQ_HIGHEDGE | PNP_IRQ_OPTIONAL);
	ASSERT_EQ(pnp_auto_config_dev(d), 0);
	EXPECT_EQ(resources(d), "state = disabled\nirq disabled\n");

	pnp_dev *e = make("QRV0b02");
	pnp_register_irq_resource(e, 0, map, PNP_IRQ_HIGHEDGE);
	EXPECT_EQ(pnp_auto_config_dev(e), -EBUSY);
	EXPECT_NE(host_log().find("unable to assign resources"), std::string::npos);
}

// The options as "set:type:min-max" ("-" for independent ones; IRQs as their map and flags).
std::vector<std::string> option_list(pnp_dev *d)
{
	std::vector<std::string> out;
	pnp_option *o;
	list_for_each_entry(o, &d->options, list) {
		char buf[64];
		std::string set = (o->flags & PNP_OPTION_DEPENDENT)
					  ? std::to_string((o->flags >> PNP_OPTION_SET_SHIFT) & PNP_OPTION_SET_MASK)
					  : "-";
		if (o->type == RES_TYPE_IO)
			snprintf(buf, sizeof(buf), "%s:io:%#llx-%#llx", set.c_str(), (unsigned long long)o->u.port.min,
				(unsigned long long)o->u.port.max);
		else if (o->type == RES_TYPE_IRQ)
			snprintf(buf, sizeof(buf), "%s:irq:%#lx/%#x", set.c_str(), o->u.irq.map[0], o->u.irq.flags);
		else
			snprintf(buf, sizeof(buf), "%s:dma:%#x", set.c_str(), o->u.dma.map);
		out.push_back(buf);
	}
	return out;
}

TEST_F(Pnp, QuirksMendSoundCardOptions)
{
	unsigned long irqs[256 / (8 * sizeof(unsigned long))] = {};
	irqs[0] = (1ul << 9) | (1ul << 11);
	// Two sets whose base port is 0x620: each gains 0xa20 and 0xe20 right after it.
	pnp_dev *awe = make_with("CTL0022", [](pnp_dev *d) {
		for (int i = 0; i < 2; i++) {
			unsigned int set = pnp_new_dependent_set(d, PNP_RES_PRIORITY_PREFERRED);
			pnp_register_port_resource(d, set, 0x620, 0x620, 1, 4, 0);
			pnp_register_port_resource(d, set, 0x330, 0x330, 1, 2, 0);
		}
	});
	EXPECT_EQ(option_list(awe), (std::vector<std::string>{"0:io:0x620-0x620", "0:io:0xa20-0xa20", "0:io:0xe20-0xe20",
					    "0:io:0x330-0x330", "1:io:0x620-0x620", "1:io:0xa20-0xa20",
					    "1:io:0xe20-0xe20", "1:io:0x330-0x330"}));
	EXPECT_NE(host_log().find("added ioport region 0xe20-0xe20 to set 1\n"), std::string::npos);

	// CMI8330: interrupts 5, 7, 10; an 8-bit DMA map becomes 1 and 3 (one already is: no word).
	host_log_clear();
	pnp_dev *cmi = make_with("@X@0001", [&](pnp_dev *d) {
		unsigned int set = pnp_new_dependent_set(d, PNP_RES_PRIORITY_PREFERRED);
		pnp_register_irq_resource(d, set, irqs, PNP_IRQ_HIGHEDGE);
		pnp_register_dma_resource(d, set, 0x0a, PNP_DMA_8BIT);
		pnp_register_dma_resource(d, set, 0x01, PNP_DMA_8BIT);
		pnp_register_dma_resource(d, set, 0x20, PNP_DMA_16BIT);
	});
	EXPECT_EQ(option_list(cmi),
		(std::vector<std::string>{"0:irq:0x4a0/0x1", "0:dma:0xa", "0:dma:0xa", "0:dma:0x20"}));
	EXPECT_EQ(host_log().find("from 0xa to"), std::string::npos);
	EXPECT_NE(host_log().find("changing possible DMA channel mask in option set 0 from 0x1 to 0x0A (1, 3)"),
		std::string::npos);

	// SB16: the third port of a set, fixed at 0x388, becomes a range of 0x70 more.
	pnp_dev *sb = make_with("CTL0031", [](pnp_dev *d) {
		unsigned int set = pnp_new_dependent_set(d, PNP_RES_PRIORITY_PREFERRED);
		pnp_register_port_resource(d, set, 0x220, 0x220, 1, 16, 0);
		pnp_register_port_resource(d, set, 0x330, 0x330, 1, 2, 0);
		pnp_register_port_resource(d, set, 0x388, 0x388, 1, 4, 0);
	});
	EXPECT_EQ(option_list(sb).back(), "0:io:0x388-0x3f8");

	// AD1815: its one independent interrupt becomes optional; with two, nothing changes.
	pnp_dev *ad = make_with("ADS7151", [&](pnp_dev *d) { pnp_register_irq_resource(d, 0, irqs, PNP_IRQ_HIGHEDGE); });
	EXPECT_EQ(option_list(ad), (std::vector<std::string>{"-:irq:0xa00/0x21"}));
	pnp_dev *ad2 = make_with("ADS7151", [&](pnp_dev *d) {
		pnp_register_irq_resource(d, 0, irqs, PNP_IRQ_HIGHEDGE);
		pnp_register_irq_resource(d, 0, irqs, PNP_IRQ_HIGHEDGE);
	});
	EXPECT_EQ(option_list(ad2), (std::vector<std::string>{"-:irq:0xa00/0x1", "-:irq:0xa00/0x1"}));
}

TEST_F(Pnp, QuirkAddsSetsWithOptionalInterrupts)
{
	unsigned long irqs[256 / (8 * sizeof(unsigned long))] = {};
	irqs[0] = 1ul << 5;
	pnp_dev *d = make_with("AZT0002", [&](pnp_dev *dev) {
		for (u64 port : {0x220, 0x240}) {
			unsigned int set = pnp_new_dependent_set(dev, PNP_RES_PRIORITY_PREFERRED);
			pnp_register_port_resource(dev, set, port, port, 1, 16, 0);
			pnp_register_irq_resource(dev, set, irqs, PNP_IRQ_HIGHEDGE);
		}
	});
	EXPECT_EQ(d->num_dependent_sets, 4u);
	EXPECT_EQ(option_list(d), (std::vector<std::string>{"0:io:0x220-0x220", "0:irq:0x20/0x1", "1:io:0x240-0x240",
					  "1:irq:0x20/0x1", "2:io:0x220-0x220", "2:irq:0x20/0x21", "3:io:0x240-0x240",
					  "3:irq:0x20/0x21"}));
	EXPECT_NE(host_log().find("added dependent option set 3 (same as set 1 except IRQ optional)"), std::string::npos);
	// With interrupt 5 taken by another device, assignment falls back to a set without one.
	pnp_dev *other = make("PNP0501");
	pnp_add_irq_resource(other, 5, 0);
	ASSERT_EQ(pnp_auto_config_dev(d), 0);
	EXPECT_EQ(resources(d), "state = disabled\nio 0x220-0x22f\nirq disabled\n");

	// No dependent set at all: nothing to copy.
	pnp_dev *plain =
		make_with("ADS7181", [&](pnp_dev *dev) { pnp_register_irq_resource(dev, 0, irqs, PNP_IRQ_HIGHEDGE); });
	EXPECT_EQ(option_list(plain), (std::vector<std::string>{"-:irq:0x20/0x1"}));
}

// The system board's ranges: below 0x100 left to the kernel, others reserved as containers that
// drivers can still request inside; a range someone holds cannot be.
TEST_F(Pnp, SystemBoardReservesItsRanges)
{
	ASSERT_EQ(pnp_system_init(), 0);
	resource *held = request_region(0x4e0, 4, "held");
	ASSERT_NE(held, nullptr);
	pnp_dev *d = make_with("PNP0c02", [](pnp_dev *dev) {
		pnp_add_io_resource(dev, 0x80, 0x8f, 0);
		pnp_add_io_resource(dev, 0x4d0, 0x4d1, 0);
		pnp_add_io_resource(dev, 0x4e0, 0x4e3, 0);
		pnp_add_io_resource(dev, 0x500, 0x4ff, 0);  // ends before it starts
		pnp_add_io_resource(dev, 0x600, 0x60f, RES_DISABLED);
	});
	std::string name = "pnp " + std::string(dev_name(&d->dev));
	EXPECT_EQ(host_log().find("ioport range 0x80-0x8f"), std::string::npos);
	EXPECT_NE(host_log().find("ioport range 0x4d0-0x4d1 has been reserved"), std::string::npos) << host_log();
	EXPECT_NE(host_log().find("ioport range 0x4e0-0x4e3 could not be reserved"), std::string::npos);
	EXPECT_EQ(host_log().find("0x600"), std::string::npos);
	EXPECT_EQ(host_log().find("0x500"), std::string::npos);
	// The reservation carries the device's name and leaves room for a driver inside it.
	resource *inner = request_region(0x4d0, 1, "driver");
	ASSERT_NE(inner, nullptr);
	EXPECT_STREQ(inner->parent->name, name.c_str());
	release_region(0x4d0, 1);
	release_region(0x4e0, 4);
	__pnp_remove_device(d);
	devs.erase(std::find(devs.begin(), devs.end(), d));
	release_region(0x4d0, 2);
	pnp_unregister_driver(&system_pnp_driver);
}

}  // namespace
