// The generic socket: the lock's backlog drained by its owner, the limit past which received
// buffers are dropped, the protocol registry's in-use slots, clones of a listener, and receive
// stamping with its hold on the stack and the control messages of the stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/ip.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/percpu_counter.h>
#include <quorv/sched.h>
#include <quorv/scm.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/time.h>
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
		current->ve_task_info.exec_env = &ve0;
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

TEST_F(SockTest, AClonePassesOnTheSettingsButNotTheStateOfItsParent)
{
	percpu_counter allocated;
	ASSERT_EQ(percpu_counter_init(&allocated, 0), 0);
	test_proto.sockets_allocated = &allocated;
	sk->sk_userlocks = 1 | 2 | 4 | 8;
	sk->sk_err = 5;
	sk->sk_priority = 6;
	sk->sk_mark = 77;
	sock_set_flag(sk, SOCK_DONE);
	sock_set_flag(sk, SOCK_KEEPOPEN);
	skb_queue_tail(&sk->sk_receive_queue, alloc_skb(100, GFP_KERNEL));
	lock_sock(sk);
	receive(alloc_skb(100, GFP_KERNEL));  // on the parent's backlog
	int net_refs = init_net.count.counter;

	sock *child = sk_clone(sk, GFP_KERNEL);
	ASSERT_NE(child, nullptr);
	EXPECT_TRUE(spin_is_locked(&child->sk_lock.slock));
	spin_unlock(&child->sk_lock.slock);
	EXPECT_EQ(child->sk_mark, 77u);
	EXPECT_EQ(child->owner_env, &ve0);
	EXPECT_EQ(child->sk_userlocks, 1 | 2 | 4);
	EXPECT_TRUE(sock_flag(child, SOCK_KEEPOPEN));
	EXPECT_FALSE(sock_flag(child, SOCK_DONE));
	EXPECT_EQ(child->sk_err, 0);
	EXPECT_EQ(child->sk_priority, 0u);
	EXPECT_EQ(child->sk_refcnt.counter, 2);
	EXPECT_EQ(child->sk_wmem_alloc.counter, 1);
	EXPECT_FALSE(sock_owned_by_user(child));
	EXPECT_EQ(child->sk_backlog.head, nullptr);
	EXPECT_EQ(child->sk_backlog_len, 0);
	EXPECT_TRUE(skb_queue_empty(&child->sk_receive_queue));
	EXPECT_EQ(child->sk_socket, nullptr);
	EXPECT_EQ(init_net.count.counter, net_refs + 1);
	EXPECT_EQ(percpu_counter_sum(&allocated), 1);
	// The parent keeps its own.
	EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 1u);
	release_sock(sk);
	EXPECT_EQ(delivered.size(), 1u);
	skb_queue_purge(&sk->sk_receive_queue);

	sock_put(child);
	sock_put(child);
	EXPECT_EQ(init_net.count.counter, net_refs);
	test_proto.sockets_allocated = nullptr;
	percpu_counter_destroy(&allocated);
}

TEST_F(SockTest, EitherReceiveStampingFlagHoldsTheStackUntilTheSocketGoes)
{
	int base = net_timestamp_needed();
	ASSERT_EQ(base, 0);
	sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	sock_enable_timestamp(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	EXPECT_TRUE(net_timestamp_needed());
	sock_disable_timestamp(sk, SOCK_TIMESTAMP);
	EXPECT_TRUE(net_timestamp_needed());  // the other flag still asks
	sock_enable_timestamp(sk, SOCK_TIMESTAMP);
	// A clone of a stamping socket is one more user; freeing each gives its hold back.
	sock *child = sk_clone(sk, GFP_KERNEL);
	ASSERT_NE(child, nullptr);
	spin_unlock(&child->sk_lock.slock);
	sock_put(child);
	sock_put(child);
	EXPECT_TRUE(net_timestamp_needed());
	sock_put(sk);
	EXPECT_FALSE(net_timestamp_needed());
	sk = sk_alloc(&init_net, 1, GFP_KERNEL, &test_proto);  // for TearDown
	sock_init_data(nullptr, sk);
}

TEST_F(SockTest, TheLastStampIsMissingBeforeAnyPacketAndNowForAnUnstampedOne)
{
	timeval tv;
	EXPECT_EQ(sock_get_timestamp(sk, &tv), -ENOENT);
	EXPECT_TRUE(sock_flag(sk, SOCK_TIMESTAMP));  // asked for from now on
	sk->sk_stamp = 12 * 1000000000LL + 345678000;
	ASSERT_EQ(sock_get_timestamp(sk, &tv), 0);
	EXPECT_EQ(tv.tv_sec, 12);
	EXPECT_EQ(tv.tv_usec, 345678);
	timespec ts;
	ASSERT_EQ(sock_get_timestampns(sk, &ts), 0);
	EXPECT_EQ(ts.tv_nsec, 345678000);
	sk->sk_stamp = 999;  // a packet read before stamping began
	ASSERT_EQ(sock_get_timestamp(sk, &tv), 0);
	EXPECT_NE(sk->sk_stamp, 999);
	EXPECT_EQ(sk->sk_stamp / 1000000000LL, tv.tv_sec);
	sock_disable_timestamp(sk, SOCK_TIMESTAMP);
}

// The control messages __sock_recv_timestamp writes for a buffer: (type, data length) in order.
using Cmsgs = std::vector<std::pair<int, unsigned>>;
Cmsgs stamp_messages(sock *sk, sk_buff *skb, unsigned char (&buf)[128])
{
	msghdr msg = {};
	msg.msg_control = buf;
	msg.msg_controllen = sizeof(buf);
	sock_recv_timestamp(&msg, sk, skb);
	Cmsgs got;
	for (unsigned off = 0; off < sizeof(buf) - msg.msg_controllen;) {
		cmsghdr h;
		memcpy(&h, buf + off, sizeof(h));
		got.push_back({h.cmsg_type, h.cmsg_len - 12});
		off += (h.cmsg_len + 3) & ~3u;
	}
	return got;
}

TEST_F(SockTest, EachAskedReceiveStampIsOneControlMessage)
{
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	unsigned char buf[128];
	EXPECT_EQ(stamp_messages(sk, skb, buf), Cmsgs{});
	sock_set_flag(sk, SOCK_RCVTSTAMP);
	EXPECT_EQ(stamp_messages(sk, skb, buf), (Cmsgs{{SCM_TIMESTAMP, 8}}));
	sock_set_flag(sk, SOCK_RCVTSTAMPNS);
	skb->tstamp = 5 * 1000000000LL + 7;
	ASSERT_EQ(stamp_messages(sk, skb, buf), (Cmsgs{{SCM_TIMESTAMPNS, 8}}));
	timespec ts;
	memcpy(&ts, buf + 12, sizeof(ts));
	EXPECT_EQ(ts.tv_sec, 5);
	EXPECT_EQ(ts.tv_nsec, 7);
	// The three-stamp message carries only the stamps that exist.
	sock_reset_flag(sk, SOCK_RCVTSTAMP);
	sock_set_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE);
	EXPECT_EQ(stamp_messages(sk, skb, buf), Cmsgs{});
	skb_shinfo(skb)->hwtstamps.hwtstamp = 3 * 1000000000LL;
	sock_set_flag(sk, SOCK_TIMESTAMPING_SOFTWARE);
	ASSERT_EQ(stamp_messages(sk, skb, buf), (Cmsgs{{SCM_TIMESTAMPING, 24}}));
	timespec three[3];
	memcpy(three, buf + 12, sizeof(three));
	EXPECT_EQ(three[0].tv_sec, 5);
	EXPECT_EQ(three[1].tv_sec, 0);
	EXPECT_EQ(three[2].tv_sec, 3);
	// Each of the three-stamp message's flags alone asks for it.
	skb_shinfo(skb)->hwtstamps.syststamp = 4 * 1000000000LL;
	for (int flag : {SOCK_TIMESTAMPING_SOFTWARE, SOCK_TIMESTAMPING_SYS_HARDWARE, SOCK_TIMESTAMPING_RAW_HARDWARE}) {
		SCOPED_TRACE(flag);
		sk->sk_flags &= ~(1UL << SOCK_RCVTSTAMP | 1UL << SOCK_RCVTSTAMPNS | 1UL << SOCK_TIMESTAMPING_SOFTWARE |
				  1UL << SOCK_TIMESTAMPING_SYS_HARDWARE | 1UL << SOCK_TIMESTAMPING_RAW_HARDWARE);
		sock_set_flag(sk, flag);
		EXPECT_EQ(stamp_messages(sk, skb, buf), (Cmsgs{{SCM_TIMESTAMPING, 24}}));
	}
	kfree_skb(skb);
}

TEST_F(SockTest, TransmitStampFlagsFollowTheSocket)
{
	u8 flags = 0xff;
	sock_tx_timestamp(sk, &flags);
	EXPECT_EQ(flags, 0);
	sock_set_flag(sk, SOCK_TIMESTAMPING_TX_SOFTWARE);
	sock_tx_timestamp(sk, &flags);
	EXPECT_EQ(flags, 2);
	sock_set_flag(sk, SOCK_TIMESTAMPING_TX_HARDWARE);
	sock_tx_timestamp(sk, &flags);
	EXPECT_EQ(flags, 3);
}

// A sent buffer of 20 bytes that belongs to the socket.
sk_buff *sent_by(sock *sk)
{
	sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	memset(skb_put(skb, 20), 0x5a, 20);
	skb_set_owner_w(skb, sk);
	return skb;
}

// Each stamp is a copy of the sent buffer on the error queue with the stamp asked for and a
// "no message" record of the time-stamping origin; without room, or without a socket, nothing.
TEST_F(SockTest, TransmitStampsQueueACopyOnTheErrorQueueWhileThereIsRoom)
{
	sk_buff *skb = sent_by(sk);
	skb_tstamp_tx(skb, nullptr);
	skb_shared_hwtstamps hw = {.hwtstamp = 123456789, .syststamp = 5};
	skb_tstamp_tx(skb, &hw);
	ASSERT_EQ(skb_queue_len(&sk->sk_error_queue), 2u);
	const int rmem = sk->sk_rmem_alloc.counter;
	sk_buff *soft = skb_dequeue(&sk->sk_error_queue);
	sk_buff *hard = skb_dequeue(&sk->sk_error_queue);
	EXPECT_EQ(rmem, (int)(soft->truesize + hard->truesize));
	for (sk_buff *q : {soft, hard}) {
		EXPECT_EQ(q->sk, sk);
		EXPECT_EQ(q->len, 20u);
		EXPECT_EQ(SKB_EXT_ERR(q)->ee.ee_errno, (u32)ENOMSG);
		EXPECT_EQ(SKB_EXT_ERR(q)->ee.ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
	}
	EXPECT_EQ(skb_shinfo(hard)->hwtstamps.hwtstamp, 123456789);
	kfree_skb(soft);
	kfree_skb(hard);
	EXPECT_EQ(sk->sk_rmem_alloc.counter, 0);

	sk->sk_rcvbuf = (int)skb->truesize;
	skb_tstamp_tx(skb, nullptr);
	EXPECT_TRUE(skb_queue_empty(&sk->sk_error_queue));
	sk_buff *orphan = alloc_skb(64, GFP_KERNEL);
	skb_tstamp_tx(orphan, nullptr);
	kfree_skb(orphan);
	kfree_skb(skb);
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
