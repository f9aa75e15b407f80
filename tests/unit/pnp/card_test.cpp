// Plug and Play cards on a test protocol: card and device names and identifiers, a card
// driver whose row needs two logical devices, claiming devices through the card link, a failed
// probe giving its devices back, the card driver's remove when its devices go, and power calls
// passed to the card driver once per change.
#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/pnp.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

#include "../../../drivers/pnp/base.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
int probe_result;
// What the probe claims: these ids, in order.
std::vector<const char *> to_claim;
std::vector<pnp_dev *> claimed;

int card_probe(pnp_card_link *clink, const pnp_card_device_id *row)
{
	calls.push_back(std::string("probe ") + dev_name(&clink->card->dev) + " row " + row->id);
	claimed.clear();
	for (const char *id : to_claim)
		claimed.push_back(pnp_request_card_device(clink, id, nullptr));
	return probe_result;
}

void card_remove(pnp_card_link *clink) { calls.push_back(std::string("remove ") + dev_name(&clink->card->dev)); }

int card_suspend(pnp_card_link *, pm_message_t state)
{
	calls.push_back("suspend " + std::to_string(state.event));
	return 0;
}

int card_resume(pnp_card_link *)
{
	calls.push_back("resume");
	return 0;
}

const pnp_card_device_id rows[] = {
	{"QRVc001", 7, {{"QRV0001"}, {"QRV0002"}}},
	{"", 0, {}},
};

class Cards : public ::testing::Test {
protected:
	pnp_protocol proto{};
	pnp_card_driver drv{};
	std::vector<pnp_card *> cards;
	bool registered = false;

	void SetUp() override
	{
		host_reset();
		calls.clear();
		claimed.clear();
		to_claim = {"QRV0001", "QRV0002"};
		probe_result = 0;
		current->ve_task_info.exec_env = &ve0;
		ASSERT_EQ(bus_register(&pnp_bus_type), 0);
		proto.name = "test";
		ASSERT_EQ(pnp_register_protocol(&proto), 0);
		drv.name = "testcard";
		drv.id_table = rows;
		drv.flags = PNP_DRIVER_RES_DO_NOT_CHANGE;
		drv.probe = card_probe;
		drv.remove = card_remove;
		drv.suspend = card_suspend;
		drv.resume = card_resume;
	}

	void TearDown() override
	{
		if (registered)
			pnp_unregister_card_driver(&drv);
		for (pnp_card *c : cards)
			pnp_remove_card(c);
		pnp_unregister_protocol(&proto);
		bus_unregister(&pnp_bus_type);
	}

	// A card with one logical device per id, numbered in order.
	pnp_card *card(const char *id, std::vector<const char *> devs)
	{
		pnp_card *c = pnp_alloc_card(&proto, (int)cards.size(), id);
		snprintf(c->name, sizeof(c->name), "Card %zu", cards.size());
		int n = 0;
		for (const char *d : devs) {
			pnp_dev *dev = pnp_alloc_dev(&proto, n++, d);
			EXPECT_EQ(pnp_add_card_device(c, dev), 0);
		}
		EXPECT_EQ(pnp_add_card(c), 0);
		cards.push_back(c);
		return c;
	}

	void register_driver()
	{
		ASSERT_EQ(pnp_register_card_driver(&drv), 0);
		registered = true;
	}

	static pnp_dev *device_of(pnp_card *c, int n)
	{
		pnp_dev *d;
		list_for_each_entry(d, &c->devices, card_list)
			if (n-- == 0)
				return d;
		return nullptr;
	}
};

TEST_F(Cards, NamesAndIdentifiers)
{
	pnp_card *c = card("QRVC001", {"QRV0001", "QRV0002"});
	EXPECT_STREQ(dev_name(&c->dev), "00:00");
	EXPECT_STREQ(c->id->id, "QRVc001") << "the digits kept in lower case";
	EXPECT_STREQ(dev_name(&device_of(c, 1)->dev), "00:00.01");
	EXPECT_EQ(device_of(c, 1)->card, c);
	EXPECT_EQ(pnp_add_device(device_of(c, 0)), -EINVAL) << "a card's device is added with its card";
}

// The row needs both logical devices: only the card carrying both is probed.
TEST_F(Cards, RowNeedsEveryDeviceItNames)
{
	card("QRVC001", {"QRV0001"});
	pnp_card *full = card("QRVC001", {"QRV0002", "QRV0001"});
	register_driver();
	EXPECT_EQ(calls, std::vector<std::string>{"probe 00:01 row QRVc001"});
	// Claimed in the order asked, each bound to the card driver's link driver.
	ASSERT_EQ(claimed.size(), 2u);
	EXPECT_EQ(claimed[0], device_of(full, 1));
	EXPECT_EQ(claimed[1], device_of(full, 0));
	for (pnp_dev *d : claimed) {
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->dev.driver, &drv.link.driver);
		EXPECT_NE(d->card_link, nullptr);
	}
	// Nothing more of that id is left, and a device of another card is no starting point.
	auto *clink = static_cast<pnp_card_link *>(claimed[0]->card_link);
	EXPECT_EQ(pnp_request_card_device(clink, "QRV0001", nullptr), nullptr);
	EXPECT_EQ(pnp_request_card_device(clink, "QRV0001", device_of(cards[0], 0)), nullptr);
	EXPECT_EQ(pnp_request_card_device(nullptr, "QRV0001", nullptr), nullptr);
}

// A card added after the driver is offered to it; a failed probe gives its devices back.
TEST_F(Cards, FailedProbeReleasesClaimedDevices)
{
	register_driver();
	probe_result = -ENODEV;
	pnp_card *c = card("QRVC001", {"QRV0001", "QRV0002"});
	EXPECT_EQ(calls, std::vector<std::string>{"probe 00:00 row QRVc001"});
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(device_of(c, i)->dev.driver, nullptr) << i;
		EXPECT_EQ(device_of(c, i)->card_link, nullptr) << i;
	}
}

// Unbinding the claimed devices ends the card driver's hold once; power calls reach the card
// driver once per change of state.
TEST_F(Cards, RemoveOnceAndPowerPerChange)
{
	pnp_card *c = card("QRVC001", {"QRV0001", "QRV0002"});
	register_driver();
	calls.clear();
	pm_message_t suspend = {PM_EVENT_SUSPEND};
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(pnp_bus_type.suspend(&device_of(c, i)->dev, suspend), 0);
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(pnp_bus_type.resume(&device_of(c, i)->dev), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"suspend 2", "resume"}));

	calls.clear();
	pnp_unregister_card_driver(&drv);
	registered = false;
	EXPECT_EQ(calls, std::vector<std::string>{"remove 00:00"});
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(device_of(c, i)->card_link, nullptr) << i;
}

}  // namespace
