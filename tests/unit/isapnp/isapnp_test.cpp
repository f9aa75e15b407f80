// ISA Plug and Play against simulated cards: isolation of several cards and the read-data port
// search, the start-up options, the resource map of each card, the configuration registers
// behind the protocol's operations, and the older lookups.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/string.h>
#include <quorv/ioport.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pnp/base.h"
#include "../../../drivers/pnp/isapnp/isapnp.h"
#include "card_sim.h"

#include <algorithm>
#include <string>

using namespace isapnp_sim;

namespace {

// The registered handler of a boot option, given the text after its name.
void boot_option(const char *name, const char *value)
{
	char line[64];
	snprintf(line, sizeof(line), "%s", value);
	for (obs_kernel_param *p = setup_table_begin(); p < setup_table_end(); p++)
		if (!strcmp(p->str, name)) {
			p->setup_func(line);
			return;
		}
	ADD_FAILURE() << "no option " << name;
}

// A card with one logical device carrying options of every kind.
bytes sound_card_data()
{
	return cat({
		small(0x01, {0x10, 0x21}),
		ansi("Test Sound   "),
		small(0x02, cat({eisa("QRV0011"), {0x00}})),
		ansi("Audio"),
		small(0x03, eisa("PNPb020")),
		small(0x04, {0x20, 0x04}),                                // IRQ 5 or 10, high edge
		small(0x06, {}),                                          // acceptable set
		small(0x08, {0x01, 0x20, 0x02, 0x80, 0x02, 0x20, 0x10}),  // 0x220-0x280 step 0x20, 16 ports
		small(0x05, {0x02, 0x00}),
		small(0x06, {0x05}),                                      // priority 5: clipped
		small(0x09, {0x88, 0x03, 0x04}),
		small(0x07, {}),
		large(0x81, {0x01, 0x00, 0x0d, 0x00, 0x0d, 0x00, 0x40, 0x40, 0x00}),
		small(0x02, cat({eisa("QRV0012"), {0x00, 0x00}})),
		ansi("Game port"),
		small(0x03, eisa("PNPb02f")),
		small(0x03, eisa("PNPb030")),
		small(0x03, eisa("PNPb031")),
		small(0x03, eisa("PNPb032")),
		small(0x03, eisa("PNPb033")),  // a fifth: not kept
		small(0x09, {0x00, 0x02, 0x08}),
	});
}

// A card's data, ended by an end tag whose byte makes the whole sum 0.
card make_card(const char *id, uint32_t serial, bytes data)
{
	card c(id, serial, {});
	bytes body = cat({data, {0x79}});
	body.push_back(sum_fix(body));
	c.data = body;
	return c;
}

class IsaPnp : public ::testing::Test {
protected:
	bus sim;

	void SetUp() override
	{
		ASSERT_TRUE(prepare_scan());
		isapnp_verbose = 1;
	}

	void TearDown() override { remove_scan(); }

	void boot()
	{
		sim.attach();
		ASSERT_EQ(isapnp_init(), 0);
	}

	static pnp_card *card_number(int csn)
	{
		pnp_card *card;
		list_for_each_entry(card, &isapnp_protocol.cards, protocol_list)
			if (card->number == csn)
				return card;
		return nullptr;
	}

	static pnp_dev *device_of(pnp_card *c, int n)
	{
		pnp_dev *d;
		list_for_each_entry(d, &c->devices, card_list)
			if (n-- == 0)
				return d;
		return nullptr;
	}

	bool port_touched(int first, int last)
	{
		for (const host_io_access &a : host_io_log())
			if (a.port >= first && a.port <= last)
				return true;
		return false;
	}

	bool wrote(uint8_t reg, uint8_t value)
	{
		for (auto &w : sim.writes)
			if (w.first == reg && w.second == value)
				return true;
		return false;
	}
};

// Three cards answer at once: each gets its own number, its id, serial and devices.
TEST_F(IsaPnp, IsolatesSeveralCards)
{
	sim.cards.push_back(make_card("QRV1001", 0x11111111, sound_card_data()));
	sim.cards.push_back(make_card("QRV1002", 0x80000002, cat({ansi("Second"), small(0x02, cat({eisa("QRV0021"), {0}}))})));
	sim.cards.push_back(make_card("QRV1003", 0x00000003, cat({small(0x02, cat({eisa("QRV0031"), {0}}))})));
	boot();
	EXPECT_EQ(isapnp_csn_count, 3);
	EXPECT_EQ(isapnp_rdp, 0x213);
	EXPECT_TRUE(isapnp_present());
	std::vector<uint32_t> serials;
	for (int csn = 1; csn <= 3; csn++) {
		pnp_card *c = card_number(csn);
		ASSERT_NE(c, nullptr) << csn;
		serials.push_back(c->serial);
		EXPECT_EQ(c->checksum, 0) << csn;
		EXPECT_NE(device_of(c, 0), nullptr) << csn;
	}
	std::sort(serials.begin(), serials.end());
	EXPECT_EQ(serials, (std::vector<uint32_t>{0x00000003, 0x11111111, 0x80000002}));
	// Each simulated card holds the number its record carries.
	for (const card &c : sim.cards) {
		pnp_card *rec = card_number(c.csn);
		ASSERT_NE(rec, nullptr);
		EXPECT_EQ(rec->serial, (uint32_t)(c.serial[4] | c.serial[5] << 8 | c.serial[6] << 16 | c.serial[7] << 24));
	}
	std::string log = host_log();
	EXPECT_NE(log.find("isapnp: Scanning for PnP cards...\n"), std::string::npos);
	EXPECT_NE(log.find("card 'Test Sound'\n"), std::string::npos) << "trailing blanks go";
	EXPECT_NE(log.find("card 'unknown'\n"), std::string::npos);
	EXPECT_NE(log.find("isapnp: 3 Plug & Play cards detected total\n"), std::string::npos);
	EXPECT_EQ(log.find("device '"), std::string::npos) << "devices are logged from verbose 2";
	EXPECT_TRUE(wrote(0x02, 0x05)) << "the logical devices are reset by default";
}

// The resource map: version, names (first kept), ids (four compatible at most), every option.
TEST_F(IsaPnp, ResourceMap)
{
	sim.cards.push_back(make_card("QRV1001", 1, cat({sound_card_data(), ansi("Ignored second name")})));
	boot();
	pnp_card *c = card_number(1);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->pnpver, 0x10);
	EXPECT_EQ(c->productver, 0x21);
	EXPECT_STREQ(c->name, "Test Sound");
	pnp_dev *audio = device_of(c, 0), *game = device_of(c, 1);
	ASSERT_NE(audio, nullptr);
	ASSERT_NE(game, nullptr);
	EXPECT_STREQ(dev_name(&game->dev), "00:01.01");
	EXPECT_STREQ(audio->name, "Audio");
	EXPECT_STREQ(audio->id->id, "QRV0011");
	EXPECT_STREQ(audio->id->next->id, "PNPb020");
	EXPECT_EQ(audio->capabilities, PNP_CONFIGURABLE | PNP_READ | PNP_WRITE | PNP_DISABLE);
	int ids = 0;
	for (pnp_id *id = game->id; id; id = id->next)
		ids++;
	EXPECT_EQ(ids, 5) << "its own id and four compatible ones";

	std::vector<std::string> options;
	pnp_option *o;
	list_for_each_entry(o, &audio->options, list) {
		char line[128];
		switch (o->type) {
		case RES_TYPE_IRQ:
			snprintf(line, sizeof(line), "irq %lx %#x set %x", o->u.irq.map[0], o->u.irq.flags, o->flags);
			break;
		case RES_TYPE_DMA:
			snprintf(line, sizeof(line), "dma %x %x set %x", o->u.dma.map, o->u.dma.flags, o->flags);
			break;
		case RES_TYPE_IO:
			snprintf(line, sizeof(line), "io %llx-%llx %llx %llx %x set %x", (unsigned long long)o->u.port.min,
				(unsigned long long)o->u.port.max, (unsigned long long)o->u.port.align,
				(unsigned long long)o->u.port.size, o->u.port.flags, o->flags);
			break;
		default:
			snprintf(line, sizeof(line), "mem %llx-%llx %llx %llx %x set %x", (unsigned long long)o->u.mem.min,
				(unsigned long long)o->u.mem.max, (unsigned long long)o->u.mem.align,
				(unsigned long long)o->u.mem.size, o->u.mem.flags, o->flags);
		}
		options.push_back(line);
	}
	EXPECT_EQ(options, (std::vector<std::string>{
		"irq 420 0x1 set 0",
		"io 220-280 20 10 1 set 80000001",
		"dma 2 0 set 80000001",
		"io 388-388 0 4 2 set 80001fff",
		"mem d0000-d0000 4000 4000 1 set 0",
	}));
	EXPECT_NE(host_log().find("invalid dependent option priority 5"), std::string::npos);
}

// A card whose data does not sum to 0 is still added after the message; a status that never
// comes up reads as 0xff and a tag byte 0 ends the parse.
TEST_F(IsaPnp, BadData)
{
	card bad("QRV2001", 7, cat({ansi("Bad sum"), small(0x02, cat({eisa("QRV0041"), {0}})), {0x79, 0x55}}));
	sim.cards.push_back(bad);
	card zero("QRV2002", 8, cat({ansi("Stops"), {0x00}, ansi("Never read")}));
	sim.cards.push_back(zero);
	boot();
	pnp_card *first = nullptr, *second = nullptr;
	for (int csn = 1; csn <= 2; csn++) {
		pnp_card *c = card_number(csn);
		ASSERT_NE(c, nullptr);
		(c->serial == 7 ? first : second) = c;
	}
	EXPECT_NE(first->checksum, 0);
	EXPECT_NE(host_log().find(std::string(dev_name(&first->dev)) + ": invalid checksum"), std::string::npos);
	EXPECT_STREQ(second->name, "Stops");
	EXPECT_TRUE(list_empty(&second->devices));
}

TEST_F(IsaPnp, NeverReadyReadsAllOnes)
{
	card c = make_card("QRV3001", 9, cat({ansi("Quiet")}));
	c.never_ready = true;
	sim.cards.push_back(c);
	boot();
	pnp_card *card = card_number(1);
	ASSERT_NE(card, nullptr);
	// Nine bytes of 0xff: a name nobody gave, and the tag read of all ones ends the parse.
	EXPECT_EQ(card->serial, 0xffffffffu);
	EXPECT_EQ(card->name[0], '\0');
}

// Nothing answers: every candidate port is tried once and given back with the write port.
TEST_F(IsaPnp, NoCards)
{
	boot();
	EXPECT_EQ(isapnp_csn_count, 0);
	std::string log = host_log();
	EXPECT_NE(log.find("<6>isapnp: Scanning for PnP cards...\n<6>isapnp: No Plug & Play device found\n"), std::string::npos) << log;
	EXPECT_FALSE(isapnp_present());
	EXPECT_FALSE(port_touched(0x281, 0x380)) << "0x280 to 0x380 is never tried";
	for (int port : {0x213, 0x3f3, ISAPNP_WRITE_DATA}) {
		resource *r = request_region(port, 1, "after");
		EXPECT_NE(r, nullptr) << std::hex << port;
		if (r)
			release_region(port, 1);
	}
}

TEST_F(IsaPnp, TakenPortsAreSkipped)
{
	// A search that finds nothing gives back the port an earlier one kept.
	ASSERT_EQ(isapnp_init(), 0);
	pnp_unregister_protocol(&isapnp_protocol);
	isapnp_protocol.dev = device{};
	sim.cards.push_back(make_card("QRV1003", 3, cat({small(0x02, cat({eisa("QRV0031"), {0}}))})));
	ASSERT_NE(request_region(0x213, 1, "other"), nullptr);
	ASSERT_NE(request_region(0x233, 1, "other"), nullptr);
	boot();
	EXPECT_EQ(isapnp_rdp, 0x253);
	EXPECT_EQ(isapnp_csn_count, 1);
	release_region(0x213, 1);
	release_region(0x233, 1);
}

TEST_F(IsaPnp, Disabled)
{
	boot_option("noisapnp", "");
	boot();
	EXPECT_NE(host_log().find("isapnp: ISA Plug & Play support disabled\n"), std::string::npos);
	EXPECT_TRUE(host_io_log().empty());
}

// "isapnp=0,0,2": the port is searched, the devices are not reset, and devices are logged.
TEST_F(IsaPnp, BootOptionList)
{
	boot_option("isapnp=", "0,0,2");
	EXPECT_EQ(isapnp_rdp, 0);
	EXPECT_EQ(isapnp_reset, 0);
	EXPECT_EQ(isapnp_verbose, 2);
	sim.cards.push_back(make_card("QRV1001", 1, sound_card_data()));
	boot();
	EXPECT_TRUE(wrote(0x02, 0x04));
	EXPECT_FALSE(wrote(0x02, 0x05));
	EXPECT_NE(host_log().find("device 'Audio'\n"), std::string::npos);
}

// A given port gets its low bits set and the cards are isolated on it.
TEST_F(IsaPnp, GivenPortIsIsolatedOn)
{
	boot_option("isapnp=", "0x205");
	sim.cards.push_back(make_card("QRV1001", 1, sound_card_data()));
	boot();
	EXPECT_EQ(isapnp_rdp, 0x207);
	EXPECT_EQ(sim.rdp, 0x207);
	EXPECT_EQ(isapnp_csn_count, 1);
	EXPECT_NE(card_number(1), nullptr);
	EXPECT_EQ(request_region(0x207, 1, "other"), nullptr) << "kept as the read port";
	release_region(0x207, 1);
}

TEST_F(IsaPnp, ConfigAccessChecksItsArguments)
{
	sim.cards.push_back(make_card("QRV1001", 1, sound_card_data()));
	boot();
	host_io_reset();
	sim.attach();
	struct {
		int csn, logdev;
	} cases[] = {{0, 0}, {2, 0}, {1, 11}, {-1, 0}};
	for (auto c : cases)
		EXPECT_EQ(isapnp_cfg_begin(c.csn, c.logdev), -EINVAL) << c.csn << " " << c.logdev;
	EXPECT_TRUE(host_io_log().empty());
	EXPECT_EQ(isapnp_cfg_begin(1, 10), 0);
	isapnp_cfg_end();
}

// Set, read back and disable through the configuration registers; IRQ 2 is programmed as 9.
TEST_F(IsaPnp, ProtocolOperations)
{
	sim.cards.push_back(make_card("QRV1001", 1, sound_card_data()));
	boot();
	pnp_dev *dev = device_of(card_number(1), 1);
	ASSERT_NE(dev, nullptr);
	pnp_init_resources(dev);
	pnp_add_io_resource(dev, 0x200, 0x207, 0);
	pnp_add_io_resource(dev, 0x300, 0x307, RES_DISABLED);
	pnp_add_irq_resource(dev, 2, 0);
	pnp_add_dma_resource(dev, 3, 0);
	pnp_add_mem_resource(dev, 0xd0000, 0xd3fff, 0);
	ASSERT_EQ(isapnp_protocol.set(dev), 0);
	auto &regs = sim.cards[0].devs[1];
	EXPECT_EQ(regs[0x30], 1);
	EXPECT_EQ(regs[0x60] << 8 | regs[0x61], 0x200);
	EXPECT_EQ(regs[0x62] << 8 | regs[0x63], 0) << "a disabled range is not written";
	EXPECT_EQ(regs[0x70], 9);
	EXPECT_EQ(regs[0x74], 3);
	EXPECT_EQ(regs[0x40] << 8 | regs[0x41], 0xd00);
	EXPECT_EQ(sim.cards[0].state, card::WAIT_FOR_KEY) << "left waiting for the key";

	regs[0x75] = 4;
	ASSERT_EQ(isapnp_protocol.get(dev), 0);
	EXPECT_EQ(dev->active, 1);
	resource *io = pnp_get_resource(dev, RES_TYPE_IO, 0);
	ASSERT_NE(io, nullptr);
	EXPECT_EQ(io->start, 0x200u);
	EXPECT_EQ(io->end, 0x200u) << "the registers hold no lengths";
	EXPECT_TRUE(pnp_get_resource(dev, RES_TYPE_IO, 1)->flags & RES_DISABLED);
	EXPECT_EQ(pnp_get_resource(dev, RES_TYPE_IRQ, 0)->start, 9u);
	EXPECT_TRUE(pnp_get_resource(dev, RES_TYPE_IRQ, 1)->flags & RES_DISABLED);
	EXPECT_EQ(pnp_get_resource(dev, RES_TYPE_MEM, 0)->start, 0xd0000u);
	EXPECT_TRUE(pnp_get_resource(dev, RES_TYPE_DMA, 1)->flags & RES_DISABLED);

	ASSERT_EQ(isapnp_protocol.disable(dev), 0);
	EXPECT_EQ(regs[0x30], 0);
	EXPECT_EQ(dev->active, 0);
	EXPECT_EQ(isapnp_protocol.disable(dev), -EINVAL);
	ASSERT_EQ(isapnp_protocol.get(dev), 0);
	EXPECT_EQ(pnp_get_resource(dev, RES_TYPE_IO, 0), nullptr) << "an inactive device reads no resources";
}

TEST_F(IsaPnp, Lookups)
{
	sim.cards.push_back(make_card("QRV1001", 1, sound_card_data()));
	sim.cards.push_back(make_card("QRV1002", 2, cat({small(0x02, cat({eisa("QRV0011"), {0}}))})));
	boot();
	// The codes as a card's serial identifier stores them: vendor and device bytes swapped.
	auto codes = [](const char *id) {
		bytes b = eisa(id);
		return std::make_pair((unsigned short)(b[0] | b[1] << 8), (unsigned short)(b[2] | b[3] << 8));
	};
	auto [vendor, device] = codes("QRV1002");
	pnp_card *c = pnp_find_card(vendor, device, nullptr);
	ASSERT_NE(c, nullptr);
	EXPECT_STREQ(c->id->id, "QRV1002");
	EXPECT_EQ(pnp_find_card(vendor, device, c), nullptr);
	pnp_card *any = pnp_find_card(ISAPNP_ANY_ID, ISAPNP_ANY_ID, nullptr);
	ASSERT_NE(any, nullptr);
	EXPECT_NE(pnp_find_card(ISAPNP_ANY_ID, ISAPNP_ANY_ID, any), nullptr);

	auto [dv, dd] = codes("QRV0011");
	pnp_dev *first = pnp_find_dev(nullptr, dv, dd, nullptr);
	ASSERT_NE(first, nullptr);
	pnp_dev *next = pnp_find_dev(nullptr, dv, dd, first);
	ASSERT_NE(next, nullptr);
	EXPECT_NE(first->card, next->card);
	EXPECT_EQ(pnp_find_dev(nullptr, dv, dd, next), nullptr);
	EXPECT_EQ(pnp_find_dev(c, dv, dd, nullptr)->card, c);
	EXPECT_EQ(pnp_find_dev(c, dv, dd, first->card == c ? next : first), nullptr) << "from on another card";
	EXPECT_EQ(pnp_find_dev(c, ISAPNP_ANY_ID, ISAPNP_ANY_ID, nullptr), nullptr) << "no wildcard on a card";
	EXPECT_NE(pnp_find_dev(nullptr, ISAPNP_ANY_ID, ISAPNP_ANY_ID, nullptr), nullptr);
}

}  // namespace
