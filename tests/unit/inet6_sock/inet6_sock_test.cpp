// IPv6 sockets in the connection tables IPv4 keeps: which listener a segment reaches, which
// established socket matches on which interface, when two receive addresses overlap for bind,
// connect's refusal of a taken four-tuple, and the SYN queue of an IPv6 listener.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "netlink_world.h"

#include <quorv/byteorder.h>
#include <quorv/crypto_md5.h>
#include <quorv/errno.h>
#include <quorv/fib_rules.h>
#include <quorv/inet_hashtables.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/tcp.h>
#include <quorv/timer.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

in6_addr a6(u16 w0, u16 w7)
{
	in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[7] = htons(w7);
	return a;
}
const in6_addr ANY = {}, HOST = a6(0x2001, 1), HOST2 = a6(0x2001, 2), PEER = a6(0x2001, 9);
const __be16 PEER_PORT = htons(5555);

in6_addr mapped(u8 a, u8 b, u8 c, u8 d)
{
	in6_addr m;
	ipv6_addr_set_v4mapped(htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d), &m);
	return m;
}

void no_timer(unsigned long) {}
int no_reuse(sock *, sock *, void *) { return 0; }

request_sock_ops test_rsk6_ops = {.family = AF_INET6, .obj_size = sizeof(tcp6_request_sock)};
timewait_sock_ops test_tw_ops = {.twsk_obj_size = sizeof(tcp6_timewait_sock), .twsk_unique = no_reuse};
const inet_connection_sock_af_ops test_af_ops = {.bind_conflict = inet6_csk_bind_conflict};
const inet_connection_sock_af_ops test4_af_ops = {.bind_conflict = inet_csk_bind_conflict};

inet_hashinfo hinfo;
inet_ehash_bucket ehash[16];
spinlock_t ehash_locks[4];
inet_bind_hashbucket bhash[16];

proto test6_prot = {
	.hash = __inet6_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.obj_size = sizeof(tcp6_sock),
	.rsk_prot = &test_rsk6_ops,
	.twsk_prot = &test_tw_ops,
	.h = &hinfo,
	.name = "TCP6TEST",
};
proto test4_prot = {
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.obj_size = sizeof(tcp_sock),
	.h = &hinfo,
	.name = "TCP4TEST",
};

class Inet6SockTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		static bool ready;
		if (!ready) {
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(fib_rules_init(), 0);
			init_timers();
			ASSERT_EQ(inet_init(), 0);
			ASSERT_EQ(proto_register(&test6_prot, 1), 0);
			ASSERT_EQ(proto_register(&test4_prot, 1), 0);
			test_rsk6_ops.slab = kmem_cache_create("test_rsk6", sizeof(tcp6_request_sock), 0, 0, nullptr);
			hinfo.bind_bucket_cachep = kmem_cache_create("inet6_bind", sizeof(inet_bind_bucket), 0, 0, nullptr);
			ready = true;
		}
		hinfo.ehash = ehash;
		hinfo.ehash_size = 16;
		for (unsigned int i = 0; i < 16; i++) {
			INIT_HLIST_NULLS_HEAD(&ehash[i].chain, i);
			INIT_HLIST_NULLS_HEAD(&ehash[i].twchain, i);
			spin_lock_init(&bhash[i].lock);
			bhash[i].chain.first = nullptr;
		}
		for (spinlock_t &l : ehash_locks)
			spin_lock_init(&l);
		hinfo.ehash_locks = ehash_locks;
		hinfo.ehash_locks_mask = 3;
		hinfo.bhash = bhash;
		hinfo.bhash_size = 16;
		inet_hashinfo_init(&hinfo);
		saved_hashinfo = tcp_death_row.hashinfo;
		tcp_death_row.hashinfo = &hinfo;
	}
	void TearDown() override
	{
		for (sock *sk : socks)
			release(sk);
		socks.clear();
		tcp_death_row.hashinfo = saved_hashinfo;
		NetlinkWorld::TearDown();
	}
	sock *new_sock6(const in6_addr &addr, bool v6only = false, int dev = 0, bool reuse = false)
	{
		sock *sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &test6_prot);
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		inet_sk(sk)->pinet6 = &((tcp6_sock *)sk)->inet6;
		inet_csk(sk)->icsk_af_ops = &test_af_ops;
		inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
		ipv6_pinfo *np = inet6_sk(sk);
		np->rcv_saddr = np->saddr = addr;
		np->ipv6only = v6only;
		if (ipv6_addr_v4mapped(&addr))
			inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = addr.s6_addr32[3];
		sk->__sk_common.skc_bound_dev_if = dev;
		sk->__sk_common.skc_reuse = reuse;
		socks.push_back(sk);
		return sk;
	}
	sock *new_sock4(__be32 addr)
	{
		sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &test4_prot);
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		inet_csk(sk)->icsk_af_ops = &test4_af_ops;
		inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
		inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = addr;
		socks.push_back(sk);
		return sk;
	}
	static void release(sock *sk)
	{
		inet_csk_delete_keepalive_timer(sk);
		if (inet_csk(sk)->icsk_accept_queue.listen_opt)
			reqsk_queue_destroy(&inet_csk(sk)->icsk_accept_queue);
		inet_unhash(sk);
		if (inet_csk(sk)->icsk_bind_hash)
			inet_put_port(sk);
		sock_put(sk);
	}
	// Hashed without a port reservation: listeners that could not all bind may still be looked up.
	static void listen(sock *sk, u16 port)
	{
		inet_sk(sk)->num = port;
		sk->sk_state = TCP_LISTEN;
		__inet6_hash(sk);
	}
	static void establish(sock *sk, u16 port)
	{
		ASSERT_EQ(inet_csk_get_port(sk, port), 0);
		inet_sk(sk)->sport = htons(port);
		inet6_sk(sk)->daddr = PEER;
		inet_sk(sk)->dport = PEER_PORT;
		sk->sk_state = TCP_ESTABLISHED;
		__inet6_hash(sk);
	}
	static sock *lookup(const in6_addr &daddr, u16 dport, int dif)
	{
		sock *sk = inet6_lookup(&init_net, &hinfo, &PEER, PEER_PORT, &daddr, htons(dport), dif);
		if (sk)
			sock_put(sk);
		return sk;
	}
	std::vector<sock *> socks;
	inet_hashinfo *saved_hashinfo;
};

TEST_F(Inet6SockTest, TheMostSpecificListenerWinsWhateverTheOrder)
{
	// Each case hashes its listeners in order; the one named by want (an index, -1 none) answers.
	struct L {
		const in6_addr *addr;
		int dev;
	};
	struct {
		std::vector<L> listeners;
		const in6_addr *to;
		int dif;
		int want;
	} cases[] = {
		{{{&ANY, 0}, {&HOST, 3}}, &HOST, 3, 1},
		{{{&HOST, 3}, {&ANY, 0}}, &HOST, 3, 0},
		{{{&HOST, 0}, {&ANY, 0}}, &HOST, 4, 0},
		{{{&HOST2, 0}, {&ANY, 0}}, &HOST, 4, 1},
		{{{&ANY, 3}, {&ANY, 0}}, &HOST, 4, 1},
		{{{&HOST2, 0}, {&ANY, 3}}, &HOST, 4, -1},
	};
	for (const auto &c : cases) {
		std::vector<sock *> made;
		for (const L &l : c.listeners) {
			sock *sk = new_sock6(*l.addr, false, l.dev, true);
			listen(sk, 80);
			made.push_back(sk);
		}
		sock *found = lookup(*c.to, 80, c.dif);
		EXPECT_EQ(found, c.want < 0 ? nullptr : made[(size_t)c.want]);
		for (sock *sk : made)
			release(sk);
		socks.clear();
	}
}

TEST_F(Inet6SockTest, OfTwoWildcardListenersTheFirstInTheChainWins)
{
	sock *a = new_sock6(ANY, false, 0, true), *b = new_sock6(ANY, false, 0, true);
	listen(a, 80);
	listen(b, 80);
	// New entries go to the head of the chain.
	EXPECT_EQ(lookup(HOST, 80, 1), b);
}

TEST_F(Inet6SockTest, AnEstablishedSocketBoundToAnInterfaceMatchesOnlyThere)
{
	sock *bound = new_sock6(HOST, false, 3, true);
	establish(bound, 80);
	sock *any = new_sock6(HOST2, false, 0, true);
	establish(any, 80);
	EXPECT_EQ(lookup(HOST, 80, 3), bound);
	EXPECT_EQ(lookup(HOST, 80, 4), nullptr);
	EXPECT_EQ(lookup(HOST2, 80, 4), any);
	EXPECT_EQ(lookup(HOST2, 81, 4), nullptr);
}

TEST_F(Inet6SockTest, AnEstablishedSocketIsFoundBeforeTheListener)
{
	sock *l = new_sock6(ANY, false, 0, true);
	listen(l, 80);
	sock *e = new_sock6(HOST, false, 0, true);
	establish(e, 80);
	EXPECT_EQ(lookup(HOST, 80, 1), e);
	EXPECT_EQ(lookup(HOST2, 80, 1), l);
}

TEST_F(Inet6SockTest, ReceiveAddressesOverlapAsTheirFamiliesAndFlagsSay)
{
	const __be32 V4_ANY = 0, V4_A = htonl(0x0a000001);
	struct {
		in6_addr a;
		bool a_only;
		bool b_is_v4;
		in6_addr b;
		__be32 b4;
		bool b_only;
		int overlap;
	} cases[] = {
		{ANY, true, true, {}, V4_ANY, false, 0},
		{ANY, false, true, {}, V4_ANY, false, 1},
		{ANY, true, true, {}, V4_A, false, 0},
		{mapped(10, 0, 0, 1), false, false, mapped(10, 0, 0, 2), 0, false, 0},
		{mapped(10, 0, 0, 1), false, false, mapped(10, 0, 0, 1), 0, false, 1},
		{mapped(10, 0, 0, 1), false, true, {}, V4_A, false, 1},
		{mapped(10, 0, 0, 1), false, true, {}, V4_ANY, false, 1},
		{mapped(10, 0, 0, 1), false, false, ANY, 0, true, 0},
		{mapped(10, 0, 0, 1), false, false, ANY, 0, false, 1},
		{HOST, true, false, HOST, 0, true, 1},
		{HOST, true, false, HOST2, 0, true, 0},
		{HOST, true, false, ANY, 0, true, 1},
		{ANY, true, false, HOST, 0, true, 1},
		{HOST, true, true, {}, V4_A, false, 0},
	};
	int i = 0;
	for (const auto &c : cases) {
		sock *a = new_sock6(c.a, c.a_only);
		sock *b = c.b_is_v4 ? new_sock4(c.b4) : new_sock6(c.b, c.b_only);
		EXPECT_EQ(ipv6_rcv_saddr_equal(a, b), c.overlap) << "case " << i;
		i++;
	}
}

TEST_F(Inet6SockTest, AnIpv6OnlyWildcardBindLeavesThePortToIpv4)
{
	sock *v4 = new_sock4(0);
	ASSERT_EQ(inet_csk_get_port(v4, 80), 0);
	sock *only = new_sock6(ANY, true);
	EXPECT_EQ(inet_csk_get_port(only, 80), 0);
	sock *dual = new_sock6(ANY, false);
	EXPECT_NE(inet_csk_get_port(dual, 80), 0);
}

TEST_F(Inet6SockTest, ConnectRefusesAFourTupleAlreadyEstablished)
{
	sock *first = new_sock6(HOST, false, 0, true);
	establish(first, 40000);
	sock *second = new_sock6(HOST, false, 0, true);
	ASSERT_EQ(inet_csk_get_port(second, 40000), 0);
	inet6_sk(second)->daddr = PEER;
	inet_sk(second)->dport = PEER_PORT;
	second->sk_state = TCP_SYN_SENT;
	EXPECT_EQ(inet6_hash_connect(&tcp_death_row, second), -EADDRNOTAVAIL);
	inet_sk(second)->dport = htons(5556);
	EXPECT_EQ(inet6_hash_connect(&tcp_death_row, second), 0);
	EXPECT_EQ(lookup(HOST, 40000, 1), first);
}

TEST_F(Inet6SockTest, AnEphemeralConnectGetsAPortAndIsFound)
{
	sock *sk = new_sock6(HOST);
	inet6_sk(sk)->daddr = PEER;
	inet_sk(sk)->dport = PEER_PORT;
	sk->sk_state = TCP_SYN_SENT;
	ASSERT_EQ(inet6_hash_connect(&tcp_death_row, sk), 0);
	u16 port = inet_sk(sk)->num;
	EXPECT_NE(port, 0);
	EXPECT_EQ(inet_sk(sk)->sport, htons(port));
	EXPECT_EQ(lookup(HOST, port, 2), sk);
}

TEST_F(Inet6SockTest, TheSynQueueFindsARequestByPeerAddressAndInterface)
{
	sock *l = new_sock6(ANY);
	listen(l, 80);
	ASSERT_EQ(reqsk_queue_alloc(&inet_csk(l)->icsk_accept_queue, 8), 0);
	request_sock *req = reqsk_alloc(&test_rsk6_ops);
	ASSERT_NE(req, nullptr);
	memset((char *)req + sizeof(request_sock), 0, sizeof(tcp6_request_sock) - sizeof(request_sock));
	inet_rsk(req)->rmt_port = PEER_PORT;
	inet6_rsk(req)->rmt_addr = PEER;
	inet6_rsk(req)->loc_addr = HOST;
	inet6_rsk(req)->iif = 3;
	inet6_csk_reqsk_queue_hash_add(l, req, HZ);
	EXPECT_EQ(inet_csk_reqsk_queue_len(l), 1);
	EXPECT_TRUE(timer_pending(&l->sk_timer));

	struct {
		in6_addr raddr, laddr;
		__be16 rport;
		int iif;
		bool found;
	} cases[] = {
		{PEER, HOST, PEER_PORT, 3, true},  {PEER, HOST, PEER_PORT, 4, false},
		{PEER, HOST2, PEER_PORT, 3, false}, {HOST2, HOST, PEER_PORT, 3, false},
		{PEER, HOST, htons(1), 3, false},
	};
	for (const auto &c : cases) {
		request_sock **prev = nullptr;
		request_sock *got = inet6_csk_search_req(l, &prev, c.rport, &c.raddr, &c.laddr, c.iif);
		EXPECT_EQ(got, c.found ? req : nullptr);
		if (c.found) {
			EXPECT_EQ(*prev, req);
		}
	}
}

TEST_F(Inet6SockTest, ThePeerAsASocketAddressCarriesTheScopeOnlyForLinkLocal)
{
	sock *sk = new_sock6(HOST, false, 5);
	inet_sk(sk)->dport = PEER_PORT;
	struct {
		in6_addr peer;
		u32 scope;
	} cases[] = {{PEER, 0}, {a6(0xfe80, 7), 5}};
	for (const auto &c : cases) {
		inet6_sk(sk)->daddr = c.peer;
		sockaddr_in6 sin6;
		memset(&sin6, 0xff, sizeof(sin6));
		inet6_csk_addr2sockaddr(sk, (sockaddr *)&sin6);
		EXPECT_EQ(sin6.sin6_family, AF_INET6);
		EXPECT_EQ(sin6.sin6_port, PEER_PORT);
		EXPECT_TRUE(ipv6_addr_equal(&sin6.sin6_addr, &c.peer));
		EXPECT_EQ(sin6.sin6_flowinfo, 0u);
		EXPECT_EQ(sin6.sin6_scope_id, c.scope);
	}
}

// A SYN from PEER:5555 to HOST:80 with the given sequence, as IPv6 input hands it to TCP.
sk_buff *syn(u32 seq, const in6_addr &from = PEER)
{
	sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 64);
	ipv6hdr *ip6 = (ipv6hdr *)skb_put(skb, sizeof(ipv6hdr));
	memset(ip6, 0, sizeof(*ip6));
	ip6->version = 6;
	ip6->nexthdr = NEXTHDR_TCP;
	ip6->saddr = from;
	ip6->daddr = HOST;
	skb->network_header = (unsigned char *)ip6;
	tcphdr *th = (tcphdr *)skb_put(skb, sizeof(tcphdr));
	memset(th, 0, sizeof(*th));
	th->source = PEER_PORT;
	th->dest = htons(80);
	th->seq = htonl(seq);
	th->doff = 5;
	skb->transport_header = (unsigned char *)th;
	return skb;
}

TEST_F(Inet6SockTest, ACookieCarriesTheLargestMssClassNotAboveTheOffer)
{
	sock *l = new_sock6(ANY);
	struct {
		u16 offered, carried;
	} cases[] = {{1460, 1460}, {1500, 1460}, {1300, 1024}, {1024, 1024}, {1023, 536},
		     {40, 64}, {64, 64}, {9000, 4312}, {0, 64}};
	for (const auto &c : cases) {
		sk_buff *skb = syn(1000);
		u16 mss = c.offered;
		unsigned long sent = snmp_fold_field((void **)init_net.mib.net_statistics, QUORV_MIB_SYNCOOKIESSENT);
		cookie_v6_init_sequence(l, skb, &mss);
		EXPECT_EQ(mss, c.carried) << c.offered;
		EXPECT_EQ(snmp_fold_field((void **)init_net.mib.net_statistics, QUORV_MIB_SYNCOOKIESSENT), sent + 1);
		EXPECT_EQ(tcp_sk(l)->rx_opt.ts_recent_stamp, (long)jiffies);
		kfree_skb(skb);
	}
}

TEST_F(Inet6SockTest, ACookieDependsOnThePeerAndOnTheSequence)
{
	sock *l = new_sock6(ANY);
	u16 mss = 1460;
	sk_buff *a = syn(1000), *b = syn(1000), *c = syn(2000), *d = syn(1000, HOST2);
	u32 ca = cookie_v6_init_sequence(l, a, &mss), cb = cookie_v6_init_sequence(l, b, &mss);
	u32 cc = cookie_v6_init_sequence(l, c, &mss), cd = cookie_v6_init_sequence(l, d, &mss);
	EXPECT_EQ(ca, cb);
	// The sequence is added in: the same peer one thousand later gives a cookie one thousand on.
	EXPECT_EQ(cc - ca, 1000u);
	EXPECT_NE(cd, ca);
	for (sk_buff *skb : {a, b, c, d})
		kfree_skb(skb);
}

// An ACK with four bytes "abcd" from PEER:5555 to HOST:80, data at the TCP header; with md5,
// an MD5 option (its digest zero) after the fixed header.
sk_buff *ack_segment(bool md5)
{
	sk_buff *skb = syn(1000);
	tcphdr *th = tcp_hdr(skb);
	((u8 *)th)[13] = 0x10;
	th->window = htons(1000);
	if (md5) {
		u8 *opt = (u8 *)skb_put(skb, TCPOLEN_MD5SIG_ALIGNED);
		memset(opt, 0, TCPOLEN_MD5SIG_ALIGNED);
		opt[0] = TCPOPT_NOP;
		opt[1] = TCPOPT_NOP;
		opt[2] = TCPOPT_MD5SIG;
		opt[3] = TCPOLEN_MD5SIG;
		th->doff = 5 + TCPOLEN_MD5SIG_ALIGNED / 4;
	}
	memcpy(skb_put(skb, 4), "abcd", 4);
	skb_pull(skb, sizeof(ipv6hdr));
	return skb;
}

std::string hex16(const char *h)
{
	std::string out;
	char two[3];
	for (int i = 0; i < 16; i++) {
		snprintf(two, sizeof(two), "%02x", (u8)h[i]);
		out += two;
	}
	return out;
}

struct Md5Key {
	tcp_md5sig req;
	Md5Key(const in6_addr &peer, const char *key, size_t keylen)
	{
		memset(&req, 0, sizeof(req));
		auto *sin6 = (sockaddr_in6 *)&req.tcpm_addr;
		sin6->sin6_family = AF_INET6;
		sin6->sin6_addr = peer;
		req.tcpm_keylen = (u16)keylen;
		memcpy(req.tcpm_key, key, keylen < sizeof(req.tcpm_key) ? keylen : sizeof(req.tcpm_key));
	}
};

class Inet6Md5Test : public Inet6SockTest {
protected:
	void SetUp() override
	{
		Inet6SockTest::SetUp();
		static bool md5_registered;
		if (!md5_registered) {
			ASSERT_EQ(md5_mod_init(), 0);
			md5_registered = true;
		}
		ASSERT_NE(tcp_alloc_md5sig_pool(nullptr), nullptr);
	}
	void TearDown() override
	{
		for (sock *sk : socks) {
			if (tcp_sk(sk)->md5sig_info) {
				tcp_v6_clear_md5_list(sk);
				kfree(tcp_sk(sk)->md5sig_info);
				tcp_sk(sk)->md5sig_info = nullptr;
			}
		}
		tcp_free_md5sig_pool();
		Inet6SockTest::TearDown();
	}
	static int set(sock *sk, const Md5Key &k, int len = sizeof(tcp_md5sig))
	{
		return tcp_v6_parse_md5_keys(sk, (char *)&k.req, len);
	}
	static unsigned long mib(int field) { return snmp_fold_field((void **)init_net.mib.net_statistics, field); }
};

// Digests worked out apart from the kernel over the same bytes: MD5 of the pseudo-header
// (source, destination, 32-bit length, next header 6), the header without options and with a
// zero sum, the data, then the key.
TEST_F(Inet6Md5Test, SignatureOfAFixedSegment)
{
	sk_buff *skb = ack_segment(false);
	tcphdr *th = tcp_hdr(skb);
	struct {
		const char *key;
		bool header_only;
		const char *digest;
	} cases[] = {
		{"secret", false, "d403b6f2471b9290aa1377d552905733"},
		{"secreT", false, "d3e218a97348321b1d3893caaf21acff"},
		{"secret", true, "474de351777d15c350d4baaf3fb21ff4"},
	};
	for (auto &c : cases) {
		tcp_md5sig_key key = {(u8 *)c.key, (u8)strlen(c.key)};
		char hash[16];
		if (c.header_only)
			EXPECT_EQ(tcp_v6_md5_hash_hdr(hash, &key, &HOST, &PEER, th), 0);
		else
			EXPECT_EQ(tcp_v6_md5_hash_skb(hash, &key, nullptr, nullptr, skb), 0);
		EXPECT_EQ(hex16(hash), c.digest) << c.key << c.header_only;
	}
	kfree_skb(skb);
}

TEST_F(Inet6Md5Test, TheKeyOptionRefusesBadRequests)
{
	sock *sk = new_sock6(HOST);
	EXPECT_EQ(set(sk, Md5Key(PEER, "", 0)), -ENOENT);
	EXPECT_EQ(set(sk, Md5Key(PEER, "k", 1), sizeof(tcp_md5sig) - 1), -EINVAL);
	Md5Key long_key(PEER, "", 0);
	long_key.req.tcpm_keylen = TCP_MD5SIG_MAXKEYLEN + 1;
	EXPECT_EQ(set(sk, long_key), -EINVAL);
	Md5Key v4(PEER, "k", 1);
	((sockaddr_in6 *)&v4.req.tcpm_addr)->sin6_family = AF_INET;
	EXPECT_EQ(set(sk, v4), -EINVAL);
	EXPECT_EQ(tcp_sk(sk)->md5sig_info, nullptr);
}

TEST_F(Inet6Md5Test, KeysPerPeerReplaceAddAndDelete)
{
	sock *sk = new_sock6(HOST);
	sk->sk_route_caps = NETIF_F_GSO_MASK | NETIF_F_SG;
	ASSERT_EQ(set(sk, Md5Key(PEER, "first", 5)), 0);
	EXPECT_EQ(sk->sk_route_caps & NETIF_F_GSO_MASK, 0);
	EXPECT_NE(sk->sk_route_caps & NETIF_F_SG, 0);
	ASSERT_EQ(set(sk, Md5Key(PEER, "second", 6)), 0);
	ASSERT_EQ(set(sk, Md5Key(HOST2, "other", 5)), 0);
	tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	EXPECT_EQ(info->entries6, 2u);
	tcp_md5sig_key *key = tcp_v6_md5_do_lookup(sk, &PEER);
	ASSERT_NE(key, nullptr);
	EXPECT_EQ(std::string((char *)key->key, key->keylen), "second");
	EXPECT_EQ(set(sk, Md5Key(PEER, "", 0)), 0);
	EXPECT_EQ(tcp_v6_md5_do_lookup(sk, &PEER), nullptr);
	EXPECT_NE(tcp_v6_md5_do_lookup(sk, &HOST2), nullptr);
	EXPECT_EQ(set(sk, Md5Key(PEER, "", 0)), -ENOENT);
}

TEST_F(Inet6Md5Test, AMappedPeerGetsAnIpv4Key)
{
	sock *sk = new_sock6(ANY);
	in6_addr peer4 = mapped(10, 0, 0, 1);
	ASSERT_EQ(set(sk, Md5Key(peer4, "v4key", 5)), 0);
	EXPECT_EQ(tcp_sk(sk)->md5sig_info->entries6, 0u);
	EXPECT_NE(tcp_v4_md5_do_lookup(sk, htonl(0x0a000001)), nullptr);
	EXPECT_EQ(set(sk, Md5Key(peer4, "", 0)), 0);
	EXPECT_EQ(tcp_v4_md5_do_lookup(sk, htonl(0x0a000001)), nullptr);
}

TEST_F(Inet6Md5Test, ReceivedSegmentsAreCheckedAgainstThePeersKey)
{
	sock *keyed = new_sock6(HOST);
	ASSERT_EQ(set(keyed, Md5Key(PEER, "secret", 6)), 0);
	sock *plain = new_sock6(HOST);
	struct {
		const char *what;
		sock *sk;
		bool option, sign_right;
		int dropped;
		int counter;
	} cases[] = {
		{"neither", plain, false, false, 0, -1},
		{"key, no option", keyed, false, false, 1, QUORV_MIB_TCPMD5NOTFOUND},
		{"option, no key", plain, true, true, 1, QUORV_MIB_TCPMD5UNEXPECTED},
		{"right digest", keyed, true, true, 0, -1},
		{"wrong digest", keyed, true, false, 1, -1},
	};
	for (auto &c : cases) {
		sk_buff *skb = ack_segment(c.option);
		if (c.option && c.sign_right) {
			tcp_md5sig_key key = {(u8 *)"secret", 6};
			u8 *digest = (u8 *)tcp_hdr(skb) + sizeof(tcphdr) + 4;
			ASSERT_EQ(tcp_v6_md5_hash_skb((char *)digest, &key, nullptr, nullptr, skb), 0);
		}
		unsigned long before = c.counter < 0 ? 0 : mib(c.counter);
		EXPECT_EQ(tcp_v6_inbound_md5_hash(c.sk, skb), c.dropped) << c.what;
		if (c.counter >= 0) {
			EXPECT_EQ(mib(c.counter), before + 1) << c.what;
		}
		kfree_skb(skb);
	}
}

}  // namespace
