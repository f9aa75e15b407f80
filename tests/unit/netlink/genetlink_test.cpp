// Generic netlink: ids and group numbers handed out by the registry, a multicast to every
// namespace that reaches the listeners past a namespace that has none, and the controller's
// answers and announcements as a user program reads them.
#include "netlink_world.h"
#include "nl_message.h"

#include <algorithm>
#include <string>

#include <quorv/cred.h>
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

struct GenlRegistry : NetlinkWorld {
	using NetlinkWorld::receive;
};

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

// The controller's messages on FD: command and attributes of each, in order.
struct ctrl_msg {
	u8 cmd;
	std::vector<std::vector<unsigned char>> attrs;
};

std::vector<ctrl_msg> ctrl_messages(GenlRegistry *world, int fd)
{
	std::vector<ctrl_msg> out;
	for (auto buf = world->receive(fd); !buf.empty(); buf = world->receive(fd)) {
		for (size_t at = 0; at + NLMSG_HDRLEN <= buf.size();) {
			nlmsghdr h;
			memcpy(&h, &buf[at], sizeof(h));
			if (h.nlmsg_len < NLMSG_HDRLEN || at + h.nlmsg_len > buf.size())
				break;
			std::vector<unsigned char> one(buf.begin() + (long)at, buf.begin() + (long)(at + h.nlmsg_len));
			if (h.nlmsg_type == GENL_ID_CTRL)
				out.push_back({one[NLMSG_HDRLEN], attrs_of(one, GENL_HDRLEN, CTRL_ATTR_MAX)});
			at += NLMSG_ALIGN(h.nlmsg_len);
		}
	}
	return out;
}

std::string name_of(const ctrl_msg &m)
{
	const auto &a = m.attrs[CTRL_ATTR_FAMILY_NAME];
	return a.empty() ? "" : std::string((const char *)a.data());
}

// The group entry of a group event: entry 1 of the nest, its id and name.
std::pair<u32, std::string> group_of(const ctrl_msg &m)
{
	const auto &nest = m.attrs[CTRL_ATTR_MCAST_GROUPS];
	if (nest.size() < NLA_HDRLEN)
		return {0, ""};
	std::vector<unsigned char> entry(NLMSG_HDRLEN);
	nlattr first;
	memcpy(&first, nest.data(), sizeof(first));
	EXPECT_EQ(first.nla_type, 1);
	entry.insert(entry.end(), nest.begin() + NLA_HDRLEN, nest.begin() + first.nla_len);
	auto tb = attrs_of(entry, 0, CTRL_ATTR_MCAST_GRP_ID);
	u32 id = 0;
	if (tb[CTRL_ATTR_MCAST_GRP_ID].size() == 4)
		memcpy(&id, tb[CTRL_ATTR_MCAST_GRP_ID].data(), 4);
	return {id, tb[CTRL_ATTR_MCAST_GRP_NAME].empty() ? "" : (const char *)tb[CTRL_ATTR_MCAST_GRP_NAME].data()};
}

TEST_F(GenlRegistry, TheControllerAnnouncesFamiliesAndGroups)
{
	int fd = user_socket(NETLINK_GENERIC);
	sockaddr_nl any = {AF_NETLINK, 0, 0, 0};
	ASSERT_EQ(sys_bind(fd, (sockaddr *)&any, sizeof(any)), 0);
	int group = 16;  // the controller's "notify"
	ASSERT_EQ(sys_setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, (char *)&group, sizeof(group)), 0);

	genl_family fam = make_family("test_events", 0);
	genl_multicast_group grp = {nullptr, {}, "watch", 0};
	ASSERT_EQ(genl_register_family(&fam), 0);
	ASSERT_EQ(genl_register_mc_group(&fam, &grp), 0);
	genl_unregister_mc_group(&fam, &grp);
	ASSERT_EQ(genl_unregister_family(&fam), 0);

	auto seen = ctrl_messages(this, fd);
	ASSERT_EQ(seen.size(), 4u);
	const u8 order[] = {CTRL_CMD_NEWFAMILY, CTRL_CMD_NEWMCAST_GRP, CTRL_CMD_DELMCAST_GRP, CTRL_CMD_DELFAMILY};
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(seen[i].cmd, order[i]);
		EXPECT_EQ(name_of(seen[i]), "test_events");
		ASSERT_EQ(seen[i].attrs[CTRL_ATTR_FAMILY_ID].size(), 2u);
		u16 id;
		memcpy(&id, seen[i].attrs[CTRL_ATTR_FAMILY_ID].data(), 2);
		EXPECT_EQ(id, fam.id);
	}
	EXPECT_EQ(seen[1].attrs[CTRL_ATTR_VERSION].size(), 0u) << "a group event describes the group only";
	EXPECT_EQ(group_of(seen[1]), (std::pair<u32, std::string>{1, "watch"}));
	EXPECT_EQ(group_of(seen[2]), (std::pair<u32, std::string>{1, "watch"}));
	sys_close(fd);
}

TEST_F(GenlRegistry, TheControllerLooksFamiliesUpAndListsThem)
{
	genl_family fam = make_family("test_lookup", 0);
	ASSERT_EQ(genl_register_family(&fam), 0);
	int fd = user_socket(NETLINK_GENERIC);
	genlmsghdr hdr = {CTRL_CMD_GETFAMILY, 1, 0};
	const u16 ctrl_id = GENL_ID_CTRL;
	const struct {
		const char *what;
		const char *name;  // null: no name attribute
		bool with_id;      // the controller's own id
		const char *answer;  // null: refused
		int error;
	} cases[] = {
		{"by id", nullptr, true, "nlctrl", 0},
		{"the name wins over the id", "test_lookup", true, "test_lookup", 0},
		{"unknown name", "nosuch", false, nullptr, -ENOENT},
		{"neither", nullptr, false, nullptr, -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		nl_message m(GENL_ID_CTRL, NLM_F_ACK, &hdr, sizeof(hdr));
		if (c.with_id)
			m.attr(CTRL_ATTR_FAMILY_ID, &ctrl_id, 2);
		if (c.name)
			m.attr(CTRL_ATTR_FAMILY_NAME, c.name, (int)strlen(c.name) + 1);
		ASSERT_GT(send_to_kernel(fd, m.done()), 0);
		auto reply = receive(fd);
		ASSERT_GE(reply.size(), NLMSG_HDRLEN + 4);
		nlmsghdr h;
		memcpy(&h, reply.data(), sizeof(h));
		if (!c.answer) {
			ASSERT_EQ(h.nlmsg_type, NLMSG_ERROR);
			int err;
			memcpy(&err, &reply[NLMSG_HDRLEN], 4);
			EXPECT_EQ(err, c.error);
			continue;
		}
		ASSERT_EQ(h.nlmsg_type, GENL_ID_CTRL);
		EXPECT_EQ(reply[NLMSG_HDRLEN], CTRL_CMD_NEWFAMILY);
		EXPECT_EQ(name_of({0, attrs_of(reply, GENL_HDRLEN, CTRL_ATTR_MAX)}), c.answer);
		receive(fd);  // the acknowledgement
	}

	// A dump describes every family, the controller with its one command among them.
	nl_message dump(GENL_ID_CTRL, NLM_F_DUMP, &hdr, sizeof(hdr));
	ASSERT_GT(send_to_kernel(fd, dump.done()), 0);
	std::vector<std::string> names;
	for (const auto &m : ctrl_messages(this, fd)) {
		names.push_back(name_of(m));
		if (name_of(m) == "nlctrl") {
			EXPECT_FALSE(m.attrs[CTRL_ATTR_OPS].empty());
		}
	}
	EXPECT_NE(std::find(names.begin(), names.end(), "nlctrl"), names.end());
	EXPECT_NE(std::find(names.begin(), names.end(), "test_lookup"), names.end());
	sys_close(fd);
	EXPECT_EQ(genl_unregister_family(&fam), 0);
}

// A command of the administrator kind runs only for a sender whose rights at send time include
// network administration (or its container form).
TEST_F(GenlRegistry, AnAdministratorCommandNeedsTheSendersRights)
{
	genl_family fam = make_family("test_admin", 0);
	static int runs;
	runs = 0;
	genl_ops op = {1, GENL_ADMIN_PERM, nullptr, [](sk_buff *, genl_info *) { return ++runs, 0; }, nullptr,
		       nullptr, {}};
	ASSERT_EQ(genl_register_family_with_ops(&fam, &op, 1), 0);
	int fd = user_socket(NETLINK_GENERIC);
	genlmsghdr hdr = {1, 1, 0};
	auto *c = const_cast<struct cred *>(current->cred);
	const kernel_cap_t saved = c->cap_effective;
	const struct {
		const char *who;
		int drop[2];  // capabilities taken away (-1: none)
		int error;
	} cases[] = {
		{"neither", {CAP_NET_ADMIN, CAP_VE_ADMIN}, -EPERM},
		{"network administration only", {CAP_VE_ADMIN, -1}, 0},
		{"container administration only", {CAP_NET_ADMIN, -1}, 0},
	};
	for (const auto &cs : cases) {
		SCOPED_TRACE(cs.who);
		c->cap_effective = saved;
		for (int cap : cs.drop)
			if (cap >= 0)
				cap_lower(c->cap_effective, cap);
		nl_message m((u16)fam.id, NLM_F_ACK, &hdr, sizeof(hdr));
		ASSERT_GT(send_to_kernel(fd, m.done()), 0);
		c->cap_effective = saved;
		auto ack = receive(fd);
		ASSERT_GE(ack.size(), NLMSG_HDRLEN + 4);
		int err;
		memcpy(&err, &ack[NLMSG_HDRLEN], 4);
		EXPECT_EQ(err, cs.error);
	}
	EXPECT_EQ(runs, 2);
	sys_close(fd);
	EXPECT_EQ(genl_unregister_family(&fam), 0);
}

}  // namespace
