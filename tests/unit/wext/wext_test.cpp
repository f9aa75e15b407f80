// Wireless requests through the device ioctl: privilege, the size checks of the marshalling,
// the driver's handler and private descriptions, and events the descriptions refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capable_host.h"
#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "net_core_world.h"
#include "wifi_world.h"

#include <quorv/bottom_half.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/idr.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>
#include <quorv/wireless.h>

namespace {

using wifi_world::spy;
using wifi_world::standard;

std::vector<std::string> calls;  // "cmd length" per handler call
int range_tokens;                // what the range handler reports

int record(net_device *, iw_request_info *info, iwreq_data *wrqu, char *)
{
	calls.push_back(std::to_string(info->cmd) + " " + std::to_string(wrqu->data.length));
	return 0;
}
int get_range(net_device *dev, iw_request_info *info, iwreq_data *wrqu, char *extra)
{
	record(dev, info, wrqu, extra);
	wrqu->data.length = (u16)range_tokens;
	return 0;
}

const iw_priv_args priv_args[] = {{0x8be0, 0x4001, 0x4001, "setint"}, {0x8be1, 0, 0x4001, "getint"}};
iw_statistics stats = {1, {50, 200, 180, IW_QUAL_ALL_UPDATED | IW_QUAL_DBM}, {1, 2, 3, 4, 5}, 6};
iw_statistics *get_stats(net_device *) { return &stats; }

class WextTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		ASSERT_TRUE(net_core_start());
		wifi_world::standard_to(record);
		standard[0x0b] = get_range;
		spy = {};
		wifi_world::def = {standard, 0x37, 0, 2, nullptr, priv_args, get_stats};
		range_tokens = 568;
		calls.clear();
		dev = alloc_netdev(0, "wlan0", wifi_world::setup);
		ASSERT_EQ(register_netdev(dev), 0);
	}
	void TearDown() override
	{
		unregister_netdev(dev);
		host_set_capable(true);
	}
	int request(unsigned int cmd, const char *name, void *pointer, u16 length, iwreq *out = nullptr)
	{
		iwreq req = {};
		strcpy(req.ifr_name, name);
		req.u.data.pointer = pointer;
		req.u.data.length = length;
		int ret = dev_ioctl(&init_net, cmd, &req);
		if (out)
			*out = req;
		return ret;
	}
	net_device *dev;
};

TEST_F(WextTest, SettersAndSecretGettersNeedNetworkAdministration)
{
	char buf[128] = "essid";
	struct {
		unsigned int cmd;
		int without;  // result without the capability
	} cases[] = {
		{0x8b1a, -EPERM}, {0x8b2b, -EPERM}, {0x8b35, -EPERM}, {0x8b1b, 0}, {0x8b01, 0},
	};
	for (auto &c : cases) {
		u16 length = IW_IS_SET(c.cmd) ? 5 : sizeof(buf);
		host_set_capable(false);
		EXPECT_EQ(request(c.cmd, "wlan0", buf, length), c.without) << std::hex << c.cmd;
		host_set_capable(true);
		EXPECT_EQ(request(c.cmd, "wlan0", buf, length), 0) << std::hex << c.cmd;
	}
}

TEST_F(WextTest, ArgumentsAreCheckedAgainstTheCommandsDescription)
{
	u8 key[64] = {};
	auto *ext = (iw_encode_ext *)key;
	char essid[8] = "abcde";  // with its terminator: 6 bytes
	char range[600];
	struct {
		const char *what;
		unsigned int cmd;
		void *pointer;
		u16 length, key_len;
		int result;
		const char *handler_saw;  // length the handler got, or null: not called
	} cases[] = {
		{"a name counted with its terminator loses it", 0x8b1a, essid, 6, 0, 0, "6 5"},
		{"a name without one keeps its length", 0x8b1a, essid, 5, 0, 0, "5"},
		{"too long for the description", 0x8b1a, essid, 33, 0, -E2BIG, nullptr},
		{"a null pointer with a length", 0x8b1a, nullptr, 3, 0, -EFAULT, nullptr},
		{"shorter than the description's minimum", 0x8b16, essid, 5, 0, -EINVAL, nullptr},
		{"a key longer than what was copied", 0x8b34, key, 42, 10, -EFAULT, nullptr},
		{"a key within what was copied", 0x8b34, key, 50, 10, 0, "50"},
		{"a get whose buffer is smaller than the answer", 0x8b0b, range, 100, 0, -E2BIG, "568"},
		{"a get with room for the answer", 0x8b0b, range, 568, 0, 0, "568"},
		{"a get without a buffer", 0x8b0b, nullptr, 568, 0, -EFAULT, nullptr},
	};
	for (auto &c : cases) {
		calls.clear();
		ext->key_len = c.key_len;
		EXPECT_EQ(request(c.cmd, "wlan0", c.pointer, c.length), c.result) << c.what;
		std::vector<std::string> want;
		if (c.handler_saw) {
			std::string saw = c.handler_saw;
			want.push_back(std::to_string(c.cmd) + " " + saw.substr(saw.find(' ') + 1));
		}
		EXPECT_EQ(calls, want) << c.what;
	}
}

TEST_F(WextTest, PrivateDescriptionsAndStatisticsAreAnsweredForTheDriver)
{
	iw_priv_args got[4];
	iwreq req;
	EXPECT_EQ(request(0x8b0d, "wlan0", got, 1, &req), -E2BIG);  // a failed request is not copied back
	ASSERT_EQ(request(0x8b0d, "wlan0", got, 4, &req), 0);
	EXPECT_EQ(req.u.data.length, 2);
	EXPECT_STREQ(got[1].name, "getint");

	iw_statistics copy = {};
	ASSERT_EQ(request(0x8b0f, "wlan0", &copy, 32, &req), 0);
	EXPECT_EQ(req.u.data.length, 32);
	EXPECT_EQ(copy.qual.level, 200);
	EXPECT_EQ(copy.miss_beacon, 6u);
}

TEST_F(WextTest, DevicesWithoutWirelessHandlersAreNotWireless)
{
	char buf[32];
	EXPECT_EQ(request(0x8b01, "lo", buf, 0), -EOPNOTSUPP);  // "no wireless extensions."
	EXPECT_EQ(request(0x8b1b, "lo", buf, 32), -EOPNOTSUPP);
	EXPECT_EQ(request(0x8b0f, "lo", buf, 32), -EOPNOTSUPP);
	EXPECT_EQ(request(0x8b01, "nosuch0", buf, 0), -ENODEV);
}

TEST_F(WextTest, EventsOutsideTheTablesAreRefused)
{
	iwreq_data data = {};
	host_log_clear();
	wireless_send_event(dev, 0x8c0a, &data, nullptr);
	EXPECT_NE(host_log().find("wlan0 (WE) : Invalid/Unknown Wireless Event (0x8C0A)"),
		  std::string::npos);
	data.data.length = 257;
	wireless_send_event(dev, 0x8c02, &data, "x");
	EXPECT_NE(host_log().find("wlan0 (WE) : Wireless Event too big (257)"), std::string::npos);
}

// The driver's receive path feeds the listed addresses; the threshold marks follow the level
// with hysteresis and a get returns the statistics once fresh.
TEST_F(WextTest, SpiedAddressesKeepTheirSignalWithHysteresis)
{
	sockaddr addrs[2] = {};
	addrs[0].sa_data[5] = 1;
	addrs[1].sa_data[5] = 2;
	ASSERT_EQ(request(0x8b10, "wlan0", addrs, 2), 0);
	EXPECT_EQ(spy.spy_number, 2);
	iw_thrspy thr = {};
	thr.low.level = 100;
	thr.high.level = 150;
	ASSERT_EQ(request(0x8b12, "wlan0", &thr, 1), 0);

	u8 a1[6] = {0, 0, 0, 0, 0, 1}, other[6] = {0, 0, 0, 0, 0, 9};
	struct {
		u8 *address;
		u8 level;
		u8 under;  // the first address's mark afterwards
	} feed[] = {{other, 10, 0}, {a1, 120, 0}, {a1, 90, 1}, {a1, 140, 1}, {a1, 160, 0}};
	for (auto &f : feed) {
		iw_quality q = {1, f.level, 0, IW_QUAL_ALL_UPDATED};
		wireless_spy_update(dev, f.address, &q);
		EXPECT_EQ(spy.spy_thr_under[0], f.under) << (int)f.level;
	}
	struct {
		sockaddr addr[2];
		iw_quality qual[2];
	} got = {};
	ASSERT_EQ(request(0x8b11, "wlan0", &got, 8), 0);
	EXPECT_EQ(got.addr[1].sa_family, 1);
	EXPECT_EQ(got.addr[1].sa_data[5], 2);
	EXPECT_EQ(got.qual[0].level, 160);
	EXPECT_EQ(got.qual[0].updated, IW_QUAL_ALL_UPDATED);
	EXPECT_EQ(spy.spy_stat[0].updated, 0);  // handed out once
}

} // namespace
