// A protocol's memory pool: what __sk_mem_schedule grants below, between and above the
// protocol's three limits, the minimum every socket keeps, stream send buffers moderated under
// pressure, reclaim of whole pages, and the receive queue refusing what the pool refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu_counter.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/ve.h>

namespace {

// Shared by the protocol and the tests: the socket code reads and clears pressure through
// prot.memory_pressure, and SetUp and the table rows reset it.
int pressure;
int pressure_entered;
// Counts calls as well as setting the flag, because a row that starts under pressure can expect
// another call while the flag itself shows no change.
void enter_pressure(sock *) { pressure = 1, pressure_entered++; }
int mem_limits[3] = {10, 20, 30};  // pages
int rmem_limits[3] = {8192, 87380, 174760};
int wmem_limits[3] = {8192, 16384, 131072};
atomic_t allocated;
percpu_counter sockets;

class SockMemTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_info.exec_env = &ve0;
		// Static, so the buffer caches and the socket counter are set up once per process, while
		// the machine, protocol and socket are built anew for each test.
		static bool caches;
		if (!caches) {
			skb_init();
			ASSERT_EQ(percpu_counter_init(&sockets, 0), 0);
			caches = true;
		}
		prot.obj_size = sizeof(sock);
		strcpy(prot.name, "POOL");
		prot.enter_memory_pressure = enter_pressure;
		prot.memory_allocated = &allocated;
		prot.memory_pressure = &pressure;
		prot.sysctl_mem = mem_limits;
		prot.sysctl_rmem = rmem_limits;
		prot.sysctl_wmem = wmem_limits;
		prot.sockets_allocated = &sockets;
		sk = sk_alloc(&init_net, 1, GFP_KERNEL, &prot);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		pressure = pressure_entered = 0;
	}
	void TearDown() override
	{
		// Purged while the socket is still held, since queued receive buffers are charged to it.
		skb_queue_purge(&sk->sk_receive_queue);
		sock_put(sk);
	}
	// The socket keeps using this protocol until its last reference goes. As a fixture member it
	// is destroyed only after TearDown.
	proto prot{};
	sock *sk;
};

TEST_F(SockMemTest, TheLimitsDecideWhatIsGranted)
{
	// Each request adds 2 pages, so 12 becomes 14 (between 10 and 20), 22 becomes 24 (above 20)
	// and 30 becomes 32 (above the hard limit). A rmem of 9000 lies above the 8192 minimum, so
	// that guarantee cannot decide the row. Moderation halves the queued bytes: 10000 gives 5000,
	// while 1000 would give 500 and is raised to 2048.
	const struct {
		const char *name;
		int allocated, pressure, kind, type, rmem, wmem_queued, sockets;
		unsigned userlocks;
		int grant, entered, pressure_after, sndbuf_after;
	} cases[] = {
		{"below the low limit clears pressure", 0, 1, SK_MEM_RECV, SOCK_DGRAM, 9000, 0, 1, 0, 1, 0, 0, 16384},
		{"between, no pressure", 12, 0, SK_MEM_RECV, SOCK_DGRAM, 9000, 0, 100, 0, 1, 0, 0, 16384},
		{"between, pressure, few sockets", 12, 1, SK_MEM_RECV, SOCK_DGRAM, 9000, 0, 1, 0, 1, 0, 1, 16384},
		{"between, pressure, many sockets", 12, 1, SK_MEM_RECV, SOCK_DGRAM, 9000, 0, 10, 0, 0, 0, 1, 16384},
		{"a negative socket count reads 1", 12, 1, SK_MEM_RECV, SOCK_DGRAM, 9000, 0, -5, 0, 1, 0, 1, 16384},
		{"above the middle enters pressure", 22, 0, SK_MEM_RECV, SOCK_DGRAM, 9000, 0, 10, 0, 0, 1, 1, 16384},
		{"receive minimum under pressure", 22, 1, SK_MEM_RECV, SOCK_DGRAM, 100, 0, 10, 0, 1, 1, 1, 16384},
		{"send minimum of a stream", 22, 1, SK_MEM_SEND, SOCK_STREAM, 9000, 100, 10, 0, 1, 1, 1, 16384},
		{"no minimum above the hard limit", 30, 0, SK_MEM_RECV, SOCK_DGRAM, 0, 0, 1, 0, 0, 1, 1, 16384},
		{"stream sender past its moderated buffer", 30, 0, SK_MEM_SEND, SOCK_STREAM, 0, 10000, 1, 0, 1, 1, 1, 5000},
		{"moderation stops at 2048", 30, 0, SK_MEM_SEND, SOCK_STREAM, 0, 1000, 1, 0, 1, 1, 1, 2048},
		{"a locked buffer is kept", 30, 0, SK_MEM_SEND, SOCK_STREAM, 0, 10000, 1, SOCK_SNDBUF_LOCK, 0, 1, 1, 16384},
	};
	for (auto &c : cases) {
		allocated.counter = c.allocated;
		pressure = c.pressure;
		pressure_entered = 0;
		percpu_counter_set(&sockets, c.sockets);
		sk->sk_type = (unsigned short)c.type;
		sk->sk_rmem_alloc.counter = c.rmem;
		sk->sk_wmem_queued = c.wmem_queued;
		sk->sk_userlocks = c.userlocks;
		sk->sk_sndbuf = 16384;
		// Starts from nothing, so the value checked afterwards is exactly what this one call
		// granted, or 0 if a refusal was undone in full.
		sk->sk_forward_alloc = 0;
		EXPECT_EQ(__sk_mem_schedule(sk, 5000, c.kind), c.grant) << c.name;
		// Two pages for 5000 bytes, taken from the pool only when granted.
		EXPECT_EQ(sk->sk_forward_alloc, c.grant ? 8192 : 0) << c.name;
		EXPECT_EQ(allocated.counter, c.allocated + (c.grant ? 2 : 0)) << c.name;
		EXPECT_EQ(pressure_entered, c.entered) << c.name;
		EXPECT_EQ(pressure, c.pressure_after) << c.name;
		EXPECT_EQ(sk->sk_sndbuf, c.sndbuf_after) << c.name;
	}
	// The loop wrote these charges by hand and no buffer backs them, so they are cleared before
	// TearDown drops the socket.
	sk->sk_rmem_alloc.counter = 0;
	sk->sk_forward_alloc = 0;
}

TEST_F(SockMemTest, ReclaimReturnsWholePagesAndMayEndThePressure)
{
	const struct {
		// Three pages go back in both rows: 25 falls to 22, still above the low limit of 10, so
		// pressure stays, while 12 falls to 9 and ends it.
		int allocated, forward, pressure_after;
	} cases[] = {{25, 3 * 4096 + 100, 1}, {12, 3 * 4096 + 100, 0}};
	for (auto &c : cases) {
		allocated.counter = c.allocated;
		pressure = 1;
		sk->sk_forward_alloc = c.forward;
		sk_mem_reclaim(sk);
		EXPECT_EQ(allocated.counter, c.allocated - 3);
		EXPECT_EQ(sk->sk_forward_alloc, 100);
		EXPECT_EQ(pressure, c.pressure_after) << c.allocated;
	}
	sk->sk_forward_alloc = 100;
	sk_mem_reclaim(sk);
	EXPECT_EQ(sk->sk_forward_alloc, 100) << "less than a page stays";
	sk->sk_forward_alloc = 0;
}

TEST_F(SockMemTest, TheReceiveQueueTakesOnlyWhatThePoolGrants)
{
	// A megabyte of receive buffer keeps the socket's own limit out of the way, so a refusal below
	// can only come from the pool.
	sk->sk_rcvbuf = 1 << 20;
	allocated.counter = 0;
	sk_buff *skb = alloc_skb(100, GFP_KERNEL);
	ASSERT_EQ(sock_queue_rcv_skb(sk, skb), 0);
	EXPECT_EQ(allocated.counter, 1);
	// One page was taken from the pool and the buffer's truesize charged against it. The rest
	// stays with the socket as forward allocation.
	EXPECT_EQ(sk->sk_forward_alloc, 4096 - (int)skb->truesize);

	// Needs more than the remainder of the first page, so queueing it must ask the pool again.
	sk_buff *big = alloc_skb(8000, GFP_KERNEL);
	allocated.counter = 30;  // past the hard limit
	EXPECT_EQ(sock_queue_rcv_skb(sk, big), -ENOBUFS);
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 1u);
	// A refused buffer still belongs to the caller, which has to free it.
	kfree_skb(big);
	skb_queue_purge(&sk->sk_receive_queue);
	EXPECT_EQ(sk->sk_forward_alloc, 4096) << "the freed buffer's charge came back";
	sk->sk_forward_alloc = 0;
}

}  // namespace
