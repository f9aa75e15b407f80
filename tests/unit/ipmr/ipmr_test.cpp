// Multicast routing on fake Ethernet devices fe0..fe2 (10.0.N.1/24): the daemon's options and
// their refusals, forwarding by TTL threshold, wrong-interface asserts, flows waiting for the
// daemon, what its departure leaves, and the register interface in both directions. Packets
// arrive through the receive path; copies are taken off the devices' transmit; upcalls are read
// from the daemon's socket.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/igmp.h>
#include <quorv/inetdevice.h>
#include <quorv/ioctl.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/mroute.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

// The waiting flows' shared timer.
extern "C" timer_list ipmr_expire_timer;

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
constexpr int NDEV = 3;
const __be32 SRC = ip(10, 0, 0, 7), GROUP = ip(239, 1, 1, 1), GROUP2 = ip(239, 1, 1, 2);
inline __be32 dev_addr(int i) { return ip(10, 0, (u8)i, 1); }

net_device *devs[NDEV];
std::vector<sk_buff *> sent[NDEV];

int fake_xmit(sk_buff *skb, net_device *dev)
{
	for (int i = 0; i < NDEV; i++)
		if (devs[i] == dev)
			sent[i].push_back(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fake_ops = {.ndo_start_xmit = fake_xmit};
void fake_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_ops;
	dev->tx_queue_len = 0;
}

// A UDP datagram as it left a device.
struct Out {
	u8 ttl;
	bool csum_ok;
	__be32 saddr, daddr;
};

// The UDP datagrams fe<i> sent since the last call (its IGMP reports are skipped).
std::vector<Out> taken(int i)
{
	std::vector<Out> out;
	for (sk_buff *skb : sent[i]) {
		auto *iph = (iphdr *)(skb->data + 14);
		if (skb->len >= 14 + 20 && iph->protocol == IPPROTO_UDP)
			out.push_back({iph->ttl, ip_fast_csum(iph, iph->ihl) == 0, iph->saddr, iph->daddr});
		kfree_skb(skb);
	}
	sent[i].clear();
	return out;
}

struct Upcall {
	igmpmsg msg;
	u16 tot_len;
	long len;
};

class IpmrTest : public InetWorld {
protected:
	void SetUp() override
	{
		saved_jiffies = jiffies_64;
		InetWorld::SetUp();
		current->ve_task_info.exec_env = &ve0;
		static bool made;
		if (!made) {
			for (int i = 0; i < NDEV; i++) {
				devs[i] = alloc_netdev(0, "fe%d", fake_setup);
				ASSERT_NE(devs[i], nullptr);
				ASSERT_EQ(register_netdev(devs[i]), 0);
				const u8 mac[6] = {2, 0, 0, 0, 1, (u8)i};
				memcpy(devs[i]->dev_addr, mac, 6);
				devs[i]->owner_env = &ve0;
				rtnl_lock();
				ASSERT_EQ(dev_change_flags(devs[i], devs[i]->flags | IFF_UP), 0);
				in_ifaddr *ifa = inet_alloc_ifa();
				in_device *in_dev = __in_dev_get_rtnl(devs[i]);
				in_dev_hold(in_dev);
				ifa->ifa_dev = in_dev;
				ifa->ifa_local = ifa->ifa_address = dev_addr(i);
				ifa->ifa_prefixlen = 24;
				ifa->ifa_mask = inet_make_mask(24);
				ifa->ifa_broadcast = dev_addr(i) | ~ifa->ifa_mask;
				strcpy(ifa->ifa_label, devs[i]->name);
				EXPECT_EQ(inet_insert_ifa(ifa), 0);
				rtnl_unlock();
			}
			made = true;
		}
		for (int i = 0; i < NDEV; i++)
			taken(i);
	}
	void TearDown() override
	{
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		for (int i = 0; i < NDEV; i++)
			taken(i);
		jiffies_64 = saved_jiffies;
		InetWorld::TearDown();
	}

	int sock(int type, int proto)
	{
		int fd = (int)sys_socket(AF_INET, type, proto);
		EXPECT_GE(fd, 0);
		fds.push_back(fd);
		return fd;
	}
	void close_fd(int fd)
	{
		sys_close((unsigned int)fd);
		for (auto it = fds.begin(); it != fds.end(); ++it)
			if (*it == fd) {
				fds.erase(it);
				break;
			}
	}
	int daemon()
	{
		int fd = sock(SOCK_RAW, IPPROTO_IGMP);
		int one = 1;
		EXPECT_EQ(setopt(fd, MRT_INIT, &one, sizeof(one)), 0);
		return fd;
	}
	static long setopt(int fd, int name, const void *v, int len) { return sys_setsockopt(fd, SOL_IP, name, (char *)v, len); }
	static long getopt(int fd, int name, void *v, int *len) { return sys_getsockopt(fd, SOL_IP, name, (char *)v, len); }
	static long vif(int fd, int vifi, __be32 local, u8 flags = 0, int opt = MRT_ADD_VIF)
	{
		vifctl v = {(u16)vifi, flags, 1, 0, local, 0};
		return setopt(fd, opt, &v, sizeof(v));
	}
	static long mfc(int fd, __be32 src, __be32 grp, int parent, std::map<int, u8> ttls, int opt = MRT_ADD_MFC)
	{
		mfcctl m;
		memset(&m, 0, sizeof(m));
		m.mfcc_origin = src;
		m.mfcc_mcastgrp = grp;
		m.mfcc_parent = (u16)parent;
		for (auto [v, t] : ttls)
			m.mfcc_ttls[v] = t;
		return setopt(fd, opt, &m, sizeof(m));
	}
	static sioc_sg_req sg(int fd, __be32 src, __be32 grp, long *err)
	{
		sioc_sg_req r = {src, grp, 0, 0, 0};
		*err = sys_ioctl((unsigned int)fd, SIOCGETSGCNT, (unsigned long)&r);
		return r;
	}
	static sioc_vif_req vif_count(int fd, int vifi, long *err)
	{
		sioc_vif_req r = {(u16)vifi, 0, 0, 0, 0};
		*err = sys_ioctl((unsigned int)fd, SIOCGETVIFCNT, (unsigned long)&r);
		return r;
	}
	// The upcalls queued to the daemon (IGMP it hears as a raw socket is skipped).
	static std::vector<Upcall> upcalls(int fd)
	{
		std::vector<Upcall> out;
		u8 buf[2048];
		long n;
		while ((n = sys_recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, nullptr, nullptr)) > 0) {
			if (n < 20 || buf[9] != 0)
				continue;
			Upcall u;
			memcpy(&u.msg, buf, sizeof(u.msg));
			u.tot_len = (u16)(buf[2] << 8 | buf[3]);
			u.len = n;
			out.push_back(u);
		}
		return out;
	}
	// An IP packet from src to dst arriving on fe<i>.
	static void receive(int i, __be32 src, __be32 dst, u8 ttl, u8 proto = IPPROTO_UDP, std::vector<u8> payload = {0, 1, 0, 2, 0, 12, 0, 0, 'd', 'a', 't', 'a'})
	{
		sk_buff *skb = alloc_skb(256 + (unsigned)payload.size(), GFP_KERNEL);
		skb_reserve(skb, 2);
		u8 *eth = skb_put(skb, 14);
		u32 h = ntohl(dst);
		const u8 mc[6] = {0x01, 0x00, 0x5e, (u8)(h >> 16 & 0x7f), (u8)(h >> 8), (u8)h};
		if (ipv4_is_multicast(dst))
			memcpy(eth, mc, 6);
		else
			memcpy(eth, devs[i]->dev_addr, 6);
		const u8 smac[6] = {2, 0, 0, 0, 9, 9};
		memcpy(eth + 6, smac, 6);
		eth[12] = 0x08;
		eth[13] = 0x00;
		auto *iph = (iphdr *)skb_put(skb, 20);
		memset(iph, 0, 20);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)(20 + payload.size()));
		iph->ttl = ttl;
		iph->protocol = proto;
		iph->saddr = src;
		iph->daddr = dst;
		iph->check = ip_fast_csum(iph, 5);
		memcpy(skb_put(skb, (unsigned)payload.size()), payload.data(), payload.size());
		skb->dev = devs[i];
		skb->protocol = eth_type_trans(skb, devs[i]);
		local_bh_disable();
		netif_receive_skb(skb);
		local_bh_enable();
	}
	// An inner multicast UDP packet, as a register carries it.
	static std::vector<u8> inner(__be32 src, __be32 dst)
	{
		std::vector<u8> p(28, 0);
		auto *iph = (iphdr *)p.data();
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons(28);
		iph->ttl = 9;
		iph->protocol = IPPROTO_UDP;
		iph->saddr = src;
		iph->daddr = dst;
		iph->check = ip_fast_csum(iph, 5);
		p[25] = 8;  // UDP length
		return p;
	}
	static bool fire(timer_list *t)
	{
		if (!timer_pending(t))
			return false;
		if (time_before(jiffies, t->expires))
			jiffies_64 = jiffies_64 + (t->expires - jiffies);
		del_timer(t);
		local_bh_disable();
		t->function(t->data);
		local_bh_enable();
		return true;
	}
	static int mc_forwarding(int i) { return __in_dev_get_rtnl(devs[i])->cnf.data[IPV4_DEVCONF_MC_FORWARDING - 1]; }
	static int all_mc_forwarding() { return ipv4_devconf_all(&init_net, IPV4_DEVCONF_MC_FORWARDING); }

	std::vector<int> fds;
	u64 saved_jiffies;
};

TEST_F(IpmrTest, DaemonOptionsRefuseWhatTheTablesCannotHold)
{
	int d = daemon();
	int one = 1;
	EXPECT_EQ(setopt(sock(SOCK_RAW, IPPROTO_IGMP), MRT_INIT, &one, 4), -EADDRINUSE);
	EXPECT_EQ(setopt(sock(SOCK_RAW, IPPROTO_ICMP), MRT_INIT, &one, 4), -EOPNOTSUPP);
	EXPECT_EQ(setopt(sock(SOCK_RAW, IPPROTO_IGMP), MRT_INIT, &one, 2), -ENOPROTOOPT);
	EXPECT_EQ(setopt(sock(SOCK_DGRAM, 0), MRT_DONE, &one, 4), -EACCES);
	EXPECT_EQ(all_mc_forwarding(), 1);

	ASSERT_EQ(vif(d, 0, dev_addr(0)), 0);
	EXPECT_EQ(mc_forwarding(0), 1);
	vifctl v = {1, 0, 1, 0, dev_addr(1), 0};
	mfcctl m;
	memset(&m, 0, sizeof(m));
	m.mfcc_origin = SRC;
	m.mfcc_mcastgrp = GROUP;
	struct {
		const char *what;
		long got, want;
	} cases[] = {
		{"vif 32", vif(d, 32, dev_addr(1)), -ENFILE},
		{"short vif record", setopt(d, MRT_ADD_VIF, &v, sizeof(v) - 1), -EINVAL},
		{"vif in use", vif(d, 0, dev_addr(1)), -EADDRINUSE},
		{"address not ours", vif(d, 1, ip(10, 9, 9, 9)), -EADDRNOTAVAIL},
		{"unknown flags", vif(d, 1, dev_addr(1), 2), -EINVAL},
		{"no tunnel device", vif(d, 1, dev_addr(1), VIFF_TUNNEL), -ENOBUFS},
		{"unused vif deleted", vif(d, 5, 0, 0, MRT_DEL_VIF), -EADDRNOTAVAIL},
		{"short entry", setopt(d, MRT_ADD_MFC, &m, sizeof(m) - 1), -EINVAL},
		{"parent past the table", mfc(d, SRC, GROUP, 32, {}), -EINVAL},
		{"unicast group", mfc(d, SRC, ip(10, 1, 1, 1), 0, {}), -EINVAL},
		{"missing entry deleted", mfc(d, SRC, GROUP, 0, {}, MRT_DEL_MFC), -ENOENT},
		{"version set", setopt(d, MRT_VERSION, &one, 4), -ENOPROTOOPT},
		{"unknown option", setopt(d, 209, &one, 4), -ENOPROTOOPT},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;

	int val = 0, len = 4;
	EXPECT_EQ(getopt(d, MRT_VERSION, &val, &len), 0);
	EXPECT_EQ(val, 0x0305);
	val = 0;
	len = 2;
	EXPECT_EQ(getopt(d, MRT_VERSION, &val, &len), 0);
	EXPECT_EQ(len, 2);
	EXPECT_EQ(getopt(d, MRT_INIT, &val, &len), -ENOPROTOOPT);
	// Turning PIM on or off takes asserts along; asserts alone leave PIM.
	int five = 5, zero = 0;
	EXPECT_EQ(setopt(d, MRT_PIM, &zero, 4), 0);
	EXPECT_EQ(setopt(d, MRT_ASSERT, &five, 4), 0);
	EXPECT_EQ(setopt(d, MRT_PIM, &zero, 4), 0);
	len = 4;
	EXPECT_EQ(getopt(d, MRT_ASSERT, &val, &len), 0);
	EXPECT_EQ(val, 1);
	EXPECT_EQ(setopt(d, MRT_PIM, &five, 4), 0);
	len = 4;
	EXPECT_EQ(getopt(d, MRT_ASSERT, &val, &len), 0);
	EXPECT_EQ(val, 1);
	EXPECT_EQ(setopt(d, MRT_ASSERT, &zero, 4), 0);
	EXPECT_EQ(getopt(d, MRT_PIM, &val, &len), 0);
	EXPECT_EQ(val, 1);
	EXPECT_EQ(setopt(d, MRT_PIM, &zero, 4), 0);

	EXPECT_EQ(setopt(d, MRT_DONE, &one, 4), 0);
	EXPECT_EQ(all_mc_forwarding(), 0);
	EXPECT_EQ(mc_forwarding(0), 0);
	// The namespace is free for another daemon.
	daemon();
}

TEST_F(IpmrTest, TtlThresholdsChooseTheVifs)
{
	int d = daemon();
	for (int i = 0; i < NDEV; i++)
		ASSERT_EQ(vif(d, i, dev_addr(i)), 0);
	ASSERT_EQ(mfc(d, SRC, GROUP, 0, {{1, 1}, {2, 2}}), 0);
	struct {
		u8 ttl;
		bool fe1, fe2;
	} cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {200, true, true}};
	for (auto &c : cases) {
		receive(0, SRC, GROUP, c.ttl);
		auto o1 = taken(1), o2 = taken(2);
		ASSERT_EQ(o1.size(), c.fe1 ? 1u : 0u) << (int)c.ttl;
		ASSERT_EQ(o2.size(), c.fe2 ? 1u : 0u) << (int)c.ttl;
		for (auto &o : o1) {
			EXPECT_EQ(o.ttl, c.ttl - 1);
			EXPECT_TRUE(o.csum_ok);
			EXPECT_EQ(o.daddr, GROUP);
			EXPECT_EQ(o.saddr, SRC);
		}
		EXPECT_TRUE(taken(0).empty());
	}
	long err;
	sioc_sg_req r = sg(d, SRC, GROUP, &err);
	EXPECT_EQ(err, 0);
	EXPECT_EQ(r.pktcnt, 4ul);
	EXPECT_EQ(r.bytecnt, 4ul * 32);
	EXPECT_EQ(r.wrong_if, 0ul);
	sioc_vif_req v0 = vif_count(d, 0, &err), v1 = vif_count(d, 1, &err), v2 = vif_count(d, 2, &err);
	EXPECT_EQ(v0.icount, 4ul);
	EXPECT_EQ(v1.ocount, 3ul);
	EXPECT_EQ(v2.ocount, 2ul);
	vif_count(d, 3, &err);
	EXPECT_EQ(err, -EINVAL);
	sg(d, SRC, GROUP2, &err);
	EXPECT_EQ(err, -EADDRNOTAVAIL);
	// A deleted vif forwards nothing until the entry is set again.
	ASSERT_EQ(vif(d, 2, 0, 0, MRT_DEL_VIF), 0);
	receive(0, SRC, GROUP, 3);
	EXPECT_EQ(taken(1).size(), 1u);
	EXPECT_TRUE(taken(2).empty());
}

TEST_F(IpmrTest, AWrongInterfaceIsCountedAndAssertedEveryThreeSeconds)
{
	int d = daemon();
	ASSERT_EQ(vif(d, 0, dev_addr(0)), 0);
	ASSERT_EQ(vif(d, 1, dev_addr(1)), 0);
	ASSERT_EQ(mfc(d, SRC, GROUP, 1, {{0, 1}}), 0);
	int one = 1;
	ASSERT_EQ(setopt(d, MRT_ASSERT, &one, 4), 0);
	struct {
		unsigned long later;
		size_t upcalls;
	} steps[] = {{0, 1}, {HZ, 0}, {2 * HZ, 0}, {1, 1}, {0, 0}};
	for (auto &s : steps) {
		jiffies_64 = jiffies_64 + s.later;
		receive(0, SRC, GROUP, 5);
		auto u = upcalls(d);
		ASSERT_EQ(u.size(), s.upcalls) << s.later;
		for (auto &c : u) {
			EXPECT_EQ(c.msg.im_msgtype, IGMPMSG_WRONGVIF);
			EXPECT_EQ(c.msg.im_vif, 0);
			EXPECT_EQ(c.msg.im_src, SRC);
			EXPECT_EQ(c.msg.im_dst, GROUP);
			EXPECT_EQ(c.len, 28);
		}
		EXPECT_TRUE(taken(0).empty());
		EXPECT_TRUE(taken(1).empty());
	}
	long err;
	EXPECT_EQ(sg(d, SRC, GROUP, &err).wrong_if, 5ul);
	// Asserts off: counted, not told.
	int zero = 0;
	ASSERT_EQ(setopt(d, MRT_ASSERT, &zero, 4), 0);
	jiffies_64 = jiffies_64 + 4 * HZ;
	receive(0, SRC, GROUP, 5);
	EXPECT_TRUE(upcalls(d).empty());
	EXPECT_EQ(sg(d, SRC, GROUP, &err).wrong_if, 6ul);
}

TEST_F(IpmrTest, UnknownFlowsWaitForTheDaemonWithinLimits)
{
	int d = daemon();
	ASSERT_EQ(vif(d, 0, dev_addr(0)), 0);
	ASSERT_EQ(vif(d, 1, dev_addr(1)), 0);
	for (int i = 0; i < 5; i++)
		receive(0, SRC, GROUP, 5);
	auto u = upcalls(d);
	ASSERT_EQ(u.size(), 1u);
	EXPECT_EQ(u[0].msg.im_msgtype, IGMPMSG_NOCACHE);
	EXPECT_EQ(u[0].msg.im_vif, 0);
	EXPECT_EQ(u[0].msg.im_src, SRC);
	EXPECT_EQ(u[0].msg.im_dst, GROUP);
	EXPECT_EQ(u[0].tot_len, 28);
	// The entry releases four; the fifth was dropped.
	ASSERT_EQ(mfc(d, SRC, GROUP, 0, {{1, 1}}), 0);
	EXPECT_EQ(taken(1).size(), 4u);

	// Ten waiting flows at most; the eleventh gets no upcall.
	for (int g = 0; g < 11; g++)
		receive(0, SRC, ip(239, 2, 0, (u8)g), 5);
	EXPECT_EQ(upcalls(d).size(), 10u);
	// Unanswered for ten seconds, they go with their packets.
	EXPECT_TRUE(fire(&ipmr_expire_timer));
	EXPECT_FALSE(timer_pending(&ipmr_expire_timer));
	ASSERT_EQ(mfc(d, SRC, ip(239, 2, 0, 0), 0, {{1, 1}}), 0);
	EXPECT_TRUE(taken(1).empty());
	// A packet on an interface that is no vif waits for nothing.
	receive(2, ip(10, 0, 2, 7), GROUP2, 5);
	EXPECT_TRUE(upcalls(d).empty());
}

TEST_F(IpmrTest, TheDaemonLeavesWhatOtherSocketsAdded)
{
	int d = daemon();
	int admin = sock(SOCK_DGRAM, 0);
	ASSERT_EQ(vif(d, 0, dev_addr(0)), 0);
	ASSERT_EQ(vif(d, 1, dev_addr(1)), 0);
	ASSERT_EQ(vif(admin, 2, dev_addr(2)), 0);
	ASSERT_EQ(mfc(admin, SRC, GROUP, 0, {{2, 1}}), 0);
	ASSERT_EQ(mfc(d, SRC, GROUP2, 0, {{1, 1}}), 0);
	close_fd(d);
	EXPECT_EQ(all_mc_forwarding(), 0);
	EXPECT_EQ(mc_forwarding(0), 0);
	EXPECT_EQ(mc_forwarding(2), 1);

	d = daemon();
	long err;
	vif_count(d, 2, &err);
	EXPECT_EQ(err, 0);
	vif_count(d, 0, &err);
	EXPECT_EQ(err, -EADDRNOTAVAIL);
	sg(d, SRC, GROUP, &err);
	EXPECT_EQ(err, 0);
	sg(d, SRC, GROUP2, &err);
	EXPECT_EQ(err, -EADDRNOTAVAIL);
	ASSERT_EQ(vif(d, 0, dev_addr(0)), 0);
	receive(0, SRC, GROUP, 4);
	EXPECT_EQ(taken(2).size(), 1u);

	EXPECT_EQ(mfc(admin, SRC, GROUP, 0, {}, MRT_DEL_MFC), 0);
	EXPECT_EQ(vif(admin, 2, 0, 0, MRT_DEL_VIF), 0);
	EXPECT_EQ(mc_forwarding(2), 0);
}

// A PIM version-2 register: header, then the inner packet.
std::vector<u8> pim_register(std::vector<u8> in, u8 type = 0x21, u32 flags = 0, bool bad_sum = false)
{
	std::vector<u8> m(8, 0);
	m[0] = type;
	__be32 f = htonl(flags);
	memcpy(&m[4], &f, 4);
	__sum16 c = ip_compute_csum(m.data(), 8);
	memcpy(&m[2], &c, 2);
	if (bad_sum)
		m[3] ^= 1;
	m.insert(m.end(), in.begin(), in.end());
	return m;
}

// A PIM version-1 register inside IGMP, checksummed over the whole message.
std::vector<u8> pim_v1_register(std::vector<u8> in)
{
	std::vector<u8> m = {IGMP_PIM, 1, 0, 0, 0x10, 0, 0, 0};
	m.insert(m.end(), in.begin(), in.end());
	__sum16 c = ip_compute_csum(m.data(), (int)m.size());
	memcpy(&m[2], &c, 2);
	return m;
}

TEST_F(IpmrTest, TheRegisterVifCarriesWholePacketsBothWays)
{
	int d = daemon();
	ASSERT_EQ(vif(d, 0, dev_addr(0)), 0);
	ASSERT_EQ(vif(d, 3, 0, VIFF_REGISTER), 0);
	EXPECT_EQ(vif(d, 4, 0, VIFF_REGISTER), -EADDRINUSE);
	net_device *reg = __dev_get_by_name(&init_net, "pimreg");
	ASSERT_NE(reg, nullptr);
	EXPECT_EQ(reg->type, 779);
	EXPECT_EQ(reg->mtu, 1472u);

	// Out through the register vif: the whole packet goes to the daemon.
	ASSERT_EQ(mfc(d, SRC, GROUP, 0, {{3, 1}}), 0);
	receive(0, SRC, GROUP, 5);
	auto u = upcalls(d);
	ASSERT_EQ(u.size(), 1u);
	EXPECT_EQ(u[0].msg.im_msgtype, IGMPMSG_WHOLEPKT);
	EXPECT_EQ(u[0].msg.im_vif, 3);
	EXPECT_EQ(u[0].tot_len, 20 + 32);
	EXPECT_EQ(u[0].len, 20 + 32);
	long err;
	EXPECT_EQ(vif_count(d, 3, &err).ocount, 1ul);

	// In through registers: the inner packet arrives on pimreg, where no entry waits for it.
	const __be32 INNER_SRC = ip(10, 0, 9, 9), INNER_GROUP = ip(239, 3, 3, 3);
	int one = 1, zero = 0;
	struct {
		const char *what;
		u8 proto;
		std::vector<u8> msg;
		bool pim_on;
		size_t upcalls;
	} cases[] = {
		{"v2 register", IPPROTO_PIM, pim_register(inner(INNER_SRC, INNER_GROUP)), false, 1},
		{"null register", IPPROTO_PIM, pim_register(inner(INNER_SRC, INNER_GROUP), 0x21, 0x40000000), false, 0},
		{"bad checksum", IPPROTO_PIM, pim_register(inner(INNER_SRC, INNER_GROUP), 0x21, 0, true), false, 0},
		{"not a register", IPPROTO_PIM, pim_register(inner(INNER_SRC, INNER_GROUP), 0x20), false, 0},
		{"unicast inside", IPPROTO_PIM, pim_register(inner(INNER_SRC, ip(10, 0, 0, 1))), false, 0},
		{"short", IPPROTO_PIM, pim_register({1, 2, 3}), false, 0},
		{"v1 without PIM", IPPROTO_IGMP, pim_v1_register(inner(INNER_SRC, INNER_GROUP)), false, 0},
		{"v1 with PIM", IPPROTO_IGMP, pim_v1_register(inner(INNER_SRC, ip(239, 3, 3, 4))), true, 1},
	};
	unsigned long rx = reg->stats.rx_packets;
	for (auto &c : cases) {
		ASSERT_EQ(setopt(d, MRT_PIM, c.pim_on ? &one : &zero, 4), 0);
		receive(0, ip(10, 0, 0, 8), dev_addr(0), 64, c.proto, c.msg);
		auto got = upcalls(d);
		ASSERT_EQ(got.size(), c.upcalls) << c.what;
		for (auto &g : got) {
			EXPECT_EQ(g.msg.im_msgtype, IGMPMSG_NOCACHE) << c.what;
			EXPECT_EQ(g.msg.im_vif, 3) << c.what;
			EXPECT_EQ(g.msg.im_src, INNER_SRC) << c.what;
		}
		rx += c.upcalls;
		EXPECT_EQ(reg->stats.rx_packets, rx) << c.what;
	}

	// Deleting the vif takes its interface away.
	ASSERT_EQ(vif(d, 3, 0, 0, MRT_DEL_VIF), 0);
	EXPECT_EQ(__dev_get_by_name(&init_net, "pimreg"), nullptr);
	EXPECT_EQ(vif(d, 4, 0, VIFF_REGISTER), 0);
}

}  // namespace
