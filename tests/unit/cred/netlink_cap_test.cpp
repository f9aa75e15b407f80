// Netlink senders' capabilities: recorded at send time from the sender's effective set, and
// checked by the receiver, network administration also answering for container
// administration.
#include <gtest/gtest.h>

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/netlink.h>
#include <quorv/sched.h>
#include <quorv/security.h>

namespace {

TEST(NetlinkCap, ReceiverSeesTheSendersEffectiveSetAtSendTime)
{
	struct {
		std::initializer_list<int> effective;
		int asked;
		int expected;
	} cases[] = {
		{{CAP_NET_ADMIN}, CAP_NET_ADMIN, 0},
		{{CAP_NET_ADMIN}, CAP_VE_ADMIN, 0},
		{{CAP_VE_ADMIN}, CAP_VE_ADMIN, 0},
		{{CAP_VE_ADMIN}, CAP_NET_ADMIN, -EPERM},
		{{CAP_SYS_ADMIN}, CAP_VE_ADMIN, -EPERM},
		{{}, CAP_NET_ADMIN, -EPERM},
	};
	const cred *saved = current->cred;
	for (auto &c : cases) {
		cred sender = *saved;
		sender.cap_effective = {};
		for (int cap : c.effective)
			cap_raise(sender.cap_effective, cap);
		current->cred = &sender;
		sk_buff skb{};
		ASSERT_EQ(cap_netlink_send(nullptr, &skb), 0);
		// What counts is the set at send time, not the sender's later one.
		sender.cap_effective = {};
		current->cred = saved;
		EXPECT_EQ(cap_netlink_recv(&skb, c.asked), c.expected) << "asked " << c.asked;
	}
}

}  // namespace
