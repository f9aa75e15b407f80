// Netpoll on a fake Ethernet device np0 whose driver keeps what it is given and can refuse:
// the option strings, the datagram a client sends (every header field and both checksums),
// the retry queue behind a busy driver, and the receive hook that gives the client its
// datagrams and passes everything else to the stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gro.h>
#include <quorv/ip.h>
#include <quorv/moduleparam.h>
#include <quorv/netdevice.h>
#include <quorv/netpoll.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/udp.h>
#include <quorv/ve.h>

namespace {

std::vector<sk_buff *> sent;
bool driver_busy;
int polls;

int fake_xmit(sk_buff *skb, net_device *)
{
	if (driver_busy)
		return NETDEV_TX_BUSY;
	sent.push_back(skb);
	return NETDEV_TX_OK;
}
void fake_poll(net_device *) { polls++; }
const net_device_ops fake_ops = {.ndo_start_xmit = fake_xmit, .ndo_poll_controller = fake_poll};
const net_device_ops no_poll_ops = {.ndo_start_xmit = fake_xmit};
void fake_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_ops;
	dev->tx_queue_len = 0;
}

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }

std::vector<std::string> received;
void hook(netpoll *, int port, char *msg, int len) { received.push_back(std::to_string(port) + ":" + std::string(msg, (size_t)len)); }

class Netpoll : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		current->ve_task_info.exec_env = &ve0;
		static net_device *created;
		if (!created) {
			ASSERT_EQ(netpoll_init(), 0);
			created = alloc_netdev(0, "np%d", fake_setup);
			ASSERT_NE(created, nullptr);
			ASSERT_EQ(register_netdev(created), 0);
			const u8 mac[6] = {2, 0, 0, 0, 0, 0x30};
			memcpy(created->dev_addr, mac, 6);
			created->owner_env = &ve0;
		}
		dev = created;
		dev->netdev_ops = &fake_ops;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(dev, dev->flags | IFF_UP), 0);
		rtnl_unlock();
		driver_busy = false;
		polls = 0;
		received.clear();
	}
	void TearDown() override
	{
		netpoll_cleanup(&np);
		rtnl_lock();
		dev_change_flags(dev, dev->flags & ~IFF_UP);
		rtnl_unlock();
		for (sk_buff *skb : sent)
			kfree_skb(skb);
		sent.clear();
		InetWorld::TearDown();
	}
	int parse(const char *opt)
	{
		std::string s = opt;
		return netpoll_parse_options(&np, s.data());
	}
	// A client on np0 from 10.0.0.1:6665 to 10.0.0.2:6666.
	void setup(bool receives)
	{
		np.name = "nptest";
		ASSERT_EQ(parse("6665@10.0.0.1/np0,6666@10.0.0.2/02:00:00:00:00:99"), 0);
		np.rx_hook = receives ? hook : nullptr;
		ASSERT_EQ(netpoll_setup(&np), 0);
	}
	// A UDP datagram arriving on np0 (already past the Ethernet header).
	sk_buff *datagram(__be32 src, __be32 dst, u16 sport, u16 dport, const char *msg, bool bad_sum = false)
	{
		unsigned int len = (unsigned)strlen(msg), ulen = 8 + len, tot = 20 + ulen;
		sk_buff *skb = alloc_skb(tot + 64, GFP_ATOMIC);
		skb_reserve(skb, 32);
		auto *iph = (iphdr *)skb_put(skb, tot);
		memset(iph, 0, tot);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)tot);
		iph->ttl = 64;
		iph->protocol = IPPROTO_UDP;
		iph->saddr = src;
		iph->daddr = dst;
		iph->check = ip_fast_csum(iph, 5);
		auto *uh = (udphdr *)(iph + 1);
		uh->source = htons(sport);
		uh->dest = htons(dport);
		uh->len = htons((u16)ulen);
		memcpy(uh + 1, msg, len);
		uh->check = csum_tcpudp_magic(src, dst, (unsigned short)ulen, IPPROTO_UDP, csum_partial(uh, (int)ulen, 0));
		if (bad_sum)
			uh->check ^= 0x1111;
		skb->dev = dev;
		skb->protocol = htons(ETH_P_IP);
		skb->pkt_type = PACKET_HOST;
		return skb;
	}
	net_device *dev = nullptr;
	netpoll np{};
};

TEST_F(Netpoll, OptionStringsParseFieldByField)
{
	struct {
		const char *opt;
		int result;
		u16 local_port, remote_port;
		__be32 local_ip, remote_ip;
		const char *dev;
		u8 mac_last;
	} cases[] = {
		{"6665@10.0.2.15/eth0,6666@10.0.2.2/", 0, 6665, 6666, ip(10, 0, 2, 15), ip(10, 0, 2, 2), "eth0", 0xee},
		{"@/,@10.0.0.1/", 0, 0, 0, 0, ip(10, 0, 0, 1), "", 0xee},
		{"1@/,2@10.0.0.1/00:11:22:33:44:55", 0, 1, 2, 0, ip(10, 0, 0, 1), "", 0x55},
		{"@/,@10.0.0.1", -1, 0, 0, 0, 0, "", 0xee},
		{"@/,@10.0.0.1/00:11:22", -1, 0, 0, 0, ip(10, 0, 0, 1), "", 0xee},
		{"6665@10.0.2.15/eth0", -1, 6665, 0, ip(10, 0, 2, 15), 0, "", 0xee},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.opt);
		np = {};
		np.name = "nptest";
		memset(np.remote_mac, 0xee, 6);
		EXPECT_EQ(parse(c.opt), c.result);
		EXPECT_EQ(np.local_port, c.local_port);
		EXPECT_EQ(np.remote_port, c.remote_port);
		EXPECT_EQ(np.local_ip, c.local_ip);
		EXPECT_EQ(np.remote_ip, c.remote_ip);
		EXPECT_STREQ(np.dev_name, c.dev);
		EXPECT_EQ(np.remote_mac[5], c.mac_last);
	}
	np = {};
}

// The carrier wait is set on the boot command line under the netpoll prefix.
TEST_F(Netpoll, CarrierTimeoutIsANetpollBootParameter)
{
	char line[] = "netpoll.carrier_timeout=1";
	unsigned count = (unsigned)(__stop___param - __start___param);
	EXPECT_EQ(parse_args("Booting kernel", line, __start___param, count, nullptr), 0);
	EXPECT_EQ(netpoll_carrier_timeout, 1);
	netpoll_carrier_timeout = 4;
}

TEST_F(Netpoll, SetUpNeedsADeviceThatCanBePolled)
{
	np.name = "nptest";
	strcpy(np.dev_name, "nosuch0");
	np.local_ip = ip(10, 0, 0, 1);
	EXPECT_EQ(netpoll_setup(&np), -ENODEV);
	dev->netdev_ops = &no_poll_ops;
	strcpy(np.dev_name, "np0");
	EXPECT_EQ(netpoll_setup(&np), -ENOTSUPP);
	EXPECT_EQ(np.dev, nullptr);
	EXPECT_EQ(dev->npinfo, nullptr);
	// Without an address of its own and none on the device.
	dev->netdev_ops = &fake_ops;
	np.local_ip = 0;
	EXPECT_EQ(netpoll_setup(&np), -EDESTADDRREQ);
}

TEST_F(Netpoll, ADatagramLeavesThroughTheDriverWithItsHeaders)
{
	setup(false);
	netpoll_send_udp(&np, "hello", 5);
	ASSERT_EQ(sent.size(), 1u);
	const u8 *p = sent[0]->data;
	ASSERT_EQ(sent[0]->len, 14u + 20 + 8 + 5);
	const u8 dst[6] = {2, 0, 0, 0, 0, 0x99}, src[6] = {2, 0, 0, 0, 0, 0x30};
	EXPECT_EQ(memcmp(p, dst, 6), 0);
	EXPECT_EQ(memcmp(p + 6, src, 6), 0);
	EXPECT_EQ(p[12], 0x08);
	EXPECT_EQ(p[13], 0x00);
	auto *iph = (const iphdr *)(p + 14);
	EXPECT_EQ(iph->ttl, 64);
	EXPECT_EQ(ntohs(iph->tot_len), 33);
	EXPECT_EQ(iph->saddr, ip(10, 0, 0, 1));
	EXPECT_EQ(iph->daddr, ip(10, 0, 0, 2));
	EXPECT_EQ(ip_fast_csum(iph, 5), 0);
	auto *uh = (const udphdr *)(iph + 1);
	EXPECT_EQ(ntohs(uh->source), 6665);
	EXPECT_EQ(ntohs(uh->dest), 6666);
	EXPECT_EQ(csum_tcpudp_magic(iph->saddr, iph->daddr, 13, IPPROTO_UDP, csum_partial(uh, 13, 0)), 0);
	EXPECT_EQ(memcmp(uh + 1, "hello", 5), 0);
}

TEST_F(Netpoll, ABusyDriverIsPolledThenTheMessageWaitsInOrder)
{
	setup(false);
	driver_busy = true;
	netpoll_send_udp(&np, "one", 3);
	netpoll_send_udp(&np, "two", 3);
	EXPECT_TRUE(sent.empty());
	EXPECT_GT(polls, 0);
	auto *npinfo = (netpoll_info *)dev->npinfo;
	// The retry may already be running on a slow host: let it finish (and requeue) first.
	cancel_delayed_work_sync(&npinfo->tx_work);
	ASSERT_EQ(skb_queue_len(&npinfo->txq), 2u);
	// The retry runs the queue in order once the driver takes them.
	driver_busy = false;
	npinfo->tx_work.work.func(&npinfo->tx_work.work);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(memcmp(sent[0]->data + 42, "one", 3), 0);
	EXPECT_EQ(memcmp(sent[1]->data + 42, "two", 3), 0);
}

TEST_F(Netpoll, TheClientGetsItsDatagramsAndTheStackTheRest)
{
	setup(true);
	struct {
		const char *what;
		__be32 src, dst;
		u16 dport;
		bool bad_sum;
		bool taken;
	} cases[] = {
		{"the client's datagram", ip(10, 0, 0, 2), ip(10, 0, 0, 1), 6665, false, true},
		{"another port", ip(10, 0, 0, 2), ip(10, 0, 0, 1), 7000, false, false},
		{"another sender", ip(10, 0, 0, 9), ip(10, 0, 0, 1), 6665, false, false},
		{"a wrong checksum", ip(10, 0, 0, 2), ip(10, 0, 0, 1), 6665, true, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		received.clear();
		sk_buff *skb = datagram(c.src, c.dst, 4000, c.dport, "ping", c.bad_sum);
		int taken = netpoll_rx(skb);
		EXPECT_EQ(taken != 0, c.taken);
		EXPECT_EQ(received, c.taken ? std::vector<std::string>{"4000:ping"} : std::vector<std::string>{});
		if (!taken)
			kfree_skb(skb);  // what the stack would have had
	}
}

// A datagram whose UDP part is not in the head buffer (as merged or reassembled frames are)
// reaches the client whole.
TEST_F(Netpoll, ADatagramInPiecesReachesTheClientWhole)
{
	setup(true);
	sk_buff *skb = datagram(ip(10, 0, 0, 2), ip(10, 0, 0, 1), 4000, 6665, "pieces");
	const unsigned int udp_part = skb->len - 20;
	sk_buff *rest = alloc_skb(udp_part, GFP_ATOMIC);
	ASSERT_NE(rest, nullptr);
	memcpy(skb_put(rest, udp_part), skb->data + 20, udp_part);
	memset(skb->data + 20, 0, udp_part);
	skb_trim(skb, 20);
	skb_shinfo(skb)->frag_list = rest;
	skb->len += udp_part;
	skb->data_len += udp_part;
	int taken = netpoll_rx(skb);
	EXPECT_NE(taken, 0);
	EXPECT_EQ(received, std::vector<std::string>{"4000:pieces"});
	if (!taken)
		kfree_skb(skb);
}

// A polling context of np0 whose poll delivers the frames it is handed, as a driver's would.
std::vector<sk_buff *> rx_ring;
int napi_polls;
int ring_poll(napi_struct *, int budget)
{
	napi_polls++;
	int work = 0;
	while (!rx_ring.empty() && work < budget) {
		sk_buff *skb = rx_ring.front();
		rx_ring.erase(rx_ring.begin());
		netif_receive_skb(skb);
		work++;
	}
	return work;
}

TEST_F(Netpoll, PollingRunsTheDevicesContextsWithFramesKeptFromTheStack)
{
	setup(true);
	napi_struct napi{};
	netif_napi_add(dev, &napi, ring_poll, 64);
	napi_polls = 0;
	// Scheduled (as created): polled, its client's datagram given to the hook, the rest dropped.
	rx_ring = {datagram(ip(10, 0, 0, 2), ip(10, 0, 0, 1), 4000, 6665, "polled"),
		   datagram(ip(10, 0, 0, 2), ip(10, 0, 0, 1), 4000, 7000, "other")};
	netpoll_poll(&np);
	EXPECT_EQ(napi_polls, 1);
	EXPECT_TRUE(rx_ring.empty());
	EXPECT_EQ(received, std::vector<std::string>{"4000:polled"});
	EXPECT_EQ(netpoll_trap(), 0);
	EXPECT_FALSE(test_bit(NAPI_STATE_NPSVC, &napi.state));
	// A context someone else is polling is left alone, and so is this CPU's own.
	napi.poll_owner = smp_processor_id();
	netpoll_poll(&np);
	EXPECT_EQ(napi_polls, 1);
	// Sending from inside the device's own poll leaves the datagram to the retry work, which
	// sends it once (the work runs on its own thread: wait for it rather than race it).
	netpoll_send_udp(&np, "later", 5);
	auto *npinfo = (netpoll_info *)dev->npinfo;
	flush_scheduled_work();
	EXPECT_EQ(sent.size(), 1u);
	EXPECT_EQ(skb_queue_len(&npinfo->txq), 0u);
	napi.poll_owner = -1;
	netif_napi_del(&napi);
}

TEST_F(Netpoll, BuffersFreedInInterruptContextAreFreedByThePoll)
{
	setup(false);
	bool destroyed = false;
	static bool *flag;
	flag = &destroyed;
	sk_buff *with = alloc_skb(64, GFP_ATOMIC), *plain = alloc_skb(64, GFP_ATOMIC);
	with->destructor = [](sk_buff *) { *flag = true; };
	unsigned long flags;
	local_irq_save(flags);
	dev_kfree_skb_any(with);
	dev_kfree_skb_any(plain);
	local_irq_restore(flags);
	EXPECT_FALSE(destroyed);
	netpoll_poll(&np);
	EXPECT_TRUE(destroyed);
	EXPECT_EQ(dev_take_completion_queue(), nullptr);
}

// A protocol whose merging holds every frame, and what reached its handler.
int merged_rcv_count;
sk_buff **hold_all(sk_buff **, sk_buff *) { return nullptr; }
int count_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	merged_rcv_count++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

TEST_F(Netpoll, AReceivingClientTurnsMergingOffAndClaimsOnlyFromPolledDevices)
{
	packet_type held = {htons(0x88b5), nullptr, count_rcv, nullptr, nullptr, hold_all};
	dev_add_pack(&held);
	const unsigned long features = dev->features;
	dev->features |= NETIF_F_GRO;
	napi_struct napi{};
	auto frame = [this] {
		sk_buff *skb = alloc_skb(64, GFP_ATOMIC);
		memset(skb_put(skb, 20), 0, 20);
		skb->dev = dev;
		skb->protocol = htons(0x88b5);
		return skb;
	};

	// Without a receiving client a frame is held for merging.
	netif_napi_add(dev, &napi, ring_poll, 64);
	merged_rcv_count = 0;
	EXPECT_EQ(napi_gro_receive(&napi, frame()), GRO_HELD);
	napi_gro_flush(&napi);
	EXPECT_EQ(merged_rcv_count, 1);
	// With one, it goes straight on.
	setup(true);
	EXPECT_EQ(napi_gro_receive(&napi, frame()), GRO_NORMAL);
	EXPECT_EQ(merged_rcv_count, 2);
	netif_napi_del(&napi);
	dev->features = features;
	dev_remove_pack(&held);

	// The client's datagram is claimed in the polled receive only while the device has a
	// polling context; from the backlog's side it always is.
	received.clear();
	netif_receive_skb(datagram(ip(10, 0, 0, 2), ip(10, 0, 0, 1), 4000, 6665, "stack"));
	EXPECT_TRUE(received.empty());
	netif_napi_add(dev, &napi, ring_poll, 64);
	netif_receive_skb(datagram(ip(10, 0, 0, 2), ip(10, 0, 0, 1), 4000, 6665, "polled"));
	EXPECT_EQ(received, std::vector<std::string>{"4000:polled"});
	netif_napi_del(&napi);
}

}  // namespace
