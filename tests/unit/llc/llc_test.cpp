// 802.2 receive dispatch by SAP and frame class, the 802.3 length checks, the MAC headers of
// sent frames, and 802.2 and SNAP clients whose frames go round the loopback device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "fake_sched.h"
#include "host_kernel.h"
#include "net_core_world.h"

#include <quorv/bottom_half.h>
#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/datalink.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/idr.h>
#include <quorv/if.h>
#include <quorv/llc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>

namespace {

// Every handler below writes here through note(), so the order of entries is the order of delivery
// across handlers.
std::vector<std::string> seen;  // "who len" per delivery
// Runs parallel to seen: entry i holds the bytes of delivery i.
std::vector<std::vector<u8>> payloads;

// Takes over the buffer and frees it. The length logged is what remains after the layers below
// have pulled their headers.
void note(const char *who, sk_buff *skb)
{
	seen.push_back(std::string(who) + " " + std::to_string(skb->len));
	payloads.emplace_back(skb->data, skb->data + skb->len);
	kfree_skb(skb);
}
int raw_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	note("raw", skb);
	return 0;
}
int snap_client_rcv(sk_buff *skb, net_device *, packet_type *pt, net_device *)
{
	// The type must be in network order. A mismatch is logged under another name, so it shows up
	// as a wrong entry in seen.
	note(pt->type == htons(0x0005) ? "snap" : "snap-wrong-type", skb);
	return 0;
}
void connless(llc_sap *, sk_buff *skb) { note("ui", skb); }
void conn(llc_sap *, sk_buff *skb) { note("conn", skb); }
void station(sk_buff *skb) { note("station", skb); }

class LlcTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		ASSERT_TRUE(net_core_start());  // clears the packet types too: 802.2's go in afresh
		// The static initialiser calls snap_init once per process, in the first test to get here;
		// the later tests reuse its registration.
		static bool snap_ready = snap_init() == 0;
		ASSERT_TRUE(snap_ready);
		ASSERT_EQ(llc_init(), 0);
		seen.clear();
		payloads.clear();
		llc_add_pack(LLC_DEST_SAP, connless);
		llc_add_pack(LLC_DEST_CONN, conn);
		// The station handler is global, and the table of cases below ends with one installed.
		// TearDown does not remove it, so it is cleared here.
		llc_set_station_handler(nullptr);
	}
	void TearDown() override
	{
		llc_remove_pack(LLC_DEST_SAP);
		llc_remove_pack(LLC_DEST_CONN);
	}
};

// A received 802.3 frame on lo as the Ethernet classifier leaves it: MAC header pulled.
sk_buff *llc_frame(u16 length_field, std::vector<u8> llc_and_payload)
{
	unsigned int n = (unsigned int)llc_and_payload.size();
	sk_buff *skb = alloc_skb(ETH_HLEN + n, GFP_KERNEL);
	auto *eth = (ethhdr *)skb_put(skb, ETH_HLEN + n);
	memset(eth, 0, ETH_HLEN);
	// In an 802.3 frame this field holds the length of what follows, not a type.
	eth->h_proto = htons(length_field);
	memcpy(eth + 1, llc_and_payload.data(), n);
	skb->dev = init_net.loopback_dev;
	// Must be noted before the pull, since the receive path finds the length field through it.
	skb->mac_header = skb->data;
	skb_pull(skb, ETH_HLEN);
	skb->protocol = htons(ETH_P_802_2);
	return skb;
}

TEST_F(LlcTest, FramesReachTheHandlersOfTheirSapAndClass)
{
	// raw_rcv becomes the receiver of this SAP and runs in addition to the handler for the frame's
	// class, hence two entries for most cases.
	llc_sap *sap = llc_sap_open(0x42, raw_rcv);
	ASSERT_NE(sap, nullptr);
	EXPECT_EQ(llc_sap_open(0x42, nullptr), nullptr);  // already open
	struct {
		const char *what;
		u8 dsap, ctrl;
		// Each frame has 7 bytes. With -2 the field says 5, and after the 3-byte header 2 are
		// delivered. With 1 it says 8, more than is there, and with -6 it says 1, less than a
		// header; both are dropped.
		int length_delta;  // length field minus the bytes present
		bool station;
		std::vector<std::string> want;
	} cases[] = {
		{"UI: the raw receiver's clone and the connectionless handler", 0x42, 0x03, 0, false,
		 {"raw 4", "ui 4"}},
		{"XID is connectionless too", 0x42, 0xaf, 0, false, {"raw 4", "ui 4"}},
		{"SABME goes to the connection handler", 0x42, 0x6f, 0, false, {"raw 4", "conn 4"}},
		{"an information frame has a 4-byte header", 0x42, 0x00, 0, false, {"raw 3", "conn 3"}},
		{"unnumbered code 0x20 is invalid", 0x42, 0x23, 0, false, {"raw 4"}},
		{"a length field shorter than the data trims it", 0x42, 0x03, -2, false,
		 {"raw 2", "ui 2"}},
		{"a length field beyond the data drops it", 0x42, 0x03, 1, false, {}},
		{"a length field below the LLC header drops it", 0x42, 0x03, -6, false, {}},
		{"a closed SAP drops it", 0x43, 0x03, 0, false, {}},
		{"SAP 0 without a station handler drops it", 0x00, 0x03, 0, false, {}},
		{"SAP 0 goes to the station", 0x00, 0x03, 0, true, {"station 4"}},
	};
	for (auto &c : cases) {
		seen.clear();
		// Set afresh for each case, so that SAP 0 is tried both without and with a station
		// handler.
		llc_set_station_handler(c.station ? station : nullptr);
		std::vector<u8> bytes = {c.dsap, 0x42, c.ctrl, 1, 2, 3, 4};
		int field = (int)bytes.size() + c.length_delta;
		// The return value is 0 for dropped frames too, so only seen tells the cases apart.
		EXPECT_EQ(llc_rcv(llc_frame((u16)field, bytes), init_net.loopback_dev, nullptr, nullptr), 0);
		EXPECT_EQ(seen, c.want) << c.what;
	}
	// Gives back the only reference, from llc_sap_open, which closes the SAP; the lookup then
	// finds nothing.
	llc_sap_put(sap);
	EXPECT_EQ(llc_sap_find(0x42), nullptr);
}

TEST_F(LlcTest, ShortAndForeignFramesAreDropped)
{
	llc_sap *sap = llc_sap_open(0x42, raw_rcv);
	// One byte short of the smallest LLC header, though the length field agrees with the data.
	sk_buff *two = llc_frame(2, {0x42, 0x42});
	EXPECT_EQ(llc_rcv(two, init_net.loopback_dev, nullptr, nullptr), 0);
	sk_buff *other = llc_frame(4, {0x42, 0x42, 0x03, 9});
	// The frame is otherwise well formed, for an open SAP, so the packet type alone is the reason
	// for the drop.
	other->pkt_type = PACKET_OTHERHOST;
	EXPECT_EQ(llc_rcv(other, init_net.loopback_dev, nullptr, nullptr), 0);
	EXPECT_TRUE(seen.empty());
	llc_sap_put(sap);
}

TEST_F(LlcTest, MacHeadersFollowTheDeviceType)
{
	const u8 sa[6] = {2, 0, 0, 0, 0, 1}, da[6] = {2, 0, 0, 0, 0, 2};
	net_device *lo = init_net.loopback_dev;
	// The loop changes the type of the shared loopback device. Its checks are EXPECTs, so a
	// failure cannot skip the restore at the end.
	unsigned short saved = lo->type;
	struct {
		unsigned short type;
		int rc;
		// Header bytes put in front: 14 for the Ethernet form and 32 for Token Ring, type 800. An
		// unsupported type must leave the buffer at its 7 bytes.
		unsigned int pushed;
	} cases[] = {{ARPHRD_LOOPBACK, 0, 14}, {ARPHRD_ETHER, 0, 14}, {800, 0, 32}, {513, -EINVAL, 0}};
	for (auto &c : cases) {
		host_log_clear();
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		skb_reserve(skb, 40);
		skb_put(skb, 7);
		skb->dev = lo;
		lo->type = c.type;
		EXPECT_EQ(llc_mac_hdr_init(skb, sa, da), c.rc) << c.type;
		EXPECT_EQ(skb->len, 7 + c.pushed) << c.type;
		if (c.type == 513) {
			EXPECT_NE(host_log().find("device type not supported: 513\n"), std::string::npos);
		}
		if (c.pushed == ETH_HLEN) {
			auto *eth = (ethhdr *)skb->mac_header;
			// The length field counts only the 7 bytes behind the MAC header.
			EXPECT_EQ(ntohs(eth->h_proto), 7);
			EXPECT_EQ(memcmp(eth->h_dest, da, 6), 0);
			EXPECT_EQ(memcmp(eth->h_source, sa, 6), 0);
		} else if (c.pushed) {
			// Access control and frame control come first, which puts the destination at 2 and the
			// source at 8.
			EXPECT_EQ(skb->data[0], 0x10);
			EXPECT_EQ(skb->data[1], 0x40);
			EXPECT_EQ(memcmp(skb->data + 2, da, 6), 0);
			EXPECT_EQ(memcmp(skb->data + 8, sa, 6), 0);
		}
		kfree_skb(skb);
	}
	lo->type = saved;
}

TEST_F(LlcTest, ASnapIdentifierIsRegisteredOnce)
{
	const u8 id[5] = {0, 0, 0x0c, 0x20, 0x00};
	datalink_proto *first = register_snap_client(id, snap_client_rcv);
	ASSERT_NE(first, nullptr);
	// Three bytes of LLC header and the five of the identifier.
	EXPECT_EQ(first->header_length, 8);
	EXPECT_EQ(register_snap_client(id, snap_client_rcv), nullptr);
	unregister_snap_client(first);
	// The identifier is free again once its client is gone.
	datalink_proto *again = register_snap_client(id, snap_client_rcv);
	EXPECT_NE(again, nullptr);
	unregister_snap_client(again);
}

// Clients' frames leave lo and come back through the 802.2 receive path.
TEST_F(LlcTest, ClientFramesGoRoundTheLoopback)
{
	net_device *lo = init_net.loopback_dev;
	rtnl_lock();
	// Changing device flags requires the rtnl lock.
	ASSERT_EQ(dev_change_flags(lo, IFF_UP), 0);
	rtnl_unlock();
	const u8 id[5] = {0, 0, 0, 0x80, 0x9b};
	u8 dest[6] = {};
	datalink_proto *p8022 = register_8022_client(0x42, raw_rcv);
	ASSERT_NE(p8022, nullptr);
	EXPECT_EQ(register_8022_client(0x42, raw_rcv), nullptr);
	datalink_proto *snap = register_snap_client(id, snap_client_rcv);
	ASSERT_NE(snap, nullptr);
	for (datalink_proto *dl : {p8022, snap}) {
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		// Room for the headers pushed on the way out: at most 14 + 3 + 5 = 22 bytes, for the SNAP
		// client.
		skb_reserve(skb, 40);
		memcpy(skb_put(skb, 3), "abc", 3);
		skb->dev = lo;
		// The request takes over the buffer, so it is not freed here.
		EXPECT_EQ(dl->request(dl, skb, dest), 0);
	}
	rtnl_lock();
	dev_change_flags(lo, 0);
	rtnl_unlock();
	// The SNAP frame also passes SAP 0xAA's connectionless handler after its raw receiver.
	EXPECT_EQ(seen, (std::vector<std::string>{"raw 3", "ui 3", "snap 3", "ui 8"}));
	// Checks entries 0 and 2, the two clients' own deliveries. Entry 3 would not match: the
	// connectionless handler sees the five identifier bytes in front of the text, hence its length
	// of 8.
	for (size_t i = 0; i + 1 < payloads.size(); i += 2)
		EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].end()), "abc");
	unregister_snap_client(snap);
	unregister_8022_client(p8022);
}

} // namespace
