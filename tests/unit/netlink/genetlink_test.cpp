// Generic netlink: ids and group numbers handed out by the registry, and a multicast to every
// namespace that reaches the listeners past a namespace that has none.
#include "netlink_world.h"

#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/sock.h>

namespace {

genl_family make_family(const char *name, unsigned int id)
{
	genl_family f = {};
	f.id = id;
	strcpy(f.name, name);
	f.version = 1;
	f.netnsok = true;
	return f;
}

using GenlRegistry = NetlinkWorld;

TEST_F(GenlRegistry, IdsAndGroupNumbers)
{
	genl_family a = make_family("test_a", 0), b = make_family("test_b", 0);
	ASSERT_EQ(genl_register_family(&a), 0);
	ASSERT_EQ(genl_register_family(&b), 0);
	// The generator moves on from where earlier registrations left it, past the controller's 16.
	EXPECT_GE(a.id, 17u);
	EXPECT_EQ(b.id, a.id + 1);

	struct {
		const char *name;
		unsigned int id;
		int err;
	} refused[] = {{"test_c", 5, -EINVAL}, {"test_c", 1024, -EINVAL}, {"test_a", 0, -EEXIST},
		       {"test_c", a.id, -EEXIST}, {"test_c", GENL_ID_CTRL, -EEXIST}};
	for (auto &r : refused) {
		genl_family f = make_family(r.name, r.id);
		EXPECT_EQ(genl_register_family(&f), r.err) << r.name << " " << r.id;
	}

	genl_multicast_group g1 = {nullptr, {}, "one", 0}, g2 = {nullptr, {}, "two", 0};
	ASSERT_EQ(genl_register_mc_group(&a, &g1), 0);
	EXPECT_EQ(g1.id, 1u);
	genl_unregister_mc_group(&a, &g1);
	ASSERT_EQ(genl_register_mc_group(&b, &g2), 0);
	EXPECT_EQ(g2.id, 1u) << "a released number is handed out again";

	EXPECT_EQ(genl_unregister_family(&a), 0);
	EXPECT_EQ(genl_unregister_family(&b), 0);
	EXPECT_EQ(g2.id, 0u);
	EXPECT_EQ(genl_unregister_family(&a), -ENOENT);
}

TEST_F(GenlRegistry, AMulticastToAllNamespacesGoesOnPastOneWithoutListeners)
{
	genl_family fam = make_family("test_allns", 0);
	genl_multicast_group grp = {nullptr, {}, "events", 0};
	ASSERT_EQ(genl_register_family(&fam), 0);
	ASSERT_EQ(genl_register_mc_group(&fam, &grp), 0);
	// A second namespace, after the initial one, with the only listener.
	net *other = copy_net_ns(FORK_NEW_NET, &init_net);
	ASSERT_FALSE(IS_ERR(other));
	ASSERT_NE(other->genl_sock, nullptr);
	socket *listener;
	ASSERT_EQ(__sock_create(other, AF_NETLINK, SOCK_RAW, NETLINK_GENERIC, &listener, 1), 0);
	sockaddr_nl any = {AF_NETLINK, 0, 0, 0};
	ASSERT_EQ(kernel_bind(listener, (sockaddr *)&any, sizeof(any)), 0);
	int group = (int)grp.id;
	ASSERT_EQ(kernel_setsockopt(listener, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, (char *)&group,
				    sizeof(group)),
		  0);

	sk_buff *skb = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	ASSERT_NE(genlmsg_put(skb, 0, 1, &fam, 0, 1), nullptr);
	EXPECT_EQ(genlmsg_multicast_allns(skb, 0, grp.id, GFP_KERNEL), 0);
	EXPECT_EQ(skb_queue_len(&listener->sk->sk_receive_queue), 1u);

	sock_release(listener);
	EXPECT_EQ(genl_unregister_family(&fam), 0);
}

}  // namespace
