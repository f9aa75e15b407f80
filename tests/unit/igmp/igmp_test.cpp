// IGMP on a fake Ethernet device fe0 (10.0.0.1/24): socket memberships and their limits,
// source filters as sockets set them and as the interface counts them, the reports that
// leave the device for joins, leaves and queries of the three versions, and the decoding of
// version-3 response codes. Queries arrive through the receive path; timers fire by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "inet_world.h"

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/file.h>
#include <quorv/igmp.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

// Builds an address in network byte order: ip(10, 0, 0, 1) is htonl(0x0a000001).
constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
const __be32 LOCAL = ip(10, 0, 0, 1), ROUTER = ip(10, 0, 0, 254), OTHER_HOST = ip(10, 0, 0, 7);
const __be32 GROUP = ip(224, 0, 0, 200), GROUP2 = ip(224, 0, 0, 201);

// Packets the fake device has taken, oldest first. The list owns them until reports() frees them.
std::vector<sk_buff *> sent;

int fake_xmit(sk_buff *skb, net_device *)
{
	// NETDEV_TX_OK tells the stack that the driver has taken the packet, so keeping the pointer is
	// allowed.
	sent.push_back(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fake_ops = {.ndo_start_xmit = fake_xmit};
void fake_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_ops;
	// Without a queue a packet reaches fake_xmit during the send itself, so sent is up to date
	// once the caller returns.
	dev->tx_queue_len = 0;
}

// An IGMP message as it left: the IP header's fields and the message bytes.
struct Report {
	u8 tos, ttl;
	u16 frag_off;
	__be32 daddr;
	std::vector<u8> ra;
	std::vector<u8> igmp;
	bool csum_ok;
	u8 type() const { return igmp[0]; }
	// Bytes 4 to 7 hold the group only in the 8-byte messages of versions 1 and 2; use records()
	// for version 3.
	__be32 group() const
	{
		__be32 g;
		memcpy(&g, &igmp[4], 4);
		return g;
	}
};

// The IGMP messages sent since the last call.
std::vector<Report> reports()
{
	std::vector<Report> out;
	for (sk_buff *skb : sent) {
		// Skips the 14-byte Ethernet header, so p[9] is the IP protocol and p[16] starts the
		// destination.
		const u8 *p = skb->data + 14;
		if (skb->len >= 14 + 24 && p[9] == IPPROTO_IGMP) {
			Report r;
			// The header length counts 32-bit words: a first byte of 0x46 gives 6 * 4 = 24 bytes,
			// of which 4 are options. The total length, not skb->len, ends the message, so any
			// padding is left out.
			unsigned int hl = (p[0] & 15u) * 4, tot = (unsigned)(p[2] << 8 | p[3]);
			r.tos = p[1];
			r.ttl = p[8];
			r.frag_off = (u16)(p[6] << 8 | p[7]);
			memcpy(&r.daddr, p + 16, 4);
			r.ra.assign(p + 20, p + hl);
			r.igmp.assign(p + hl, p + tot);
			// Summing a message together with its own correct checksum gives 0.
			r.csum_ok = ip_compute_csum(r.igmp.data(), (int)r.igmp.size()) == 0;
			out.push_back(r);
		}
		kfree_skb(skb);
	}
	sent.clear();
	return out;
}

// The group records of a version-3 report: (type, group, sources).
struct Record {
	u8 type;
	__be32 group;
	std::vector<__be32> sources;
};
std::vector<Record> records(const Report &r)
{
	std::vector<Record> out;
	// The record count is in bytes 6 and 7, and the first record starts at byte 8.
	unsigned int n = (unsigned)(r.igmp[6] << 8 | r.igmp[7]), off = 8;
	for (unsigned int i = 0; i < n && off + 8 <= r.igmp.size(); i++) {
		Record rec;
		rec.type = r.igmp[off];
		unsigned int ns = (unsigned)(r.igmp[off + 2] << 8 | r.igmp[off + 3]);
		memcpy(&rec.group, &r.igmp[off + 4], 4);
		for (unsigned int s = 0; s < ns; s++) {
			__be32 a;
			memcpy(&a, &r.igmp[off + 8 + 4 * s], 4);
			rec.sources.push_back(a);
		}
		out.push_back(rec);
		// A record takes 8 bytes plus 4 for each source, so one with two sources moves off by 16.
		off += 8 + 4 * ns;
	}
	return out;
}

class IgmpTest : public InetWorld {
protected:
	void SetUp() override
	{
		// fire() and some tests move the global clock, so it is saved first and put back in
		// TearDown.
		saved_jiffies = jiffies_64;
		InetWorld::SetUp();
		current->ve_task_info.exec_env = &ve0;
		// The device is registered once and lives on across tests; later ones only bring it up
		// again and add the address.
		static net_device *dev;
		if (!dev) {
			dev = alloc_netdev(0, "fe%d", fake_setup);
			ASSERT_NE(dev, nullptr);
			ASSERT_EQ(register_netdev(dev), 0);
			const u8 mac[6] = {2, 0, 0, 0, 0, 0x10};
			memcpy(dev->dev_addr, mac, 6);
			dev->owner_env = &ve0;
		}
		fe = dev;
		rtnl_lock();
		ASSERT_EQ(dev_change_flags(fe, fe->flags | IFF_UP), 0);
		in_ifaddr *ifa = inet_alloc_ifa();
		in_dev = __in_dev_get_rtnl(fe);
		// The address keeps a reference to its in_device and drops it when freed, hence the extra
		// hold.
		in_dev_hold(in_dev);
		ifa->ifa_dev = in_dev;
		ifa->ifa_local = ifa->ifa_address = LOCAL;
		ifa->ifa_prefixlen = 24;
		ifa->ifa_mask = inet_make_mask(24);
		ifa->ifa_broadcast = LOCAL | ~ifa->ifa_mask;
		strcpy(ifa->ifa_label, fe->name);
		EXPECT_EQ(inet_insert_ifa(ifa), 0);
		rtnl_unlock();
		// Throws away whatever was sent while the device came up, so a test sees only its own
		// reports.
		reports();
	}
	void TearDown() override
	{
		// The sockets go first, so that their memberships are left while the device is still up
		// and has its address.
		for (int fd : fds)
			sys_close((unsigned int)fd);
		fds.clear();
		// The IPV4_DEVCONF numbers start at 1, the array at 0.
		in_dev->cnf.data[IPV4_DEVCONF_FORCE_IGMP_VERSION - 1] = 0;
		rtnl_lock();
		while (in_dev->ifa_list)
			inet_del_ifa(in_dev, &in_dev->ifa_list, 1);
		dev_change_flags(fe, fe->flags & ~IFF_UP);
		rtnl_unlock();
		in_dev->mr_v1_seen = in_dev->mr_v2_seen = 0;
		// The queries carry a robustness value that the in_device remembers, so 2 is restored
		// along with the querier marks, which would otherwise choose the version in the next test.
		in_dev->mr_qrv = 2;
		reports();
		jiffies_64 = saved_jiffies;
		InetWorld::TearDown();
	}
	int udp_socket()
	{
		int fd = (int)sys_socket(AF_INET, SOCK_DGRAM, 0);
		EXPECT_GE(fd, 0);
		fds.push_back(fd);
		return fd;
	}
	long setopt(int fd, int name, const void *v, int len) { return sys_setsockopt(fd, SOL_IP, name, (char *)v, len); }
	// Names the interface by index and leaves the address at 0. The same request layout serves for
	// dropping, through opt.
	long join(int fd, __be32 group, int opt = IP_ADD_MEMBERSHIP)
	{
		ip_mreqn m = {group, 0, fe->ifindex};
		return setopt(fd, opt, &m, sizeof(m));
	}
	// This request has no index field, so the interface is found by its own address, LOCAL.
	long source(int fd, int opt, __be32 group, __be32 src)
	{
		ip_mreq_source m = {group, LOCAL, src};
		return setopt(fd, opt, &m, sizeof(m));
	}
	static sock *sock_of(int fd)
	{
		int err = 0;
		socket *s = sockfd_lookup(fd, &err);
		sock *sk = s->sk;
		// The file reference is dropped at once: the sock is valid only as long as the descriptor
		// stays open.
		fput(s->file);
		return sk;
	}
	ip_mc_list *group(__be32 g)
	{
		for (ip_mc_list *im = in_dev->mc_list; im; im = im->next)
			if (im->multiaddr == g)
				return im;
		return nullptr;
	}
	// Moves the clock to the timer and runs it as the wheel would.
	static bool fire(timer_list *t)
	{
		// False for a timer that is not armed, so a test can also learn that nothing was due.
		if (!timer_pending(t))
			return false;
		// Only moves forward; a timer already overdue runs at the present time.
		if (time_before(jiffies, t->expires))
			jiffies_64 = jiffies_64 + (t->expires - jiffies);
		// Deleted before the call, as its function may arm it again, which a later delete would
		// undo. Bottom halves are off because timer functions expect softirq context.
		del_timer(t);
		local_bh_disable();
		t->function(t->data);
		local_bh_enable();
		return true;
	}
	// Every pending state-change report, as the change timer sends them.
	std::vector<Report> change_reports()
	{
		// The change timer arms itself again while reports remain; the bound of 10 stops a timer
		// that never settles.
		for (int i = 0; i < 10 && fire(&in_dev->mr_ifc_timer); i++)
			;
		return reports();
	}
	// An IGMP message from src arriving on fe0.
	void receive(__be32 src, __be32 dst, std::vector<u8> msg, bool bad_sum = false)
	{
		if (msg.size() >= 4) {
			// The checksum is computed over zeroed checksum bytes. With bad_sum one bit is flipped
			// afterwards.
			msg[2] = msg[3] = 0;
			__sum16 c = ip_compute_csum(msg.data(), (int)msg.size());
			memcpy(&msg[2], &c, 2);
			if (bad_sum)
				msg[3] ^= 0x40;
		}
		sk_buff *skb = alloc_skb(256 + (unsigned)msg.size(), GFP_KERNEL);
		// Two bytes of headroom put the IP header at offset 16, aligned to 4.
		skb_reserve(skb, 2);
		u8 *eth = skb_put(skb, 14);
		const u8 dmac[6] = {0x01, 0x00, 0x5e, (u8)(ntohl(dst) >> 16 & 0x7f), (u8)(ntohl(dst) >> 8), (u8)ntohl(dst)};
		const u8 smac[6] = {2, 0, 0, 0, 0, 0x20};
		memcpy(eth, dmac, 6);
		memcpy(eth + 6, smac, 6);
		eth[12] = 0x08;
		eth[13] = 0x00;
		auto *iph = (iphdr *)skb_put(skb, 20);
		memset(iph, 0, 20);
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons((u16)(20 + msg.size()));
		iph->ttl = 1;
		iph->protocol = IPPROTO_IGMP;
		iph->saddr = src;
		iph->daddr = dst;
		iph->check = ip_fast_csum(iph, 5);
		memcpy(skb_put(skb, (unsigned)msg.size()), msg.data(), msg.size());
		skb->dev = fe;
		skb->protocol = eth_type_trans(skb, fe);
		local_bh_disable();
		netif_receive_skb(skb);
		local_bh_enable();
	}
	// Eight bytes make a version 1 or 2 query, told apart by code 0 or not. Naming sources or
	// setting v3 adds the four fixed bytes of version 3 and the source list. The checksum stays 0
	// for receive() to fill in.
	static std::vector<u8> query(u8 code, __be32 g, std::vector<__be32> srcs = {}, bool v3 = false)
	{
		std::vector<u8> m = {IGMP_HOST_MEMBERSHIP_QUERY, code, 0, 0};
		m.resize(8);
		memcpy(&m[4], &g, 4);
		if (v3 || !srcs.empty()) {
			m.push_back(2);  // QRV 2
			m.push_back(125);
			m.push_back((u8)(srcs.size() >> 8));
			m.push_back((u8)srcs.size());
			for (__be32 s : srcs) {
				m.resize(m.size() + 4);
				memcpy(&m[m.size() - 4], &s, 4);
			}
		}
		return m;
	}
	static std::vector<u8> report_from_peer(u8 type, __be32 g)
	{
		std::vector<u8> m = {type, 0, 0, 0, 0, 0, 0, 0};
		memcpy(&m[4], &g, 4);
		return m;
	}

	net_device *fe = nullptr;
	in_device *in_dev = nullptr;
	std::vector<int> fds;
	u64 saved_jiffies;
};

// Codes below 128 are literal. From 128 on the low four bits are a mantissa and the next three an
// exponent, (mant | 16) << (exp + 3): 140 is 0x8c, so 28 << 3 = 224, and 255 gives 31 << 10 =
// 31744.
TEST_F(IgmpTest, VersionThreeResponseCodesDecode)
{
	struct {
		u8 code;
		unsigned int tenths;
	} cases[] = {{0, 0}, {100, 100}, {127, 127}, {128, 128}, {140, 224}, {255, 31744}};
	for (auto &c : cases)
		EXPECT_EQ(igmpv3_mrc(c.code), c.tenths) << (int)c.code;
}

TEST_F(IgmpTest, SocketMembershipsKeepTheirLimits)
{
	int fd = udp_socket();
	for (int i = 0; i < 20; i++)
		ASSERT_EQ(join(fd, ip(239, 1, 0, (u8)(i + 1))), 0) << i;
	// The socket now holds 20 groups. A duplicate and a missing device are still reported as such,
	// because those checks come before the limit.
	EXPECT_EQ(join(fd, ip(239, 1, 0, 21)), -ENOBUFS);
	EXPECT_EQ(join(fd, ip(239, 1, 0, 1)), -EADDRINUSE);
	EXPECT_EQ(join(fd, ip(10, 0, 0, 9)), -EINVAL);
	ip_mreqn nodev = {GROUP, 0, 999};
	EXPECT_EQ(setopt(fd, IP_ADD_MEMBERSHIP, &nodev, sizeof(nodev)), -ENODEV);
	EXPECT_EQ(join(fd, GROUP, IP_DROP_MEMBERSHIP), -EADDRNOTAVAIL);
	EXPECT_EQ(setopt(fd, IP_ADD_MEMBERSHIP, &nodev, 4), -EINVAL);
	// A second socket counts its own memberships; the interface counts users.
	int fd2 = udp_socket();
	EXPECT_EQ(join(fd2, ip(239, 1, 0, 1)), 0);
	ASSERT_NE(group(ip(239, 1, 0, 1)), nullptr);
	EXPECT_EQ(group(ip(239, 1, 0, 1))->users, 2);
	EXPECT_EQ(join(fd, ip(239, 1, 0, 1), IP_DROP_MEMBERSHIP), 0);
	EXPECT_EQ(group(ip(239, 1, 0, 1))->users, 1);
	sys_close((unsigned int)fd2);
	// fd2 was added last; removing it keeps TearDown from closing the number again.
	fds.pop_back();
	EXPECT_EQ(group(ip(239, 1, 0, 1)), nullptr);
	EXPECT_NE(group(ip(239, 1, 0, 2)), nullptr);
}

TEST_F(IgmpTest, SourceListsKeepTheirLimitsAndModes)
{
	int fd = udp_socket();
	for (int i = 0; i < 10; i++) {
		ASSERT_EQ(source(fd, IP_ADD_SOURCE_MEMBERSHIP, GROUP, ip(10, 9, 0, (u8)(i + 1))), 0) << i;
		if (i == 0) {
			EXPECT_EQ(source(fd, IP_ADD_SOURCE_MEMBERSHIP, GROUP, ip(10, 9, 0, 1)), -EADDRNOTAVAIL);
		}
	}
	EXPECT_EQ(source(fd, IP_ADD_SOURCE_MEMBERSHIP, GROUP, ip(10, 9, 0, 11)), -ENOBUFS);
	// Blocking works on an exclude list, and this membership is in include mode.
	EXPECT_EQ(source(fd, IP_BLOCK_SOURCE, GROUP, ip(10, 9, 0, 12)), -EINVAL);
	EXPECT_EQ(source(fd, IP_BLOCK_SOURCE, GROUP2, ip(10, 9, 0, 12)), -EINVAL);  // no join
	EXPECT_EQ(source(fd, IP_DROP_SOURCE_MEMBERSHIP, GROUP, ip(10, 9, 0, 99)), -EADDRNOTAVAIL);
	ip_mc_list *im = group(GROUP);
	ASSERT_NE(im, nullptr);
	// The interface counts sockets by mode, not sources: one socket with ten sources gives an
	// include count of 1.
	EXPECT_EQ(im->sfmode, (unsigned)MCAST_INCLUDE);
	EXPECT_EQ(im->sfcount[MCAST_EXCLUDE], 0u);
	EXPECT_EQ(im->sfcount[MCAST_INCLUDE], 1u);
	// Dropping every source of an include list leaves the group.
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(source(fd, IP_DROP_SOURCE_MEMBERSHIP, GROUP, ip(10, 9, 0, (u8)(i + 1))), 0) << i;
	EXPECT_EQ(group(GROUP), nullptr);
	// The last source took the socket's own membership with it, so there is nothing left to drop.
	EXPECT_EQ(join(fd, GROUP, IP_DROP_MEMBERSHIP), -EADDRNOTAVAIL);
}

TEST_F(IgmpTest, FiltersDecideDeliveryAndReadBack)
{
	int fd = udp_socket(), other = udp_socket();
	sock *sk = sock_of(fd);
	const __be32 s1 = ip(10, 9, 0, 1), s2 = ip(10, 9, 0, 2), s3 = ip(10, 9, 0, 3), s9 = ip(10, 9, 0, 9);
	ASSERT_EQ(join(fd, GROUP), 0);
	ASSERT_EQ(join(other, GROUP), 0);
	// A plain join is an exclude filter with an empty list, so s9 passes.
	EXPECT_TRUE(ip_mc_sf_allow(sk, GROUP, s9, fe->ifindex));
	EXPECT_TRUE(ip_mc_sf_allow(sk, ip(10, 0, 0, 5), s9, fe->ifindex));  // unicast passes
	EXPECT_EQ(ip_mc_sf_allow(sk, GROUP2, s9, fe->ifindex), 1);        // deliver-all is on
	int zero = 0;
	ASSERT_EQ(setopt(fd, IP_MULTICAST_ALL, &zero, sizeof(zero)), 0);
	EXPECT_EQ(ip_mc_sf_allow(sk, GROUP2, s9, fe->ifindex), 0);

	u8 buf[IP_MSFILTER_SIZE(3)];
	auto *msf = (ip_msfilter *)buf;
	*msf = {GROUP, LOCAL, MCAST_INCLUDE, 3, {s1}};
	// ip_msfilter itself has room for one source; the others go into the space IP_MSFILTER_SIZE(3)
	// adds, after the assignment that fills the fixed part.
	msf->imsf_slist[1] = s2;
	msf->imsf_slist[2] = s3;
	ASSERT_EQ(setopt(fd, IP_MSFILTER, buf, sizeof(buf)), 0);
	struct {
		__be32 src;
		int allow;
	} cases[] = {{s1, 1}, {s3, 1}, {s9, 0}};
	for (auto &c : cases)
		EXPECT_EQ(ip_mc_sf_allow(sk, GROUP, c.src, fe->ifindex), c.allow);
	// The interface forwards what either socket wants: the other socket excludes nothing.
	EXPECT_EQ(ip_check_mc(in_dev, GROUP, s9, IPPROTO_UDP), 1);
	// Now only the include list of fd remains, so the interface refuses s9 as well. IGMP packets
	// pass whatever the filter says.
	ASSERT_EQ(join(other, GROUP, IP_DROP_MEMBERSHIP), 0);
	EXPECT_EQ(ip_check_mc(in_dev, GROUP, s9, IPPROTO_UDP), 0);
	EXPECT_EQ(ip_check_mc(in_dev, GROUP, s2, IPPROTO_UDP), 1);
	EXPECT_EQ(ip_check_mc(in_dev, GROUP, s9, IPPROTO_IGMP), 1);

	// Read back with room for two sources: the mode, the full count, two addresses.
	u8 out[IP_MSFILTER_SIZE(3)];
	memset(out, 0, sizeof(out));
	*(ip_msfilter *)out = {GROUP, LOCAL, 0, 2, {0}};
	// len goes in as the buffer size and comes back as the bytes used, here those for two sources.
	// The zeroed third slot shows that nothing was written past them.
	int len = sizeof(out);
	ASSERT_EQ(sys_getsockopt(fd, SOL_IP, IP_MSFILTER, (char *)out, &len), 0);
	auto *got = (ip_msfilter *)out;
	EXPECT_EQ(len, (int)IP_MSFILTER_SIZE(2));
	EXPECT_EQ(got->imsf_fmode, (u32)MCAST_INCLUDE);
	EXPECT_EQ(got->imsf_numsrc, 3u);
	EXPECT_EQ(got->imsf_slist[0], s1);
	EXPECT_EQ(got->imsf_slist[1], s2);
	EXPECT_EQ(got->imsf_slist[2], 0u);

	// The protocol-independent form switches to exclude {s1}.
	u8 gbuf[GROUP_FILTER_SIZE(1)];
	memset(gbuf, 0, sizeof(gbuf));
	auto *gsf = (group_filter *)gbuf;
	gsf->gf_interface = (u32)fe->ifindex;
	((sockaddr_in *)&gsf->gf_group)->sin_family = AF_INET;
	((sockaddr_in *)&gsf->gf_group)->sin_addr.s_addr = GROUP;
	gsf->gf_fmode = MCAST_EXCLUDE;
	gsf->gf_numsrc = 1;
	((sockaddr_in *)&gsf->gf_slist[0])->sin_family = AF_INET;
	((sockaddr_in *)&gsf->gf_slist[0])->sin_addr.s_addr = s1;
	ASSERT_EQ(setopt(fd, MCAST_MSFILTER, gbuf, sizeof(gbuf)), 0);
	EXPECT_EQ(ip_mc_sf_allow(sk, GROUP, s1, fe->ifindex), 0);
	EXPECT_EQ(ip_mc_sf_allow(sk, GROUP, s9, fe->ifindex), 1);
	EXPECT_EQ(group(GROUP)->sfmode, (unsigned)MCAST_EXCLUDE);
	((sockaddr_in *)&gsf->gf_slist[0])->sin_family = 10;
	EXPECT_EQ(setopt(fd, MCAST_MSFILTER, gbuf, sizeof(gbuf)), -EADDRNOTAVAIL);
	// Eleven exceeds the limit of ten and is refused before the length is compared; two is within
	// the limit but more than the buffer holds.
	gsf->gf_numsrc = 11;
	EXPECT_EQ(setopt(fd, MCAST_MSFILTER, gbuf, sizeof(gbuf)), -ENOBUFS);
	gsf->gf_numsrc = 2;
	EXPECT_EQ(setopt(fd, MCAST_MSFILTER, gbuf, sizeof(gbuf)), -EINVAL);
}

// The protocol-independent requests: lengths and families checked as IPv4 gives them (a source
// request of exactly its size, a foreign group a bad argument), then joins, blocks and leaves.
TEST_F(IgmpTest, ProtocolIndependentRequestsCheckLengthAndFamily)
{
	int fd = udp_socket();
	const __be32 s1 = ip(10, 9, 0, 1);
	auto storage = [](__be32 a, unsigned short family) {
		sockaddr_storage ss = {};
		((sockaddr_in *)&ss)->sin_family = family;
		((sockaddr_in *)&ss)->sin_addr.s_addr = a;
		return ss;
	};
	auto group_opt = [&](int opt, __be32 g, unsigned short family = AF_INET, int cut = 0) {
		group_req greq = {(u32)fe->ifindex, storage(g, family)};
		return setopt(fd, opt, &greq, (int)sizeof(greq) - cut);
	};
	auto source_opt = [&](int opt, __be32 g, unsigned short family = AF_INET, int extra = 0) {
		// One spare byte keeps a request with extra = 1 inside the buffer.
		u8 buf[sizeof(group_source_req) + 1] = {};
		group_source_req gsr = {(u32)fe->ifindex, storage(g, AF_INET), storage(s1, family)};
		memcpy(buf, &gsr, sizeof(gsr));
		return setopt(fd, opt, buf, (int)sizeof(gsr) + extra);
	};
	auto empty_filter = [&](int cut) {
		u8 buf[GROUP_FILTER_SIZE(0)] = {};
		return setopt(fd, MCAST_MSFILTER, buf, (int)sizeof(buf) - cut);
	};
	// The cases run in order on one socket and build on each other: the second join fails because
	// the first succeeded, and the block needs the membership still in place.
	struct Case {
		const char *what;
		std::function<long()> call;
		long want;
	} cases[] = {
		{"a group request one byte short", [&] { return group_opt(MCAST_JOIN_GROUP, GROUP, AF_INET, 1); }, -EINVAL},
		{"a group of family 10", [&] { return group_opt(MCAST_JOIN_GROUP, GROUP, 10); }, -EINVAL},
		{"join", [&] { return group_opt(MCAST_JOIN_GROUP, GROUP); }, 0},
		{"join again", [&] { return group_opt(MCAST_JOIN_GROUP, GROUP); }, -EADDRINUSE},
		{"a source request one byte long", [&] { return source_opt(MCAST_BLOCK_SOURCE, GROUP, AF_INET, 1); }, -EINVAL},
		{"a source request one byte short", [&] { return source_opt(MCAST_BLOCK_SOURCE, GROUP, AF_INET, -1); }, -EINVAL},
		{"a source of family 10", [&] { return source_opt(MCAST_BLOCK_SOURCE, GROUP, 10); }, -EADDRNOTAVAIL},
		{"block", [&] { return source_opt(MCAST_BLOCK_SOURCE, GROUP); }, 0},
		{"unblock", [&] { return source_opt(MCAST_UNBLOCK_SOURCE, GROUP); }, 0},
		{"leave", [&] { return group_opt(MCAST_LEAVE_GROUP, GROUP); }, 0},
		{"leave again", [&] { return group_opt(MCAST_LEAVE_GROUP, GROUP); }, -EADDRNOTAVAIL},
		{"join a source", [&] { return source_opt(MCAST_JOIN_SOURCE_GROUP, GROUP2); }, 0},
		{"drop the only source: the group is left", [&] { return source_opt(MCAST_LEAVE_SOURCE_GROUP, GROUP2); }, 0},
		{"a filter shorter than an empty one", [&] { return empty_filter(1); }, -EINVAL},
	};
	for (Case &c : cases)
		EXPECT_EQ(c.call(), c.want) << c.what;
	EXPECT_EQ(group(GROUP), nullptr);
	EXPECT_EQ(group(GROUP2), nullptr);
}

TEST_F(IgmpTest, VersionThreeJoinSendsTwoChangeReportsWithTheRouterAlert)
{
	int fd = udp_socket();
	ASSERT_EQ(join(fd, GROUP), 0);
	std::vector<Report> rs = change_reports();
	// Each change is sent as often as the robustness value says, which is 2.
	ASSERT_EQ(rs.size(), 2u);
	for (const Report &r : rs) {
		EXPECT_EQ(r.tos, 0xc0);
		EXPECT_EQ(r.ttl, 1);
		EXPECT_EQ(r.frag_off, IP_DF);
		EXPECT_EQ(r.daddr, IGMPV3_ALL_MCR);
		// The router alert option: type 148, length 4, value 0.
		EXPECT_EQ(r.ra, (std::vector<u8>{148, 4, 0, 0}));
		EXPECT_TRUE(r.csum_ok);
		EXPECT_EQ(r.type(), IGMPV3_HOST_MEMBERSHIP_REPORT);
		std::vector<Record> recs = records(r);
		ASSERT_EQ(recs.size(), 1u);
		// Joining without a source list means excluding nobody, so the record is a change to
		// exclude with no sources.
		EXPECT_EQ(recs[0].type, IGMPV3_CHANGE_TO_EXCLUDE);
		EXPECT_EQ(recs[0].group, GROUP);
		EXPECT_TRUE(recs[0].sources.empty());
	}
	// Leaving reports the change to include, twice as well.
	ASSERT_EQ(join(fd, GROUP, IP_DROP_MEMBERSHIP), 0);
	rs = change_reports();
	ASSERT_EQ(rs.size(), 2u);
	for (const Report &r : rs) {
		std::vector<Record> recs = records(r);
		ASSERT_EQ(recs.size(), 1u);
		EXPECT_EQ(recs[0].type, IGMPV3_CHANGE_TO_INCLUDE);
	}
	// A group that was left waits on mc_tomb until its last report is out.
	EXPECT_EQ(in_dev->mc_tomb, nullptr);
}

TEST_F(IgmpTest, SourceChangesAreAllowedAndBlocked)
{
	int fd = udp_socket();
	const __be32 s1 = ip(10, 9, 0, 1);
	ASSERT_EQ(source(fd, IP_ADD_SOURCE_MEMBERSHIP, GROUP, s1), 0);
	std::vector<Report> rs = change_reports();
	ASSERT_FALSE(rs.empty());
	bool allowed = false;
	for (const Report &r : rs)
		for (const Record &rec : records(r))
			allowed |= rec.type == IGMPV3_ALLOW_NEW_SOURCES && rec.sources == std::vector<__be32>{s1};
	EXPECT_TRUE(allowed);
	ASSERT_EQ(source(fd, IP_DROP_SOURCE_MEMBERSHIP, GROUP, s1), 0);
	rs = change_reports();
	bool blocked = false;
	for (const Report &r : rs)
		for (const Record &rec : records(r))
			blocked |= rec.type == IGMPV3_BLOCK_OLD_SOURCES && rec.sources == std::vector<__be32>{s1};
	EXPECT_TRUE(blocked);
}

TEST_F(IgmpTest, OlderQueriersAreAnsweredInTheirVersionForFourHundredSeconds)
{
	int fd = udp_socket();
	ASSERT_EQ(join(fd, GROUP), 0);
	change_reports();
	struct {
		const char *what;
		u8 code;
		u8 answer;
	} cases[] = {{"v1 query", 0, IGMP_HOST_MEMBERSHIP_REPORT}, {"v2 query", 50, IGMPV2_HOST_MEMBERSHIP_REPORT}};
	for (auto &c : cases) {
		in_dev->mr_v1_seen = in_dev->mr_v2_seen = 0;
		unsigned long before = jiffies;
		receive(ROUTER, IGMP_ALL_HOSTS, query(c.code, 0));
		ip_mc_list *im = group(GROUP);
		ASSERT_TRUE(timer_pending(&im->timer)) << c.what;
		// Codes are tenths of a second and a tenth is 25 ticks: code 50 allows 1250. A version 1
		// query carries no time, so 10 s, or 2500 ticks, apply. The check below adds two ticks of
		// slack.
		unsigned long limit = c.code ? c.code * 25u : 2500u;
		EXPECT_LE(im->timer.expires - before, limit + 2) << c.what;
		ASSERT_TRUE(fire(&im->timer));
		std::vector<Report> rs = reports();
		ASSERT_EQ(rs.size(), 1u) << c.what;
		EXPECT_EQ(rs[0].type(), c.answer) << c.what;
		// The older reports go to the group itself, unlike version 3 ones, which go to
		// IGMPV3_ALL_MCR.
		EXPECT_EQ(rs[0].daddr, GROUP);
		EXPECT_EQ(rs[0].group(), GROUP);
		EXPECT_EQ(rs[0].ttl, 1);
		EXPECT_TRUE(rs[0].csum_ok);
		// Still the older version just before 400 s (the report leaves two ticks later),
		// version 3 after.
		jiffies_64 = before + 400 * HZ - 3;
		// Rejoining makes the interface report the group again in the version it now believes in,
		// through the group's timer for versions 1 and 2 and through the change timer for version
		// 3.
		ip_mc_rejoin_group(im);
		fire(&im->timer);
		rs = reports();
		ASSERT_EQ(rs.size(), 1u);
		EXPECT_EQ(rs[0].type(), c.answer) << c.what;
		jiffies_64 = before + 400 * HZ + 1;
		ip_mc_rejoin_group(im);
		rs = change_reports();
		ASSERT_FALSE(rs.empty());
		EXPECT_EQ(rs[0].type(), IGMPV3_HOST_MEMBERSHIP_REPORT) << c.what;
		// A v3 query while the older querier is present is answered in the older version.
		in_dev->mr_v1_seen = c.code ? 0 : jiffies + 400 * HZ;
		// Sets the marks by hand, because the clock has just passed the real ones.
		in_dev->mr_v2_seen = c.code ? jiffies + 400 * HZ : 0;
		receive(ROUTER, IGMP_ALL_HOSTS, query(10, 0, {}, true));
		// The general-query timer serves version 3 answers only; in the older versions each group
		// answers with its own timer.
		EXPECT_FALSE(timer_pending(&in_dev->mr_gq_timer)) << c.what;
		ASSERT_TRUE(fire(&im->timer)) << c.what;
		rs = reports();
		ASSERT_EQ(rs.size(), 1u) << c.what;
		EXPECT_EQ(rs[0].type(), c.answer) << c.what;
		in_dev->mr_v1_seen = in_dev->mr_v2_seen = 0;
		if (c.code == 0) {
			// A v1 querier heard keeps v1 whatever is forced.
			in_dev->mr_v1_seen = jiffies + 10;
			ipv4_devconf_set(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION, 2);
			ip_mc_rejoin_group(im);
			fire(&im->timer);
			rs = reports();
			ASSERT_EQ(rs.size(), 1u);
			EXPECT_EQ(rs[0].type(), IGMP_HOST_MEMBERSHIP_REPORT);
			ipv4_devconf_set(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION, 0);
			in_dev->mr_v1_seen = 0;
		}
	}
}

TEST_F(IgmpTest, VersionTwoLeaveComesOnlyFromTheLastReporter)
{
	// Leave messages exist only in version 2, so that version is forced instead of waiting for a
	// querier.
	ipv4_devconf_set(in_dev, IPV4_DEVCONF_FORCE_IGMP_VERSION, 2);
	for (bool other_reported : {false, true}) {
		int fd = udp_socket();
		ASSERT_EQ(join(fd, GROUP), 0);
		ip_mc_list *im = group(GROUP);
		ASSERT_TRUE(fire(&im->timer));  // the report after joining
		reports();
		receive(ROUTER, IGMP_ALL_HOSTS, query(100, GROUP));
		ASSERT_TRUE(timer_pending(&im->timer));
		if (other_reported) {
			// Hearing another host answer for the group cancels this host's pending report and
			// clears its reporter mark, so the later leave stays silent: another member is known
			// to remain.
			receive(OTHER_HOST, GROUP, report_from_peer(IGMPV2_HOST_MEMBERSHIP_REPORT, GROUP));
			EXPECT_FALSE(timer_pending(&im->timer));
			EXPECT_EQ(im->reporter, 0);
		} else {
			ASSERT_TRUE(fire(&im->timer));
			EXPECT_EQ(im->reporter, 1);
		}
		reports();
		ASSERT_EQ(join(fd, GROUP, IP_DROP_MEMBERSHIP), 0);
		std::vector<Report> rs = reports();
		if (other_reported) {
			EXPECT_TRUE(rs.empty());
		} else {
			ASSERT_EQ(rs.size(), 1u);
			EXPECT_EQ(rs[0].type(), IGMP_HOST_LEAVE_MESSAGE);
			EXPECT_EQ(rs[0].daddr, IGMP_ALL_ROUTER);
			EXPECT_EQ(rs[0].group(), GROUP);
		}
	}
}

TEST_F(IgmpTest, VersionThreeQueriesAreAnswered)
{
	int fd = udp_socket();
	const __be32 s1 = ip(10, 9, 0, 1), s2 = ip(10, 9, 0, 2);
	ASSERT_EQ(join(fd, GROUP), 0);
	ASSERT_EQ(source(fd, IP_ADD_SOURCE_MEMBERSHIP, GROUP2, s1), 0);
	ASSERT_EQ(source(fd, IP_ADD_SOURCE_MEMBERSHIP, GROUP2, s2), 0);
	change_reports();
	// A general query with code 100: one report of every group within 10 s.
	unsigned long before = jiffies;
	receive(ROUTER, IGMP_ALL_HOSTS, query(100, 0, {}, true));
	ASSERT_TRUE(timer_pending(&in_dev->mr_gq_timer));
	// Code 100 is 10 s, or 2500 ticks at 25 a tenth, plus slack.
	EXPECT_LE(in_dev->mr_gq_timer.expires - before, 2500u + 2);
	ASSERT_TRUE(fire(&in_dev->mr_gq_timer));
	std::vector<Report> rs = reports();
	ASSERT_EQ(rs.size(), 1u);
	std::vector<Record> recs = records(rs[0]);
	ASSERT_EQ(recs.size(), 2u);
	for (const Record &rec : recs) {
		if (rec.group == GROUP) {
			EXPECT_EQ(rec.type, IGMPV3_MODE_IS_EXCLUDE);
			EXPECT_TRUE(rec.sources.empty());
		} else {
			EXPECT_EQ(rec.group, GROUP2);
			EXPECT_EQ(rec.type, IGMPV3_MODE_IS_INCLUDE);
			EXPECT_EQ(rec.sources.size(), 2u);
		}
	}
	// A group-and-source query is answered with the named sources only.
	receive(ROUTER, GROUP2, query(10, GROUP2, {s2, ip(10, 9, 0, 77)}));
	ip_mc_list *im = group(GROUP2);
	// A query for one group is answered by that group's timer, not by mr_gq_timer.
	ASSERT_TRUE(fire(&im->timer));
	rs = reports();
	ASSERT_EQ(rs.size(), 1u);
	recs = records(rs[0]);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].sources, std::vector<__be32>{s2});
	// A query naming none of an include group's sources needs no answer.
	receive(ROUTER, GROUP2, query(10, GROUP2, {ip(10, 9, 0, 77)}));
	EXPECT_FALSE(timer_pending(&im->timer));
	// A general query naming sources, one too short and a bad checksum are ignored.
	receive(ROUTER, IGMP_ALL_HOSTS, query(100, 0, {s1}));
	std::vector<u8> shortq = query(100, 0, {}, true);
	// Ten bytes lie between the 8 of the older queries and the 12 that version 3 needs.
	shortq.resize(10);
	receive(ROUTER, IGMP_ALL_HOSTS, shortq);
	receive(ROUTER, IGMP_ALL_HOSTS, query(100, 0, {}, true), true);
	EXPECT_FALSE(timer_pending(&in_dev->mr_gq_timer));
}

}  // namespace
