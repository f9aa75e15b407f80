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

#include <string>
#include <vector>

extern "C" int pnp_reserve_irq[16];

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
		current->ve_task_exec = &ve0;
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

}  // namespace
