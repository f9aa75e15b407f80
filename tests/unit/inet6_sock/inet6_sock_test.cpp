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
#include <quorv/flow.h>
#include <quorv/inet_hashtables.h>
#include <quorv/protocol.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ip.h>
#include <quorv/scm.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/random.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/tcp.h>
#include <quorv/timer.h>

// Declared by hand and called directly from the fixture's SetUp, which brings up devices and
// classes before net_dev_init and the protocol code that follows it.
extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

// Sets only the first and last 16-bit groups, so a6(0x2001, 1) is 2001::1 and a6(0xfe80, 7) is
// fe80::7. The arguments are in host order and are swapped here.
in6_addr a6(u16 w0, u16 w7)
{
	in6_addr a = {};
	a.s6_addr16[0] = htons(w0);
	a.s6_addr16[7] = htons(w7);
	return a;
}
// ANY is the all-zero wildcard address. HOST and HOST2 play local addresses and PEER the remote
// end, but no interface here is given any of them, which is why binding to HOST through inet6_bind
// fails later on.
const in6_addr ANY = {}, HOST = a6(0x2001, 1), HOST2 = a6(0x2001, 2), PEER = a6(0x2001, 9);
// Already in network order, so it can be stored in dport or compared with header fields without
// another swap.
const __be16 PEER_PORT = htons(5555);

// Builds an IPv4-mapped address from dotted parts: mapped(10, 0, 0, 1) is ::ffff:10.0.0.1. The
// cast to u32 comes before the shift, because a u8 promotes to int and a first part of 128 or more
// shifted by 24 would not fit in one.
in6_addr mapped(u8 a, u8 b, u8 c, u8 d)
{
	in6_addr m;
	ipv6_addr_set_v4mapped(htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d), &m);
	return m;
}

// The sockets' timers need a handler to be initialised, but these tests look only at whether a
// timer is pending, so the handler does nothing.
void no_timer(unsigned long) {}
int no_reuse(sock *, sock *, void *) { return 0; }

// Not const, because the slab member is filled in by the first SetUp. obj_size covers the whole
// tcp6_request_sock, so the IPv6 part reached through inet6_rsk has room behind the generic part.
request_sock_ops test_rsk6_ops = {.family = AF_INET6, .obj_size = sizeof(tcp6_request_sock)};
timewait_sock_ops test_tw_ops = {.twsk_obj_size = sizeof(tcp6_timewait_sock), .twsk_unique = no_reuse};
// Only bind_conflict is given, so the other callbacks are null. A test that drives a socket into
// code calling one of them must set it here first.
const inet_connection_sock_af_ops test_af_ops = {.bind_conflict = inet6_csk_bind_conflict};
const inet_connection_sock_af_ops test4_af_ops = {.bind_conflict = inet_csk_bind_conflict};

// One set of tables serves every test. The arrays are static, so SetUp has to empty them each
// time, and sockets left in them by one test would otherwise be met by the next.
inet_hashinfo hinfo;
inet_ehash_bucket ehash[16];
spinlock_t ehash_locks[4];
inet_bind_hashbucket bhash[16];

// The object size is that of tcp6_sock, so each socket has its IPv6 state inside the same
// allocation. This and the IPv4 protocol below name the same hinfo, which is what lets sockets of
// the two families compete for one port.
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

// Base fixture: it boots the network code once per process, gives each test empty connection
// tables, and owns the sockets the tests create. The static helpers put a socket into a table
// directly, without going through the system-call paths.
class Inet6SockTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		// The boot steps can run only once per process, while SetUp runs for each test. The flag
		// is set after the last step, since a failed ASSERT returns from SetUp early.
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
			// reqsk_alloc draws request sockets from this cache, so it must exist before the SYN
			// queue test. The bind buckets made by inet_csk_get_port come from the cache created
			// next.
			test_rsk6_ops.slab = kmem_cache_create("test_rsk6", sizeof(tcp6_request_sock), 0, 0, nullptr);
			hinfo.bind_bucket_cachep = kmem_cache_create("inet6_bind", sizeof(inet_bind_bucket), 0, 0, nullptr);
			// The host namespace's "all" settings, as address configuration gives them at boot.
			init_net.ipv6.devconf_all = &ipv6_devconf_all;
			fake_machine::keep_taken();
			ready = true;
		}
		// From here on the work is repeated for each test, so no chain keeps an entry from the
		// test before.
		hinfo.ehash = ehash;
		hinfo.ehash_size = 16;
		for (unsigned int i = 0; i < 16; i++) {
			// A nulls list ends in a marker carrying a number instead of a null pointer. Giving
			// chain i the value i lets a lockless reader notice that it finished on a different
			// chain from the one it started on.
			INIT_HLIST_NULLS_HEAD(&ehash[i].chain, i);
			INIT_HLIST_NULLS_HEAD(&ehash[i].twchain, i);
			spin_lock_init(&bhash[i].lock);
			bhash[i].chain.first = nullptr;
		}
		for (spinlock_t &l : ehash_locks)
			spin_lock_init(&l);
		hinfo.ehash_locks = ehash_locks;
		// Four locks serve sixteen buckets, chosen by hash & 3, so buckets 1, 5, 9 and 13 share a
		// lock. The mask must stay one less than a power-of-two number of locks.
		hinfo.ehash_locks_mask = 3;
		hinfo.bhash = bhash;
		hinfo.bhash_size = 16;
		inet_hashinfo_init(&hinfo);
		// inet6_hash_connect is handed tcp_death_row and reaches the tables through it, so it must
		// point at the test's tables while a test runs. The old pointer is kept for TearDown.
		saved_hashinfo = tcp_death_row.hashinfo;
		tcp_death_row.hashinfo = &hinfo;
	}
	void TearDown() override
	{
		// The sockets go while the test tables are still installed, because releasing one unhashes
		// it and gives back its port. Only then is the global table pointer restored.
		for (sock *sk : socks)
			release(sk);
		socks.clear();
		tcp_death_row.hashinfo = saved_hashinfo;
		NetlinkWorld::TearDown();
	}
	// Makes a closed socket with its local address filled in but in no table and with no port. The
	// fixture keeps it in socks and releases it in TearDown, so a test must not free it itself
	// unless it also clears the list.
	sock *new_sock6(const in6_addr &addr, bool v6only = false, int dev = 0, bool reuse = false)
	{
		sock *sk = sk_alloc(&init_net, AF_INET6, GFP_KERNEL, &test6_prot);
		// EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
		// be used in a function that returns one.
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		// inet6_sk follows this pointer, so it has to be set before the first use of the IPv6
		// state below.
		inet_sk(sk)->pinet6 = &((tcp6_sock *)sk)->inet6;
		inet_csk(sk)->icsk_af_ops = &test_af_ops;
		// release() deletes the keepalive timer of each socket, whether or not it was ever armed,
		// so the timers must be initialised even for sockets that never use them.
		inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
		ipv6_pinfo *np = inet6_sk(sk);
		np->rcv_saddr = np->saddr = addr;
		np->ipv6only = v6only;
		// A mapped address is also an IPv4 address, so the IPv4 fields get its last four bytes,
		// which are already in network order. Comparisons with IPv4 sockets read those fields.
		if (ipv6_addr_v4mapped(&addr))
			inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = addr.s6_addr32[3];
		// Zero means bound to no interface. With reuse set, several sockets can take the same port
		// through inet_csk_get_port.
		sk->__sk_common.skc_bound_dev_if = dev;
		sk->__sk_common.skc_reuse = reuse;
		socks.push_back(sk);
		return sk;
	}
	// The IPv4 counterpart, with addr in network order. pinet6 is left unset, so inet6_sk must not
	// be used on the result.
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
	// Undoes whatever a test did to the socket, in an order that keeps it valid throughout: timer,
	// SYN queue, hash table, port, and last the reference from sk_alloc. The steps for the queue
	// and the port are skipped if the socket never had one.
	static void release(sock *sk)
	{
		// A listener with queued requests has its sk_timer armed, so the timer is stopped before
		// the queue it would walk is destroyed.
		inet_csk_delete_keepalive_timer(sk);
		if (inet_csk(sk)->icsk_accept_queue.listen_opt)
			reqsk_queue_destroy(&inet_csk(sk)->icsk_accept_queue);
		inet_unhash(sk);
		// A socket hashed by listen() has a port number but no bind bucket, so there is nothing to
		// put for it.
		if (inet_csk(sk)->icsk_bind_hash)
			inet_put_port(sk);
		sock_put(sk);
	}
	// Hashed without a port reservation: listeners that could not all bind may still be looked up.
	static void listen(sock *sk, u16 port)
	{
		// num is in host order, and the listening chain is chosen from it, so it must be set
		// before hashing. The state comes first too, because __inet6_hash picks the listening or
		// the established table by it.
		inet_sk(sk)->num = port;
		sk->sk_state = TCP_LISTEN;
		__inet6_hash(sk);
	}
	// Takes the port through the real bind code, then fills in the peer and hashes the socket as
	// connected. The whole four-tuple must be in place before hashing, since the bucket is
	// computed from it.
	static void establish(sock *sk, u16 port)
	{
		// A failed ASSERT returns from this helper only. The test goes on, with the socket
		// unhashed.
		ASSERT_EQ(inet_csk_get_port(sk, port), 0);
		inet_sk(sk)->sport = htons(port);
		inet6_sk(sk)->daddr = PEER;
		inet_sk(sk)->dport = PEER_PORT;
		sk->sk_state = TCP_ESTABLISHED;
		__inet6_hash(sk);
	}
	// Looks up the receiver of a segment from PEER:5555 arriving on interface dif. The reference
	// the lookup took is dropped at once, so the result stays valid only because socks still holds
	// the socket; callers just compare the pointer.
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
	// The first two rows hash the same pair in both orders, so position in the chain cannot
	// explain the answer. In the last row neither listener fits: one has another address, the
	// other is bound to interface 3 while the segment arrives on 4.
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
			// Created with reuse set, though listen() bypasses the bind check. The listeners of a
			// row share port 80 and so the same chain.
			sock *sk = new_sock6(*l.addr, false, l.dev, true);
			listen(sk, 80);
			made.push_back(sk);
		}
		sock *found = lookup(*c.to, 80, c.dif);
		EXPECT_EQ(found, c.want < 0 ? nullptr : made[(size_t)c.want]);
		// Each row must start with an empty chain, or the listeners of earlier rows would answer.
		// Clearing socks afterwards keeps TearDown from releasing them a second time.
		for (sock *sk : made)
			release(sk);
		socks.clear();
	}
}

TEST_F(Inet6SockTest, OfTwoWildcardListenersTheFirstInTheChainWins)
{
	// Equal in address, flags and interface, so neither is more specific and only the position in
	// the chain can decide.
	sock *a = new_sock6(ANY, false, 0, true), *b = new_sock6(ANY, false, 0, true);
	listen(a, 80);
	listen(b, 80);
	// New entries go to the head of the chain.
	EXPECT_EQ(lookup(HOST, 80, 1), b);
}

TEST_F(Inet6SockTest, AnEstablishedSocketBoundToAnInterfaceMatchesOnlyThere)
{
	// One socket is tied to interface 3 and the other to none, on different local addresses. No
	// listener exists, so a miss among the established sockets gives null instead of falling back.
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
	// The listener would accept both lookups. HOST goes to the established socket because its
	// four-tuple matches exactly, and HOST2 has no such match and falls through to the wildcard
	// listener.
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
	// Socket a is IPv6 in every row. b_is_v4 decides whether b is made from b4 or from b and
	// b_only; the unused fields are just filler. The first two rows show the flag at work: an
	// IPv6-only wildcard stays clear of IPv4's, a dual-stack one overlaps it.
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
		// Only the addresses and flags are compared, so the sockets are neither bound nor hashed
		// and can pile up until TearDown.
		sock *a = new_sock6(c.a, c.a_only);
		sock *b = c.b_is_v4 ? new_sock4(c.b4) : new_sock6(c.b, c.b_only);
		EXPECT_EQ(ipv6_rcv_saddr_equal(a, b), c.overlap) << "case " << i;
		i++;
	}
}

TEST_F(Inet6SockTest, AnIpv6OnlyWildcardBindLeavesThePortToIpv4)
{
	// None of the three sockets allows reuse, so any overlap of receive addresses on port 80 is a
	// conflict. The IPv6-only socket does not overlap IPv4, but the dual-stack wildcard also
	// receives IPv4 and collides with the first socket.
	sock *v4 = new_sock4(0);
	ASSERT_EQ(inet_csk_get_port(v4, 80), 0);
	sock *only = new_sock6(ANY, true);
	EXPECT_EQ(inet_csk_get_port(only, 80), 0);
	sock *dual = new_sock6(ANY, false);
	EXPECT_NE(inet_csk_get_port(dual, 80), 0);
}

TEST_F(Inet6SockTest, ConnectRefusesAFourTupleAlreadyEstablished)
{
	// Both sockets are HOST:40000 towards PEER:5555. Reuse lets the second one take the port,
	// which moves the clash from bind to connect, where the four-tuple is first complete.
	sock *first = new_sock6(HOST, false, 0, true);
	establish(first, 40000);
	sock *second = new_sock6(HOST, false, 0, true);
	ASSERT_EQ(inet_csk_get_port(second, 40000), 0);
	inet6_sk(second)->daddr = PEER;
	inet_sk(second)->dport = PEER_PORT;
	second->sk_state = TCP_SYN_SENT;
	EXPECT_EQ(inet6_hash_connect(&tcp_death_row, second), -EADDRNOTAVAIL);
	// The refused attempt left the socket out of the table, so it can be tried again. A peer port
	// of 5556 makes the four-tuple unique.
	inet_sk(second)->dport = htons(5556);
	EXPECT_EQ(inet6_hash_connect(&tcp_death_row, second), 0);
	// The lookup uses peer port 5555, so it must still find the first socket even though the
	// second now shares its local address and port.
	EXPECT_EQ(lookup(HOST, 40000, 1), first);
}

TEST_F(Inet6SockTest, AnEphemeralConnectGetsAPortAndIsFound)
{
	// The socket has no port, so connect has to pick one as well as hash the socket.
	sock *sk = new_sock6(HOST);
	inet6_sk(sk)->daddr = PEER;
	inet_sk(sk)->dport = PEER_PORT;
	sk->sk_state = TCP_SYN_SENT;
	ASSERT_EQ(inet6_hash_connect(&tcp_death_row, sk), 0);
	// num is kept in host order and sport in network order; connect must set the two consistently,
	// or the lookup below would miss.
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
	// Clears only what follows the generic request_sock, because reqsk_alloc has already filled in
	// that first part. The rest comes from the slab uncleared.
	memset((char *)req + sizeof(request_sock), 0, sizeof(tcp6_request_sock) - sizeof(request_sock));
	inet_rsk(req)->rmt_port = PEER_PORT;
	inet6_rsk(req)->rmt_addr = PEER;
	inet6_rsk(req)->loc_addr = HOST;
	inet6_rsk(req)->iif = 3;
	// Queuing hands the request to the listener, so release() frees it with the queue and the test
	// does not. The first request also arms the listener's sk_timer, which is checked below.
	inet6_csk_reqsk_queue_hash_add(l, req, HZ);
	EXPECT_EQ(inet_csk_reqsk_queue_len(l), 1);
	EXPECT_TRUE(timer_pending(&l->sk_timer));

	// Each row after the first changes one part of the key: the interface, the local address, the
	// peer address and the peer port. One mismatch must be enough for a miss.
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
		// On a hit, prev is set to the link that points at the request, so that a caller can
		// unlink it without walking the chain again. That is why *prev must equal the request.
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
	// The socket is bound to interface 5, which is the scope expected for fe80::7. The global peer
	// 2001::9 needs none and must give 0.
	sock *sk = new_sock6(HOST, false, 5);
	inet_sk(sk)->dport = PEER_PORT;
	struct {
		in6_addr peer;
		u32 scope;
	} cases[] = {{PEER, 0}, {a6(0xfe80, 7), 5}};
	for (const auto &c : cases) {
		inet6_sk(sk)->daddr = c.peer;
		sockaddr_in6 sin6;
		// Filled with ones so that a field the function forgot to write would show up, such as the
		// flow information that must come out as zero.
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
	// The reserved bytes leave headroom in front of the IPv6 header. The caller owns the buffer
	// and frees it with kfree_skb.
	skb_reserve(skb, 64);
	ipv6hdr *ip6 = (ipv6hdr *)skb_put(skb, sizeof(ipv6hdr));
	memset(ip6, 0, sizeof(*ip6));
	ip6->version = 6;
	ip6->nexthdr = NEXTHDR_TCP;
	ip6->saddr = from;
	ip6->daddr = HOST;
	// The header pointers are set by hand because no input path runs. The cookie and signature
	// code finds the addresses and ports through them.
	skb->network_header = (unsigned char *)ip6;
	tcphdr *th = (tcphdr *)skb_put(skb, sizeof(tcphdr));
	memset(th, 0, sizeof(*th));
	th->source = PEER_PORT;
	th->dest = htons(80);
	th->seq = htonl(seq);
	// Five 32-bit words, the 20-byte header without options. The checksum stays zero.
	th->doff = 5;
	skb->transport_header = (unsigned char *)th;
	return skb;
}

TEST_F(Inet6SockTest, ACookieCarriesTheLargestMssClassNotAboveTheOffer)
{
	sock *l = new_sock6(ANY);
	// The offer is rounded down to a class: 1500 becomes 1460, 1300 becomes 1024 and 1023 becomes
	// 536. Offers below the smallest class, such as 40 and 0, are raised to 64, and 9000 is capped
	// at 4312.
	struct {
		u16 offered, carried;
	} cases[] = {{1460, 1460}, {1500, 1460}, {1300, 1024}, {1024, 1024}, {1023, 536},
		     {40, 64}, {64, 64}, {9000, 4312}, {0, 64}};
	for (const auto &c : cases) {
		sk_buff *skb = syn(1000);
		u16 mss = c.offered;
		// The counter is summed over the CPUs and lasts across tests, so only its growth by one is
		// compared.
		unsigned long sent = snmp_fold_field((void **)init_net.mib.net_statistics, QUORV_MIB_SYNCOOKIESSENT);
		cookie_v6_init_sequence(l, skb, &mss);
		EXPECT_EQ(mss, c.carried) << c.offered;
		EXPECT_EQ(snmp_fold_field((void **)init_net.mib.net_statistics, QUORV_MIB_SYNCOOKIESSENT), sent + 1);
		// Sending a cookie stamps the listener with the current time. The comparison is exact, so
		// it relies on jiffies standing still between the call and the check.
		EXPECT_EQ(tcp_sk(l)->rx_opt.ts_recent_stamp, (long)jiffies);
		kfree_skb(skb);
	}
}

TEST_F(Inet6SockTest, ACookieDependsOnThePeerAndOnTheSequence)
{
	sock *l = new_sock6(ANY);
	u16 mss = 1460;
	// a and b are identical, c differs only in its sequence number and d only in its source
	// address, so each comparison below tests one input.
	sk_buff *a = syn(1000), *b = syn(1000), *c = syn(2000), *d = syn(1000, HOST2);
	// The size is passed by pointer and written back. As 1460 is itself a class it comes back
	// unchanged, so all four calls are given the same offer.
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
	// Byte 13 of the TCP header holds the flag bits, and 0x10 sets ACK alone.
	tcphdr *th = tcp_hdr(skb);
	((u8 *)th)[13] = 0x10;
	th->window = htons(1000);
	if (md5) {
		u8 *opt = (u8 *)skb_put(skb, TCPOLEN_MD5SIG_ALIGNED);
		memset(opt, 0, TCPOLEN_MD5SIG_ALIGNED);
		// Two one-byte NOPs pad the 18-byte option to 20, a whole number of words. The header
		// length becomes 5 + 20 / 4 = 10 words, and the digest starts 4 bytes into this area.
		opt[0] = TCPOPT_NOP;
		opt[1] = TCPOPT_NOP;
		opt[2] = TCPOPT_MD5SIG;
		opt[3] = TCPOLEN_MD5SIG;
		th->doff = 5 + TCPOLEN_MD5SIG_ALIGNED / 4;
	}
	memcpy(skb_put(skb, 4), "abcd", 4);
	// Moves the start of the data to the TCP header, as TCP expects it. The IPv6 header stays in
	// the buffer and network_header still points at it, so the addresses can still be read.
	skb_pull(skb, sizeof(ipv6hdr));
	return skb;
}

std::string hex16(const char *h)
{
	std::string out;
	char two[3];
	for (int i = 0; i < 16; i++) {
		// Without the cast to u8, a byte of 0x80 or more could be sign-extended and print as
		// ffffff80, cut to its first two digits by the size of the buffer.
		snprintf(two, sizeof(two), "%02x", (u8)h[i]);
		out += two;
	}
	return out;
}

// Builds the argument of the MD5 key option for one peer. A key length of zero asks for the peer's
// key to be deleted.
struct Md5Key {
	tcp_md5sig req;
	Md5Key(const in6_addr &peer, const char *key, size_t keylen)
	{
		memset(&req, 0, sizeof(req));
		auto *sin6 = (sockaddr_in6 *)&req.tcpm_addr;
		sin6->sin6_family = AF_INET6;
		sin6->sin6_addr = peer;
		req.tcpm_keylen = (u16)keylen;
		// The copy is bounded by the key array, while tcpm_keylen keeps the length asked for.
		memcpy(req.tcpm_key, key, keylen < sizeof(req.tcpm_key) ? keylen : sizeof(req.tcpm_key));
	}
};

// Adds what TCP signatures need: the MD5 algorithm, registered once per process, and a reference
// on the shared hashing pool, taken and dropped for each test.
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
		// The keys hang off the sockets, so they are freed before the base TearDown releases the
		// sockets themselves. The pool is dropped only after the last key is gone.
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
	// len can be given smaller than the structure to test the size check. The return value is that
	// of the option handler.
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
	// The second key differs from the first in its last letter only. The third row uses the first
	// key again but hashes no data, so its digest must differ from the first.
	struct {
		const char *key;
		bool header_only;
		const char *digest;
	} cases[] = {
		{"secret", false, "d4a5680f34407d44edc247d9ca032efe"},
		{"secreT", false, "d3aece9edcb2f7e88c4def552bd5ee8f"},
		{"secret", true, "477052af471781fce8998c245ec639e2"},
	};
	for (auto &c : cases) {
		tcp_md5sig_key key = {(u8 *)c.key, (u8)strlen(c.key)};
		char hash[16];
		// The header form is given the addresses, destination first: HOST, then PEER, matching a
		// segment sent from PEER to HOST. The full form gets neither a socket nor a request and
		// takes the addresses from the packet's own IPv6 header.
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
	// A zero-length key means delete, and there is no key to delete yet.
	EXPECT_EQ(set(sk, Md5Key(PEER, "", 0)), -ENOENT);
	EXPECT_EQ(set(sk, Md5Key(PEER, "k", 1), sizeof(tcp_md5sig) - 1), -EINVAL);
	Md5Key long_key(PEER, "", 0);
	// The length is set past the limit directly, without a key that long, because the request must
	// be refused on the length alone.
	long_key.req.tcpm_keylen = TCP_MD5SIG_MAXKEYLEN + 1;
	EXPECT_EQ(set(sk, long_key), -EINVAL);
	Md5Key v4(PEER, "k", 1);
	((sockaddr_in6 *)&v4.req.tcpm_addr)->sin6_family = AF_INET;
	EXPECT_EQ(set(sk, v4), -EINVAL);
	// None of the refused requests may leave a key table behind on the socket.
	EXPECT_EQ(tcp_sk(sk)->md5sig_info, nullptr);
}

TEST_F(Inet6Md5Test, KeysPerPeerReplaceAddAndDelete)
{
	sock *sk = new_sock6(HOST);
	// Starts with segmentation offload and scatter-gather both on. Adding a key must switch off
	// the offload bits, since each segment needs its own signature, and leave scatter-gather
	// alone.
	sk->sk_route_caps = NETIF_F_GSO_MASK | NETIF_F_SG;
	ASSERT_EQ(set(sk, Md5Key(PEER, "first", 5)), 0);
	EXPECT_EQ(sk->sk_route_caps & NETIF_F_GSO_MASK, 0);
	EXPECT_NE(sk->sk_route_caps & NETIF_F_SG, 0);
	ASSERT_EQ(set(sk, Md5Key(PEER, "second", 6)), 0);
	ASSERT_EQ(set(sk, Md5Key(HOST2, "other", 5)), 0);
	// Three keys were set for two peers. The second key for PEER replaced the first, so two
	// entries remain.
	tcp_md5sig_info *info = tcp_sk(sk)->md5sig_info;
	EXPECT_EQ(info->entries6, 2u);
	tcp_md5sig_key *key = tcp_v6_md5_do_lookup(sk, &PEER);
	ASSERT_NE(key, nullptr);
	// The stored key is not a terminated string, so its length is passed along.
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
	// The rows pair a socket with or without a key with a segment with or without the option.
	// dropped is 1 when the segment must be refused, and a counter of -1 means no counter is
	// checked.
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
		// A segment that is not signed here keeps the all-zero digest from ack_segment, which
		// serves as the wrong one.
		if (c.option && c.sign_right) {
			tcp_md5sig_key key = {(u8 *)"secret", 6};
			// Past the fixed header come two NOPs, the option kind and its length, then the 16
			// digest bytes. Writing the digest in place does not disturb what was signed, because
			// options are not part of the hash.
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

// Control data built record by record, each padded to 4 bytes as the C library lays it out.
struct Cmsgs {
	std::vector<u8> buf;
	// Appends one record and returns the object so that calls can be chained. len_delta falsifies
	// only the length written in the header, not the bytes stored, which is how malformed records
	// are made.
	Cmsgs &add(int level, int type, const void *data, size_t len, int len_delta = 0)
	{
		size_t at = buf.size();
		// The buffer grows to a multiple of 4 while cmsg_len keeps the unpadded length: 5 bytes of
		// data take up 8 after the header. resize fills the padding with zeros.
		buf.resize(at + ((sizeof(cmsghdr) + len + 3) & ~3u));
		cmsghdr h = {(unsigned int)((int)(sizeof(cmsghdr) + len) + len_delta), level, type};
		memcpy(&buf[at], &h, sizeof(h));
		memcpy(&buf[at + sizeof(h)], data, len);
		return *this;
	}
	// Shorthand for the many IPv6 options whose value is a single int.
	Cmsgs &i(int type, int v) { return add(SOL_IPV6, type, &v, sizeof(v)); }
};

std::vector<u8> opts_header(u8 hdrlen)
{
	// The length byte of an extension header counts 8-byte units beyond the first, so 0 gives 8
	// bytes and 1 gives 16. The zero bytes after it read as one-byte padding options.
	std::vector<u8> h((hdrlen + 1u) * 8, 0);
	h[1] = hdrlen;
	return h;
}

std::vector<u8> rt_header(u8 type, u8 hdrlen, u8 left)
{
	// A length byte of 2 gives 24 bytes: 8 fixed ones and room for one 16-byte address. left is
	// the number of segments still to visit.
	std::vector<u8> h((hdrlen + 1u) * 8, 0);
	h[1] = hdrlen;
	h[2] = type;
	h[3] = left;
	return h;
}

struct SendResult {
	// What a send's control data produced. The option pointers in opt lead into the control
	// buffer, so the Cmsgs they came from must outlive this.
	int err;
	flowi fl;
	ipv6_txoptions opt;
	int hlimit, tclass;
};

SendResult send_ctl(Cmsgs &c, int oif = 0)
{
	SendResult r;
	memset(&r, 0, sizeof(r));
	r.fl.oif = oif;
	// -1 is a valid value meaning the default, so -2 marks a value that no record set.
	r.hlimit = r.tclass = -2;
	msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_control = c.buf.data();
	msg.msg_controllen = c.buf.size();
	r.err = datagram_send_ctl(&init_net, &msg, &r.fl, &r.opt, &r.hlimit, &r.tclass);
	return r;
}

TEST_F(Inet6SockTest, SendControlRecordsAreCheckedOneByOne)
{
	// Type 2 with one segment left is the accepted form. The other two each spoil one property,
	// the type or the segments left.
	auto rt2 = rt_header(2, 2, 1), rt0 = rt_header(0, 2, 1), rt2_two_left = rt_header(2, 2, 2);
	auto hop = opts_header(0), dst = opts_header(1);
	// Interface 3 exists only as a number here. It is tested against a socket bound to 2, so the
	// mismatch is refused whether or not there is such a device.
	in6_pktinfo on3 = {ANY, 3}, on99 = {ANY, 99}, ll_no_dev = {a6(0xfe80, 1), 0}, foreign = {PEER, 1};
	__be32 flow = htonl(0x12345);
	// Short records are made by passing fewer bytes than the header claims: 16 of 24 for the
	// routing header, 8 of 16 for the destination options, 16 of 20 for the packet info. In the
	// row with a delta of -8, the stated length is 4 bytes less than a record header.
	struct {
		const char *what;
		Cmsgs c;
		int oif;
		bool capable;
		int err;
	} cases[] = {
		{"hop limit 300", Cmsgs().i(IPV6_HOPLIMIT, 300), 0, true, -EINVAL},
		{"hop limit -2", Cmsgs().i(IPV6_2292HOPLIMIT, -2), 0, true, -EINVAL},
		{"traffic class 256", Cmsgs().i(IPV6_TCLASS, 256), 0, true, -EINVAL},
		{"hop limit in 8 bytes", Cmsgs().add(SOL_IPV6, IPV6_HOPLIMIT, "\x01\0\0\0\0\0\0\0", 8), 0, true, -EINVAL},
		{"packet info on 3, bound to 2", Cmsgs().add(SOL_IPV6, IPV6_PKTINFO, &on3, sizeof(on3)), 2, true, -EINVAL},
		{"packet info, no such device", Cmsgs().add(SOL_IPV6, IPV6_PKTINFO, &on99, sizeof(on99)), 0, true, -ENODEV},
		{"link-local source, no device", Cmsgs().add(SOL_IPV6, IPV6_PKTINFO, &ll_no_dev, sizeof(ll_no_dev)), 0, true,
		 -EINVAL},
		{"source not ours", Cmsgs().add(SOL_IPV6, IPV6_PKTINFO, &foreign, sizeof(foreign)), 0, true, -EINVAL},
		{"short packet info", Cmsgs().add(SOL_IPV6, IPV6_PKTINFO, &on3, 16), 0, true, -EINVAL},
		{"routing header type 0", Cmsgs().add(SOL_IPV6, IPV6_RTHDR, rt0.data(), rt0.size()), 0, true, -EINVAL},
		{"type 2, two left", Cmsgs().add(SOL_IPV6, IPV6_RTHDR, rt2_two_left.data(), rt2_two_left.size()), 0, true,
		 -EINVAL},
		{"type 2 cut short", Cmsgs().add(SOL_IPV6, IPV6_RTHDR, rt2.data(), 16), 0, true, -EINVAL},
		{"hop-by-hop unprivileged", Cmsgs().add(SOL_IPV6, IPV6_HOPOPTS, hop.data(), hop.size()), 0, false, -EPERM},
		{"hop-by-hop twice", Cmsgs().add(SOL_IPV6, IPV6_HOPOPTS, hop.data(), hop.size()).add(SOL_IPV6, 3, hop.data(), hop.size()),
		 0, true, -EINVAL},
		{"options longer than the record", Cmsgs().add(SOL_IPV6, IPV6_DSTOPTS, dst.data(), 8), 0, true, -EINVAL},
		{"record past the end", Cmsgs().add(SOL_IPV6, IPV6_TCLASS, "\0\0\0\0", 4, 4), 0, true, -EINVAL},
		{"record shorter than its header", Cmsgs().add(SOL_IPV6, IPV6_TCLASS, "\0\0\0\0", 4, -8), 0, true, -EINVAL},
		{"unknown type", Cmsgs().i(IPV6_RECVERR, 0), 0, true, -EINVAL},
		{"other levels skipped", Cmsgs().add(1, 99, "xxxx", 4).add(0, 7, "", 0), 0, false, 0},
		{"flow information", Cmsgs().add(SOL_IPV6, IPV6_FLOWINFO, &flow, 4), 0, true, 0},
	};
	for (auto &c : cases) {
		// The capability switch is global to the process, so it is set for each row and put back
		// to true after the loop.
		host_set_capable(c.capable);
		SendResult r = send_ctl(c.c, c.oif);
		EXPECT_EQ(r.err, c.err) << c.what;
	}
	host_set_capable(true);
}

TEST_F(Inet6SockTest, SendControlRecordsFillTheFlowAndTheOptions)
{
	auto rt2 = rt_header(2, 2, 1), hop = opts_header(0), dst = opts_header(1);
	// The top four bits sit where a packet has its version, and they must not reach the flow:
	// 0x600abcde becomes 0x000abcde.
	__be32 flow = htonl(0x600abcde);
	// The wildcard address with an interface index picks only the outgoing interface and asks for
	// no particular source.
	in6_pktinfo on_lo = {ANY, init_net.loopback_dev->ifindex};
	Cmsgs c;
	c.i(IPV6_HOPLIMIT, -1)
		.i(IPV6_TCLASS, 0x20)
		.add(SOL_IPV6, IPV6_FLOWINFO, &flow, 4)
		.add(SOL_IPV6, IPV6_PKTINFO, &on_lo, sizeof(on_lo))
		.add(SOL_IPV6, IPV6_HOPOPTS, hop.data(), hop.size())
		.add(SOL_IPV6, IPV6_2292DSTOPTS, dst.data(), dst.size())
		.add(SOL_IPV6, IPV6_2292RTHDR, rt2.data(), rt2.size());
	SendResult r = send_ctl(c);
	ASSERT_EQ(r.err, 0);
	// -1 is stored as given, which tells it apart from the -2 that send_ctl starts with.
	EXPECT_EQ(r.hlimit, -1);
	EXPECT_EQ(r.tclass, 0x20);
	EXPECT_EQ(r.fl.nl_u.ip6_u.flowlabel, htonl(0x000abcde));
	EXPECT_EQ(r.fl.oif, init_net.loopback_dev->ifindex);
	ASSERT_NE(r.opt.hopopt, nullptr);
	ASSERT_NE(r.opt.srcrt, nullptr);
	// The old form's routing header moves the destination options given before it in front of it.
	EXPECT_EQ(r.opt.dst1opt, nullptr);
	ASSERT_NE(r.opt.dst0opt, nullptr);
	EXPECT_EQ(r.opt.dst0opt->hdrlen, 1);
	// Once the destination options stand before the routing header, they belong to the part
	// repeated in every fragment. The fragmentable length is therefore 0 and the other is 8 + 16 +
	// 24 = 48.
	EXPECT_EQ(r.opt.opt_flen, 0);
	EXPECT_EQ(r.opt.opt_nflen, 8 + 16 + 24);

	// A repeated destination-options record replaces the first.
	auto small = opts_header(0);
	Cmsgs twice;
	twice.add(SOL_IPV6, IPV6_DSTOPTS, dst.data(), dst.size()).add(SOL_IPV6, IPV6_DSTOPTS, small.data(), small.size());
	r = send_ctl(twice);
	ASSERT_EQ(r.err, 0);
	// Replaced, not added: 8 bytes for the second header, not 16 + 8 = 24.
	EXPECT_EQ(r.opt.opt_flen, 8);
	EXPECT_EQ(r.opt.dst1opt->hdrlen, 0);

	// Options moved in front of an old-form routing header replace any given for there.
	Cmsgs moved;
	moved.add(SOL_IPV6, IPV6_RTHDRDSTOPTS, small.data(), small.size())
		.add(SOL_IPV6, IPV6_2292DSTOPTS, dst.data(), dst.size())
		.add(SOL_IPV6, IPV6_2292RTHDR, rt2.data(), rt2.size());
	r = send_ctl(moved);
	ASSERT_EQ(r.err, 0);
	EXPECT_EQ(r.opt.dst0opt->hdrlen, 1);
	// The 16-byte header takes the place of the 8-byte one and its length is counted once: 16 + 24
	// = 40, not 48.
	EXPECT_EQ(r.opt.opt_nflen, 16 + 24);
	EXPECT_EQ(r.opt.opt_flen, 0);
}

// A received packet as the input path leaves it: IPv6 header, hop-by-hop, destination options,
// routing header, destination options, then the transport header.
struct Received {
	sk_buff *skb;
	// The bytes and the offsets in the control block must agree, because the receive code finds
	// each header by its offset. Both are written here by hand: 40, 48, 64 and 88 are running sums
	// of the header sizes, starting after the 40-byte IPv6 header.
	Received()
	{
		skb = alloc_skb(512, GFP_KERNEL);
		skb_reserve(skb, 64);
		u8 *nh = (u8 *)skb_put(skb, 40 + 8 + 16 + 24 + 8);
		memset(nh, 0, 40 + 8 + 16 + 24 + 8);
		auto *ip6 = (ipv6hdr *)nh;
		// Version 6, traffic class 0x2a and flow label 0x12345 make 0x62a12345. The fields written
		// afterwards lie beyond these first four bytes.
		__be32 word = htonl(6u << 28 | 0x2au << 20 | 0x12345);
		memcpy(nh, &word, 4);
		ip6->hop_limit = 17;
		ip6->nexthdr = NEXTHDR_HOP;
		ip6->saddr = PEER;
		ip6->daddr = HOST;
		// The first byte of each extension header names the type of the next one, so the values
		// run one header ahead of the position they are written at.
		nh[40] = NEXTHDR_DEST;            // hop-by-hop, 8 bytes
		nh[48] = NEXTHDR_ROUTING;         // destination options, 16 bytes
		nh[49] = 1;
		nh[64] = NEXTHDR_DEST;            // routing header type 2, 24 bytes
		nh[65] = 2;
		nh[66] = 2;
		nh[67] = 1;
		nh[88] = NEXTHDR_UDP;             // destination options, 8 bytes
		skb->network_header = nh;
		memset(skb->cb, 0, sizeof(skb->cb));
		// The control block must be cleared first, since an offset of zero stands for a header
		// that is absent.
		inet6_skb_parm *opt = IP6CB(skb);
		opt->iif = 7;
		opt->hop = 40;
		opt->dst0 = 48;
		opt->srcrt = 64;
		opt->dst1 = 88;
		opt->lastopt = 88;
	}
	~Received() { kfree_skb(skb); }
};

// The records put_cmsg wrote: (level, type, data).
struct Got {
	int level, type;
	std::vector<u8> data;
};
std::vector<Got> parse_cmsgs(const u8 *buf, size_t len)
{
	std::vector<Got> out;
	size_t off = 0;
	// Walks the records by their padded length but keeps only the unpadded data. A length shorter
	// than a header or reaching past the end stops the walk, so a bad record shows up as a missing
	// one.
	while (off + sizeof(cmsghdr) <= len) {
		cmsghdr h;
		memcpy(&h, buf + off, sizeof(h));
		if (h.cmsg_len < sizeof(cmsghdr) || off + h.cmsg_len > len)
			break;
		out.push_back({h.cmsg_level, h.cmsg_type,
			       std::vector<u8>(buf + off + sizeof(h), buf + off + h.cmsg_len)});
		off += (h.cmsg_len + 3) & ~3u;
	}
	return out;
}

std::vector<Got> recv_ctl(sock *sk, sk_buff *skb)
{
	// The buffer can be static because parse_cmsgs copies each record's data out before the next
	// call overwrites it.
	static u8 buf[1024];
	msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_control = buf;
	msg.msg_controllen = sizeof(buf);
	EXPECT_EQ(datagram_recv_ctl(sk, &msg, skb), 0);
	// put_cmsg lowers msg_controllen by the space it uses, so the difference from the full size is
	// the number of bytes written.
	return parse_cmsgs(buf, sizeof(buf) - msg.msg_controllen);
}

int int_of(const Got &g)
{
	int v;
	// Copied out because a byte vector promises no alignment for an int.
	memcpy(&v, g.data.data(), sizeof(v));
	return v;
}

TEST_F(Inet6SockTest, ReceiveControlRecordsFollowTheSocketsFlagsAndThePacketsOrder)
{
	Received rx;
	sock *sk = new_sock6(HOST);
	ipv6_pinfo *np = inet6_sk(sk);
	// With no flag set, nothing is delivered, although the packet carries every header.
	EXPECT_TRUE(recv_ctl(sk, rx.skb).empty());

	np->rxopt.bits.rxinfo = np->rxopt.bits.rxhlim = np->rxopt.bits.rxtclass = np->rxopt.bits.rxflow = 1;
	np->rxopt.bits.hopopts = np->rxopt.bits.dstopts = np->rxopt.bits.srcrt = 1;
	std::vector<Got> got = recv_ctl(sk, rx.skb);
	// The values from the fixed header come first, then the extension headers in the order they
	// have in the packet. One dstopts flag therefore gives two records, 16 bytes before the
	// routing header and 8 after it.
	std::vector<std::pair<int, size_t>> want = {{IPV6_PKTINFO, 20}, {IPV6_HOPLIMIT, 4}, {IPV6_TCLASS, 4},
						    {IPV6_FLOWINFO, 4}, {IPV6_HOPOPTS, 8},  {IPV6_DSTOPTS, 16},
						    {IPV6_RTHDR, 24},   {IPV6_DSTOPTS, 8}};
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(got[i].level, SOL_IPV6);
		EXPECT_EQ(got[i].type, want[i].first) << i;
		EXPECT_EQ(got[i].data.size(), want[i].second) << i;
	}
	in6_pktinfo info;
	memcpy(&info, got[0].data.data(), sizeof(info));
	EXPECT_TRUE(ipv6_addr_equal(&info.ipi6_addr, &HOST));
	EXPECT_EQ(info.ipi6_ifindex, 7);
	EXPECT_EQ(int_of(got[1]), 17);
	EXPECT_EQ(int_of(got[2]), 0x2a);
	EXPECT_EQ((u32)int_of(got[3]), htonl(0x02a12345));

	// Clearing all flags at once makes sure only the old-style records are asked for from here on.
	np->rxopt.all = 0;
	np->rxopt.bits.rxoinfo = np->rxopt.bits.rxohlim = np->rxopt.bits.ohopopts = 1;
	np->rxopt.bits.odstopts = np->rxopt.bits.osrcrt = 1;
	got = recv_ctl(sk, rx.skb);
	std::vector<int> old_types = {IPV6_2292PKTINFO, IPV6_2292HOPLIMIT, IPV6_2292HOPOPTS, IPV6_2292DSTOPTS,
				      IPV6_2292RTHDR, IPV6_2292DSTOPTS};
	ASSERT_EQ(got.size(), old_types.size());
	for (size_t i = 0; i < old_types.size(); i++)
		EXPECT_EQ(got[i].type, old_types[i]) << i;
	// Both destination-options records have the same old type, so only their sizes show that they
	// came out in packet order.
	EXPECT_EQ(got[3].data.size(), 16u);
	EXPECT_EQ(got[5].data.size(), 8u);
}

// Layout of the data in an IPV6_RECVERR record: the extended error followed directly by the
// address of whoever reported it.
struct ErrRecord {
	sock_extended_err ee;
	sockaddr_in6 offender;
};

TEST_F(Inet6SockTest, TheErrorQueueReportsALocalErrorWithItsDestination)
{
	sock *sk = new_sock6(HOST);
	u8 data[8], control[256];
	iovec iov = {data, sizeof(data)};
	sockaddr_in6 name;
	msghdr msg;
	memset(&msg, 0, sizeof(msg));
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_name = &name;
	msg.msg_control = control;
	msg.msg_controllen = sizeof(control);
	// An empty error queue returns at once with -EAGAIN instead of waiting.
	EXPECT_EQ(ipv6_recv_error(sk, &msg, sizeof(data)), -EAGAIN);

	flowi fl;
	memset(&fl, 0, sizeof(fl));
	// The flow supplies the destination that the report gives back as the message name: PEER, port
	// 4242.
	memcpy(fl.nl_u.ip6_u.daddr, &PEER, 16);
	fl.uli_u.ports.dport = htons(4242);
	ipv6_local_error(sk, EMSGSIZE, &fl, 1280);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_error_queue));  // only with IPV6_RECVERR
	// Two errors are queued so that the read below can show both the order, oldest first, and what
	// happens to the one left behind.
	inet6_sk(sk)->recverr = 1;
	ipv6_local_error(sk, EMSGSIZE, &fl, 1280);
	ipv6_local_error(sk, EHOSTUNREACH, &fl, 0);

	EXPECT_EQ(ipv6_recv_error(sk, &msg, sizeof(data)), 0);
	EXPECT_NE(msg.msg_flags & MSG_ERRQUEUE, 0);
	EXPECT_EQ(name.sin6_family, AF_INET6);
	EXPECT_EQ(name.sin6_port, htons(4242));
	EXPECT_TRUE(ipv6_addr_equal(&name.sin6_addr, &PEER));
	std::vector<Got> got = parse_cmsgs(control, sizeof(control) - msg.msg_controllen);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].level, SOL_IPV6);
	EXPECT_EQ(got[0].type, IPV6_RECVERR);
	ASSERT_EQ(got[0].data.size(), sizeof(ErrRecord));
	ErrRecord rec;
	memcpy(&rec, got[0].data.data(), sizeof(rec));
	EXPECT_EQ(rec.ee.ee_errno, (u32)EMSGSIZE);
	EXPECT_EQ(rec.ee.ee_origin, SO_EE_ORIGIN_LOCAL);
	EXPECT_EQ(rec.ee.ee_info, 1280u);
	// The error arose on this machine, so no remote node is to blame and the offender address is
	// left empty.
	EXPECT_EQ(rec.offender.sin6_family, 0);
	// The next report's error is pending now.
	EXPECT_EQ(sk->sk_err, EHOSTUNREACH);
}

// Flow-label requests as the socket option takes them, options (control records) after them.
struct FlReq {
	std::vector<u8> buf;
	// Fills a zeroed request and keeps it as raw bytes, so that control records can follow it
	// directly in the buffer. The label is in network order; linger and expires are in seconds.
	FlReq(u8 action, __be32 label, u8 share, u16 flags, const in6_addr &dst = PEER, u16 linger = 0,
	      u16 expires = 0)
	{
		in6_flowlabel_req r;
		memset(&r, 0, sizeof(r));
		r.flr_dst = dst;
		r.flr_label = label;
		r.flr_action = action;
		r.flr_share = share;
		r.flr_flags = flags;
		r.flr_linger = linger;
		r.flr_expires = expires;
		buf.assign((u8 *)&r, (u8 *)&r + sizeof(r));
	}
	FlReq &with(Cmsgs &c)
	{
		buf.insert(buf.end(), c.buf.begin(), c.buf.end());
		return *this;
	}
	// The option handler writes a label it chose back into the request, so this must be read after
	// the call to learn it.
	__be32 label() const
	{
		in6_flowlabel_req r;
		memcpy(&r, buf.data(), sizeof(r));
		return r.flr_label;
	}
};

// Adds flow labels to the base fixture. Each lookup through fl6_sock_lookup or fl_lookup takes a
// reference that the test must give back with fl_release.
class Ip6FlowlabelTest : public Inet6SockTest {
protected:
	void SetUp() override
	{
		Inet6SockTest::SetUp();
		static bool ready;
		// Fresh labels are drawn from it; its per-CPU state is made afresh for each test.
		ASSERT_EQ(random32_init(), 0);
		if (!ready) {
			ASSERT_EQ(ip6_flowlabel_init(), 0);
			ready = true;
		}
	}
	void TearDown() override
	{
		// The sockets' leases are dropped before the base TearDown releases the sockets that hold
		// them. The capability is restored here as well, because a failed ASSERT may leave a test
		// while it is off.
		for (sock *sk : socks)
			fl6_free_socklist(sk);
		host_set_capable(true);
		Inet6SockTest::TearDown();
	}
	static int opt(sock *sk, FlReq &r) { return ipv6_flowlabel_opt(sk, (char *)r.buf.data(), (int)r.buf.size()); }
	// A label the socket leases with a label of the system's choice.
	static __be32 fresh(sock *sk, u8 share = IPV6_FL_S_ANY, const in6_addr &dst = PEER)
	{
		// Label 0 together with the create flag asks the system to choose a free label.
		FlReq r(IPV6_FL_A_GET, 0, share, IPV6_FL_F_CREATE, dst);
		EXPECT_EQ(opt(sk, r), 0);
		return r.label();
	}
};

TEST_F(Ip6FlowlabelTest, AnUnnamedRequestLeasesAFreshLabel)
{
	sock *sk = new_sock6(HOST);
	__be32 a = fresh(sk), b = fresh(sk);
	EXPECT_NE(a, 0u);
	EXPECT_EQ(a & ~IPV6_FLOWLABEL_MASK, 0u);
	EXPECT_NE(a, b);
	// The extra bits lie in the traffic class, outside the label. The lookup must ignore them and
	// still find the lease.
	ip6_flowlabel *fl = fl6_sock_lookup(sk, a | htonl(0x0ff00000));
	ASSERT_NE(fl, nullptr);
	EXPECT_TRUE(ipv6_addr_equal(&fl->dst, &PEER));
	fl_release(fl);
}

TEST_F(Ip6FlowlabelTest, ALabelIsSharedOnlyAsItsShareModeAllows)
{
	sock *a = new_sock6(HOST), *b = new_sock6(HOST);
	__be32 any = fresh(a, IPV6_FL_S_ANY);
	__be32 excl = fresh(a, IPV6_FL_S_EXCL);
	// Socket b asks for labels that a leased. The accepted row comes last, so b holds nothing
	// while the refusals are checked and shares the label afterwards. 0x00100000 is the first bit
	// above the 20-bit label.
	struct {
		const char *what;
		__be32 label;
		u8 share;
		u16 flags;
		in6_addr dst;
		int err;
	} cases[] = {
		{"exclusive flag", any, IPV6_FL_S_ANY, IPV6_FL_F_EXCL, PEER, -EEXIST},
		{"other share mode", any, IPV6_FL_S_PROCESS, 0, PEER, -EPERM},
		{"exclusive label", excl, IPV6_FL_S_EXCL, 0, PEER, -EPERM},
		{"other destination", any, IPV6_FL_S_ANY, 0, HOST2, -EINVAL},
		{"unknown label, no create", htonl(0x54321), IPV6_FL_S_ANY, 0, PEER, -ENOENT},
		{"bits beyond the label", htonl(0x00100000), IPV6_FL_S_ANY, IPV6_FL_F_CREATE, PEER, -EINVAL},
		{"mapped destination", htonl(0x777), IPV6_FL_S_ANY, IPV6_FL_F_CREATE, mapped(10, 0, 0, 1), -EINVAL},
		{"share mode none", htonl(0x778), IPV6_FL_S_NONE, IPV6_FL_F_CREATE, PEER, -EINVAL},
		{"same mode and destination", any, IPV6_FL_S_ANY, 0, PEER, 0},
	};
	for (auto &c : cases) {
		FlReq r(IPV6_FL_A_GET, c.label, c.share, c.flags, c.dst);
		EXPECT_EQ(opt(b, r), c.err) << c.what;
	}
	ip6_flowlabel *fl = fl6_sock_lookup(b, any);
	ASSERT_NE(fl, nullptr);
	EXPECT_EQ(__atomic_load_n(&fl->users.counter, __ATOMIC_SEQ_CST), 3);  // a, b and this lookup
	fl_release(fl);
	// The socket's own exclusive label cannot be asked for again exclusively.
	FlReq again(IPV6_FL_A_GET, excl, IPV6_FL_S_EXCL, IPV6_FL_F_EXCL);
	// Even the socket that holds the label is refused, because the exclusive flag demands that it
	// not hold it yet.
	EXPECT_EQ(opt(a, again), -EEXIST);
}

TEST_F(Ip6FlowlabelTest, LingerAndExpiryHaveAFloorAndACeiling)
{
	sock *sk = new_sock6(HOST);
	host_set_capable(false);
	// A linger of 100 seconds needs the capability, and so does the 61 seconds asked for in the
	// renewal below.
	FlReq too_long(IPV6_FL_A_GET, 0, IPV6_FL_S_ANY, IPV6_FL_F_CREATE, PEER, 100);
	EXPECT_EQ(opt(sk, too_long), -EPERM);
	FlReq zero(IPV6_FL_A_GET, 0, IPV6_FL_S_ANY, IPV6_FL_F_CREATE, PEER, 0, 0);
	ASSERT_EQ(opt(sk, zero), 0);
	ip6_flowlabel *fl = fl6_sock_lookup(sk, zero.label());
	ASSERT_NE(fl, nullptr);
	// A linger of zero is raised to the floor of 6 seconds and kept in jiffies.
	EXPECT_EQ(fl->linger, 6ul * HZ);
	fl_release(fl);
	FlReq renew(IPV6_FL_A_RENEW, zero.label(), IPV6_FL_S_ANY, 0, PEER, 61);
	EXPECT_EQ(opt(sk, renew), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(opt(sk, renew), 0);
	// Renewing works only on a label the socket holds, so even a privileged caller gets -ESRCH for
	// this one.
	FlReq stranger(IPV6_FL_A_RENEW, htonl(0x4444), IPV6_FL_S_ANY, 0, PEER, 10);
	EXPECT_EQ(opt(sk, stranger), -ESRCH);
}

TEST_F(Ip6FlowlabelTest, PutReturnsALabelTheSocketHolds)
{
	sock *sk = new_sock6(HOST);
	__be32 label = fresh(sk);
	// The socket's own flow word has traffic class bits as well as the label. Returning the label
	// must clear the label bits and keep the rest.
	inet6_sk(sk)->flow_label = htonl(0x0a000000) | label;
	FlReq put(IPV6_FL_A_PUT, label, 0, 0);
	EXPECT_EQ(opt(sk, put), 0);
	EXPECT_EQ(inet6_sk(sk)->flow_label, htonl(0x0a000000));
	EXPECT_EQ(fl6_sock_lookup(sk, label), nullptr);
	EXPECT_EQ(opt(sk, put), -ESRCH);
	// The label outlives its last holder until it expires.
	ip6_flowlabel *fl = fl_lookup(&init_net, label);
	ASSERT_NE(fl, nullptr);
	fl_release(fl);
	FlReq bad_action(7, label, 0, 0);
	EXPECT_EQ(opt(sk, bad_action), -EINVAL);
	// The request structure is 32 bytes long, so 31 is one too few.
	EXPECT_EQ(ipv6_flowlabel_opt(sk, (char *)put.buf.data(), 31), -EINVAL);
}

TEST_F(Ip6FlowlabelTest, AnUnprivilegedSocketLeasesAtMostThirtyTwo)
{
	sock *sk = new_sock6(HOST);
	host_set_capable(false);
	for (int i = 0; i < 32; i++)
		ASSERT_NE(fresh(sk), 0u) << i;
	// The limit applies to the socket without the capability. The same request goes through once
	// it is restored.
	FlReq more(IPV6_FL_A_GET, 0, IPV6_FL_S_ANY, IPV6_FL_F_CREATE);
	EXPECT_EQ(opt(sk, more), -ENOBUFS);
	host_set_capable(true);
	EXPECT_EQ(opt(sk, more), 0);
}

TEST_F(Ip6FlowlabelTest, OptionsAfterTheRequestMustStayInEveryFragment)
{
	sock *sk = new_sock6(HOST);
	auto hop = opts_header(0), dst = opts_header(0);
	// Hop-by-hop options are repeated in every fragment, while destination options without a
	// routing header are in the part that gets split. Only the first kind can belong to a label.
	Cmsgs nonfrag, frag;
	nonfrag.add(SOL_IPV6, IPV6_HOPOPTS, hop.data(), hop.size());
	frag.add(SOL_IPV6, IPV6_DSTOPTS, dst.data(), dst.size());
	FlReq with_frag = FlReq(IPV6_FL_A_GET, 0, IPV6_FL_S_ANY, IPV6_FL_F_CREATE).with(frag);
	EXPECT_EQ(opt(sk, with_frag), -EINVAL);
	FlReq with_hop = FlReq(IPV6_FL_A_GET, 0, IPV6_FL_S_ANY, IPV6_FL_F_CREATE).with(nonfrag);
	ASSERT_EQ(opt(sk, with_hop), 0);
	ip6_flowlabel *fl = fl6_sock_lookup(sk, with_hop.label());
	ASSERT_NE(fl, nullptr);
	ASSERT_NE(fl->opt, nullptr);
	EXPECT_EQ(fl->opt->opt_nflen, 8);
	// Merged with a send's own fragmentable options: the label's headers and the send's.
	ipv6_txoptions send = {}, space = {};
	// Built by hand as a send with one 8-byte destination-options header. The merge must add it to
	// the label's 8 bytes of hop-by-hop options, which gives 16.
	send.dst1opt = (ipv6_opt_hdr *)dst.data();
	send.opt_flen = 8;
	ipv6_txoptions *merged = fl6_merge_options(&space, fl, &send);
	EXPECT_EQ(merged, &space);
	EXPECT_EQ(merged->hopopt, fl->opt->hopopt);
	EXPECT_EQ(merged->dst1opt, send.dst1opt);
	EXPECT_EQ(merged->opt_nflen + merged->opt_flen, 16);
	// With no options from the send, the label's own block is returned and space is not used. That
	// block belongs to the label, so the reference is released only after the last look at it.
	EXPECT_EQ(fl6_merge_options(&space, fl, nullptr), fl->opt);
	fl_release(fl);
}

// Runs the socket option calls on sockets that have not been through socket creation. Sticky
// options are allocated against the socket, so TearDown has to detach and free them before the
// sockets go.
class Ipv6SockoptTest : public Inet6SockTest {
protected:
	void TearDown() override
	{
		for (sock *sk : socks) {
			// Passing null takes the current options off the socket and returns them, which makes
			// the caller their owner.
			ipv6_txoptions *opt = ipv6_update_options(sk, nullptr);
			if (opt)
				sock_kfree_s(sk, opt, opt->tot_len);
		}
		host_set_capable(true);
		Inet6SockTest::TearDown();
	}
	sock *dgram(int bound = 0)
	{
		sock *sk = new_sock6(HOST, false, bound);
		sk->sk_type = SOCK_DGRAM;
		sk->sk_protocol = IPPROTO_UDP;
		return sk;
	}
	static int set(sock *sk, int name, int val)
	{
		return ipv6_setsockopt(sk, SOL_IPV6, name, (char *)&val, sizeof(val));
	}
	static int set_bytes(sock *sk, int name, const std::vector<u8> &v)
	{
		// An empty vector becomes a null pointer with length 0, the form that removes an option.
		return ipv6_setsockopt(sk, SOL_IPV6, name, v.empty() ? nullptr : (char *)v.data(), (unsigned)v.size());
	}
	static int get(sock *sk, int name, int *val)
	{
		int len = sizeof(*val);
		return ipv6_getsockopt(sk, SOL_IPV6, name, (char *)val, &len);
	}
};

TEST_F(Ipv6SockoptTest, IntegerOptionsTakeTheirRangesOnly)
{
	// The datagram socket is bound to interface 2, which is why multicast interface 3 is refused
	// for it.
	sock *udp = dgram(2), *tcp = new_sock6(HOST);
	tcp->sk_type = SOCK_STREAM;
	// The rows sit on the edges of the ranges: 1279 against the IPv6 minimum MTU of 1280, 256 for
	// fields of one byte, and -1 where it means the default. An MTU of 0 is accepted although it
	// is below the minimum.
	struct {
		const char *what;
		sock *sk;
		int name, val, err;
	} cases[] = {
		{"traffic class 256", udp, IPV6_TCLASS, 256, -EINVAL},
		{"traffic class -2", udp, IPV6_TCLASS, -2, -EINVAL},
		{"MTU 1279", udp, IPV6_MTU, 1279, -EINVAL},
		{"MTU 1280", udp, IPV6_MTU, 1280, 0},
		{"MTU 0", udp, IPV6_MTU, 0, 0},
		{"hop limit 256", udp, IPV6_UNICAST_HOPS, 256, -EINVAL},
		{"multicast hops -1", udp, IPV6_MULTICAST_HOPS, -1, 0},
		{"multicast hops on a stream", tcp, IPV6_MULTICAST_HOPS, 1, -ENOPROTOOPT},
		{"multicast interface on a stream", tcp, IPV6_MULTICAST_IF, 1, -ENOPROTOOPT},
		{"multicast interface other than the bound one", udp, IPV6_MULTICAST_IF, 3, -EINVAL},
		{"multicast loop 2", udp, IPV6_MULTICAST_LOOP, 2, -EINVAL},
		{"path-MTU mode 4", udp, IPV6_MTU_DISCOVER, 4, -EINVAL},
		{"router alert on a datagram socket", udp, IPV6_ROUTER_ALERT, 0, -ENOPROTOOPT},
		{"an option nobody knows", udp, 71, 1, -ENOPROTOOPT},
		{"above the table", udp, 99, 1, -ENOPROTOOPT},
		{"preferences temporary and public", udp, IPV6_ADDR_PREFERENCES,
		 IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_PUBLIC, -EINVAL},
		{"preferences home and care-of", udp, IPV6_ADDR_PREFERENCES, IPV6_PREFER_SRC_HOME | IPV6_PREFER_SRC_COA,
		 -EINVAL},
		{"preferences CGA and not", udp, IPV6_ADDR_PREFERENCES, IPV6_PREFER_SRC_CGA | IPV6_PREFER_SRC_NONCGA,
		 -EINVAL},
	};
	for (auto &c : cases)
		EXPECT_EQ(set(c.sk, c.name, c.val), c.err) << c.what;
	// An option level that is not IPv6's is refused before the value is looked at, so the null
	// pointer does no harm.
	EXPECT_EQ(ipv6_setsockopt(udp, 7, IPV6_TCLASS, nullptr, 0), -ENOPROTOOPT);
}

TEST_F(Ipv6SockoptTest, ValuesReadBackAsTheSocketKeepsThem)
{
	sock *sk = dgram();
	// The rows run in order on one socket, and the address preferences build on each other. After
	// care-of, setting temporary keeps care-of; setting home then replaces care-of but keeps
	// temporary. Each group of preferences changes on its own, so reordering these rows changes
	// the expected values.
	struct {
		int name, set, got;
	} cases[] = {
		{IPV6_TCLASS, -1, 0},
		{IPV6_TCLASS, 0x28, 0x28},
		{IPV6_UNICAST_HOPS, 7, 7},
		{IPV6_UNICAST_HOPS, -1, ipv6_devconf_all.hop_limit},
		{IPV6_RECVPKTINFO, 5, 1},
		{IPV6_RECVTCLASS, 0, 0},
		{IPV6_2292HOPLIMIT, 1, 1},
		{IPV6_RECVERR, 1, 1},
		{IPV6_FLOWINFO_SEND, 1, 1},
		{IPV6_MULTICAST_LOOP, 0, 0},
		{IPV6_ADDR_PREFERENCES, IPV6_PREFER_SRC_COA, IPV6_PREFER_SRC_PUBTMP_DEFAULT | IPV6_PREFER_SRC_COA},
		{IPV6_ADDR_PREFERENCES, IPV6_PREFER_SRC_TMP, IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_COA},
		{IPV6_ADDR_PREFERENCES, IPV6_PREFER_SRC_HOME, IPV6_PREFER_SRC_TMP | IPV6_PREFER_SRC_HOME},
		{IPV6_ADDR_PREFERENCES, IPV6_PREFER_SRC_PUBTMP_DEFAULT, IPV6_PREFER_SRC_PUBTMP_DEFAULT | IPV6_PREFER_SRC_HOME},
	};
	for (auto &c : cases) {
		ASSERT_EQ(set(sk, c.name, c.set), 0) << c.name;
		// Starts at a value no option returns, so a call that succeeds without writing is caught.
		int v = -99;
		ASSERT_EQ(get(sk, c.name, &v), 0) << c.name;
		EXPECT_EQ(v, c.got) << c.name << " " << c.set;
	}
	// A short buffer gets as many bytes as it has room for.
	set(sk, IPV6_TCLASS, 0x1234 & 0xff);
	u8 one = 0;
	int len = 1;
	ASSERT_EQ(ipv6_getsockopt(sk, SOL_IPV6, IPV6_TCLASS, (char *)&one, &len), 0);
	// The one byte returned is the first byte of the int, which is 0x34 on a little-endian
	// machine.
	EXPECT_EQ(len, 1);
	EXPECT_EQ(one, 0x34);
	// The length is both input and output, so it can arrive negative and must then be refused.
	len = -1;
	EXPECT_EQ(ipv6_getsockopt(sk, SOL_IPV6, IPV6_TCLASS, (char *)&one, &len), -EINVAL);
	int mtu;
	EXPECT_EQ(get(sk, IPV6_MTU, &mtu), -ENOTCONN);  // unconnected: no route
}

TEST_F(Ipv6SockoptTest, Ipv6OnlyIsFixedOnceAPortIsBound)
{
	sock *sk = dgram();
	EXPECT_EQ(set(sk, IPV6_V6ONLY, 1), 0);
	// Setting the port number directly stands in for a bind. No bind bucket is attached, so
	// release() has no port to give back.
	inet_sk(sk)->num = 5000;
	EXPECT_EQ(set(sk, IPV6_V6ONLY, 0), -EINVAL);
	int v;
	ASSERT_EQ(get(sk, IPV6_V6ONLY, &v), 0);
	EXPECT_EQ(v, 1);
}

TEST_F(Ipv6SockoptTest, StickyHeadersNeedPrivilegeAndAMobileRoutingHeader)
{
	sock *sk = dgram();
	auto hop = opts_header(0), rt2 = rt_header(2, 2, 1), rt0 = rt_header(0, 2, 1);
	host_set_capable(false);
	EXPECT_EQ(set_bytes(sk, IPV6_HOPOPTS, hop), -EPERM);
	// A type 2 routing header needs no privilege, unlike the hop-by-hop options refused just
	// before.
	EXPECT_EQ(set_bytes(sk, IPV6_RTHDR, rt2), 0);
	host_set_capable(true);
	ASSERT_EQ(set_bytes(sk, IPV6_HOPOPTS, hop), 0);
	// Seven bytes cannot hold even the smallest extension header, which is 8.
	EXPECT_EQ(set_bytes(sk, IPV6_HOPOPTS, std::vector<u8>(7)), -EINVAL);
	EXPECT_EQ(set_bytes(sk, IPV6_RTHDR, rt0), -EINVAL);
	ipv6_txoptions *opt = inet6_sk(sk)->opt;
	ASSERT_NE(opt, nullptr);
	ASSERT_NE(opt->srcrt, nullptr);
	EXPECT_EQ(opt->srcrt->type, 2);  // the refused header left the set as it was
	EXPECT_EQ(opt->opt_nflen, 8 + 24);

	// Larger than the header and filled with a pattern. len goes in as the room available and
	// comes back as the 24 bytes copied.
	std::vector<u8> back(64, 0xee);
	int len = (int)back.size();
	ASSERT_EQ(ipv6_getsockopt(sk, SOL_IPV6, IPV6_RTHDR, (char *)back.data(), &len), 0);
	EXPECT_EQ(len, 24);
	EXPECT_EQ(back[2], 2);

	// Length 0 removes only the routing header.
	EXPECT_EQ(set_bytes(sk, IPV6_RTHDR, {}), 0);
	opt = inet6_sk(sk)->opt;
	ASSERT_NE(opt, nullptr);
	EXPECT_EQ(opt->srcrt, nullptr);
	EXPECT_NE(opt->hopopt, nullptr);
	len = (int)back.size();
	ASSERT_EQ(ipv6_getsockopt(sk, SOL_IPV6, IPV6_RTHDR, (char *)back.data(), &len), 0);
	// A header that is not set reads back as length 0 and success, not as an error.
	EXPECT_EQ(len, 0);
}

TEST_F(Ipv6SockoptTest, TheOldOptionBlockReplacesTheStickySet)
{
	sock *sk = dgram();
	auto hop = opts_header(0), dst = opts_header(1);
	Cmsgs c;
	c.add(SOL_IPV6, IPV6_HOPOPTS, hop.data(), hop.size()).add(SOL_IPV6, IPV6_DSTOPTS, dst.data(), dst.size());
	// The whole block is parsed like the control data of a send and becomes the socket's sticky
	// set: 8 bytes of hop-by-hop options repeated in every fragment, 16 of destination options in
	// the fragmentable part.
	ASSERT_EQ(set_bytes(sk, IPV6_2292PKTOPTIONS, c.buf), 0);
	ipv6_txoptions *opt = inet6_sk(sk)->opt;
	ASSERT_NE(opt, nullptr);
	EXPECT_EQ(opt->opt_nflen, 8);
	EXPECT_EQ(opt->opt_flen, 16);
	Cmsgs bad;
	bad.i(IPV6_HOPLIMIT, 300);
	EXPECT_EQ(set_bytes(sk, IPV6_2292PKTOPTIONS, bad.buf), -EINVAL);
	// The same pointer proves that the refused block did not replace the set or rebuild it.
	EXPECT_EQ(inet6_sk(sk)->opt, opt);
	EXPECT_EQ(set_bytes(sk, IPV6_2292PKTOPTIONS, {}), 0);
	EXPECT_EQ(inet6_sk(sk)->opt, nullptr);
}

TEST_F(Ipv6SockoptTest, PacketInfoMustNameTheBoundInterface)
{
	sock *sk = dgram(2);
	// Both name the same address, so only the interface can make the difference on a socket bound
	// to 2.
	in6_pktinfo on3 = {PEER, 3}, on2 = {PEER, 2};
	std::vector<u8> v3((u8 *)&on3, (u8 *)&on3 + sizeof(on3)), v2((u8 *)&on2, (u8 *)&on2 + sizeof(on2));
	EXPECT_EQ(set_bytes(sk, IPV6_PKTINFO, v3), -EINVAL);
	EXPECT_EQ(set_bytes(sk, IPV6_PKTINFO, std::vector<u8>(v2.begin(), v2.end() - 1)), -EINVAL);
	EXPECT_EQ(set_bytes(sk, IPV6_PKTINFO, v2), 0);
	EXPECT_EQ(inet6_sk(sk)->sticky_pktinfo.ipi6_ifindex, 2);
}

TEST_F(Ipv6SockoptTest, IpsecPoliciesNeedAdministrationAndAKeyManager)
{
	sock *sk = dgram();
	// The capability is checked before the policy, so the first error is -EPERM. With it granted,
	// the call gets as far as looking for a key manager to accept the policy and fails with
	// -EINVAL.
	host_set_capable(false);
	EXPECT_EQ(set(sk, IPV6_IPSEC_POLICY, 0), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(set(sk, IPV6_XFRM_POLICY, 0), -EINVAL);
}

TEST_F(Ipv6SockoptTest, ARawSocketRegistersForRouterAlertsOnce)
{
	sock *sk = dgram();
	sk->sk_type = SOCK_RAW;
	inet_sk(sk)->num = IPPROTO_RAW;
	// Registering takes a reference on the socket and removing gives it back. The count is
	// compared at the end to show the two balance.
	int refs = __atomic_load_n(&sk->sk_refcnt.counter, __ATOMIC_SEQ_CST);
	EXPECT_EQ(set(sk, IPV6_ROUTER_ALERT, 0), 0);
	// A different alert value does not help: one socket can be on the chain only once.
	EXPECT_EQ(set(sk, IPV6_ROUTER_ALERT, 1), -EADDRINUSE);
	ASSERT_NE(ip6_ra_chain_head, nullptr);
	EXPECT_EQ(ip6_ra_chain_head->sk, sk);
	// A negative value takes the socket off the chain. The chain is global, so the test has to
	// leave it empty; a second removal finds nothing and returns -ENOBUFS.
	EXPECT_EQ(ip6_ra_control(sk, -1), 0);
	EXPECT_EQ(ip6_ra_chain_head, nullptr);
	EXPECT_EQ(ip6_ra_control(sk, -1), -ENOBUFS);
	EXPECT_EQ(__atomic_load_n(&sk->sk_refcnt.counter, __ATOMIC_SEQ_CST), refs);
	inet_sk(sk)->num = 0;
}

// Drives the address family's own calls, which take a socket and not a sock. The single bsd member
// is pointed at each new sock, so bind() and the name calls act on the one made last.
class Inet6FamilyTest : public Inet6SockTest {
protected:
	socket bsd = {};
	sock *bound_sock(int type = SOCK_DGRAM, bool v6only = false, int dev = 0)
	{
		sock *sk = new_sock6(ANY, v6only, dev);
		memset(&inet6_sk(sk)->rcv_saddr, 0, sizeof(in6_addr));
		bsd.type = (short)type;
		bsd.sk = sk;
		sk->sk_type = (unsigned short)type;
		return sk;
	}
	// Port and scope are in host order. len can be cut down to hide the tail of the address, where
	// the scope is.
	int bind(const in6_addr &addr, u16 port, u32 scope = 0, int len = sizeof(sockaddr_in6))
	{
		sockaddr_in6 sin6 = {AF_INET6, htons(port), 0, addr, scope};
		return inet6_bind(&bsd, (sockaddr *)&sin6, len);
	}
};

TEST_F(Inet6FamilyTest, BindChecksTheAddressAndItsFamily)
{
	// The shortest accepted length ends before the scope. In the row where it is cut off, scope 1
	// is present in memory but must be ignored, so the link-local bind fails as if none were
	// given. The successful rows use different ports because their sockets stay bound until
	// TearDown and do not allow reuse.
	struct {
		const char *what;
		int type;
		bool v6only;
		in6_addr addr;
		u16 port;
		u32 scope;
		int len;
		bool capable;
		int err;
	} cases[] = {
		{"short address", SOCK_DGRAM, false, ANY, 5000, 0, SIN6_LEN_RFC2133 - 1, true, -EINVAL},
		{"multicast on a stream", SOCK_STREAM, false, a6(0xff0e, 1), 5000, 0, 28, true, -EINVAL},
		{"low port unprivileged", SOCK_DGRAM, false, ANY, 80, 0, 28, false, -EACCES},
		{"mapped on an IPv6-only socket", SOCK_DGRAM, true, mapped(0, 0, 0, 0), 5000, 0, 28, true, -EINVAL},
		{"link-local without a scope", SOCK_DGRAM, false, a6(0xfe80, 1), 5000, 0, 28, true, -EINVAL},
		{"link-local scope cut off", SOCK_DGRAM, false, a6(0xfe80, 1), 5000, 1, SIN6_LEN_RFC2133, true, -EINVAL},
		{"link-local on no device", SOCK_DGRAM, false, a6(0xfe80, 1), 5000, 99, 28, true, -ENODEV},
		{"an address not ours", SOCK_DGRAM, false, HOST, 5000, 0, 28, true, -EADDRNOTAVAIL},
		{"any", SOCK_DGRAM, false, ANY, 5000, 0, 28, true, 0},
		{"mapped any", SOCK_DGRAM, false, mapped(0, 0, 0, 0), 5001, 0, 28, true, 0},
		{"multicast on a datagram socket", SOCK_DGRAM, false, a6(0xff0e, 1), 5002, 0, 28, true, 0},
	};
	for (auto &c : cases) {
		sock *sk = bound_sock(c.type, c.v6only);
		host_set_capable(c.capable);
		EXPECT_EQ(bind(c.addr, c.port, c.scope, c.len), c.err) << c.what;
		host_set_capable(true);
		if (c.err == 0) {
			EXPECT_EQ(inet_sk(sk)->num, c.port) << c.what;
			EXPECT_EQ(inet_sk(sk)->sport, htons(c.port)) << c.what;
			EXPECT_TRUE(ipv6_addr_equal(&inet6_sk(sk)->rcv_saddr, &c.addr)) << c.what;
			// A multicast bind receives for the group but sends from no address of its own.
			EXPECT_EQ(ipv6_addr_any(&inet6_sk(sk)->saddr), ipv6_addr_is_multicast(&c.addr) || ipv6_addr_any(&c.addr))
				<< c.what;
			// Binding to a specific native address makes the socket IPv6-only; mapped ones do not.
			EXPECT_EQ(inet6_sk(sk)->ipv6only, ipv6_addr_is_multicast(&c.addr)) << c.what;
			EXPECT_EQ(bind(ANY, 6000), -EINVAL) << c.what;  // bound already
		} else {
			EXPECT_EQ(inet_sk(sk)->num, 0) << c.what;
		}
	}
}

TEST_F(Inet6FamilyTest, NamesAreTheBoundAndTheConnectedEnds)
{
	sock *sk = bound_sock();
	ASSERT_EQ(bind(ANY, 5000), 0);
	sockaddr_in6 name;
	int len = 0;
	// The last argument picks the end: 0 is the local name and 1 the peer of a connected socket,
	// which does not exist yet.
	EXPECT_EQ(inet6_getname(&bsd, (sockaddr *)&name, &len, 1), -ENOTCONN);
	ASSERT_EQ(inet6_getname(&bsd, (sockaddr *)&name, &len, 0), 0);
	EXPECT_EQ(len, (int)sizeof(name));
	EXPECT_EQ(name.sin6_port, htons(5000));
	EXPECT_TRUE(ipv6_addr_any(&name.sin6_addr));

	inet_sk(sk)->dport = htons(7);
	inet6_sk(sk)->daddr = a6(0xfe80, 9);
	inet6_sk(sk)->flow_label = htonl(0x12345);
	sk->__sk_common.skc_bound_dev_if = 4;
	EXPECT_EQ(inet6_getname(&bsd, (sockaddr *)&name, &len, 1), -ENOTCONN);  // still closed
	// With 2 the peer is reported whatever the state, so the closed socket that failed with 1 just
	// above succeeds here.
	ASSERT_EQ(inet6_getname(&bsd, (sockaddr *)&name, &len, 2), 0);
	EXPECT_EQ(name.sin6_port, htons(7));
	// The peer is link-local, so its scope is the bound interface. The flow label is left out
	// until sndflow is set.
	EXPECT_EQ(name.sin6_scope_id, 4u);
	EXPECT_EQ(name.sin6_flowinfo, 0u);
	inet6_sk(sk)->sndflow = 1;
	sk->sk_state = TCP_ESTABLISHED;
	ASSERT_EQ(inet6_getname(&bsd, (sockaddr *)&name, &len, 1), 0);
	EXPECT_EQ(name.sin6_flowinfo, htonl(0x12345));
}

TEST_F(Inet6FamilyTest, ANewSocketEndsWithItsIpv6StateAtDefaults)
{
	proto_ops ops = {};
	// A protocol table entry made up for the test. Its reuse flag must end up on the socket, and
	// its operations table on the BSD socket.
	inet_protosw raw_entry = {};
	raw_entry.type = SOCK_RAW;
	raw_entry.prot = &test6_prot;
	raw_entry.ops = &ops;
	raw_entry.flags = INET_PROTOSW_REUSE;
	// The namespace default is raised for the creation only, to show that the new socket copies it
	// into ipv6only. It goes back to 0 so that later tests get dual-stack sockets.
	init_net.ipv6.bindv6only = 1;
	socket s = {};
	s.type = SOCK_RAW;
	ASSERT_EQ(inet6_create_sock(&init_net, &s, IPPROTO_RAW, &raw_entry), 0);
	init_net.ipv6.bindv6only = 0;
	sock *sk = s.sk;
	ASSERT_NE(sk, nullptr);
	socks.push_back(sk);
	EXPECT_EQ(s.ops, &ops);
	EXPECT_EQ(sk->sk_family, AF_INET6);
	// The IPv6 state must sit at the very end of the protocol's object, so its end coincides with
	// the end of the allocation.
	EXPECT_EQ((u8 *)inet6_sk(sk) + sizeof(ipv6_pinfo), (u8 *)sk + test6_prot.obj_size);
	const ipv6_pinfo *np = inet6_sk(sk);
	EXPECT_EQ(np->hop_limit, -1);
	EXPECT_EQ(np->mcast_hops, -1);
	EXPECT_EQ(np->mc_loop, 1);
	EXPECT_EQ(np->pmtudisc, 1);
	EXPECT_EQ(np->ipv6only, 1);
	// A raw socket uses its protocol number in place of a port. IPPROTO_RAW also means that the
	// sender supplies the IP header.
	EXPECT_EQ(inet_sk(sk)->num, IPPROTO_RAW);
	EXPECT_EQ(inet_sk(sk)->hdrincl, 1);
	EXPECT_EQ(sk->__sk_common.skc_reuse, 1);
	EXPECT_EQ(inet_sk(sk)->sport, htons(IPPROTO_RAW));
	// The socket came from inet6_create_sock and not from new_sock6, so its timers are still
	// uninitialised. release() deletes one of them in TearDown.
	inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
}

TEST_F(Inet6FamilyTest, AReceivedPacketIsKeptOnlyWithWhatTheSocketAsked)
{
	Received rx;
	sock *sk = new_sock6(HOST);
	ipv6_pinfo *np = inet6_sk(sk);
	EXPECT_EQ(ipv6_opt_accepted(sk, rx.skb), 0);
	np->rxopt.bits.rxtclass = 1;  // not a reason to keep it
	EXPECT_EQ(ipv6_opt_accepted(sk, rx.skb), 0);
	// Each row sets a single flag, and the flags are cleared between rows, so each is shown to be
	// enough alone. The lambdas capture nothing and so convert to plain function pointers.
	struct {
		void (*ask)(ipv6_pinfo *);
	} asks[] = {
		{[](ipv6_pinfo *p) { p->rxopt.bits.ohopopts = 1; }},
		{[](ipv6_pinfo *p) { p->rxopt.bits.rxflow = 1; }},
		{[](ipv6_pinfo *p) { p->rxopt.bits.srcrt = 1; }},
		{[](ipv6_pinfo *p) { p->rxopt.bits.odstopts = 1; }},
	};
	for (auto &a : asks) {
		np->rxopt.all = 0;
		a.ask(np);
		EXPECT_EQ(ipv6_opt_accepted(sk, rx.skb), 1);
	}
	// The header bytes remain in the packet but their recorded offsets are gone. The answer
	// depends on the offsets, so asking for hop-by-hop options no longer keeps it.
	memset(IP6CB(rx.skb), 0, sizeof(inet6_skb_parm));
	np->rxopt.all = 0;
	np->rxopt.bits.hopopts = 1;
	EXPECT_EQ(ipv6_opt_accepted(sk, rx.skb), 0);
}

}  // namespace
