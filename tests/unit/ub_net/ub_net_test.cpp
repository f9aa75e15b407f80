// Socket accounting: socket counts and a TCP socket's first reserves, the write reserve with
// its fair share above the barrier, space given back and the sockets waiting for it, receive
// charges with their reserve and pressure, buffer sizes, release and the orphan limits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/mm.h>
#include <quorv/net.h>
#include <quorv/percpu_counter.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/ub_net.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

namespace {

int write_space_calls;
void count_write_space(sock *) { write_space_calls++; }

// A buffer whose data area is d bytes, with nr_frags page fragments, in memory of its own.
struct fake_skb {
	explicit fake_skb(unsigned d, unsigned short frags = 0) : area(d + sizeof(skb_shared_info))
	{
		memset(&skb, 0, sizeof(skb));
		skb.head = area.data();
		skb.end = area.data() + d;
		skb_shinfo(&skb)->nr_frags = frags;
	}
	std::vector<unsigned char> area;
	sk_buff skb;
};

class UbNetTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		task_struct *t = current;
		saved_exec = t->exec_ub;
		saved_bc = t->task_bc;
		num_physpages = 0x8000;
		INIT_LIST_HEAD(&ub_list_head);
		ub_count = 0;
		ub_init_early();
		__ub_init_defaults(200);
		write_space_calls = 0;
		strcpy(prot.name, "TEST");
	}
	void TearDown() override
	{
		for (sock *sk : socks)
			ub_sock_uncharge(sk);
		for (sock *sk : socks)
			delete sk;
		for (user_beancounter *ub : held)
			put_beancounter(ub);
		flush_scheduled_work();
		rcu_barrier();
		current->exec_ub = saved_exec;
		current->task_bc = saved_bc;
	}
	// A container's beancounter, the current task charging to it, every limit unlimited.
	user_beancounter *container(uid_t id)
	{
		user_beancounter *ub = get_beancounter_byuid(id, 1);
		EXPECT_NE(ub, nullptr);
		for (ubparm &p : ub->ub_parms)
			p.barrier = p.limit = UB_MAXVALUE;
		held.push_back(ub);
		current->exec_ub = ub;
		return ub;
	}
	void set(user_beancounter *ub, int res, unsigned long barrier, unsigned long limit)
	{
		ub->ub_parms[res].barrier = barrier;
		ub->ub_parms[res].limit = limit;
	}
	// A socket record of the family and type, charged as the socket layer charges it.
	sock *make(int family, int type, int expect = 0)
	{
		sock *sk = new sock{};
		sk->sk_family = (unsigned short)family;
		sk->sk_type = (unsigned short)type;
		sk->__sk_common.skc_prot = &prot;
		sk->__sk_common.skc_refcnt.counter = 1;
		rwlock_init(&sk->sk_callback_lock);
		skb_queue_head_init(&sk->sk_write_queue);
		sk->sk_socket = &bsd;
		sk->sk_write_space = count_write_space;
		EXPECT_EQ(ub_sock_charge(sk, family, type), expect);
		socks.push_back(sk);
		return sk;
	}
	static const ubparm &parm(user_beancounter *ub, int res) { return ub->ub_parms[res]; }

	proto prot{};
	socket bsd{};
	std::vector<sock *> socks;
	std::vector<user_beancounter *> held;
	user_beancounter *saved_exec;
	task_beancounter saved_bc;
};

TEST_F(UbNetTest, SocketCountsRefuseAtTheBarrier)
{
	user_beancounter *ub = container(101);
	set(ub, UB_NUMOTHERSOCK, 256, 256);
	ub->ub_parms[UB_NUMOTHERSOCK].held = 255;
	sock *udp = make(AF_INET, SOCK_DGRAM);
	EXPECT_EQ(udp->sk_bc.ub, ub);
	EXPECT_EQ(parm(ub, UB_NUMOTHERSOCK).held, 256u);
	sock *refused = make(AF_INET, SOCK_DGRAM, -ENOMEM);
	EXPECT_EQ(refused->sk_bc.ub, nullptr);
	EXPECT_EQ(parm(ub, UB_NUMOTHERSOCK).failcnt, 1u);
	EXPECT_EQ(parm(ub, UB_NUMOTHERSOCK).held, 256u);
	// Stream sockets of the inet families count as TCP sockets, every other one as other.
	make(AF_INET, SOCK_STREAM);
	make(AF_UNIX, SOCK_STREAM, -ENOMEM);
	EXPECT_EQ(parm(ub, UB_NUMTCPSOCK).held, 1u);
}

TEST_F(UbNetTest, TcpSocketTakesFirstReservesOnlyOnARoomyBeancounter)
{
	const struct {
		const char *name;
		unsigned long barrier, held_before;
		unsigned long snd, rcv;
	} cases[] = {
		{"roomy", 0x200000, 0, 0x4320, 0x4000},
		{"barrier below a mebibyte", 0xfffff, 0, 0, 0x4000},
		{"held already near an eighth", 0x200000, 0x40000 - 0x4000, 0, 0x4000},
	};
	uid_t id = 200;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		user_beancounter *ub = container(id++);
		set(ub, UB_TCPSNDBUF, c.barrier, c.barrier * 2);
		set(ub, UB_TCPRCVBUF, 0x200000, 0x400000);
		ub->ub_parms[UB_TCPSNDBUF].held = c.held_before;
		sock *sk = make(AF_INET, SOCK_STREAM);
		EXPECT_EQ(sk->sk_bc.poll_reserv, c.snd);
		EXPECT_EQ(sk->sk_bc.forw_space, c.rcv);
		EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, c.held_before + c.snd);
		EXPECT_EQ(parm(ub, UB_TCPRCVBUF).held, c.rcv);
		EXPECT_EQ(ub->spriv.ubp_rmem_thres, 0x200000u / 2);
		ub_sock_uncharge(sk);
		EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, c.held_before);
		EXPECT_EQ(parm(ub, UB_TCPRCVBUF).held, 0u);
		EXPECT_EQ(parm(ub, UB_NUMTCPSOCK).held, 0u);
	}
}

TEST_F(UbNetTest, AboveTheBarrierEachSocketGetsItsShare)
{
	// barrier 1 MiB, limit 2 MiB, 100 sockets: (2 MiB - 1 MiB) / 100 = 10485 bytes each.
	user_beancounter *ub = container(300);
	set(ub, UB_TCPSNDBUF, 0x80000, 0x200000);  // no first reserves
	set(ub, UB_NUMTCPSOCK, 100, 100);
	sock *a = make(AF_INET, SOCK_STREAM);
	sock *b = make(AF_INET, SOCK_STREAM);
	set(ub, UB_TCPSNDBUF, 0x100000, 0x200000);
	ub->ub_parms[UB_TCPSNDBUF].held = 0x100000;  // others hold the space below the barrier
	EXPECT_EQ(ub_sock_make_wreserv(a, UB_TCPSNDBUF, 10485), 0);
	EXPECT_EQ(a->sk_bc.ub_wcharged, 10485u);
	EXPECT_EQ(ub_sock_make_wreserv(b, UB_TCPSNDBUF, 10486), -ENOMEM);
	EXPECT_EQ(b->sk_bc.poll_reserv, 0u);
	EXPECT_EQ(b->sk_bc.ub_wcharged, 0u);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, 0x100000u + 10485);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).failcnt, 1u);
	// The refused socket is marked short of space for poll.
	EXPECT_TRUE(test_bit(SOCK_NOSPACE, &bsd.flags));
	// Taking from the reserve needs no new charge; giving back above the barrier is for real.
	EXPECT_EQ(ub_sock_get_wreserv(a, UB_TCPSNDBUF, 10485), 0);
	EXPECT_EQ(a->sk_bc.poll_reserv, 0u);
	ub_sock_ret_wreserv(a, UB_TCPSNDBUF, 10485, 0);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, 0x100000u);
	EXPECT_EQ(a->sk_bc.ub_wcharged, 0u);
	ub->ub_parms[UB_TCPSNDBUF].held = 0;
}

TEST_F(UbNetTest, NetlinkNeverGoesAboveItsBarrier)
{
	user_beancounter *ub = container(400);
	set(ub, UB_OTHERSOCKBUF, 4096, 0x100000);
	set(ub, UB_NUMOTHERSOCK, 100, 100);
	sock *nl = make(AF_NETLINK, SOCK_RAW);
	sock *unix_sk = make(AF_UNIX, SOCK_DGRAM);
	EXPECT_EQ(ub_sock_getwres_other(nl, 4096), 0);
	EXPECT_EQ(ub_sock_getwres_other(nl, 1), -ENOMEM);
	EXPECT_EQ(ub_sock_getwres_other(unix_sk, 1), 0);  // others may share the room above
	ub_sock_retwres_other(nl, 4096, 0);
	ub_sock_retwres_other(unix_sk, 1, 0);
	EXPECT_EQ(parm(ub, UB_OTHERSOCKBUF).held, 0u);
}

TEST_F(UbNetTest, NetlinkDumpChunksChargeOutrightUpToTheBarrier)
{
	// A dump chunk is charged hard, on its own and not from a send reserve: up to the barrier;
	// the buffer gives it back when freed.
	user_beancounter *ub = container(410);
	set(ub, UB_OTHERSOCKBUF, 3 * 2248, 0x100000);
	set(ub, UB_NUMOTHERSOCK, 100, 100);
	sock *nl = make(AF_NETLINK, SOCK_RAW);
	fake_skb a(1500), b(1500), c(1500), d(1500);
	EXPECT_EQ(ub_nlrcvbuf_charge(&a.skb, nl), 0);
	EXPECT_EQ(ub_nlrcvbuf_charge(&b.skb, nl), 0);
	EXPECT_EQ(ub_nlrcvbuf_charge(&c.skb, nl), 0);
	EXPECT_EQ(parm(ub, UB_OTHERSOCKBUF).held, 3 * 2248u);
	EXPECT_EQ(ub_nlrcvbuf_charge(&d.skb, nl), -ENOMEM);
	EXPECT_EQ(d.skb.skb_bc.ub, nullptr);
	for (fake_skb *f : {&a, &b, &c})
		ub_skb_uncharge(&f->skb);
	EXPECT_EQ(parm(ub, UB_OTHERSOCKBUF).held, 0u);
}

TEST_F(UbNetTest, ChargedSizeCountsTheTrailerOnce)
{
	// The size class of head and trailer, the buffer head, a page per fragment.
	const struct {
		unsigned data, frags;
		unsigned long size;
	} cases[] = {
		{1500, 0, 2048 + 200},
		{1500, 2, 2048 + 200 + 8192},
		{0, 0, 512 + 200},
		{1632, 0, 2048 + 200},
		{1633, 0, 4096 + 200},
	};
	ASSERT_EQ(sizeof(skb_shared_info), 412u);
	ASSERT_EQ(sizeof(sk_buff), 200u);
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.data << " bytes, " << c.frags << " fragments");
		fake_skb b(c.data, (unsigned short)c.frags);
		EXPECT_EQ(skb_charge_fullsize(&b.skb), c.size);
		EXPECT_EQ(skb_charge_size_const(c.data) + 4096 * c.frags, c.size);
	}
	fake_skb head(1500), frag(64);
	skb_shinfo(&head.skb)->frag_list = &frag.skb;
	EXPECT_EQ(skb_charge_fullsize(&head.skb), 2048u + 200 + 512 + 200);
}

TEST_F(UbNetTest, WaitingSocketIsWokenWhenSpaceReturns)
{
	user_beancounter *ub = container(500);
	set(ub, UB_OTHERSOCKBUF, 8192, 8192);
	sock *holder = make(AF_UNIX, SOCK_DGRAM);
	sock *waiter = make(AF_UNIX, SOCK_DGRAM);
	ASSERT_EQ(ub_sock_getwres_other(holder, 8192), 0);
	EXPECT_EQ(ub_sock_snd_queue_add(waiter, UB_OTHERSOCKBUF, 3000), -ENOMEM);
	EXPECT_FALSE(list_empty(&waiter->sk_bc.ub_sock_list));
	EXPECT_EQ(waiter->sk_bc.ub_waitspc, 3000u);
	// Queued once however often it asks.
	EXPECT_EQ(ub_sock_snd_queue_add(waiter, UB_OTHERSOCKBUF, 3000), -ENOMEM);
	EXPECT_EQ(ub->spriv.ubp_other_socks.next->next, &ub->spriv.ubp_other_socks);
	// Too little back: the waiter stays.
	ub_sock_retwres_other(holder, 2000, 0);
	EXPECT_EQ(write_space_calls, 0);
	ub_sock_retwres_other(holder, 2000, 0);
	EXPECT_EQ(write_space_calls, 1);
	EXPECT_TRUE(list_empty(&waiter->sk_bc.ub_sock_list));
	EXPECT_EQ(waiter->sk_bc.poll_reserv, 3000u);
	EXPECT_EQ(parm(ub, UB_OTHERSOCKBUF).held, 8192u - 4000 + 3000);
	// A released socket leaves the queue.
	EXPECT_EQ(ub_sock_snd_queue_add(holder, UB_OTHERSOCKBUF, 8192), -ENOMEM);
	ub_sock_uncharge(holder);
	EXPECT_TRUE(list_empty(&ub->spriv.ubp_other_socks));
}

TEST_F(UbNetTest, BufferChargesAreGivenBackByResource)
{
	user_beancounter *ub = container(600);
	set(ub, UB_DGRAMRCVBUF, 4096, 4096);
	set(ub, UB_OTHERSOCKBUF, 0x10000, 0x10000);
	sock *sk = make(AF_INET, SOCK_DGRAM);
	fake_skb a(1500), b(1500);
	EXPECT_EQ(ub_sockrcvbuf_charge(sk, &a.skb), 0);
	EXPECT_EQ(a.skb.skb_bc.charged, 2248u);
	EXPECT_EQ(a.skb.skb_bc.resource, (unsigned)UB_DGRAMRCVBUF);
	EXPECT_EQ(a.skb.sk, sk);
	EXPECT_EQ(ub_sockrcvbuf_charge(sk, &b.skb), -ENOMEM);  // hard at the barrier
	EXPECT_EQ(b.skb.skb_bc.ub, nullptr);
	ub_skb_uncharge(&a.skb);
	EXPECT_EQ(a.skb.skb_bc.ub, nullptr);
	EXPECT_EQ(parm(ub, UB_DGRAMRCVBUF).held, 0u);
	// A send buffer's charge from the reserve goes back to the beancounter.
	ASSERT_EQ(ub_sock_getwres_other(sk, 2248), 0);
	ub_skb_set_charge(&b.skb, sk, 2248, UB_OTHERSOCKBUF);
	ub_skb_uncharge(&b.skb);
	EXPECT_EQ(parm(ub, UB_OTHERSOCKBUF).held, 0u);
	// A buffer charged to no socket keeps its empty record.
	fake_skb c(100);
	ub_skb_uncharge(&c.skb);
	EXPECT_EQ(c.skb.skb_bc.charged, 0u);
}

TEST_F(UbNetTest, TcpReceiveChargesFromTheReserveThenTheBeancounter)
{
	user_beancounter *ub = container(700);
	set(ub, UB_TCPRCVBUF, 0x200000, 0x300000);
	set(ub, UB_NUMTCPSOCK, 10, 10);
	sock *sk = make(AF_INET, SOCK_STREAM);
	ASSERT_EQ(sk->sk_bc.forw_space, 0x4000u);
	fake_skb a(1500);
	EXPECT_EQ(ub_sock_tcp_chargerecv(sk, &a.skb, UB_SOFT), 0);
	EXPECT_EQ(sk->sk_bc.forw_space, 0x4000u - 2248);
	EXPECT_EQ(parm(ub, UB_TCPRCVBUF).held, 0x4000u);
	// Above the barrier: refused hard, taken soft below the limit, forced past it.
	ub->ub_parms[UB_TCPRCVBUF].held = 0x200000;
	sk->sk_bc.forw_space = 0;
	const struct {
		const char *name;
		int strict;
		int rmem;
		unsigned long maxadvmss;
		int result;
	} cases[] = {
		{"hard", UB_HARD, 0, 0, -ENOMEM},
		{"soft with room", UB_SOFT, 0, 0, 0},
		{"soft, no room for the others' next segments", UB_SOFT, 1, 0x20000, -ENOMEM},
		{"soft, room ignored while nothing is queued", UB_SOFT, 0, 0x20000, 0},
		{"forced", UB_FORCE, 1, 0x100000, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ub->spriv.ubp_rmem_pressure = 0;
		ub->spriv.ubp_maxadvmss = c.maxadvmss;
		sk->sk_rmem_alloc.counter = c.rmem;
		fake_skb b(1500);
		unsigned long before = parm(ub, UB_TCPRCVBUF).held;
		EXPECT_EQ(ub_sock_tcp_chargerecv(sk, &b.skb, c.strict), c.result);
		EXPECT_EQ(ub->spriv.ubp_rmem_pressure, c.strict == UB_FORCE ? 0u : 2u);
		EXPECT_EQ(parm(ub, UB_TCPRCVBUF).held, before + (c.result ? 0 : 2248));
		if (!c.result)
			ub_skb_uncharge(&b.skb);
	}
	sk->sk_rmem_alloc.counter = 0;
	// Back at or under three quarters of the barrier the pressure ends.
	ub->ub_parms[UB_TCPRCVBUF].held = 0x180000 + 2248;
	ub->spriv.ubp_rmem_pressure = 2;
	fake_skb d(1500);
	ub_skb_set_charge(&d.skb, sk, 2248, UB_TCPRCVBUF);
	ub_skb_uncharge(&d.skb);
	EXPECT_EQ(ub->spriv.ubp_rmem_pressure, 0u);
	ub->ub_parms[UB_TCPRCVBUF].held = 2248;  // buffer a's, from the reserve
	ub_skb_uncharge(&a.skb);  // roomy again: the charge stays with the socket
	EXPECT_EQ(sk->sk_bc.forw_space, 2248u);
}

TEST_F(UbNetTest, SendPagesAndSegments)
{
	user_beancounter *ub = container(800);
	set(ub, UB_TCPSNDBUF, 0x80000, 0x100000);  // not roomy: no first reserve
	set(ub, UB_NUMTCPSOCK, 100, 100);
	sock *sk = make(AF_INET, SOCK_STREAM);
	ASSERT_EQ(sk->sk_bc.poll_reserv, 0u);
	EXPECT_EQ(ub_sock_tcp_chargepage(sk), 0);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, 4096u);
	// A page no longer fits but a minimum reserve does: the rest of the page is forced.
	const unsigned long limit = 0x100000;
	ub->ub_parms[UB_TCPSNDBUF].held = limit - 3000;
	EXPECT_EQ(ub_sock_tcp_chargepage(sk), 0);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, limit - 3000 + 4096);
	EXPECT_EQ(sk->sk_bc.poll_reserv, 0u);
	// The refused page took back its share above the barrier; the minimum reserve keeps its own.
	EXPECT_EQ(sk->sk_bc.ub_wcharged, 1632u);
	EXPECT_EQ(ub_sock_tcp_chargepage(sk), -ENOMEM);
	// A detached page with nothing queued is given back; with a queued segment it joins it.
	ub_sock_tcp_detachpage(sk);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, limit - 3000);
	fake_skb seg(1500);
	ASSERT_EQ(ub_sock_tcp_chargesend(sk, &seg.skb, UB_FORCE), 0);
	EXPECT_EQ(seg.skb.skb_bc.charged, 2248u);
	EXPECT_EQ(seg.skb.sk, sk);
	__skb_queue_tail(&sk->sk_write_queue, &seg.skb);
	ub_sock_tcp_detachpage(sk);
	EXPECT_EQ(seg.skb.skb_bc.charged, 2248u + 4096);
	__skb_unlink(&seg.skb, &sk->sk_write_queue);
	ub_skb_uncharge(&seg.skb);
	EXPECT_EQ(parm(ub, UB_TCPSNDBUF).held, limit - 3000 + 2248 - 2248 - 4096);
	EXPECT_EQ(sk->sk_bc.ub_wcharged, 0u);
	ub->ub_parms[UB_TCPSNDBUF].held = 0;
}

TEST_F(UbNetTest, ReleaseWithChargesAboveTheBarrierWarns)
{
	user_beancounter *ub = container(900);
	set(ub, UB_OTHERSOCKBUF, 100, 0x10000);
	set(ub, UB_NUMOTHERSOCK, 10, 10);
	sock *sk = make(AF_UNIX, SOCK_STREAM);
	ASSERT_EQ(ub_sock_getwres_other(sk, 1000), 0);
	EXPECT_EQ(sk->sk_bc.ub_wcharged, 1000u);
	fake_skb b(100);
	ub_skb_set_charge(&b.skb, sk, 1000, UB_OTHERSOCKBUF);
	sk->sk_bc.poll_reserv = 0;  // the reserve went into the buffer
	sk->sk_bc.ub_wcharged += 50;  // a charge never given back
	host_log_clear();
	ub_sock_uncharge(sk);
	EXPECT_NE(host_log().find("ub_sock_uncharge: wch=1050 for ub"), std::string::npos) << host_log();
	b.skb.sk = nullptr;
	ub_skb_uncharge(&b.skb);
	EXPECT_EQ(parm(ub, UB_OTHERSOCKBUF).held, 0u);
	EXPECT_EQ(parm(ub, UB_NUMOTHERSOCK).held, 0u);
}

TEST_F(UbNetTest, OrphansAreLimitedPerContainerAndOverall)
{
	user_beancounter *ub = container(1000);
	set(ub, UB_NUMTCPSOCK, 40, 40);
	sock *sk = make(AF_INET, SOCK_STREAM);
	int saved_max = sysctl_tcp_max_orphans;
	sysctl_tcp_max_orphans = 1000;
	for (int i = 0; i < 9; i++)
		ub_inc_orphan_count(sk);
	EXPECT_EQ(ub_get_orphan_count(sk), 9);
	EXPECT_FALSE(ub_too_many_orphans(sk, 0));  // 9 < 40 / 4
	EXPECT_TRUE(ub_too_many_orphans(sk, 1));   // 18 >= 10
	ub_inc_orphan_count(sk);
	EXPECT_TRUE(ub_too_many_orphans(sk, 0));
	set(ub, UB_NUMTCPSOCK, 4000, 4000);
	sysctl_tcp_max_orphans = 10;
	EXPECT_FALSE(ub_too_many_orphans(sk, 0));  // 10 is not above 10
	ub_inc_orphan_count(sk);
	EXPECT_TRUE(ub_too_many_orphans(sk, 0));
	for (int i = 0; i < 11; i++)
		ub_dec_orphan_count(sk);
	EXPECT_EQ(ub_get_orphan_count(sk), 0);
	sysctl_tcp_max_orphans = saved_max;
}
}  // namespace
