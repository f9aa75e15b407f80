// The generic socket: the lock's backlog drained by its owner, the limit past which received
// buffers are dropped, and the protocol registry's in-use slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/gfp.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/ve.h>

namespace {

std::vector<sk_buff *> delivered;

int record_rcv(sock *, sk_buff *skb)
{
	delivered.push_back(skb);
	kfree_skb(skb);
	return 0;
}

proto test_proto = [] {
	proto p{};
	p.obj_size = sizeof(sock);
	strcpy(p.name, "TEST");
	return p;
}();

class SockTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 512, .normal = 512, .high = 0});
		current->ve_task_exec = &ve0;
		static bool caches;
		if (!caches) {
			skb_init();
			caches = true;
		}
		delivered.clear();
		sk = sk_alloc(&init_net, 1, GFP_KERNEL, &test_proto);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		sk->sk_backlog_rcv = record_rcv;
	}
	void TearDown() override { sock_put(sk); }
	// A softirq's delivery: it holds a reference that the receive drops.
	int receive(sk_buff *skb)
	{
		sock_hold(sk);
		return sk_receive_skb(sk, skb, 0);
	}
	sock *sk;
};

TEST_F(SockTest, TheOwnerProcessesTheBacklogInArrivalOrderOnRelease)
{
	EXPECT_EQ(sk->sk_state, SOCK_STATE_CLOSE);
	EXPECT_EQ(sk->owner_env, &ve0);
	sk_buff *first = alloc_skb(100, GFP_KERNEL);
	receive(first);
	EXPECT_EQ(delivered, std::vector<sk_buff *>{first});  // not owned: at once
	lock_sock(sk);
	sk_buff *b[3];
	for (auto &s : b) {
		s = alloc_skb(100, GFP_KERNEL);
		receive(s);
	}
	EXPECT_EQ(delivered.size(), 1u);
	EXPECT_EQ(sk->sk_backlog_len, (int)(3 * b[0]->truesize));
	release_sock(sk);
	EXPECT_EQ(delivered, (std::vector<sk_buff *>{first, b[0], b[1], b[2]}));
	EXPECT_EQ(sk->sk_backlog_len, 0);
	EXPECT_FALSE(sock_owned_by_user(sk));
	EXPECT_EQ(sk->sk_refcnt.counter, 1);
}

TEST_F(SockTest, AFullBacklogDropsAndCounts)
{
	sk->sk_rcvbuf = 1;
	sk->sk_backlog_limit = 1;
	lock_sock(sk);
	receive(alloc_skb(100, GFP_KERNEL));  // below the limit when queued
	receive(alloc_skb(100, GFP_KERNEL));
	EXPECT_EQ(sk->sk_drops.counter, 1);
	release_sock(sk);
	EXPECT_EQ(delivered.size(), 1u);
}

TEST(ProtoRegistry, The64thProtocolSharesTheLastSlot)
{
	static proto protos[PROTO_INUSE_NR];
	for (int i = 0; i < PROTO_INUSE_NR; i++) {
		protos[i] = test_proto;
		ASSERT_EQ(proto_register(&protos[i], 0), 0);
	}
	EXPECT_EQ(protos[0].inuse_idx, 0u);
	EXPECT_EQ(protos[PROTO_INUSE_NR - 2].inuse_idx, (unsigned)PROTO_INUSE_NR - 2);
	EXPECT_EQ(protos[PROTO_INUSE_NR - 1].inuse_idx, (unsigned)PROTO_INUSE_NR - 1);
	EXPECT_NE(host_log().find("PROTO_INUSE_NR exhausted"), std::string::npos);
	// A freed slot is handed out again; the shared one never was.
	proto_unregister(&protos[5]);
	proto_unregister(&protos[PROTO_INUSE_NR - 1]);
	proto again = test_proto;
	ASSERT_EQ(proto_register(&again, 0), 0);
	EXPECT_EQ(again.inuse_idx, 5u);
	proto_unregister(&again);
	for (int i = 0; i < PROTO_INUSE_NR - 1; i++)
		if (i != 5)
			proto_unregister(&protos[i]);
}

}  // namespace
