// Disciplines made, replaced, changed, listed and deleted through routing netlink on lo; size
// tables on the transmit path; the filter chains' reclassify limit; filters added, refused and
// deleted on a classful discipline's chain, and the control-group classifier.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "inet_world.h"
#include "umh_host.h"

#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gen_stats.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_cls.h>
#include <quorv/pkt_sched.h>
#include <quorv/sched.h>
#include <quorv/rtnetlink.h>

namespace {

// One traffic-control request: header, tcmsg, attributes.
class tc_request {
public:
	tc_request(u16 type, u16 flags, int ifindex, u32 parent, u32 handle)
	{
		msg.resize(NLMSG_HDRLEN + sizeof(tcmsg));
		tcmsg t{};
		t.tcm_ifindex = ifindex;
		t.tcm_parent = parent;
		t.tcm_handle = handle;
		memcpy(msg.data() + NLMSG_HDRLEN, &t, sizeof(t));
		this->type = type;
		this->flags = flags;
	}
	tc_request &attr(u16 attr_type, const void *data, size_t len)
	{
		size_t at = msg.size();
		msg.resize(at + NLA_ALIGN(4 + len));
		nlattr a = {(u16)(4 + len), attr_type};
		memcpy(msg.data() + at, &a, 4);
		memcpy(msg.data() + at + 4, data, len);
		return *this;
	}
	tc_request &kind(const char *k) { return attr(TCA_KIND, k, strlen(k) + 1); }
	// A nested attribute made of the given inner attributes.
	tc_request &nest(u16 attr_type, const tc_request &inner)
	{
		std::vector<unsigned char> body(inner.msg.begin() + NLMSG_HDRLEN + sizeof(tcmsg), inner.msg.end());
		return attr(attr_type, body.data(), body.size());
	}
	std::vector<unsigned char> bytes() const
	{
		std::vector<unsigned char> m = msg;
		nlmsghdr h = {(u32)m.size(), type, (u16)(NLM_F_REQUEST | NLM_F_ACK | flags), 1, 0};
		memcpy(m.data(), &h, sizeof(h));
		return m;
	}

private:
	std::vector<unsigned char> msg;
	u16 type, flags;
};

// A request's attributes only, for nesting.
tc_request attrs() { return tc_request(0, 0, 0, 0, 0); }

class TcNetlink : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		static bool ready;
		if (!ready) {
			ASSERT_EQ(pktsched_init(), 0);
			ready = true;
		}
		fd = user_socket(NETLINK_ROUTE);
	}
	void TearDown() override
	{
		// Back to the default root.
		send(tc_request(RTM_DELQDISC, 0, lo->ifindex, TC_H_ROOT, 0));
		sys_close(fd);
		InetWorld::TearDown();
	}

	// The error of the acknowledgement (0 for success); notifications echoed are skipped.
	int send(const tc_request &r)
	{
		EXPECT_GE(send_to_kernel(fd, r.bytes()), 0);
		for (;;) {
			std::vector<unsigned char> reply = receive(fd);
			if (reply.empty())
				return 1;
			auto *h = (nlmsghdr *)reply.data();
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((nlmsgerr *)nlmsg_data(h))->error;
		}
	}
	int add_root(const char *kind, u16 flags = NLM_F_CREATE | NLM_F_EXCL)
	{
		return send(tc_request(RTM_NEWQDISC, flags, lo->ifindex, TC_H_ROOT, 0).kind(kind));
	}
	Qdisc *root() { return lo->qdisc; }

	// The discipline messages of a dump, as (kind, handle, parent).
	struct listed {
		std::string kind;
		u32 handle, parent;
	};
	std::vector<listed> dump()
	{
		tc_request r(RTM_GETQDISC, NLM_F_DUMP, 0, 0, 0);
		EXPECT_GE(send_to_kernel(fd, r.bytes()), 0);
		std::vector<listed> out;
		for (;;) {
			std::vector<unsigned char> reply = receive(fd);
			if (reply.empty())
				return out;
			for (size_t at = 0; at + NLMSG_HDRLEN <= reply.size();) {
				auto *h = (nlmsghdr *)(reply.data() + at);
				if (h->nlmsg_len < NLMSG_HDRLEN || at + h->nlmsg_len > reply.size())
					break;
				at += NLMSG_ALIGN(h->nlmsg_len);
				if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
					return out;
				auto *t = (tcmsg *)nlmsg_data(h);
				auto *a = (nlattr *)((char *)t + NLMSG_ALIGN(sizeof(tcmsg)));
				int alen = (int)h->nlmsg_len - NLMSG_HDRLEN - (int)NLMSG_ALIGN(sizeof(tcmsg));
				nlattr *k = nla_find(a, alen, TCA_KIND);
				out.push_back({k ? (const char *)nla_data(k) : "", t->tcm_handle, t->tcm_parent});
			}
		}
	}

	int fd = -1;
};

TEST_F(TcNetlink, RootsWithoutAHandleTakeTheNextFreeMajor)
{
	ASSERT_EQ(add_root("pfifo"), 0);
	u32 first = root()->handle;
	EXPECT_EQ(TC_H_MIN(first), 0u);
	EXPECT_GE(first, 0x80010000u);
	EXPECT_STREQ(root()->ops->id, "pfifo");

	// Adding again over it is refused; replacing makes a new one with the next major.
	EXPECT_EQ(add_root("pfifo"), -EEXIST);
	ASSERT_EQ(add_root("bfifo", NLM_F_CREATE | NLM_F_REPLACE), 0);
	EXPECT_EQ(root()->handle, first + 0x10000);
	EXPECT_STREQ(root()->ops->id, "bfifo");

	std::vector<listed> l = dump();
	ASSERT_EQ(l.size(), 1u);
	EXPECT_EQ(l[0].kind, "bfifo");
	EXPECT_EQ(l[0].handle, first + 0x10000);
	EXPECT_EQ(l[0].parent, TC_H_ROOT);
}

TEST_F(TcNetlink, RequestsAreCheckedBeforeAnythingChanges)
{
	const struct {
		const char *what;
		tc_request req;
		int expect;
	} cases[] = {
		{"no such device", tc_request(RTM_NEWQDISC, NLM_F_CREATE, 999, TC_H_ROOT, 0).kind("pfifo"), -ENODEV},
		{"a handle with a minor", tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0x10001).kind("pfifo"), -EINVAL},
		{"create without the create flag", tc_request(RTM_NEWQDISC, 0, lo->ifindex, TC_H_ROOT, 0).kind("pfifo"), -ENOENT},
		{"change without a parent or handle", tc_request(RTM_NEWQDISC, 0, lo->ifindex, 0, 0).kind("pfifo"), -EINVAL},
		{"delete without a parent", tc_request(RTM_DELQDISC, 0, lo->ifindex, 0, 0x10000), -ENOENT},
		{"get of a missing handle", tc_request(RTM_GETQDISC, 0, lo->ifindex, 0, 0x50000), -ENOENT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(send(c.req), c.expect);
	}
	EXPECT_EQ(root()->handle, 0u);  // still the default
}

TEST_F(TcNetlink, AnUnknownKindAsksForItsModuleThenIsMissing)
{
	EXPECT_EQ(add_root("nosuch"), -ENOENT);
	EXPECT_STREQ(host_last_module_request(), "sch_nosuch");
}

TEST_F(TcNetlink, AChangeKeepsTheHandleAndAppliesTheOptions)
{
	ASSERT_EQ(add_root("pfifo"), 0);
	u32 handle = root()->handle;
	tc_fifo_qopt opt = {7};
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, 0, lo->ifindex, 0, handle).kind("pfifo").attr(TCA_OPTIONS, &opt, sizeof(opt))), 0);
	EXPECT_EQ(root()->handle, handle);
	EXPECT_EQ(*(u32 *)qdisc_priv(root()), 7u);
	// A different kind cannot be changed into.
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, 0, lo->ifindex, 0, handle).kind("bfifo")), -EINVAL);
}

TEST_F(TcNetlink, ARateAttributeStartsAnEstimatorForTheDiscipline)
{
	tc_estimator est = {0, 2};
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, lo->ifindex, TC_H_ROOT, 0)
			       .kind("pfifo")
			       .attr(TCA_RATE, &est, sizeof(est))),
		  0);
	rtnl_lock();
	EXPECT_TRUE(gen_estimator_active(&root()->bstats, &root()->rate_est));
	rtnl_unlock();
	est.interval = 4;
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("bfifo")
			       .attr(TCA_RATE, &est, sizeof(est))),
		  -EINVAL);
	EXPECT_STREQ(root()->ops->id, "pfifo");
}

tc_request stab_of(const tc_sizespec &spec, const std::vector<u16> &data)
{
	tc_request inner = attrs();
	inner.attr(TCA_STAB_BASE, &spec, sizeof(spec));
	if (!data.empty())
		inner.attr(TCA_STAB_DATA, data.data(), data.size() * sizeof(u16));
	return inner;
}

TEST_F(TcNetlink, SizeTablesAreCheckedAndShared)
{
	tc_sizespec spec{};
	spec.tsize = 4;
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("pfifo")
			       .nest(TCA_STAB, stab_of(spec, {1, 2, 3}))),
		  -EINVAL);
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("pfifo")
			       .nest(TCA_STAB, stab_of(spec, {1, 2, 3, 4}))),
		  0);
	qdisc_size_table *first = root()->stab;
	ASSERT_NE(first, nullptr);
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("bfifo")
			       .nest(TCA_STAB, stab_of(spec, {1, 2, 3, 4}))),
		  0);
	EXPECT_EQ(root()->stab, first);  // the equal table, shared
}

// Overhead, cells and a table: slot = (len + overhead + align) >> cell_log; past the table the
// last entry repeats for each whole table, plus the entry of the remainder.
TEST(SizeTable, PacketLengthsAsTheLinkCountsThem)
{
	struct {
		tc_sizespec spec;
		std::vector<u16> data;
		unsigned int len, expect;
	} cases[] = {
		{{0, 0, 0, 24, 0, 0, 0, 0}, {}, 100, 124},
		{{0, 0, 0, -200, 0, 0, 0, 0}, {}, 100, 1},
		{{4, 0, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 33, 30},
		{{4, 2, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 160, (40 * 2 + 30) << 2},
		{{4, 0, -10, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 5, 10},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "len " << c.len);
		std::vector<unsigned char> mem(sizeof(qdisc_size_table) + c.data.size() * sizeof(u16));
		auto *stab = (qdisc_size_table *)mem.data();
		stab->szopts = c.spec;
		memcpy(stab->data, c.data.data(), c.data.size() * sizeof(u16));
		sk_buff skb{};
		skb.len = c.len;
		qdisc_calculate_pkt_len(&skb, stab);
		EXPECT_EQ(qdisc_pkt_len(&skb), c.expect);
	}
}

// A classifier that asks for the chain again every time.
int always_reclassify(sk_buff *, tcf_proto *, tcf_result *) { return TC_ACT_RECLASSIFY; }

TEST(Classify, TheFifthReclassifyDropsThePacket)
{
	tcf_proto tp{};
	tp.classify = always_reclassify;
	tp.protocol = htons(ETH_P_ALL);
	tp.prio = 0x12340007;
	sk_buff skb{};
	tcf_result res{};
	host_log_clear();
	EXPECT_EQ(tc_classify(&skb, &tp, &res), TC_ACT_SHOT);
	EXPECT_NE(host_log().find("rule prio 7 protocol 03 reclassify loop, packet dropped"), std::string::npos);

	// A classifier for another protocol is passed over: no match.
	tp.protocol = htons(0x0800);
	skb.protocol = htons(0x86DD);
	EXPECT_EQ(tc_classify(&skb, &tp, &res), -1);
}

}  // namespace

namespace {

// A classful kind for the tests: classes 1 and 2, each with a leaf that can be grafted over.
struct two_class_priv {
	Qdisc *leaf[2];
};

two_class_priv *priv_of(Qdisc *q) { return (two_class_priv *)qdisc_priv(q); }

unsigned long two_get(Qdisc *, u32 classid)
{
	u32 minor = TC_H_MIN(classid);
	return minor >= 1 && minor <= 2 ? minor : 0;
}
void two_put(Qdisc *, unsigned long) {}
Qdisc *two_leaf(Qdisc *q, unsigned long cl) { return priv_of(q)->leaf[cl - 1]; }
int two_graft(Qdisc *q, unsigned long cl, Qdisc *child, Qdisc **old)
{
	*old = priv_of(q)->leaf[cl - 1];
	priv_of(q)->leaf[cl - 1] = child;
	return 0;
}
void two_walk(Qdisc *q, qdisc_walker *w)
{
	for (unsigned long cl = 1; cl <= 2 && !w->stop; cl++) {
		if (w->count < w->skip) {
			w->count++;
			continue;
		}
		if (w->fn(q, cl, w) < 0) {
			w->stop = 1;
			break;
		}
		w->count++;
	}
}
int two_dump(Qdisc *q, unsigned long cl, sk_buff *, tcmsg *tcm)
{
	tcm->tcm_handle = TC_H_MAKE(q->handle, cl);
	tcm->tcm_parent = TC_H_ROOT;
	return 0;
}
void two_destroy(Qdisc *q)
{
	for (Qdisc *leaf : priv_of(q)->leaf)
		if (leaf)
			qdisc_destroy(leaf);
}

const Qdisc_class_ops two_class_ops = {
	.graft = two_graft,
	.leaf = two_leaf,
	.get = two_get,
	.put = two_put,
	.walk = two_walk,
	.dump = two_dump,
};

Qdisc_ops two_class_qdisc_ops = {
	.cl_ops = &two_class_ops,
	.id = "twoclass",
	.priv_size = sizeof(two_class_priv),
	.destroy = two_destroy,
};

class TcClasses : public TcNetlink {
protected:
	void SetUp() override
	{
		TcNetlink::SetUp();
		static bool registered;
		if (!registered) {
			ASSERT_EQ(register_qdisc(&two_class_qdisc_ops), 0);
			registered = true;
		}
		ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0x10000).kind("twoclass")), 0);
	}
	int class_request(u16 type, u16 flags, u32 parent, u32 handle)
	{
		return send(tc_request(type, flags, lo->ifindex, parent, handle));
	}
};

TEST_F(TcClasses, TheRegistryRefusesDuplicatesAndCompletesOperations)
{
	EXPECT_EQ(register_qdisc(&two_class_qdisc_ops), -EEXIST);
	// No dequeue: both become the no-op ones.
	EXPECT_EQ(two_class_qdisc_ops.dequeue, noop_dequeue);
	EXPECT_EQ(two_class_qdisc_ops.peek, noop_dequeue);
	Qdisc_ops half = {.id = "half", .dequeue = noop_dequeue};
	EXPECT_EQ(register_qdisc(&half), -EINVAL);  // a dequeue without a peek
	EXPECT_EQ(unregister_qdisc(&half), -ENOENT);
}

TEST_F(TcClasses, ADisciplineGraftedUnderItsOwnClassIsALoop)
{
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, 0x10001, 0x20000).kind("pfifo")), 0);
	Qdisc *child = qdisc_lookup(lo, 0x20000);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->parent, 0x10001u);
	EXPECT_EQ(priv_of(root())->leaf[0], child);

	// The root under its own class 1:2, and the child under 1:2 while it hangs under 1:1.
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, lo->ifindex, 0x10002, 0x10000).kind("twoclass")), -ELOOP);
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, lo->ifindex, 0x10002, 0x20000).kind("pfifo")), -EEXIST);

	// Deleting the child puts nothing in its place.
	EXPECT_EQ(send(tc_request(RTM_DELQDISC, 0, lo->ifindex, 0x10001, 0x20000)), 0);
	EXPECT_EQ(priv_of(root())->leaf[0], nullptr);
	EXPECT_EQ(qdisc_lookup(lo, 0x20000), nullptr);
}

TEST_F(TcClasses, ClassRequestsFindTheirClassOrSayWhy)
{
	const struct {
		const char *what;
		u16 type, flags;
		u32 parent, handle;
		int expect;
	} cases[] = {
		{"get of class 1", RTM_GETTCLASS, 0, 0, 0x10001, 0},
		{"get with only a minor", RTM_GETTCLASS, 0, 0, 0x2, 0},
		{"get of a missing class", RTM_GETTCLASS, 0, 0, 0x10003, -ENOENT},
		{"majors that disagree", RTM_GETTCLASS, 0, 0x30000, 0x10001, -EINVAL},
		{"no discipline with that major", RTM_GETTCLASS, 0, 0, 0x70001, -ENOENT},
		{"new over an existing class, exclusive", RTM_NEWTCLASS, NLM_F_CREATE | NLM_F_EXCL, 0, 0x10001, -EEXIST},
		{"change without a change operation", RTM_NEWTCLASS, 0, 0, 0x10001, -EOPNOTSUPP},
		{"delete without a delete operation", RTM_DELTCLASS, 0, 0, 0x10001, -EOPNOTSUPP},
		{"new class without create", RTM_NEWTCLASS, 0, 0, 0x10003, -ENOENT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(class_request(c.type, c.flags, c.parent, c.handle), c.expect);
	}
}

TEST_F(TcClasses, TheClassDumpListsEveryClassOfTheDevice)
{
	tc_request r(RTM_GETTCLASS, NLM_F_DUMP, lo->ifindex, 0, 0);
	ASSERT_GE(send_to_kernel(fd, r.bytes()), 0);
	std::vector<u32> handles;
	for (;;) {
		std::vector<unsigned char> reply = receive(fd);
		if (reply.empty())
			break;
		bool done = false;
		for (size_t at = 0; at + NLMSG_HDRLEN <= reply.size();) {
			auto *h = (nlmsghdr *)(reply.data() + at);
			if (h->nlmsg_len < NLMSG_HDRLEN || at + h->nlmsg_len > reply.size())
				break;
			at += NLMSG_ALIGN(h->nlmsg_len);
			if (h->nlmsg_type != RTM_NEWTCLASS) {
				done = true;
				break;
			}
			handles.push_back(((tcmsg *)nlmsg_data(h))->tcm_handle);
		}
		if (done)
			break;
	}
	EXPECT_EQ(handles, (std::vector<u32>{0x10001, 0x10002}));
}

}  // namespace

namespace {

// The same two classes with one filter chain on the discipline.
struct chained_priv {
	Qdisc *leaf[2];
	tcf_proto *filters;
};
tcf_proto **chained_chain(Qdisc *q, unsigned long cl)
{
	return cl ? nullptr : &((chained_priv *)qdisc_priv(q))->filters;
}
void chained_destroy(Qdisc *q)
{
	two_destroy(q);
	tcf_destroy_chain(&((chained_priv *)qdisc_priv(q))->filters);
}
const Qdisc_class_ops chained_class_ops = [] {
	Qdisc_class_ops ops = two_class_ops;
	ops.tcf_chain = chained_chain;
	return ops;
}();
Qdisc_ops chained_qdisc_ops = {
	.cl_ops = &chained_class_ops,
	.id = "chained",
	.priv_size = sizeof(chained_priv),
	.destroy = chained_destroy,
};

class TcFilters : public TcNetlink {
protected:
	void SetUp() override
	{
		TcNetlink::SetUp();
		static bool registered;
		if (!registered) {
			ASSERT_EQ(register_qdisc(&chained_qdisc_ops), 0);
			ASSERT_EQ(tc_filter_init(), 0);
			ASSERT_EQ(init_cgroup_cls(), 0);
			registered = true;
		}
		ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0x10000).kind("chained")), 0);
	}
	// A filter request: priority in the high half of info, protocol (IPv4) in the low half.
	int filter(u16 type, u16 flags, u32 prio, u32 handle, const char *kind = "cgroup", bool options = true,
		   u32 parent = 0x10000)
	{
		tcmsg t{};
		t.tcm_ifindex = lo->ifindex;
		t.tcm_parent = parent;
		t.tcm_handle = handle;
		t.tcm_info = TC_H_MAKE(prio << 16, htons(ETH_P_IP));
		return send_filter(type, flags, t, kind, options);
	}
	// The request with its kind and an empty options nest; the acknowledgement's error.
	int send_filter(u16 type, u16 flags, const tcmsg &t, const char *kind, bool options)
	{
		std::vector<unsigned char> msg(NLMSG_HDRLEN + sizeof(tcmsg));
		memcpy(msg.data() + NLMSG_HDRLEN, &t, sizeof(t));
		auto put = [&](u16 at, const void *data, size_t len) {
			size_t o = msg.size();
			msg.resize(o + NLA_ALIGN(4 + len));
			nlattr a = {(u16)(4 + len), at};
			memcpy(msg.data() + o, &a, 4);
			if (len)
				memcpy(msg.data() + o + 4, data, len);
		};
		if (kind)
			put(TCA_KIND, kind, strlen(kind) + 1);
		if (options)
			put(TCA_OPTIONS, nullptr, 0);
		nlmsghdr h = {(u32)msg.size(), type, (u16)(NLM_F_REQUEST | NLM_F_ACK | flags), 1, 0};
		memcpy(msg.data(), &h, sizeof(h));
		EXPECT_GE(send_to_kernel(fd, msg), 0);
		for (;;) {
			std::vector<unsigned char> reply = receive(fd);
			if (reply.empty())
				return 1;
			auto *hh = (nlmsghdr *)reply.data();
			if (hh->nlmsg_type == NLMSG_ERROR)
				return ((nlmsgerr *)nlmsg_data(hh))->error;
		}
	}
	std::vector<u32> priorities()
	{
		std::vector<u32> out;
		for (tcf_proto *tp = ((chained_priv *)qdisc_priv(root()))->filters; tp; tp = tp->next)
			out.push_back(tp->prio >> 16);
		return out;
	}
};

TEST_F(TcFilters, FiltersWithoutAPriorityGoInFrontFrom49152Down)
{
	ASSERT_EQ(filter(RTM_NEWTFILTER, NLM_F_CREATE, 0, 1), 0);
	ASSERT_EQ(filter(RTM_NEWTFILTER, NLM_F_CREATE, 0, 2), 0);
	ASSERT_EQ(filter(RTM_NEWTFILTER, NLM_F_CREATE, 10, 3), 0);
	EXPECT_EQ(priorities(), (std::vector<u32>{10, 49151, 49152}));
	// Deleting with handle 0 removes the classifier of that priority.
	EXPECT_EQ(filter(RTM_DELTFILTER, 0, 49151, 0, nullptr, false), 0);
	EXPECT_EQ(priorities(), (std::vector<u32>{10, 49152}));
}

TEST_F(TcFilters, FilterRequestsAreCheckedBeforeAnythingChanges)
{
	ASSERT_EQ(filter(RTM_NEWTFILTER, NLM_F_CREATE, 5, 1), 0);
	const struct {
		const char *what;
		u16 type, flags;
		u32 prio, handle;
		const char *kind;
		bool options;
		u32 parent;
		int expect;
	} cases[] = {
		{"no priority without create", RTM_NEWTFILTER, 0, 0, 1, "cgroup", true, 0x10000, -ENOENT},
		{"an unknown kind", RTM_NEWTFILTER, NLM_F_CREATE, 7, 1, "nosuch", true, 0x10000, -ENOENT},
		{"no kind for a new classifier", RTM_NEWTFILTER, NLM_F_CREATE, 7, 1, nullptr, true, 0x10000, -EINVAL},
		{"another kind at a used priority", RTM_NEWTFILTER, NLM_F_CREATE, 5, 1, "other", true, 0x10000, -EINVAL},
		{"a cgroup instance needs a handle", RTM_NEWTFILTER, NLM_F_CREATE, 8, 0, "cgroup", true, 0x10000, -EINVAL},
		{"its one instance keeps its handle", RTM_NEWTFILTER, NLM_F_CREATE, 5, 2, "cgroup", true, 0x10000, -ENOENT},
		{"options are required", RTM_NEWTFILTER, NLM_F_CREATE, 8, 1, "cgroup", false, 0x10000, -EINVAL},
		{"a discipline that is not there", RTM_NEWTFILTER, NLM_F_CREATE, 8, 1, "cgroup", true, 0x70000, -EINVAL},
		{"a class without a chain", RTM_NEWTFILTER, NLM_F_CREATE, 8, 1, "cgroup", true, 0x10001, -EINVAL},
		{"a missing class", RTM_NEWTFILTER, NLM_F_CREATE, 8, 1, "cgroup", true, 0x10007, -ENOENT},
		{"delete of a filter it does not have", RTM_DELTFILTER, 0, 5, 9, nullptr, false, 0x10000, -ENOENT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(filter(c.type, c.flags, c.prio, c.handle, c.kind, c.options, c.parent), c.expect);
		EXPECT_EQ(priorities(), (std::vector<u32>{5}));
	}
	EXPECT_STREQ(host_last_module_request(), "cls_nosuch");
}

TEST_F(TcFilters, TheCgroupClassifierSendsATasksPacketsToItsGroupsClass)
{
	ASSERT_EQ(filter(RTM_NEWTFILTER, NLM_F_CREATE, 5, 1), 0);
	tcf_proto *tp = ((chained_priv *)qdisc_priv(root()))->filters;
	ASSERT_NE(tp, nullptr);
	cgroup_cls_state cs{};
	css_set set{};
	set.subsys[net_cls_subsys_id] = &cs.css;
	css_set *saved = current->cgroups;
	current->cgroups = &set;
	sk_buff skb{};
	skb.protocol = htons(ETH_P_IP);
	tcf_result res{};
	struct {
		const char *what;
		u32 classid;
		bool bh_off;
		int expect;
	} cases[] = {
		{"a sender's group with a class", 0x10002, true, 0},
		{"no class in the group", 0, true, -1},
		{"not from the transmit path of a sender", 0x10002, false, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cs.classid = c.classid;
		res = {};
		if (c.bh_off)
			local_bh_disable();
		EXPECT_EQ(tc_classify(&skb, tp, &res), c.expect);
		if (c.bh_off)
			local_bh_enable();
		if (c.expect == 0) {
			EXPECT_EQ(res.classid, c.classid);
		}
	}
	current->cgroups = saved;
}

}  // namespace
