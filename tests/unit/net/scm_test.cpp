// Control messages in the reader's buffer: cut to the room left with the truncation flag, and
// the receive stamps a socket asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fake_machine.h"

#include <quorv/gfp.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/scm.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/time.h>
#include <quorv/ve.h>

namespace {

struct CmsgCase {
	unsigned room;
	int len;
	unsigned want_cmsg_len;  // 0: nothing written
	unsigned want_step;
	bool truncated;
};

class PutCmsg : public ::testing::TestWithParam<CmsgCase> {};

TEST_P(PutCmsg, CutsToTheRoomLeft)
{
	const CmsgCase &c = GetParam();
	std::vector<unsigned char> buf(64, 0xee);
	std::vector<unsigned char> data(32);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (unsigned char)(i + 1);
	msghdr msg = {};
	msg.msg_control = buf.data();
	msg.msg_controllen = c.room;
	ASSERT_EQ(put_cmsg(&msg, SOL_SOCKET, 42, c.len, data.data()), 0);
	EXPECT_EQ((msg.msg_flags & MSG_CTRUNC) != 0, c.truncated);
	EXPECT_EQ((unsigned char *)msg.msg_control - buf.data(), (long)c.want_step);
	EXPECT_EQ(msg.msg_controllen, c.room - c.want_step);
	if (!c.want_cmsg_len) {
		EXPECT_EQ(buf[0], 0xee);
		return;
	}
	cmsghdr head;
	memcpy(&head, buf.data(), sizeof(head));
	EXPECT_EQ(head.cmsg_len, c.want_cmsg_len);
	EXPECT_EQ(head.cmsg_level, SOL_SOCKET);
	EXPECT_EQ(head.cmsg_type, 42);
	unsigned copied = c.want_cmsg_len - 12;
	EXPECT_EQ(memcmp(buf.data() + 12, data.data(), copied), 0);
	EXPECT_EQ(buf[12 + copied], 0xee) << "wrote past the cut";
}

INSTANTIATE_TEST_SUITE_P(
	Cases, PutCmsg,
	::testing::Values(CmsgCase{0, 4, 0, 0, true},      // no room at all
			  CmsgCase{11, 4, 0, 0, true},     // not even a header
			  CmsgCase{12, 8, 12, 12, true},   // header only
			  CmsgCase{17, 8, 17, 17, true},   // part of the data
			  CmsgCase{20, 8, 20, 20, false},  // exact
			  CmsgCase{22, 5, 17, 20, false},  // padded to 4
			  CmsgCase{18, 5, 17, 18, false},  // padding cut to the room
			  CmsgCase{64, 0, 12, 12, false}));

proto plain_proto = [] {
	proto p{};
	p.obj_size = sizeof(sock);
	strcpy(p.name, "STAMP");
	return p;
}();

class RecvStamp : public ::testing::Test {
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
		sk = sk_alloc(&init_net, 1, GFP_KERNEL, &plain_proto);
		ASSERT_NE(sk, nullptr);
		sock_init_data(nullptr, sk);
		skb = alloc_skb(64, GFP_KERNEL);
	}
	void TearDown() override
	{
		kfree_skb(skb);
		sock_put(sk);
	}
	// The control messages written for the buffer: (type, data length) in order.
	std::vector<std::pair<int, unsigned>> received()
	{
		msghdr msg = {};
		msg.msg_control = buf;
		msg.msg_controllen = sizeof(buf);
		__sock_recv_timestamp(&msg, sk, skb);
		std::vector<std::pair<int, unsigned>> got;
		for (unsigned off = 0; off < sizeof(buf) - msg.msg_controllen;) {
			cmsghdr h;
			memcpy(&h, buf + off, sizeof(h));
			got.push_back({h.cmsg_type, h.cmsg_len - 12});
			off += (h.cmsg_len + 3) & ~3u;
		}
		return got;
	}
	sock *sk;
	sk_buff *skb;
	unsigned char buf[128];
};

using Got = std::vector<std::pair<int, unsigned>>;

TEST_F(RecvStamp, EachAskedStampIsOneMessage)
{
	EXPECT_EQ(received(), Got{});
	sock_set_flag(sk, SOCK_RCVTSTAMP);
	EXPECT_EQ(received(), (Got{{SCM_TIMESTAMP, 8}}));
	sock_set_flag(sk, SOCK_RCVTSTAMPNS);
	skb->tstamp = 5 * 1000000000LL + 7;
	ASSERT_EQ(received(), (Got{{SCM_TIMESTAMPNS, 8}}));
	timespec ts;
	memcpy(&ts, buf + 12, sizeof(ts));
	EXPECT_EQ(ts.tv_sec, 5);
	EXPECT_EQ(ts.tv_nsec, 7);
	// The three-stamp message carries only the stamps that exist.
	sock_reset_flag(sk, SOCK_RCVTSTAMP);
	sock_set_flag(sk, SOCK_TIMESTAMPING_RAW_HARDWARE);
	EXPECT_EQ(received(), Got{});
	skb_shinfo(skb)->hwtstamps.hwtstamp = 3 * 1000000000LL;
	sock_set_flag(sk, SOCK_TIMESTAMPING_SOFTWARE);
	ASSERT_EQ(received(), (Got{{SCM_TIMESTAMPING, 24}}));
	timespec three[3];
	memcpy(three, buf + 12, sizeof(three));
	EXPECT_EQ(three[0].tv_sec, 5);
	EXPECT_EQ(three[1].tv_sec, 0);
	EXPECT_EQ(three[2].tv_sec, 3);
}

TEST_F(RecvStamp, TransmitFlagsFollowTheSocket)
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

}  // namespace
