// The connection tables and what lives in them: bind conflicts and the ephemeral searches of
// bind and connect, lookups, TIME_WAIT with its take-over and its calendar on a fake clock,
// segments in TIME_WAIT, the listen queue with open requests and their pruning, and SYN
// cookies. Sockets belong to a test protocol whose tables and callbacks are the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "netlink_world.h"

#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/fib_rules.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/tcp.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>

namespace {

constexpr __be32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d); }
const __be32 LO = ip(127, 0, 0, 1), LO2 = ip(127, 0, 0, 2), PEER = ip(127, 0, 0, 9);
const __be16 PEER_PORT = htons(5555);

// What the test protocol's callbacks saw.
struct Calls {
	// Counters are compared exactly, so a test that loops over cases must reset the whole struct
	// with calls = {} per case; SetUp does it once per test.
	int rtx, ack, reset, destroyed;
	int rtx_result;
	bool allow_tw_reuse;
	sock *child;  // what syn_recv_sock hands back
	// Zero means that no request has reached test_syn_recv since the last reset; the cookie tests
	// rely on this to tell acceptance from refusal.
	int seen_mss;
} calls;

int test_rtx(sock *, request_sock *) { calls.rtx++; return calls.rtx_result; }
void test_send_ack(sock *, sk_buff *, request_sock *) { calls.ack++; }
void test_send_reset(sock *, sk_buff *) { calls.reset++; }
void test_destructor(request_sock *) { calls.destroyed++; }

// Stands in for the creation of a child socket. It owns the route reference passed in and drops
// it, and it returns calls.child. When that is null the caller sees a failed creation, which is
// how the tests imitate a full accept queue.
sock *test_syn_recv(sock *, sk_buff *, request_sock *req, dst_entry *dst)
{
	calls.seen_mss = req->mss;
	if (dst)
		dst_release(dst);
	return calls.child;
}

// The three connection timers need a function to point at; an empty one keeps a timer from
// changing the socket if it ever runs.
void no_timer(unsigned long) {}

// Reuse as TCP allows it, with the reference the caller releases.
int test_twsk_unique(sock *sk, sock *sktw, void *)
{
	if (!calls.allow_tw_reuse)
		return 0;
	// The new connection starts beyond anything the old one could have had in flight in an
	// unscaled window: a tw_snd_nxt of 2000 gives 67537.
	tcp_sk(sk)->write_seq = tcp_twsk(sktw)->tw_snd_nxt + 65537;
	__atomic_add_fetch(&sktw->sk_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return 1;
}

// obj_size covers the full tcp_request_sock because the tests write the inet and tcp parts that
// follow the plain request_sock.
request_sock_ops test_rsk_ops = {
	.family = AF_INET,
	.obj_size = sizeof(tcp_request_sock),
	.rtx_syn_ack = test_rtx,
	.send_ack = test_send_ack,
	.send_reset = test_send_reset,
	.destructor = test_destructor,
};
timewait_sock_ops test_tw_ops = {.twsk_obj_size = sizeof(tcp_timewait_sock), .twsk_unique = test_twsk_unique};
// The callbacks left out are null, so a test that leads the code to another one has to add it here
// first.
const inet_connection_sock_af_ops test_af_ops = {
	.syn_recv_sock = test_syn_recv,
	.bind_conflict = inet_csk_bind_conflict,
};

// The tables are static arrays that SetUp wires into hinfo again for each test. The bind bucket
// cache is the exception: it is made once and stays in hinfo.
inet_hashinfo hinfo;
inet_ehash_bucket ehash[16];
spinlock_t ehash_locks[4];
inet_bind_hashbucket bhash[16];

// The .h pointer leads hashing, unhashing and port allocation to hinfo, so these sockets stay out
// of the tables of the real TCP protocol.
proto test_prot = {
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.obj_size = sizeof(tcp_sock),
	.rsk_prot = &test_rsk_ops,
	.twsk_prot = &test_tw_ops,
	.h = &hinfo,
	.name = "TCPCONN",
};

// Folds the per-CPU copies into one sum. Nothing here resets the counters, so tests read a value
// first and compare the difference.
unsigned long net_mib(int field) { return snmp_fold_field((void **)init_net.mib.net_statistics, field); }

// Fixture for tests that share one booted stack but start with empty tables. SetUp saves the
// sysctls, port range, death row table and clock that tests change, and TearDown puts them back.
// Sockets made by new_sock are owned by the socks vector, which TearDown releases before it
// restores those settings.
class TcpConnTest : public NetlinkWorld {
protected:
	void SetUp() override
	{
		// Read before the base class runs and written back after its TearDown, because tests move
		// the clock by minutes and the next one must not inherit that.
		saved_jiffies = jiffies_64;
		NetlinkWorld::SetUp();
		// The stack can be initialised once per process. The flag is set last, so a failed
		// assertion in this block leaves it false and the next test enters the block again.
		static bool ready;
		if (!ready) {
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(fib_rules_init(), 0);
			init_timers();
			ASSERT_EQ(inet_init(), 0);
			rtnl_lock();
			net_device *lo = init_net.loopback_dev;
			ASSERT_EQ(dev_change_flags(lo, lo->flags | IFF_UP), 0);
			rtnl_unlock();
			ASSERT_EQ(proto_register(&test_prot, 1), 0);
			hinfo.bind_bucket_cachep = kmem_cache_create("tcpconn_bind", sizeof(inet_bind_bucket), 0, 0, nullptr);
			init_syncookies();
			fake_machine::keep_taken();
			ready = true;
		}
		// A fresh, small table for every test.
		hinfo.ehash = ehash;
		hinfo.ehash_size = 16;
		for (unsigned int i = 0; i < 16; i++) {
			// The end marker of a chain carries its slot number. A lockless lookup compares the
			// marker with the slot it started from and restarts if an entry moved to another chain
			// under it, so the value must equal the index.
			INIT_HLIST_NULLS_HEAD(&ehash[i].chain, i);
			INIT_HLIST_NULLS_HEAD(&ehash[i].twchain, i);
			spin_lock_init(&bhash[i].lock);
			bhash[i].chain.first = nullptr;
		}
		for (spinlock_t &l : ehash_locks)
			spin_lock_init(&l);
		hinfo.ehash_locks = ehash_locks;
		// Four locks serve sixteen slots, chosen by the low two bits: slot 6 uses lock 2. The mask
		// must stay the number of locks minus one.
		hinfo.ehash_locks_mask = 3;
		hinfo.bhash = bhash;
		hinfo.bhash_size = 16;
		inet_hashinfo_init(&hinfo);
		saved_hashinfo = tcp_death_row.hashinfo;
		// Connecting and expiring TIME_WAIT sockets find their table through the death row and not
		// through the socket's protocol, so it has to point at the test table too.
		tcp_death_row.hashinfo = &hinfo;
		inet_get_local_port_range(&saved_range[0], &saved_range[1]);
		// Filled by position, so the order here must match the members of the saved struct.
		saved = {sysctl_tcp_max_syn_backlog, sysctl_tcp_syncookies, sysctl_tcp_abort_on_overflow,
			 sysctl_tcp_rfc1337, sysctl_tcp_synack_retries};
		saved_rsk_slab = tcp_request_sock_ops.slab;
		calls = {};
	}
	void TearDown() override
	{
		for (sock *sk : socks)
			release(sk);
		socks.clear();
		tcp_death_row.hashinfo = saved_hashinfo;
		tcp_request_sock_ops.slab = saved_rsk_slab;
		set_range(saved_range[0], saved_range[1]);
		sysctl_tcp_max_syn_backlog = saved.syn_backlog;
		sysctl_tcp_syncookies = saved.syncookies;
		sysctl_tcp_abort_on_overflow = saved.abort;
		sysctl_tcp_rfc1337 = saved.rfc1337;
		sysctl_tcp_synack_retries = saved.synack_retries;
		NetlinkWorld::TearDown();
		jiffies_64 = saved_jiffies;
	}
	// Both ends are inclusive: 40000 to 40002 offers three ports. Writing under the seqlock makes
	// a concurrent reader retry instead of seeing one old and one new bound.
	static void set_range(int low, int high)
	{
		write_seqlock(&sysctl_local_ports.lock);
		sysctl_local_ports.range[0] = low;
		sysctl_local_ports.range[1] = high;
		write_sequnlock(&sysctl_local_ports.lock);
	}
	// The returned socket belongs to the socks vector. A test that releases one itself must also
	// remove it from the vector, or TearDown would release it a second time. Address 0 is the
	// wildcard and device 0 means not bound to a device.
	sock *new_sock(__be32 addr, bool reuse = false, int dev = 0)
	{
		sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &test_prot);
		EXPECT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		// Binding calls bind_conflict through this table, so it has to be set before the first
		// bind.
		inet_csk(sk)->icsk_af_ops = &test_af_ops;
		inet_csk_init_xmit_timers(sk, no_timer, no_timer, no_timer);
		inet_sk(sk)->rcv_saddr = inet_sk(sk)->saddr = addr;
		sk->__sk_common.skc_reuse = reuse;
		sk->__sk_common.skc_bound_dev_if = dev;
		socks.push_back(sk);
		return sk;
	}
	// Takes a socket out of every table and frees it.
	static void release(sock *sk)
	{
		// An open request arms this timer, so it is stopped before the queue it works on is
		// destroyed.
		inet_csk_delete_keepalive_timer(sk);
		// Null for a socket that does not listen, and also after a test has destroyed the queue
		// itself, which makes the release work in both cases.
		if (inet_csk(sk)->icsk_accept_queue.listen_opt)
			reqsk_queue_destroy(&inet_csk(sk)->icsk_accept_queue);
		inet_unhash(sk);
		// There is no bind bucket after a failed bind, or once to_time_wait has given the port
		// back.
		if (inet_csk(sk)->icsk_bind_hash)
			inet_put_port(sk);
		sock_put(sk);
	}
	// Port 0 asks for an ephemeral port. A failure is reported as 1 and not as a negative errno,
	// unlike connect below.
	static int bind(sock *sk, u16 port) { return inet_csk_get_port(sk, port); }
	// The peer goes in first because inet_hash_connect uses it to hash the connection and to check
	// that its four-tuple is unique. That call also picks the local port from the range. No SYN is
	// sent.
	static int connect(sock *sk, __be32 daddr, u16 dport)
	{
		inet_sk(sk)->daddr = daddr;
		inet_sk(sk)->dport = htons(dport);
		sk->sk_state = TCP_SYN_SENT;
		return inet_hash_connect(&tcp_death_row, sk);
	}
	// The source is the remote end, as in an incoming segment. Note the mixed byte orders: sport
	// is in network order, dport in host order. A socket found this way carries a reference, to be
	// dropped with put_found.
	static sock *lookup(__be32 saddr, __be16 sport, __be32 daddr, u16 dport, int dif = 0)
	{
		return __inet_lookup(&init_net, &hinfo, saddr, sport, daddr, htons(dport), dif);
	}
	static void put_found(sock *sk)
	{
		// The state lies in the header common to both kinds of socket, so it can be read before
		// the kind is known. A TIME_WAIT socket is a smaller object with its own release function,
		// and sock_put must not be used on it.
		if (sk->sk_state == TCP_TIME_WAIT)
			inet_twsk_put(inet_twsk(sk));
		else
			sock_put(sk);
	}
	// A connection socket turned into a TIME_WAIT socket in the given substate, scheduled for timeo.
	static inet_timewait_sock *to_time_wait(sock *sk, int substate, int timeo, u32 rcv_nxt = 1000,
						u32 snd_nxt = 2000)
	{
		inet_timewait_sock *tw = inet_twsk_alloc(sk, substate);
		EXPECT_NE(tw, nullptr);
		// Together with the window of 1000 set below, the defaults accept sequence numbers from
		// 1000 up to 2000.
		tcp_twsk((sock *)tw)->tw_rcv_nxt = rcv_nxt;
		tcp_twsk((sock *)tw)->tw_snd_nxt = snd_nxt;
		tcp_twsk((sock *)tw)->tw_rcv_wnd = 1000;
		// Swaps the two in the established table and attaches the new socket to the bind bucket of
		// the old one. The old socket must therefore still hold its port here, and gives it up
		// further down.
		__inet_twsk_hashdance(tw, sk, &hinfo);
		inet_twsk_schedule(tw, &tcp_death_row, timeo, TCP_TIMEWAIT_LEN);
		// Drops the creation reference. The tables and the schedule keep the socket alive from
		// here on, so the returned pointer is borrowed and dangles once the socket is expired or
		// descheduled.
		inet_twsk_put(tw);
		inet_put_port(sk);
		sk->sk_state = TCP_CLOSE;
		return tw;
	}
	// A segment from PEER:5555 to LO:dport as the IPv4 receive path hands it to TCP.
	static sk_buff *segment(u8 flags, u32 seq, u32 ack, u32 len = 0, u16 dport = 80)
	{
		// Of the 256 bytes asked for, 64 are headroom and 40 go to the two headers, which leaves
		// 152 for payload.
		sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 64);
		iphdr *iph = (iphdr *)skb_put(skb, sizeof(iphdr));
		memset(iph, 0, sizeof(*iph));
		iph->ihl = 5;
		iph->version = 4;
		iph->protocol = IPPROTO_TCP;
		iph->saddr = PEER;
		iph->daddr = LO;
		skb->network_header = (unsigned char *)iph;
		tcphdr *th = (tcphdr *)skb_put(skb, sizeof(tcphdr));
		memset(th, 0, sizeof(*th));
		th->source = PEER_PORT;
		th->dest = htons(dport);
		th->seq = htonl(seq);
		th->ack_seq = htonl(ack);
		// Five words are 20 bytes, a header without options, so these segments carry no timestamp.
		th->doff = 5;
		((u8 *)th)[13] = flags;
		th->window = htons(1000);
		skb->transport_header = (unsigned char *)th;
		if (len)
			memset(skb_put(skb, len), 0, len);
		tcp_skb_cb *cb = TCP_SKB_CB(skb);
		cb->seq = seq;
		// SYN and FIN each take one sequence number: a FIN at 1000 without data ends at 1001, ten
		// bytes at 1000 end at 1010.
		cb->end_seq = seq + len + ((flags & TCPHDR_SYN) ? 1 : 0) + ((flags & TCPHDR_FIN) ? 1 : 0);
		cb->ack_seq = ack;
		// The TIME_WAIT code passes the initial sequence number for a new connection back in this
		// field, so it starts out as zero.
		cb->when = 0;
		return skb;
	}
	// A listener on LO:80 with one open request from PEER:5555 (their ISN 1000, ours 5000).
	request_sock *listener_with_request(sock **lsk)
	{
		sock *sk = new_sock(LO);
		EXPECT_EQ(bind(sk, 80), 0);
		EXPECT_EQ(inet_csk_listen_start(sk, 8), 0);
		// The accept queue limit is set after the listen call, so nothing that call writes can
		// replace it.
		sk->sk_max_ack_backlog = 8;
		request_sock *req = reqsk_alloc(&test_rsk_ops);
		EXPECT_NE(req, nullptr);
		// Clears only what follows the generic part, because reqsk_alloc has already filled in the
		// ops pointer there.
		memset((char *)req + sizeof(request_sock), 0, sizeof(tcp_request_sock) - sizeof(request_sock));
		req->rcv_wnd = 1000;
		req->mss = 1460;
		req->ts_recent = 0;
		inet_rsk(req)->rmt_addr = PEER;
		inet_rsk(req)->rmt_port = PEER_PORT;
		inet_rsk(req)->loc_addr = LO;
		inet_rsk(req)->loc_port = htons(80);
		tcp_rsk(req)->rcv_isn = 1000;
		// With these two numbers the valid final ACK of the handshake has sequence 1001 and
		// acknowledges 5001.
		tcp_rsk(req)->snt_isn = 5000;
		// The queue owns the request from here on, and destroying the queue frees it.
		inet_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
		*lsk = sk;
		return req;
	}
	static request_sock *find_req(sock *lsk, request_sock ***prev)
	{
		// prev receives the link that points at the request, which tcp_check_req needs to unlink
		// it from its chain.
		return inet_csk_search_req(lsk, prev, PEER_PORT, PEER, LO);
	}
	// Fires a timer as the wheel would once the clock reaches it.
	static void fire(timer_list *t)
	{
		// A failed assertion leaves this helper but not the test that called it.
		ASSERT_TRUE(timer_pending(t));
		// The clock only moves forward: a timer due in 128 jiffies advances it by 128, an overdue
		// one leaves it alone.
		if (time_before(jiffies, t->expires))
			jiffies_64 = jiffies_64 + (t->expires - jiffies);
		// Removed before the call, because the handler may arm the same timer again, as the
		// TIME_WAIT wheel does after each pass that leaves sockets behind. Deleting it afterwards
		// would cancel that.
		del_timer(t);
		t->function(t->data);
	}

	std::vector<sock *> socks;
	int saved_range[2];
	inet_hashinfo *saved_hashinfo;
	kmem_cache *saved_rsk_slab;
	u64 saved_jiffies;
	struct {
		int syn_backlog, syncookies, abort, rfc1337, synack_retries;
	} saved;
};

// The request is cut to the sysctl limit, raised to at least 8, increased by one and rounded up to
// a power of two, whose exponent is max_qlen_log. So 1024 under 256 becomes 257 and then 512 (log
// 9), 0 becomes 9 and then 16 (log 4), and 5000 under 20 becomes 21 and then 32 (log 5).
TEST_F(TcpConnTest, ListenQueueIsSizedFromTheBacklogAndItsLimit)
{
	struct {
		unsigned int asked;
		int limit;
		u32 entries;
		u8 max_qlen_log;
	} cases[] = {
		{1024, 256, 512, 9},
		{8, 256, 16, 4},
		{0, 256, 16, 4},
		{100, 1024, 128, 7},
		{5000, 20, 32, 5},
	};
	for (const auto &c : cases) {
		sysctl_tcp_max_syn_backlog = c.limit;
		request_sock_queue q;
		memset(&q, 0, sizeof(q));
		ASSERT_EQ(reqsk_queue_alloc(&q, c.asked), 0);
		EXPECT_EQ(q.listen_opt->nr_table_entries, c.entries) << c.asked << " under " << c.limit;
		EXPECT_EQ(q.listen_opt->max_qlen_log, c.max_qlen_log) << c.asked << " under " << c.limit;
		EXPECT_EQ(q.listen_opt->qlen, 0);
		reqsk_queue_destroy(&q);
		EXPECT_EQ(q.listen_opt, nullptr);
	}
}

TEST_F(TcpConnTest, DestroyingTheListenQueueFreesItsOpenRequests)
{
	sock *lsk;
	listener_with_request(&lsk);
	ASSERT_EQ(inet_csk_reqsk_queue_len(lsk), 1);
	// Leaves listen_opt null, so the release in TearDown does not destroy the queue again. The
	// destructor count shows that the request was freed and not just unlinked.
	reqsk_queue_destroy(&inet_csk(lsk)->icsk_accept_queue);
	EXPECT_EQ(calls.destroyed, 1);
}

// Two sockets on one port clash unless they are bound to different devices, have different
// specific addresses, or both allow reuse while neither listens. Devices 2 and 3 can coexist, but
// 2 and 0 cannot, since 0 covers every device. The indices are only compared, so no such device
// has to exist.
TEST_F(TcpConnTest, BindConflictsFollowReuseListeningAddressesAndDevices)
{
	struct {
		const char *what;
		__be32 a1;
		bool reuse1, listen1;
		int dev1;
		__be32 a2;
		bool reuse2;
		int dev2;
		int in_use;
	} cases[] = {
		{"two reusers, neither listening, wildcard", 0, true, false, 0, 0, true, 0, 0},
		{"the first reuser listens", 0, true, true, 0, 0, true, 0, 1},
		{"distinct addresses", LO, false, false, 0, LO2, false, 0, 0},
		{"a wildcard under a specific address", 0, false, false, 0, LO, false, 0, 1},
		{"the same address", LO, false, false, 0, LO, false, 0, 1},
		{"eth0 and eth1", LO, false, false, 2, LO, false, 3, 0},
		{"a device and no device", LO, false, false, 2, LO, false, 0, 1},
		{"only the newcomer reuses", 0, false, false, 0, 0, true, 0, 1},
	};
	for (const auto &c : cases) {
		sock *sk1 = new_sock(c.a1, c.reuse1, c.dev1);
		ASSERT_EQ(bind(sk1, 7000), 0) << c.what;
		if (c.listen1) {
			ASSERT_EQ(inet_csk_listen_start(sk1, 8), 0) << c.what;
		}
		sock *sk2 = new_sock(c.a2, c.reuse2, c.dev2);
		EXPECT_EQ(bind(sk2, 7000), c.in_use) << c.what;
		EXPECT_EQ(inet_csk(sk2)->icsk_bind_hash == nullptr, c.in_use == 1) << c.what;
		// Every row binds port 7000, so the sockets of this one must let go of it before the next.
		for (sock *sk : socks)
			release(sk);
		socks.clear();
	}
}

// Listening checks the port again. The first socket passes because the second is merely bound; the
// second then meets a listener, which cancels the reuse exemption, and must fall back to the
// closed state without a queue.
TEST_F(TcpConnTest, TwoReusersBoundToOnePortCannotBothListen)
{
	sock *sk1 = new_sock(0, true), *sk2 = new_sock(0, true);
	ASSERT_EQ(bind(sk1, 7001), 0);
	ASSERT_EQ(bind(sk2, 7001), 0);
	EXPECT_EQ(inet_csk_listen_start(sk1, 8), 0);
	EXPECT_EQ(inet_csk_listen_start(sk2, 8), -EADDRINUSE);
	EXPECT_EQ(sk2->sk_state, TCP_CLOSE);
	EXPECT_EQ(inet_csk(sk2)->icsk_accept_queue.listen_opt, nullptr);
	// The listener is found by the incoming segment's address and port.
	sock *found = lookup(PEER, PEER_PORT, LO, 7001);
	EXPECT_EQ(found, sk1);
	if (found)
		put_found(found);
}

TEST_F(TcpConnTest, EphemeralBindTakesFreePortsThenSharesOnlyAmongReusers)
{
	set_range(40000, 40002);
	std::vector<int> ports;
	for (int i = 0; i < 3; i++) {
		sock *sk = new_sock(LO);
		ASSERT_EQ(bind(sk, 0), 0);
		ports.push_back(inet_sk(sk)->num);
	}
	// The search does not promise an order, so the ports are sorted before the comparison.
	std::sort(ports.begin(), ports.end());
	EXPECT_EQ(ports, (std::vector<int>{40000, 40001, 40002}));
	EXPECT_EQ(bind(new_sock(LO), 0), 1);
	// Reuse has to be mutual: a reuser cannot join a port whose owner did not allow it.
	EXPECT_EQ(bind(new_sock(LO, true), 0), 1);

	for (sock *sk : socks)
		release(sk);
	socks.clear();
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(bind(new_sock(LO, true), 0), 0);
	// With three ports and three reusers in place, the fourth has to share, so its bucket counts
	// two owners.
	sock *extra = new_sock(LO, true);
	ASSERT_EQ(bind(extra, 0), 0);
	EXPECT_EQ(inet_csk(extra)->icsk_bind_hash->num_owners, 2);
}

TEST_F(TcpConnTest, ConnectSkipsBoundPortsAndSharesItsOwnAmongDistinctPeers)
{
	set_range(40000, 40000);
	sock *bound = new_sock(LO);
	ASSERT_EQ(bind(bound, 40000), 0);
	// The port is refused although the four-tuple would be unique: a bucket created by an explicit
	// bind is closed to automatic port selection.
	EXPECT_EQ(connect(new_sock(LO), PEER, 80), -EADDRNOTAVAIL);
	release(bound);
	socks.erase(std::find(socks.begin(), socks.end(), bound));

	sock *c1 = new_sock(LO), *c2 = new_sock(LO), *c3 = new_sock(LO);
	ASSERT_EQ(connect(c1, PEER, 80), 0);
	EXPECT_EQ(inet_sk(c1)->num, 40000);
	EXPECT_EQ(inet_sk(c1)->sport, htons(40000));
	ASSERT_EQ(connect(c2, PEER, 81), 0);
	EXPECT_EQ(inet_sk(c2)->num, 40000);
	// The value -1 marks a bucket created by connect. Other connects may share it as long as their
	// four-tuples differ; c2 differs in the peer port, while c3 repeats c1 and fails.
	EXPECT_EQ(inet_csk(c1)->icsk_bind_hash->fastreuse, -1);
	EXPECT_EQ(connect(c3, PEER, 80), -EADDRNOTAVAIL);

	// Each connection is found by its own four-tuple, and only on its device.
	sock *found = lookup(PEER, htons(81), LO, 40000);
	EXPECT_EQ(found, c2);
	if (found)
		put_found(found);
	// The device is not part of the hash, only of the match, so it can be changed on a hashed
	// socket.
	c1->__sk_common.skc_bound_dev_if = 5;
	EXPECT_EQ(lookup(PEER, htons(80), LO, 40000, 6), nullptr);
	found = lookup(PEER, htons(80), LO, 40000, 5);
	EXPECT_EQ(found, c1);
	if (found)
		put_found(found);
}

// A bound address or device that matches raises a listener's score, and one that does not match
// rules it out. For LO on device 2 the device socket drops out and the address socket wins; for
// LO2 only the wildcard is left.
TEST_F(TcpConnTest, ListenerLookupPrefersTheMostSpecificSocket)
{
	sock *any = new_sock(0, true), *addr = new_sock(LO, true), *dev = new_sock(LO, true, 1);
	for (sock *sk : {any, addr, dev}) {
		ASSERT_EQ(bind(sk, 7002), 0);
		// The state is set by hand because inet_csk_listen_start would refuse a second listener on
		// overlapping addresses. inet_hash reads it to choose the listening table, so it must come
		// first.
		sk->sk_state = TCP_LISTEN;
		inet_hash(sk);
	}
	struct {
		__be32 daddr;
		int dif;
		sock *winner;
	} cases[] = {{LO, 1, dev}, {LO, 2, addr}, {LO2, 1, any}};
	for (const auto &c : cases) {
		sock *found = lookup(PEER, PEER_PORT, c.daddr, 7002, c.dif);
		EXPECT_EQ(found, c.winner);
		if (found)
			put_found(found);
	}
}

TEST_F(TcpConnTest, TimeWaitTakesTheConnectionsPlaceAndIsTakenOverOnlyWhenReuseIsAllowed)
{
	set_range(40000, 40000);
	sock *c1 = new_sock(LO);
	ASSERT_EQ(connect(c1, PEER, 80), 0);
	inet_timewait_sock *tw = to_time_wait(c1, TCP_TIME_WAIT, TCP_TIMEWAIT_LEN, 1000, 2000);

	sock *found = lookup(PEER, htons(80), LO, 40000);
	ASSERT_EQ(found, (sock *)tw);
	EXPECT_EQ(found->sk_state, TCP_TIME_WAIT);
	put_found(found);

	// The TIME_WAIT socket keeps its port from other binds.
	EXPECT_EQ(bind(new_sock(LO), 40000), 1);

	sock *c2 = new_sock(LO);
	// The only port has its four-tuple held by the TIME_WAIT socket, and test_twsk_unique refuses
	// to give it up. The failed attempt leaves c2 unhashed, so the same socket can try again
	// below.
	EXPECT_EQ(connect(c2, PEER, 80), -EADDRNOTAVAIL);
	unsigned long recycled = net_mib(QUORV_MIB_TIMEWAITRECYCLED);
	calls.allow_tw_reuse = true;
	ASSERT_EQ(connect(c2, PEER, 80), 0);
	EXPECT_EQ(tcp_sk(c2)->write_seq, 2000u + 65537u);
	EXPECT_EQ(net_mib(QUORV_MIB_TIMEWAITRECYCLED), recycled + 1);
	found = lookup(PEER, htons(80), LO, 40000);
	EXPECT_EQ(found, c2);
	if (found)
		put_found(found);
	// The take-over also removes the old socket from its schedule; otherwise a timer would later
	// expire it a second time.
	EXPECT_EQ(tcp_death_row.tw_count, 0);
}

TEST_F(TcpConnTest, ShortTimeWaitsDieOnTheCalendarAndLongOnesOnTheWheel)
{
	set_range(40000, 40009);
	sock *a = new_sock(LO), *b = new_sock(LO);
	ASSERT_EQ(connect(a, PEER, 80), 0);
	ASSERT_EQ(connect(b, PEER, 81), 0);
	u16 port_a = inet_sk(a)->num, port_b = inet_sk(b)->num;
	unsigned long killed = net_mib(QUORV_MIB_TIMEWAITKILLED), waited = net_mib(QUORV_MIB_TIMEWAITED);

	// 100 jiffies rounds up to four 32-jiffy slots of the calendar.
	inet_timewait_sock *short_tw = to_time_wait(a, TCP_TIME_WAIT, 100);
	EXPECT_EQ(short_tw->tw_ttd, jiffies + 128);
	inet_timewait_sock *long_tw = to_time_wait(b, TCP_TIME_WAIT, TCP_TIMEWAIT_LEN);
	EXPECT_EQ(long_tw->tw_ttd, jiffies + TCP_TIMEWAIT_LEN);
	EXPECT_EQ(tcp_death_row.tw_count, 2);

	unsigned long start = jiffies;
	// This timer expires at the slot of the short socket, so firing it moves the clock by the
	// rounded 128 and not by 100.
	fire(&tcp_death_row.twcal_timer);
	EXPECT_EQ(jiffies - start, 128u);
	EXPECT_EQ(net_mib(QUORV_MIB_TIMEWAITKILLED), killed + 1);
	EXPECT_EQ(lookup(PEER, htons(80), LO, port_a), nullptr);
	// A hand of -1 marks an empty calendar.
	EXPECT_EQ(tcp_death_row.twcal_hand, -1);

	// Seven passes of the wheel leave it; the eighth reaches its slot.
	for (int pass = 0; pass < 7; pass++) {
		fire(&tcp_death_row.tw_timer);
		sock *found = lookup(PEER, htons(81), LO, port_b);
		EXPECT_EQ(found, (sock *)long_tw) << "pass " << pass;
		// The lookup's reference has to go in every pass, or the socket would outlive its removal
		// by the wheel.
		if (found)
			put_found(found);
	}
	fire(&tcp_death_row.tw_timer);
	EXPECT_EQ(lookup(PEER, htons(81), LO, port_b), nullptr);
	// Deaths on the wheel and on the calendar are counted separately: this counter is for the
	// wheel, TIMEWAITKILLED above for the calendar.
	EXPECT_EQ(net_mib(QUORV_MIB_TIMEWAITED), waited + 1);
	EXPECT_EQ(tcp_death_row.tw_count, 0);
	EXPECT_FALSE(timer_pending(&tcp_death_row.tw_timer));
	// The port is free again.
	EXPECT_EQ(bind(new_sock(LO), port_b), 0);
}

// A timestamp is old when its signed distance to ts_recent is negative: 999 against 1000 is, while
// 5 against 0xfffffff0 is 21 ahead. An RST gets past an old timestamp once the stamp is
// TCP_PAWS_MSL old, any other segment only after TCP_PAWS_24DAYS.
TEST_F(TcpConnTest, PawsRejectsOldTimestampsUnlessTheStampIsStale)
{
	long now = (long)get_seconds();
	struct {
		u32 ts_recent, tsval;
		long stamp_age;
		int rst;
		int reject;
	} cases[] = {
		{1000, 1000, 0, 0, 0},
		{1000, 1001, 0, 0, 0},
		{1000, 999, 0, 0, 1},
		{1000, 999, 0, 1, 1},
		{1000, 999, TCP_PAWS_MSL, 1, 0},
		{1000, 999, TCP_PAWS_MSL, 0, 1},
		{1000, 999, TCP_PAWS_24DAYS, 0, 0},
		{0xfffffff0u, 5, 0, 0, 0},  // the clock wrapped forward
	};
	for (const auto &c : cases) {
		tcp_options_received rx;
		memset(&rx, 0, sizeof(rx));
		rx.ts_recent = c.ts_recent;
		rx.rcv_tsval = c.tsval;
		rx.ts_recent_stamp = now - c.stamp_age;
		EXPECT_EQ(tcp_paws_reject(&rx, c.rst), c.reject) << c.ts_recent << " " << c.tsval << " age " << c.stamp_age;
	}
}

// The socket expects 1000 with a window of 1000. In FIN_WAIT2 a FIN at 1000 ends at 1001, exactly
// one past rcv_nxt, and moves the socket to TIME_WAIT. A FIN at 1001 ends at 1002 and kills it, as
// does new data. A segment at 9000 is outside the window and just draws an ACK.
TEST_F(TcpConnTest, TimeWaitAnswersLateSegments)
{
	enum Expect { ALIVE_TW, ALIVE_FW2, DEAD };
	struct {
		const char *what;
		int substate;
		u8 flags;
		u32 seq;
		u32 len;
		int rfc1337;
		tcp_tw_status status;
		Expect after;
	} cases[] = {
		{"FIN at rcv_nxt", TCP_FIN_WAIT2, TCPHDR_FIN | TCPHDR_ACK, 1000, 0, 0, TCP_TW_ACK, ALIVE_TW},
		{"FIN past rcv_nxt", TCP_FIN_WAIT2, TCPHDR_FIN | TCPHDR_ACK, 1001, 0, 0, TCP_TW_RST, DEAD},
		{"data after our close", TCP_FIN_WAIT2, TCPHDR_ACK, 1000, 10, 0, TCP_TW_RST, DEAD},
		{"a duplicate ACK", TCP_FIN_WAIT2, TCPHDR_ACK, 1000, 0, 0, TCP_TW_SUCCESS, ALIVE_FW2},
		{"out of window", TCP_FIN_WAIT2, TCPHDR_ACK, 9000, 0, 0, TCP_TW_ACK, ALIVE_FW2},
		{"RST in window", TCP_TIME_WAIT, TCPHDR_RST, 1000, 0, 0, TCP_TW_SUCCESS, DEAD},
		{"RST under RFC 1337", TCP_TIME_WAIT, TCPHDR_RST, 1000, 0, 1, TCP_TW_SUCCESS, ALIVE_TW},
		{"a bare ACK", TCP_TIME_WAIT, TCPHDR_ACK, 1000, 0, 0, TCP_TW_SUCCESS, ALIVE_TW},
		{"an old segment", TCP_TIME_WAIT, TCPHDR_ACK, 900, 5, 0, TCP_TW_ACK, ALIVE_TW},
		{"a new SYN", TCP_TIME_WAIT, TCPHDR_SYN, 5000, 0, 0, TCP_TW_SYN, ALIVE_TW},
	};
	set_range(40000, 40000);
	for (const auto &c : cases) {
		sysctl_tcp_rfc1337 = c.rfc1337;
		sock *sk = new_sock(LO);
		ASSERT_EQ(connect(sk, PEER, 5555), 0) << c.what;
		inet_timewait_sock *tw = to_time_wait(sk, c.substate, TCP_TIMEWAIT_LEN, 1000, 2000);
		// The caller's reference, as the lookup of the receive path takes it.
		sock *found = lookup(PEER, PEER_PORT, LO, 40000);
		ASSERT_EQ(found, (sock *)tw) << c.what;

		sk_buff *skb = segment(c.flags, c.seq, 2000, c.len, 40000);
		tcp_tw_status st = tcp_timewait_state_process(tw, skb, tcp_hdr(skb));
		EXPECT_EQ(st, c.status) << c.what;
		if (st == TCP_TW_SYN) {
			// The sequence number offered to the new connection follows the same rule as the
			// take-over: 2000 + 65537 = 67537.
			EXPECT_EQ(TCP_SKB_CB(skb)->when, 2000u + 65537u) << c.what;
		}
		// For these two results the lookup's reference stays with the caller. For the others the
		// function has already dropped it, and another put would free the socket too early.
		if (st == TCP_TW_ACK || st == TCP_TW_SYN)
			inet_twsk_put(tw);
		kfree_skb(skb);

		found = lookup(PEER, PEER_PORT, LO, 40000);
		if (c.after == DEAD) {
			EXPECT_EQ(found, nullptr) << c.what;
		} else {
			ASSERT_EQ(found, (sock *)tw) << c.what;
			EXPECT_EQ(tw->tw_substate, c.after == ALIVE_TW ? TCP_TIME_WAIT : TCP_FIN_WAIT2) << c.what;
			// The lookup's reference goes first, while the schedule still holds the socket.
			// Descheduling then removes it from the tables and may free it, so tw must not be used
			// afterwards. It also frees port 40000 for the next row.
			inet_twsk_put(tw);
			inet_twsk_deschedule(tw, &tcp_death_row);
		}
		EXPECT_EQ(tcp_death_row.tw_count, 0) << c.what;
		release(sk);
		socks.clear();
	}
}

// The request expects sequence 1001 within a window of 1000 and an acknowledgement of 5001. An ACK
// of 4000 sends the segment back to the listener, and sequence 3000 is out of window and draws an
// ACK. A correct ACK creates the child, unless accept is deferred until data arrives or creation
// fails; then the request stays, marked acked, or is reset if abort is set.
TEST_F(TcpConnTest, OpenRequestsAnswerTheHandshakesNextSegment)
{
	enum Outcome { NOTHING, LISTENER, CHILD };
	struct {
		const char *what;
		u8 flags;
		u32 seq, ack;
		u8 defer;
		bool child;
		int abort;
		Outcome result;
		int rtx, acks, resets;
		bool queued;  // still in the SYN table
		bool acked;
	} cases[] = {
		{"a retransmitted SYN", TCPHDR_SYN, 1000, 0, 0, false, 0, NOTHING, 1, 0, 0, true, false},
		{"a wrong acknowledgement", TCPHDR_ACK, 1001, 4000, 0, false, 0, LISTENER, 0, 0, 0, true, false},
		{"out of window", TCPHDR_ACK, 3000, 5001, 0, false, 0, NOTHING, 0, 1, 0, true, false},
		{"an RST", TCPHDR_RST, 1001, 0, 0, false, 0, NOTHING, 0, 0, 0, false, false},
		{"a SYN in window", TCPHDR_SYN | TCPHDR_ACK, 1001, 5001, 0, false, 0, NOTHING, 0, 0, 1, false, false},
		{"no ACK", 0, 1001, 0, 0, false, 0, NOTHING, 0, 0, 0, true, false},
		{"a bare ACK under deferred accept", TCPHDR_ACK, 1001, 5001, 3, true, 0, NOTHING, 0, 0, 0, true, true},
		{"the final ACK", TCPHDR_ACK, 1001, 5001, 0, true, 0, CHILD, 0, 0, 0, false, false},
		{"a full accept queue", TCPHDR_ACK, 1001, 5001, 0, false, 0, NOTHING, 0, 0, 0, true, true},
		{"a full queue that aborts", TCPHDR_ACK, 1001, 5001, 0, false, 1, NOTHING, 0, 0, 1, false, false},
	};
	for (const auto &c : cases) {
		calls = {};
		sysctl_tcp_abort_on_overflow = c.abort;
		sock *lsk;
		request_sock *req = listener_with_request(&lsk);
		inet_csk(lsk)->icsk_accept_queue.rskq_defer_accept = c.defer;
		sock *child = nullptr;
		if (c.child) {
			child = new_sock(LO);
			child->sk_state = TCP_ESTABLISHED;
			// Rows without a child leave this null, which makes test_syn_recv report a failure.
			calls.child = child;
		}
		unsigned long embryonic = net_mib(QUORV_MIB_EMBRYONICRSTS);

		request_sock **prev;
		ASSERT_EQ(find_req(lsk, &prev), req) << c.what;
		sk_buff *skb = segment(c.flags, c.seq, c.ack);
		sock *got = tcp_check_req(lsk, skb, req, prev);
		kfree_skb(skb);

		sock *want = c.result == LISTENER ? lsk : c.result == CHILD ? child : nullptr;
		EXPECT_EQ(got, want) << c.what;
		EXPECT_EQ(calls.rtx, c.rtx) << c.what;
		EXPECT_EQ(calls.ack, c.acks) << c.what;
		EXPECT_EQ(calls.reset, c.resets) << c.what;
		EXPECT_EQ(find_req(lsk, &prev) != nullptr, c.queued) << c.what;
		EXPECT_EQ(inet_csk_reqsk_queue_len(lsk), c.queued ? 1 : 0) << c.what;
		// A request that left the table has been freed or handed on, so req may be read only while
		// it is still queued.
		if (c.queued) {
			EXPECT_EQ((bool)inet_rsk(req)->acked, c.acked) << c.what;
		}
		// Requests dropped without producing a child count as embryonic resets, even when the
		// peer's RST caused it and no reset was sent.
		if (!c.queued && c.result != CHILD) {
			EXPECT_EQ(net_mib(QUORV_MIB_EMBRYONICRSTS), embryonic + 1) << c.what;
		}
		if (c.result == CHILD) {
			EXPECT_EQ(lsk->sk_ack_backlog, 1) << c.what;
			int err = 0;
			// O_NONBLOCK makes the second call return -EAGAIN on the empty queue instead of
			// sleeping.
			EXPECT_EQ(inet_csk_accept(lsk, O_NONBLOCK, &err), child) << c.what;
			EXPECT_EQ(lsk->sk_ack_backlog, 0) << c.what;
			EXPECT_EQ(inet_csk_accept(lsk, O_NONBLOCK, &err), nullptr) << c.what;
			EXPECT_EQ(err, -EAGAIN) << c.what;
		}
		for (sock *sk : socks)
			release(sk);
		socks.clear();
	}
}

// A new socket is in the closed state, which accept rejects before it looks at the queue.
TEST_F(TcpConnTest, AcceptOnASocketThatIsNotListeningFails)
{
	sock *sk = new_sock(LO);
	int err = 0;
	EXPECT_EQ(inet_csk_accept(sk, O_NONBLOCK, &err), nullptr);
	EXPECT_EQ(err, -EINVAL);
}

// With 16 slots the queue counts as crowded from 8 requests on. Two requests keep the full limit
// of 5 retries, so with 2 used they survive and are sent again. Eight lower the limit step by step
// to 2, which they have reached, and all are dropped.
TEST_F(TcpConnTest, PruningDropsOldRequestsEarlyOnlyWhenTheQueueIsHalfFull)
{
	sysctl_tcp_synack_retries = 5;
	struct {
		int requests;
		int left;
	} cases[] = {{2, 2}, {8, 0}};
	for (const auto &c : cases) {
		calls = {};
		sock *lsk = new_sock(LO);
		ASSERT_EQ(bind(lsk, 80), 0);
		ASSERT_EQ(inet_csk_listen_start(lsk, 8), 0);  // 16 slots: half full at 8
		for (int i = 0; i < c.requests; i++) {
			request_sock *req = reqsk_alloc(&test_rsk_ops);
			memset((char *)req + sizeof(request_sock), 0, sizeof(tcp_request_sock) - sizeof(request_sock));
			inet_rsk(req)->rmt_addr = PEER;
			inet_rsk(req)->rmt_port = htons((u16)(6000 + i));
			inet_rsk(req)->loc_addr = LO;
			inet_csk_reqsk_queue_hash_add(lsk, req, TCP_TIMEOUT_INIT);
			// Already retransmitted twice: old.
			req->retrans = 2;
		}
		listen_sock *lopt = inet_csk(lsk)->icsk_accept_queue.listen_opt;
		// Adding the requests counted them as young, and setting retrans by hand did not undo
		// that. Young requests would stop the retry limit from falling, so the count is corrected
		// here.
		lopt->qlen_young = 0;
		// Brings the clock to the requests' expiry, since pruning passes over those that are not
		// yet due.
		jiffies_64 = jiffies_64 + TCP_TIMEOUT_INIT;
		// A budget that visits every slot once.
		inet_csk_reqsk_queue_prune(lsk, TCP_SYNQ_INTERVAL, TCP_SYNQ_INTERVAL * 2, TCP_RTO_MAX);
		EXPECT_EQ(lopt->qlen, c.left) << c.requests << " requests";
		// Each surviving request is retransmitted once, so the count equals the number left.
		EXPECT_EQ(calls.rtx, c.left) << c.requests << " requests";
		for (sock *sk : socks)
			release(sk);
		socks.clear();
	}
}

// A pending socket error replaces -EPIPE and is consumed by the call. The signal is raised only if
// the result is still -EPIPE and MSG_NOSIGNAL is absent; other errors pass through.
TEST_F(TcpConnTest, StreamErrorsBecomeEpipeWithSigpipeUnlessAPendingErrorOrNoSignal)
{
	sock *sk = new_sock(LO);
	struct {
		int pending;  // sk_err before the call
		int flags;
		int err, result;
		bool sigpipe;
	} cases[] = {
		{0, 0, -EPIPE, -EPIPE, true},
		{0, MSG_NOSIGNAL, -EPIPE, -EPIPE, false},
		{ECONNRESET, 0, -EPIPE, -ECONNRESET, false},
		{0, 0, -EAGAIN, -EAGAIN, false},
	};
	for (const auto &c : cases) {
		// A pending signal stays set on the current task, so it is cleared before each row, and
		// after the last one for the sake of later tests.
		sigdelset(&current->pending.signal, SIGPIPE);
		sk->sk_err = c.pending;
		EXPECT_EQ(sk_stream_error(sk, c.flags, c.err), c.result) << c.pending << " " << c.flags;
		EXPECT_EQ(sk->sk_err, 0);
		EXPECT_EQ((bool)sigismember(&current->pending.signal, SIGPIPE), c.sigpipe) << c.pending << " " << c.flags;
	}
	sigdelset(&current->pending.signal, SIGPIPE);
}

// The order of the checks matters: a pending error wins, then a state in which no handshake is
// under way gives -EPIPE, and only then does a zero timeout give -EAGAIN. No row gets as far as
// sleeping.
TEST_F(TcpConnTest, WaitingForAConnectionEndsOnErrorsStatesAndTimeouts)
{
	sock *sk = new_sock(LO);
	struct {
		int state;
		int pending;
		long timeo;
		int result;
	} cases[] = {
		{TCP_SYN_SENT, ECONNREFUSED, 100, -ECONNREFUSED},
		{TCP_CLOSE, 0, 100, -EPIPE},
		{TCP_SYN_SENT, 0, 0, -EAGAIN},
	};
	for (const auto &c : cases) {
		sk->sk_state = (unsigned char)c.state;
		sk->sk_err = c.pending;
		long timeo = c.timeo;
		EXPECT_EQ(sk_stream_wait_connect(sk, &timeo), c.result) << c.state << " " << c.pending;
	}
	sk->sk_state = TCP_CLOSE;
}

// Runs cookies through the IPv4 code with a socket that is neither bound nor listening, since
// making and checking a cookie needs only its options and overflow stamp.
class TcpCookieTest : public TcpConnTest {
protected:
	void SetUp() override
	{
		TcpConnTest::SetUp();
		sysctl_tcp_syncookies = 1;
		// The cookie check allocates its request from TCP's own ops, so these borrow the test
		// protocol's slab. The base TearDown restores the pointer.
		tcp_request_sock_ops.slab = test_rsk_ops.slab;
		lsk = new_sock(LO);
	}
	// The MSS the ACK answering a cookie SYN-ACK brings back, 0 when it is refused.
	int round_trip(u16 mss, unsigned long ticks_later, bool recent_overflow)
	{
		sk_buff *syn = segment(TCPHDR_SYN, 7777, 0);
		u32 cookie = cookie_v4_init_sequence(lsk, syn, &mss);
		kfree_skb(syn);
		jiffies_64 = jiffies_64 + ticks_later;
		// The stamp records the last overflow of the SYN queue. Making the cookie sets it as well,
		// so this refresh comes after the clock has moved, to make the overflow look recent again.
		if (recent_overflow)
			tcp_sk(lsk)->rx_opt.ts_recent_stamp = (long)jiffies;
		calls.seen_mss = 0;
		sk_buff *ack = segment(TCPHDR_ACK, 7778, cookie + 1);
		sock *got = cookie_v4_check(lsk, ack, nullptr);
		kfree_skb(ack);
		// A refused cookie returns the listener itself. An accepted one returns the child, which
		// is null here because calls.child is not set, so success shows in seen_mss.
		if (got == lsk)
			return 0;
		EXPECT_EQ(got, nullptr);
		EXPECT_NE(calls.seen_mss, 0) << "the request never reached the child's creation";
		return calls.seen_mss;
	}
	sock *lsk;
};

// The cookie has room for a table index and not for the MSS itself, so 1000 comes back as 536 and
// 9000 as 4312. The smallest entry is the floor: 50 comes back as 64, above what was asked.
TEST_F(TcpCookieTest, TheMssSurvivesAsTheNearestTableValueBelowIt)
{
	struct {
		u16 mss, back;
	} cases[] = {{1460, 1460}, {1000, 536}, {50, 64}, {9000, 4312}, {536, 536}};
	for (const auto &c : cases) {
		unsigned long sent = net_mib(QUORV_MIB_SYNCOOKIESSENT), recv = net_mib(QUORV_MIB_SYNCOOKIESRECV);
		EXPECT_EQ(round_trip(c.mss, 1, false), c.back) << c.mss;
		EXPECT_EQ(net_mib(QUORV_MIB_SYNCOOKIESSENT), sent + 1);
		EXPECT_EQ(net_mib(QUORV_MIB_SYNCOOKIESRECV), recv + 1);
	}
}

// Two limits apply: the age of the cookie in whole minutes, and the time since the last overflow.
// The first two rows refresh the overflow so that only age decides; the last two stay well within
// the age and step just past and just short of TCP_TIMEOUT_INIT.
TEST_F(TcpCookieTest, CookiesAgeOutAfterFourMinutesOrThreeSecondsWithoutOverflow)
{
	const unsigned long minute = 60 * HZ;
	struct {
		unsigned long later;
		bool recent_overflow;
		bool valid;
	} cases[] = {
		{3 * minute, true, true},
		{4 * minute + 1, true, false},
		{TCP_TIMEOUT_INIT + 1, false, false},
		{TCP_TIMEOUT_INIT - 1, false, true},
	};
	for (const auto &c : cases) {
		unsigned long failed = net_mib(QUORV_MIB_SYNCOOKIESFAILED);
		EXPECT_EQ(round_trip(1460, c.later, c.recent_overflow) != 0, c.valid) << c.later;
		EXPECT_EQ(net_mib(QUORV_MIB_SYNCOOKIESFAILED), failed + (c.valid ? 0 : 1)) << c.later;
	}
}

TEST_F(TcpCookieTest, CookiesMadeJustBeforeTheTickWrapsStayValid)
{
	// Adding 100 ticks carries the clock past 32 bits, leaving 49 in the low half. A minute count
	// taken from that half alone would fall back to 0 and make the cookie look wrong.
	jiffies_64 = 0xffffffffULL - 50;
	EXPECT_EQ(round_trip(1460, 100, true), 1460);
}

TEST_F(TcpCookieTest, ACookieAckForAnotherSequenceIsRefused)
{
	u16 mss = 1460;
	sk_buff *syn = segment(TCPHDR_SYN, 7777, 0);
	u32 cookie = cookie_v4_init_sequence(lsk, syn, &mss);
	kfree_skb(syn);
	// The cookie is tied to the SYN's sequence 7777, so the ACK must carry 7778. With 9999 the
	// check computes a different value.
	sk_buff *ack = segment(TCPHDR_ACK, 9999, cookie + 1);
	EXPECT_EQ(cookie_v4_check(lsk, ack, nullptr), lsk);
	kfree_skb(ack);
	// With cookies switched off even the correct ACK is refused.
	sysctl_tcp_syncookies = 0;
	ack = segment(TCPHDR_ACK, 7778, cookie + 1);
	EXPECT_EQ(cookie_v4_check(lsk, ack, nullptr), lsk);
	kfree_skb(ack);
}

TEST_F(TcpCookieTest, TheTimestampCarriesScalesAndSack)
{
	struct {
		bool wscale_ok;
		u8 snd, rcv;
		bool sack;
	} cases[] = {{true, 7, 5, true}, {true, 0, 14, false}, {false, 3, 3, true}};
	for (const auto &c : cases) {
		request_sock *req = reqsk_alloc(&test_rsk_ops);
		memset((char *)req + sizeof(request_sock), 0, sizeof(tcp_request_sock) - sizeof(request_sock));
		inet_rsk(req)->wscale_ok = c.wscale_ok;
		inet_rsk(req)->snd_wscale = c.snd;
		inet_rsk(req)->rcv_wscale = c.rcv;
		inet_rsk(req)->sack_ok = c.sack;
		u32 ts = cookie_init_timestamp(req);
		// The encoded timestamp must not run ahead of the clock, or later genuine timestamps could
		// look old to the peer. The signed difference keeps the comparison right across a wrap.
		EXPECT_LE((s32)(ts - tcp_time_stamp), 0);
		tcp_options_received opt;
		memset(&opt, 0, sizeof(opt));
		opt.rcv_tsecr = ts;
		cookie_check_timestamp(&opt);
		EXPECT_EQ(opt.snd_wscale, c.wscale_ok ? c.snd : 0);
		EXPECT_EQ(opt.rcv_wscale, c.wscale_ok ? c.rcv : 0);
		EXPECT_EQ((bool)opt.sack_ok, c.sack);
		// Scaling is recognised by a nonzero scale on either side: 0 and 14 count as enabled.
		// Without wscale_ok the 3 and 3 of the last row are not encoded and come back as 0.
		EXPECT_EQ((bool)opt.wscale_ok, c.wscale_ok && (c.snd || c.rcv));
		__reqsk_free(req);
	}
	// A forged echo cannot ask for a scale beyond 14.
	tcp_options_received opt;
	memset(&opt, 0, sizeof(opt));
	// All eight scale bits are set, which asks for 15 in both directions; each is cut to 14, the
	// largest shift TCP allows.
	opt.rcv_tsecr = 0xff;
	cookie_check_timestamp(&opt);
	EXPECT_EQ(opt.snd_wscale, 14);
	EXPECT_EQ(opt.rcv_wscale, 14);
}

}  // namespace
