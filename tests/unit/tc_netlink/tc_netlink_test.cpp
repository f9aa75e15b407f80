// Disciplines made, replaced, changed, listed and deleted through routing netlink on lo; size
// tables on the transmit path; the filter chains' reclassify limit; filters added, refused and
// deleted on a classful discipline's chain, and the control-group classifier.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "inet_world.h"
#include "nl_message.h"
#include "umh_host.h"

#include <quorv/act_api.h>
#include <quorv/ematch.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gen_stats.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/pkt_cls.h>
#include <quorv/pkt_sched.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

namespace {

// One traffic-control request: header, tcmsg, attributes.
class tc_request {
public:
	// Only the tcmsg is written here. The netlink header's bytes stay zero until bytes() fills
	// them, because the header holds the total length and that is known only once all attributes
	// have been appended.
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
	// The attribute's own length counts its 4-byte header and the payload but not the padding,
	// while the message grows by the padded size. The kind "pfifo" has 6 bytes with its
	// terminator, so the length field says 10 and the message grows by 12. The padding is zero
	// because resize() fills new bytes with zero. Returning the object lets calls be chained.
	tc_request &attr(u16 attr_type, const void *data, size_t len)
	{
		size_t at = msg.size();
		msg.resize(at + NLA_ALIGN(4 + len));
		nlattr a = {(u16)(4 + len), attr_type};
		memcpy(msg.data() + at, &a, 4);
		memcpy(msg.data() + at + 4, data, len);
		return *this;
	}
	// The terminating NUL is part of the payload, hence the + 1.
	tc_request &kind(const char *k) { return attr(TCA_KIND, k, strlen(k) + 1); }
	// A nested attribute made of the given inner attributes.
	tc_request &nest(u16 attr_type, const tc_request &inner)
	{
		// Cuts the header and tcmsg off the inner request, so its type, flags and tcmsg values
		// never reach the message. That is why attrs() can pass zeros for all of them.
		std::vector<unsigned char> body(inner.msg.begin() + NLMSG_HDRLEN + sizeof(tcmsg), inner.msg.end());
		return attr(attr_type, body.data(), body.size());
	}
	// Builds the final message in a copy, so the request itself is unchanged and can be sent or
	// nested again. NLM_F_ACK is added to every request because send() waits for the
	// acknowledgement. The sequence number is a constant 1, as the replies are not matched by it.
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

// Base fixture of the netlink tests. It gives each test a routing socket in fd and works on the
// root discipline of lo, which TearDown() deletes again so that the next test starts from the
// default.
class TcNetlink : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		// Being static, the flag outlives the fixture object, so the scheduler is initialised once
		// per process although SetUp() runs for each test. It is set only after the assertion, so
		// a failed initialisation is tried again by the next test.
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
		// The socket may only be closed after the delete request above, which is sent through it.
		// That request's result is ignored, since a test may end with the default root still in
		// place and nothing to delete.
		sys_close(fd);
		InetWorld::TearDown();
	}

	// The error of the acknowledgement (0 for success); notifications echoed are skipped.
	int send(const tc_request &r)
	{
		// The positive 1 returned below for a missing reply cannot be mistaken for success (0) or
		// for a negative errno, so a test comparing against either fails visibly.
		EXPECT_GE(send_to_kernel(fd, r.bytes()), 0);
		for (;;) {
			std::vector<unsigned char> reply = receive(fd);
			// An empty buffer means that nothing more is queued, which ends the loop instead of
			// waiting for an acknowledgement that does not come.
			if (reply.empty())
				return 1;
			auto *h = (nlmsghdr *)reply.data();
			if (h->nlmsg_type == NLMSG_ERROR)
				return ((nlmsgerr *)nlmsg_data(h))->error;
		}
	}
	// A handle of 0 leaves the choice of the major to the kernel. The default flags refuse to
	// touch an existing root that was explicitly made; callers that want to swap it pass
	// NLM_F_REPLACE instead.
	int add_root(const char *kind, u16 flags = NLM_F_CREATE | NLM_F_EXCL)
	{
		return send(tc_request(RTM_NEWQDISC, flags, lo->ifindex, TC_H_ROOT, 0).kind(kind));
	}
	// Reads the pointer afresh on each call. A replace or delete puts another discipline there, so
	// a test should not keep the result across such a request.
	Qdisc *root() { return lo->qdisc; }

	// The discipline messages of a dump, as (kind, handle, parent).
	struct listed {
		std::string kind;
		u32 handle, parent;
	};
	// One received buffer can hold several messages, so the outer loop takes buffers and the inner
	// one walks the messages in each. The listing ends at NLMSG_DONE, at an error message or when
	// no buffer is left; what was gathered so far is returned in each case.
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
				// Both checks must come before the length is used. A length below the header's
				// size could keep the walk from advancing, and one past the end of the buffer
				// would let the attribute search read beyond the reply.
				if (h->nlmsg_len < NLMSG_HDRLEN || at + h->nlmsg_len > reply.size())
					break;
				// The position moves on before the message is handled, rounded up because the next
				// message starts on an aligned boundary.
				at += NLMSG_ALIGN(h->nlmsg_len);
				if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
					return out;
				auto *t = (tcmsg *)nlmsg_data(h);
				auto *a = (nlattr *)((char *)t + NLMSG_ALIGN(sizeof(tcmsg)));
				// What remains of the message after its header and the padded tcmsg is the length
				// of the attribute area that nla_find() may search.
				int alen = (int)h->nlmsg_len - NLMSG_HDRLEN - (int)NLMSG_ALIGN(sizeof(tcmsg));
				nlattr *k = nla_find(a, alen, TCA_KIND);
				// A message without a kind is kept with an empty string, so it still counts in the
				// size a test compares.
				out.push_back({k ? (const char *)nla_data(k) : "", t->tcm_handle, t->tcm_parent});
			}
		}
	}

	int fd = -1;
};

TEST_F(TcNetlink, RootsWithoutAHandleTakeTheNextFreeMajor)
{
	ASSERT_EQ(add_root("pfifo"), 0);
	// The handle is saved as a number, not read again later, because the replace below removes
	// this discipline. The major is the upper 16 bits, so the next major is 0x10000 higher:
	// 0x80010000 would be followed by 0x80020000.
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
	// Exactly one entry is expected, so the replaced pfifo must be gone from the listing and not
	// only from the device.
	ASSERT_EQ(l.size(), 1u);
	EXPECT_EQ(l[0].kind, "bfifo");
	EXPECT_EQ(l[0].handle, first + 0x10000);
	EXPECT_EQ(l[0].parent, TC_H_ROOT);
}

TEST_F(TcNetlink, RequestsAreCheckedBeforeAnythingChanges)
{
	// The cases share one device and run in order without a reset between them. None may therefore
	// leave a discipline behind, which the check of the root's handle after the loop confirms for
	// the whole table.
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

// A device never brought up has the built-in discipline at its root, which belongs to no
// device: asking for it answers, deleting it finds nothing to delete.
int drop_xmit(sk_buff *skb, net_device *)
{
	// A transmit function that returns NETDEV_TX_OK has taken over the packet, so it has to free
	// it.
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops drop_ops = {.ndo_start_xmit = drop_xmit};
void drop_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &drop_ops;
}

// The device is registered but never opened, so noop_qdisc stays at its root. The comparison with
// noop_qdisc is the precondition of the two requests that follow: without it they could be
// answering for another discipline.
TEST_F(TcNetlink, TheBuiltInRootOfADeviceNeverUpCanBeAskedFor)
{
	net_device *dev = alloc_netdev(0, "down%d", drop_setup);
	ASSERT_NE(dev, nullptr);
	ASSERT_EQ(register_netdev(dev), 0);
	ASSERT_EQ(dev->qdisc, &noop_qdisc);
	EXPECT_EQ(send(tc_request(RTM_GETQDISC, 0, dev->ifindex, TC_H_ROOT, 0)), 0);
	EXPECT_EQ(send(tc_request(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, 0)), -ENOENT);
	// The device has to be unregistered before its memory is freed, since the registry still
	// refers to it until then.
	unregister_netdev(dev);
	free_netdev(dev);
}

TEST_F(TcNetlink, AnUnknownKindAsksForItsModuleThenIsMissing)
{
	EXPECT_EQ(add_root("nosuch"), -ENOENT);
	// The module name is the prefix "sch_" followed by the kind, and the request for it is made
	// before the kind is reported as missing.
	EXPECT_STREQ(host_last_module_request(), "sch_nosuch");
}

TEST_F(TcNetlink, AChangeKeepsTheHandleAndAppliesTheOptions)
{
	ASSERT_EQ(add_root("pfifo"), 0);
	// The requests below name the discipline by this handle with a parent of 0 and without the
	// create flag, which makes them changes of the existing one and not new disciplines.
	u32 handle = root()->handle;
	tc_fifo_qopt opt = {7};
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, 0, lo->ifindex, 0, handle).kind("pfifo").attr(TCA_OPTIONS, &opt, sizeof(opt))), 0);
	EXPECT_EQ(root()->handle, handle);
	// Reads the first 32 bits of the discipline's private area, where the fifo keeps its limit. A
	// change to that private layout breaks this check.
	EXPECT_EQ(*(u32 *)qdisc_priv(root()), 7u);
	// A different kind cannot be changed into.
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, 0, lo->ifindex, 0, handle).kind("bfifo")), -EINVAL);
}

// The estimator is found by the addresses of the root's counters, so it belongs to this very
// discipline. An interval of 4 is out of range and makes the whole replace fail: the old pfifo
// must still be the root afterwards, not a half-made bfifo.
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

// Builds the inside of a size table attribute. With no entries the data attribute is left out
// altogether rather than sent with an empty payload.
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
	// The table size in the specification has to agree with the number of entries sent. The first
	// request announces 4 but carries 3, so it is refused.
	tc_sizespec spec{};
	spec.tsize = 4;
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("pfifo")
			       .nest(TCA_STAB, stab_of(spec, {1, 2, 3}))),
		  -EINVAL);
	// A size whose byte count wraps to the two entries given is no match for them.
	tc_sizespec huge = spec;
	// With 2-byte entries this size gives 0x80000002 * 2 = 0x100000004, which in 32 bits is 4,
	// just the byte count of the two entries sent. A comparison of bytes in 32 bits would accept
	// it, so the refusal shows that the check does not wrap.
	huge.tsize = 0x80000002u;
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("pfifo")
			       .nest(TCA_STAB, stab_of(huge, {1, 2}))),
		  -EINVAL);
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("pfifo")
			       .nest(TCA_STAB, stab_of(spec, {1, 2, 3, 4}))),
		  0);
	// Kept for comparing addresses after the replace. Equal contents would not be enough there:
	// the second discipline must refer to the same table object, which therefore has to outlive
	// the pfifo that first brought it.
	qdisc_size_table *first = root()->stab;
	ASSERT_NE(first, nullptr);
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, lo->ifindex, TC_H_ROOT, 0)
			       .kind("bfifo")
			       .nest(TCA_STAB, stab_of(spec, {1, 2, 3, 4}))),
		  0);
	EXPECT_EQ(root()->stab, first);  // the equal table, shared
}

// Overhead, cells and a table: slot = (len + overhead + align) >> cell_log; past the table the
// last entry repeats for each whole table, plus the entry of the remainder; lengths past a
// packet length's range are its largest.
TEST(SizeTable, PacketLengthsAsTheLinkCountsThem)
{
	// The first two spec values are cell_log and size_log, then cell_align, overhead and, last,
	// the number of entries. With cell_log 4, length 33 falls in slot 33 >> 4 = 2, which holds 30.
	// Length 160 gives slot 10 of a table of 4: two whole tables and remainder 2, so 40 * 2 + 30 =
	// 110, shifted left by size_log 2 to 440.
	struct {
		tc_sizespec spec;
		std::vector<u16> data;
		// The results are bounded at both ends. An overhead of -200 on length 100 gives -100,
		// which becomes 1, and an alignment that makes the slot negative uses slot 0. Entry 20
		// shifted by 27 is 2684354560 and still fits in 32 bits, while a shift by 28 does not and
		// becomes 0xffffffff. Shifts of 32 or more must also give defined results: a cell_log of
		// 200 selects slot 0.
		unsigned int len, expect;
	} cases[] = {
		{{0, 0, 0, 24, 0, 0, 0, 0}, {}, 100, 124},
		{{0, 0, 0, -200, 0, 0, 0, 0}, {}, 100, 1},
		{{4, 0, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 33, 30},
		{{4, 2, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 160, (40 * 2 + 30) << 2},
		{{4, 0, -10, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 5, 10},
		// Whatever a request gave stays within a packet length's range.
		{{0, 0, 0, 0x7fffff00, 0, 0, 0, 0}, {}, 1499, 0x7fffff00u + 1499},
		{{0, 0, 0, -0x7fffff00, 0, 0, 0, 0}, {}, 1499, 1},
		{{0, 0, 0x7fff, 0x7fffff00, 0, 0, 0, 4}, {10, 20, 30, 40}, 1499, 0xffffffffu},
		{{200, 0, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 1499, 10},
		{{0, 40, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 2, 0xffffffffu},
		{{0, 27, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 1, 20u << 27},
		{{0, 28, 0, 0, 0, 0, 0, 4}, {10, 20, 30, 40}, 1, 0xffffffffu},
		{{0, 200, 0, 0, 0, 0, 0, 4}, {0, 20, 30, 40}, 0, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "len " << c.len);
		// The entries follow the structure directly in memory, so the buffer is sized for both.
		// The vector fills it with zeros, which leaves the fields not set here at zero.
		std::vector<unsigned char> mem(sizeof(qdisc_size_table) + c.data.size() * sizeof(u16));
		auto *stab = (qdisc_size_table *)mem.data();
		stab->szopts = c.spec;
		memcpy(stab->data, c.data.data(), c.data.size() * sizeof(u16));
		sk_buff skb{};
		skb.len = c.len;
		// The computed length is stored with the packet and not returned, so it is read back
		// through qdisc_pkt_len(). The packet's own len stays the input.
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
	// The packet below has protocol 0, so only a rule for all protocols reaches the classifier
	// here.
	tp.protocol = htons(ETH_P_ALL);
	// The upper half is set on purpose. The log message must show the lower 16 bits alone, which
	// are 7, and the protocol in host order, 03.
	tp.prio = 0x12340007;
	sk_buff skb{};
	tcf_result res{};
	host_log_clear();
	EXPECT_EQ(tc_classify(&skb, &tp, &res), TC_ACT_SHOT);
	EXPECT_NE(host_log().find("rule prio 7 protocol 03 reclassify loop, packet dropped"), std::string::npos);

	// A classifier for another protocol is passed over: no match.
	tp.protocol = htons(0x0800);
	// The rule is for IPv4 and the packet is IPv6. Since the classifier always asks for another
	// round, a result of -1 shows that it was not called at all.
	skb.protocol = htons(0x86DD);
	EXPECT_EQ(tc_classify(&skb, &tp, &res), -1);
}

}  // namespace

namespace {

// A classful kind for the tests: classes 1 and 2, each with a leaf that can be grafted over.
struct two_class_priv {
	// Class n uses slot n - 1. A slot is null while nothing is grafted to its class.
	Qdisc *leaf[2];
};

two_class_priv *priv_of(Qdisc *q) { return (two_class_priv *)qdisc_priv(q); }

// The class reference handed out is the minor itself, with 0 for "no such class": 0x10002 gives 2
// and 0x10003 gives 0. The major is not compared here. The other operations rely on getting 1 or 2
// from this function.
unsigned long two_get(Qdisc *, u32 classid)
{
	u32 minor = TC_H_MIN(classid);
	return minor >= 1 && minor <= 2 ? minor : 0;
}
// The references from two_get() are plain numbers without a count, so there is nothing to give
// back.
void two_put(Qdisc *, unsigned long) {}
// Needs a class of 1 or 2. A 0, which stands for no class, would index before the array.
Qdisc *two_leaf(Qdisc *q, unsigned long cl) { return priv_of(q)->leaf[cl - 1]; }
int two_graft(Qdisc *q, unsigned long cl, Qdisc *child, Qdisc **old)
{
	*old = priv_of(q)->leaf[cl - 1];
	// The previous leaf was handed to the caller through old, so it is the caller's to dispose of.
	// A null child empties the slot, which is how a leaf is deleted.
	priv_of(q)->leaf[cl - 1] = child;
	return 0;
}
// Skipped classes are counted too, so count is the position at which a later walk can resume
// through skip. With skip 1, class 1 is only counted and class 2 is the first to be passed to fn.
// When fn fails, count is not raised, so the class that did not fit is offered again next time.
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
	// Joins the discipline's major with the class as minor: handle 0x10000 and class 2 give
	// 0x10002.
	tcm->tcm_handle = TC_H_MAKE(q->handle, cl);
	tcm->tcm_parent = TC_H_ROOT;
	return 0;
}
// The discipline owns what was grafted to its classes and has to destroy it with itself. Empty
// slots are skipped.
void two_destroy(Qdisc *q)
{
	for (Qdisc *leaf : priv_of(q)->leaf)
		if (leaf)
			qdisc_destroy(leaf);
}

// There is no change, no delete and no chain operation. The class requests that expect -EOPNOTSUPP
// depend on that, so adding one of the first two here changes their results.
const Qdisc_class_ops two_class_ops = {
	.graft = two_graft,
	.leaf = two_leaf,
	.get = two_get,
	.put = two_put,
	.walk = two_walk,
	.dump = two_dump,
};

// Must not be const: registering it writes the no-op functions into the operations left out here.
// The structure also has static storage because the registry keeps using it after the registering
// test has ended.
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
		// The registry outlives a single test, and registering the same kind twice is refused with
		// -EEXIST, so only the first test of the process may do it.
		static bool registered;
		if (!registered) {
			ASSERT_EQ(register_qdisc(&two_class_qdisc_ops), 0);
			registered = true;
		}
		// The fixed handle 0x10000 makes the two classes 0x10001 and 0x10002, the numbers used
		// throughout the tests below. The base fixture's TearDown() deletes this root.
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
	// This structure lives on the stack, which works only because its registration is refused. The
	// -ENOENT from unregistering then confirms that nothing of it was kept.
	Qdisc_ops half = {.id = "half", .dequeue = noop_dequeue};
	EXPECT_EQ(register_qdisc(&half), -EINVAL);  // a dequeue without a peek
	EXPECT_EQ(unregister_qdisc(&half), -ENOENT);
}

TEST_F(TcClasses, ADisciplineGraftedUnderItsOwnClassIsALoop)
{
	// Parent 0x10001 is class 1 of the root, so the new pfifo must appear in slot 0 of the root's
	// private area.
	ASSERT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE, lo->ifindex, 0x10001, 0x20000).kind("pfifo")), 0);
	Qdisc *child = qdisc_lookup(lo, 0x20000);
	ASSERT_NE(child, nullptr);
	EXPECT_EQ(child->parent, 0x10001u);
	EXPECT_EQ(priv_of(root())->leaf[0], child);

	// The root under its own class 1:2, and the child under 1:2 while it hangs under 1:1.
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, lo->ifindex, 0x10002, 0x10000).kind("twoclass")), -ELOOP);
	// The exclusive flag decides this case: the handle 0x20000 already exists, so the request ends
	// with -EEXIST and the child stays under class 1.
	EXPECT_EQ(send(tc_request(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_EXCL, lo->ifindex, 0x10002, 0x20000).kind("pfifo")), -EEXIST);

	// Deleting the child puts nothing in its place.
	EXPECT_EQ(send(tc_request(RTM_DELQDISC, 0, lo->ifindex, 0x10001, 0x20000)), 0);
	EXPECT_EQ(priv_of(root())->leaf[0], nullptr);
	// The child has to be gone from the lookup by handle as well as from the slot.
	EXPECT_EQ(qdisc_lookup(lo, 0x20000), nullptr);
}

TEST_F(TcClasses, ClassRequestsFindTheirClassOrSayWhy)
{
	// A parent or handle with a zero major takes the major from elsewhere: handle 0x2 is read as
	// class 2 of the root. If both parent and handle carry a major, the two must match, so 0x30000
	// with 0x10001 is refused. A well-formed handle whose discipline or class does not exist gives
	// -ENOENT instead.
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
	// The device has to be named here, as classes are dumped for one device, while the discipline
	// dump above passes 0.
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
			// The first message of another type, normally NLMSG_DONE, ends the listing. The break
			// leaves only the inner loop, so done carries the decision to the outer one.
			if (h->nlmsg_type != RTM_NEWTCLASS) {
				done = true;
				break;
			}
			handles.push_back(((tcmsg *)nlmsg_data(h))->tcm_handle);
		}
		if (done)
			break;
	}
	// The order is compared too and comes from two_walk(), which visits class 1 before class 2.
	EXPECT_EQ(handles, (std::vector<u32>{0x10001, 0x10002}));
}

}  // namespace

namespace {

// The same two classes with one filter chain on the discipline.
struct chained_priv {
	// Has to stay the first member. The operations taken over from the two-class kind cast this
	// private area to two_class_priv, so both structures must begin with the same array.
	Qdisc *leaf[2];
	tcf_proto *filters;
};
tcf_proto **chained_chain(Qdisc *q, unsigned long cl)
{
	// Class 0 means the discipline itself, and only that has a chain. The null for a real class is
	// what makes a filter on 0x10001 fail with -EINVAL.
	return cl ? nullptr : &((chained_priv *)qdisc_priv(q))->filters;
}
void chained_destroy(Qdisc *q)
{
	// Releases the leaves through the shared function first and then the chain, whose head lies in
	// this private area and so must be emptied before the area goes away.
	two_destroy(q);
	tcf_destroy_chain(&((chained_priv *)qdisc_priv(q))->filters);
}
// Copies the table above and adds the chain operation, so both kinds treat classes alike. The copy
// is taken during static initialisation and depends on two_class_ops being defined earlier in the
// same source.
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
			// The kind, the filter requests and the control-group classifier are set up once per
			// process, before the first root of this kind is asked for.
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
		// On a little-endian machine priority 5 gives 0x00050008, as the protocol is in network
		// order. Priority 0 leaves the choice to the kernel.
		t.tcm_info = TC_H_MAKE(prio << 16, htons(ETH_P_IP));
		return send_filter(type, flags, t, kind, options);
	}
	// The request with its kind and an empty options nest; the acknowledgement's error.
	int send_filter(u16 type, u16 flags, const tcmsg &t, const char *kind, bool options)
	{
		// A null kind or options set to false leaves that attribute out completely, which the
		// refusal cases need. The header is again written last, when the length is final.
		std::vector<unsigned char> msg(NLMSG_HDRLEN + sizeof(tcmsg));
		memcpy(msg.data() + NLMSG_HDRLEN, &t, sizeof(t));
		auto put = [&](u16 at, const void *data, size_t len) {
			size_t o = msg.size();
			msg.resize(o + NLA_ALIGN(4 + len));
			nlattr a = {(u16)(4 + len), at};
			memcpy(msg.data() + o, &a, 4);
			// An empty options nest comes with a null data pointer, which must not be passed to
			// memcpy() even for zero bytes.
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
	// Returns the priorities in chain order, the order in which packets meet the classifiers, so
	// tests check the placement along with the values.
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
	// In the empty chain the first filter gets 49152. The second goes in front of it with one
	// less, 49151. The explicit 10 is lower than both and so comes first, which shows that the
	// chain is kept in ascending order.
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
	// This one filter is the state that each case must leave untouched. It also supplies the used
	// priority 5 that some of the cases collide with.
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
	// The case with the kind "other" runs after the one with "nosuch", so this also shows that a
	// mismatch with the classifier already at a priority is refused without asking for a module.
	EXPECT_STREQ(host_last_module_request(), "cls_nosuch");
}

TEST_F(TcFilters, TheCgroupClassifierSendsATasksPacketsToItsGroupsClass)
{
	ASSERT_EQ(filter(RTM_NEWTFILTER, NLM_F_CREATE, 5, 1), 0);
	tcf_proto *tp = ((chained_priv *)qdisc_priv(root()))->filters;
	ASSERT_NE(tp, nullptr);
	cgroup_cls_state cs{};
	css_set set{};
	// Classification reads the class through the current task's group set, so a local set holding
	// only this one state is enough.
	set.subsys[net_cls_subsys_id] = &cs.css;
	css_set *saved = current->cgroups;
	current->cgroups = &set;
	sk_buff skb{};
	skb.protocol = htons(ETH_P_IP);
	tcf_result res{};
	struct {
		const char *what;
		u32 classid;
		// Disabling bottom halves stands for the transmit path of a sending task. Without it the
		// classifier must not use the current task's group, since that task need not be the
		// sender, and so finds no match.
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
		// Cleared for each case, so a class left by an earlier one cannot satisfy the comparison
		// below.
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
	// Must be restored before the function returns, since set and cs are on its stack.
	current->cgroups = saved;
}

}  // namespace

namespace {

using bytes = std::vector<unsigned char>;

bytes raw(const void *p, size_t n) { return bytes((const u8 *)p, (const u8 *)p + n); }
bytes nla_str(u16 type, const char *s) { return nla_bytes(type, raw(s, strlen(s) + 1)); }
bytes nla_u32(u16 type, u32 v) { return nla_bytes(type, raw(&v, 4)); }
// The parts are copied into a new buffer, so a caller may assign the result back to one of the
// parts, as in list = cat({list, ...}).
bytes cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// An action kind of the tests: instances in a small hash, a scripted verdict per run, the
// options a bare u32 index.
tcf_common *fake_htab[16];
DEFINE_RWLOCK(fake_lock);
// The 15 is the mask for the 16 buckets of fake_htab and has to change along with the size of that
// array.
tcf_hashinfo fake_hinfo = {fake_htab, 15, &fake_lock};
u32 fake_idx_gen;
// The verdicts to return, one per run and in order, with script_pos as the next to use. These are
// globals because the action callbacks have no access to the fixture, so TcActions::SetUp() resets
// them.
std::vector<int> script;
size_t script_pos;
int act_runs;

int fake_act(sk_buff *skb, tc_action *, tcf_result *)
{
	act_runs++;
	// Once the script is used up, each further run returns TC_ACT_OK, so a list or loop always
	// comes to an end.
	int v = script_pos < script.size() ? script[script_pos++] : TC_ACT_OK;
	// Marks the packet as changed on a pipe verdict, so that the test can watch how the runner
	// turns the mark into TC_OK2MUNGE.
	if (v == TC_ACT_PIPE && skb)
		skb->tc_verd |= TC_MUNGED;
	return v;
}
// Options shorter than 4 bytes, or none, leave the index at 0, which asks for a free one. If an
// instance with the index exists, the check attaches it to the action and 0 is returned;
// ACT_P_CREATED tells the caller that a new instance was made.
int fake_init(nlattr *opt, nlattr *est, tc_action *a, int, int bind)
{
	u32 index = 0;
	if (opt && nla_len(opt) >= 4)
		memcpy(&index, nla_data(opt), 4);
	if (tcf_hash_check(index, a, bind, &fake_hinfo))
		return 0;
	tcf_common *p = tcf_hash_create(index, est, a, sizeof(tcf_common), bind, &fake_idx_gen, &fake_hinfo);
	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	// Inserted only after the error check, so a failed creation never puts an error pointer into
	// the hash.
	tcf_hash_insert(p, &fake_hinfo);
	return ACT_P_CREATED;
}
int fake_cleanup(tc_action *a, int bind) { return tcf_hash_release((tcf_common *)a->priv, bind, &fake_hinfo); }
int fake_dump(sk_buff *skb, tc_action *a, int, int)
{
	// Returns the packet's length so far on success and -1 when the attribute does not fit.
	return nla_put_u32(skb, 1, ((tcf_common *)a->priv)->tcfc_index) ? -1 : (int)skb->len;
}
tc_action_ops fake_action = {
	.hinfo = &fake_hinfo,
	.kind = "fake",
	.type = 99,
	.act = fake_act,
	.dump = fake_dump,
	.cleanup = fake_cleanup,
	.lookup = tcf_hash_search,
	.init = fake_init,
	.walk = tcf_generic_walker,
};

// A match kind of the tests: a simple em_node matches when its value is odd.
int odd_match(sk_buff *, tcf_ematch *m, tcf_pkt_info *) { return (int)(m->data & 1); }
// Has neither a data length nor a change function, so the 4-byte value of a simple node is stored
// in the match's data field itself, where odd_match() reads it.
tcf_ematch_ops odd_ematch = {.kind = 100, .match = odd_match};

// A kind that keeps a copy of at least 8 bytes of data through its own change and destroy.
int kept;
// The data field holds a pointer to the copy here. The counter kept goes up with each copy and
// down in keep_destroy(), so a value other than 0 after a test means a copy was lost or released
// twice.
int keep_change(tcf_proto *, void *data, int len, tcf_ematch *m)
{
	m->data = (unsigned long)kmalloc((size_t)len, GFP_KERNEL);
	memcpy((void *)m->data, data, (size_t)len);
	kept++;
	return 0;
}
void keep_destroy(tcf_proto *, tcf_ematch *m)
{
	kfree((void *)m->data);
	kept--;
}
int keep_match(sk_buff *, tcf_ematch *, tcf_pkt_info *) { return 1; }
// The data length of 8 is the minimum a node must carry. It is checked before keep_change() is
// called, which short_kind_tree() relies on.
tcf_ematch_ops keep_ematch = {.kind = 101, .datalen = 8, .change = keep_change, .match = keep_match,
			      .destroy = keep_destroy};

struct em_node {
	u16 kind;  // 100 or 101, or 0 for a container
	u16 flags;
	u32 value;  // the simple value, or the container's target
	u16 type = 0;  // the list attribute's number; 0 for its place in the list
};
// A tree attribute (TCA_CGROUP_EMATCHES) holding these nodes, nmatches as given or the count.
bytes tree_attr(const std::vector<em_node> &nodes, int nmatches = -1)
{
	// A count that differs from the number of nodes is passed on as given, to build trees whose
	// header disagrees with their list.
	tcf_ematch_tree_hdr hdr = {(u16)(nmatches < 0 ? nodes.size() : (size_t)nmatches), 0};
	bytes list;
	for (size_t i = 0; i < nodes.size(); i++) {
		const em_node &n = nodes[i];
		// Values of kind 100 travel as simple nodes.
		tcf_ematch_hdr h = {(u16)i, n.kind, (u16)(n.flags | (n.kind == 100 ? TCF_EM_SIMPLE : 0)), 0};
		bytes body = raw(&h, sizeof(h));
		// Kind 101 gets 8 bytes of value 7, its minimum length. The other kinds, containers
		// included, carry the node's 4-byte value.
		bytes v = n.kind == 101 ? bytes(8, 7) : raw(&n.value, 4);
		body.insert(body.end(), v.begin(), v.end());
		// List attributes count from 1, while container targets and match ids count from 0: the
		// node at place 0 travels as attribute 1.
		list = cat({list, nla_bytes(n.type ? n.type : (u16)(i + 1), body)});
	}
	return nla_bytes(TCA_CGROUP_EMATCHES, cat({nla_bytes(TCA_EMATCH_TREE_HDR, raw(&hdr, sizeof(hdr))), nla_bytes(TCA_EMATCH_TREE_LIST, list)}));
}

// One node of kind 101 with 4 data bytes where the kind needs 8.
bytes short_kind_tree()
{
	tcf_ematch_tree_hdr hdr = {1, 0};
	tcf_ematch_hdr h = {0, 101, 0, 0};
	bytes body = cat({raw(&h, sizeof(h)), bytes(4, 7)});
	return nla_bytes(TCA_CGROUP_EMATCHES, cat({nla_bytes(TCA_EMATCH_TREE_HDR, raw(&hdr, sizeof(hdr))), nla_bytes(TCA_EMATCH_TREE_LIST, nla_bytes(1, body))}));
}

void register_match_kinds()
{
	// Shared by two fixtures in one process. The flag is inside this function and not in either
	// SetUp(), so whichever fixture runs first registers the kinds and the other does not meet
	// -EEXIST.
	static bool registered;
	if (!registered) {
		ASSERT_EQ(tcf_em_register(&odd_ematch), 0);
		ASSERT_EQ(tcf_em_register(&keep_ematch), 0);
		registered = true;
	}
}

class MatchTrees : public TcNetlink {
protected:
	void SetUp() override
	{
		TcNetlink::SetUp();
		register_match_kinds();
	}
	// The attribute may be a temporary that is gone when the tree is matched, so nothing in the
	// finished tree may point into it. A null classifier is enough, because the test kinds do not
	// use theirs.
	int validate(const bytes &attr, tcf_ematch_tree *tree)
	{
		rtnl_lock();
		int err = tcf_em_tree_validate(nullptr, (nlattr *)attr.data(), tree);
		rtnl_unlock();
		return err;
	}
};

TEST_F(MatchTrees, TheRegistryRefusesKindsWithoutMatchOrTwice)
{
	tcf_ematch_ops no_match = {.kind = 102};
	tcf_ematch_ops again = {.kind = 100, .match = odd_match};
	EXPECT_EQ(tcf_em_register(&no_match), -EINVAL);
	EXPECT_EQ(tcf_em_register(&again), -EEXIST);
}

TEST_F(MatchTrees, MalformedTreesAreRefusedWhole)
{
	// A container's target must lie after the container and inside the tree. With two nodes the
	// valid places are 0 and 1, so target 2 is refused, as are a container's own place and an
	// earlier one. Requiring targets to go forward also rules out endless loops while matching.
	const u16 AND = TCF_EM_REL_AND, END = TCF_EM_REL_END;
	const struct {
		const char *what;
		bytes attr;
		int expect;
	} cases[] = {
		{"lists numbered 1, 3", tree_attr({{100, AND, 1}, {100, END, 1, 3}}), -EINVAL},
		{"a container pointing to itself", tree_attr({{0, END, 0}, {100, END, 1}}), -EINVAL},
		{"a container pointing backwards", tree_attr({{100, AND, 1}, {0, END, 0}, {100, END, 1}}), -EINVAL},
		{"a container past the tree", tree_attr({{0, END, 2}, {100, END, 1}}), -EINVAL},
		{"relation 3", tree_attr({{100, 3, 1}}), -EINVAL},
		{"fewer nodes than the header says", tree_attr({{100, END, 1}}, 2), -EINVAL},
		{"more nodes than the header says", tree_attr({{100, AND, 1}, {100, END, 1}}, 1), -EINVAL},
		{"an unknown kind", tree_attr({{77, END, 1}}), -ENOENT},
		{"no header", nla_bytes(TCA_CGROUP_EMATCHES, nla_bytes(TCA_EMATCH_TREE_LIST, {})), -EINVAL},
		{"a kind's node too short", short_kind_tree(), -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Left without values on purpose: validation itself has to reset the tree, so that after a
		// refusal it is empty and holds no matches.
		tcf_ematch_tree tree;
		EXPECT_EQ(validate(c.attr, &tree), c.expect);
		EXPECT_EQ(tree.matches, nullptr);
		EXPECT_EQ(tree.hdr.nmatches, 0);
		EXPECT_EQ(kept, 0);
	}
	EXPECT_STREQ(host_last_module_request(), "ematch-kind-77");
}

TEST_F(MatchTrees, SequencesEndEarlyAndContainersNest)
{
	// Odd values are true and even ones false. In the case of a true container result, node 0
	// points to node 2, which is true, and its "or" ends the inner sequence early. The container
	// is then true, its "and" goes on to node 1, which is also true, and the result is 1.
	const u16 AND = TCF_EM_REL_AND, OR = TCF_EM_REL_OR, END = TCF_EM_REL_END, INV = TCF_EM_INVERT;
	const struct {
		const char *what;
		std::vector<em_node> nodes;
		int expect;
	} cases[] = {
		{"and of true and false", {{100, AND, 1}, {100, END, 2}}, 0},
		{"or of true and false", {{100, OR, 1}, {100, END, 2}}, 1},
		{"a false and ends early", {{100, AND, 2}, {100, END, 1}}, 0},
		{"inverted", {{100, END | INV, 2}}, 1},
		{"a true container result goes on", {{0, AND, 2}, {100, END, 1}, {100, OR, 1}, {100, END, 2}}, 1},
		{"a false container result ends the and", {{0, AND, 2}, {100, END, 1}, {100, AND, 2}, {100, END, 1}}, 0},
		{"the container's end relation ends it", {{0, END, 2}, {100, END, 2}, {100, END, 1}}, 1},
		{"a kind with its own data", {{101, AND, 0}, {100, END, 3}}, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		tcf_ematch_tree tree;
		ASSERT_EQ(validate(tree_attr(c.nodes), &tree), 0);
		EXPECT_EQ(tcf_em_tree_match(nullptr, &tree, nullptr), c.expect);
		// The dump reads back as the same tree.
		sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
		ASSERT_EQ(tcf_em_tree_dump(skb, &tree, TCA_CGROUP_EMATCHES), 0);
		tcf_ematch_tree again;
		// The dumped bytes form a complete attribute of their own, so they can go straight back
		// into validation.
		ASSERT_EQ(validate(bytes(skb->data, skb->data + skb->len), &again), 0);
		ASSERT_EQ(again.hdr.nmatches, tree.hdr.nmatches);
		for (int i = 0; i < tree.hdr.nmatches; i++) {
			EXPECT_EQ(again.matches[i].flags, tree.matches[i].flags);
			EXPECT_EQ(again.matches[i].ops, tree.matches[i].ops);
			EXPECT_EQ(again.matches[i].datalen, tree.matches[i].datalen);
		}
		EXPECT_EQ(tcf_em_tree_match(nullptr, &again, nullptr), c.expect);
		kfree_skb(skb);
		// Both trees have to be destroyed, because the one read back made its own copies. Only
		// then can kept return to 0.
		tcf_em_tree_destroy(nullptr, &again);
		tcf_em_tree_destroy(nullptr, &tree);
		EXPECT_EQ(kept, 0);
	}
	// An empty tree matches.
	tcf_ematch_tree empty;
	ASSERT_EQ(validate(tree_attr({}), &empty), 0);
	EXPECT_EQ(tcf_em_tree_match(nullptr, &empty, nullptr), 1);
}

TEST_F(MatchTrees, ContainersNestedPastTheStackGiveNoMatch)
{
	// Each container points to the next node, so depth containers need as many places on the stack
	// before the final true node is reached. Validation accepts both trees; the limit of 32 shows
	// only when matching, where 33 gives -1 instead of a match.
	for (int depth : {32, 33}) {
		std::vector<em_node> nodes;
		for (int i = 0; i < depth; i++)
			nodes.push_back({0, TCF_EM_REL_END, (u32)(i + 1)});
		nodes.push_back({100, TCF_EM_REL_END, 1});
		tcf_ematch_tree tree;
		ASSERT_EQ(validate(tree_attr(nodes), &tree), 0);
		EXPECT_EQ(tcf_em_tree_match(nullptr, &tree, nullptr), depth <= 32 ? 1 : -1) << depth;
		tcf_em_tree_destroy(nullptr, &tree);
	}
}

class TcActions : public TcFilters {
protected:
	void SetUp() override
	{
		TcFilters::SetUp();
		static bool registered;
		if (!registered) {
			ASSERT_EQ(tcf_register_action(&fake_action), 0);
			ASSERT_EQ(tc_action_init(), 0);
			registered = true;
		}
		register_match_kinds();
		// These globals keep their values between tests. Resetting the index generator makes the
		// first free index 1 again, which several tests look up by number.
		script.clear();
		script_pos = 0;
		act_runs = 0;
		fake_idx_gen = 0;
	}
	void TearDown() override
	{
		// Every instance goes with its filters or by the flush.
		action(RTM_DELACTION, NLM_F_ROOT, {{"fake", -1}});
		// Comes after the flush, because the base fixture closes the socket that the flush is sent
		// through.
		TcFilters::TearDown();
	}
	// The acknowledgement's error of a request with a family header and attributes.
	int request(u16 type, u16 flags, const bytes &family, const bytes &attrs)
	{
		bytes msg(NLMSG_HDRLEN);
		// Family headers are added without padding. That works because tcmsg and tcamsg have sizes
		// that are multiples of 4, so the attributes after them stay aligned.
		msg = cat({msg, family, attrs});
		nlmsghdr h = {(u32)msg.size(), type, (u16)(NLM_F_REQUEST | NLM_F_ACK | flags), 1, 0};
		memcpy(msg.data(), &h, sizeof(h));
		EXPECT_GE(send_to_kernel(fd, msg), 0);
		for (;;) {
			bytes reply = receive(fd);
			if (reply.empty())
				return 1;
			auto *hh = (nlmsghdr *)reply.data();
			if (hh->nlmsg_type == NLMSG_ERROR)
				return ((nlmsgerr *)nlmsg_data(hh))->error;
		}
	}
	// An action list: (kind, index; -1 for no index attribute).
	static bytes action_list(std::initializer_list<std::pair<const char *, long>> entries, bool as_options = true)
	{
		bytes list;
		u16 n = 1;
		for (auto [kind, index] : entries) {
			bytes e = nla_str(TCA_ACT_KIND, kind);
			// Creating passes the index inside the options, where fake_init() reads it. Reading
			// and deleting name it in TCA_ACT_INDEX instead. A negative index adds neither, as a
			// flush needs only the kind.
			if (index >= 0)
				e = cat({e, as_options ? nla_u32(TCA_ACT_OPTIONS, (u32)index) : nla_u32(TCA_ACT_INDEX, (u32)index)});
			list = cat({list, nla_bytes(n++, e)});
		}
		return list;
	}
	int action(u16 type, u16 flags, std::initializer_list<std::pair<const char *, long>> entries)
	{
		tcamsg t{};
		return request(type, flags, raw(&t, sizeof(t)), nla_bytes(TCA_ACT_TAB, action_list(entries, type == RTM_NEWACTION)));
	}
	int cgroup_filter(const bytes &options)
	{
		tcmsg t{};
		t.tcm_ifindex = lo->ifindex;
		t.tcm_parent = 0x10000;
		t.tcm_handle = 1;
		// Priority and handle are fixed, so a second call in the same test addresses the same
		// filter and changes it instead of adding another.
		t.tcm_info = TC_H_MAKE(5u << 16, htons(ETH_P_IP));
		return request(RTM_NEWTFILTER, NLM_F_CREATE, raw(&t, sizeof(t)), cat({nla_str(TCA_KIND, "cgroup"), nla_bytes(TCA_OPTIONS, options)}));
	}
	// Classifies one packet as a task of a group with class 1:2 sending it.
	int classify(tcf_result *res)
	{
		tcf_proto *tp = ((chained_priv *)qdisc_priv(root()))->filters;
		EXPECT_NE(tp, nullptr);
		cgroup_cls_state cs{};
		cs.classid = 0x10002;
		css_set set{};
		set.subsys[net_cls_subsys_id] = &cs.css;
		css_set *saved = current->cgroups;
		current->cgroups = &set;
		sk_buff skb{};
		skb.protocol = htons(ETH_P_IP);
		// The classifier uses the current task's group only with bottom halves disabled, so
		// without this the result would be -1 whatever the filter says.
		local_bh_disable();
		int r = tc_classify(&skb, tp, res);
		local_bh_enable();
		current->cgroups = saved;
		return r;
	}
};

TEST_F(TcActions, TheRegistryRefusesASecondKindOfTheSameNameOrType)
{
	// Each of the first two shares just one key with the registered action, so name and type are
	// each shown to be unique on their own.
	tc_action_ops same_name = {.kind = "fake", .type = 98};
	tc_action_ops same_type = {.kind = "other", .type = 99};
	tc_action_ops absent = {.kind = "absent", .type = 97};
	EXPECT_EQ(tcf_register_action(&same_name), -EEXIST);
	EXPECT_EQ(tcf_register_action(&same_type), -EEXIST);
	EXPECT_EQ(tcf_unregister_action(&absent), -ENOENT);
}

TEST_F(TcActions, InstancesAreMadeReadDeletedAndFlushedByIndex)
{
	// Index 5 is requested and index 0 asks for a free one, which is 1 because the generator was
	// reset to 0.
	ASSERT_EQ(action(RTM_NEWACTION, 0, {{"fake", 5}, {"fake", 0}}), 0);
	ASSERT_NE(tcf_hash_lookup(5, &fake_hinfo), nullptr);
	EXPECT_NE(tcf_hash_lookup(1, &fake_hinfo), nullptr);  // the first free index
	// The order matters: the read that expects -ENOENT depends on the delete just before it. An
	// unknown kind gives -EINVAL when reading but -ENOENT when creating.
	const struct {
		const char *what;
		u16 type;
		std::pair<const char *, long> entry;
		int expect;
	} cases[] = {
		{"read", RTM_GETACTION, {"fake", 5}, 0},
		{"read without an index", RTM_GETACTION, {"fake", -1}, -EINVAL},
		{"read of an unknown kind", RTM_GETACTION, {"nosuch", 5}, -EINVAL},
		{"read of a missing index", RTM_GETACTION, {"fake", 9}, -ENOENT},
		{"delete", RTM_DELACTION, {"fake", 5}, 0},
		{"read after delete", RTM_GETACTION, {"fake", 5}, -ENOENT},
		{"new of an unknown kind", RTM_NEWACTION, {"nosuch", 1}, -ENOENT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(action(c.type, 0, {c.entry}), c.expect);
	}
	EXPECT_EQ(tcf_hash_lookup(5, &fake_hinfo), nullptr);
	EXPECT_STREQ(host_last_module_request(), "act_nosuch");
	tcamsg t{};
	// A request without an action table is refused before any action is looked at.
	EXPECT_EQ(request(RTM_NEWACTION, 0, raw(&t, sizeof(t)), {}), -EINVAL);
	// The flush releases every instance of the kind.
	EXPECT_EQ(action(RTM_DELACTION, NLM_F_ROOT, {{"fake", -1}}), 0);
	EXPECT_EQ(tcf_hash_lookup(1, &fake_hinfo), nullptr);
}

TEST_F(TcActions, ListsRunUntilAVerdictThatIsNotPipe)
{
	int err;
	nlattr *tab;
	bytes attr = nla_bytes(TCA_ACT_TAB, action_list({{"fake", 0}, {"fake", 0}}));
	tab = (nlattr *)attr.data();
	rtnl_lock();
	// Built directly and not through a request, to get hold of the list itself. The 1 binds the
	// instances, and tcf_action_destroy() below is passed the same value so that the binding is
	// released too.
	tc_action *list = tcf_action_init(tab, nullptr, nullptr, 0, 1, &err);
	rtnl_unlock();
	ASSERT_NE(list, nullptr);
	const struct {
		const char *what;
		std::vector<int> verdicts;
		u16 verd_in;
		int expect, runs;
		// The pipe cases end with TC_OK2MUNGE because fake_act() marked the packet as changed.
		// With TC_NCLS set on entry no action runs, the verdict is TC_ACT_OK and the flag is
		// cleared, so it holds for one pass only.
		u16 verd_out;
	} cases[] = {
		{"pipe goes on", {TC_ACT_PIPE, TC_ACT_SHOT}, 0, TC_ACT_SHOT, 2, TC_OK2MUNGE},
		{"the last pipe is the verdict", {TC_ACT_PIPE, TC_ACT_PIPE}, 0, TC_ACT_PIPE, 2, TC_OK2MUNGE},
		{"repeat runs the same action again", {TC_ACT_REPEAT, TC_ACT_REPEAT, TC_ACT_OK}, 0, TC_ACT_OK, 3, 0},
		{"a verdict ends the list", {TC_ACT_STOLEN}, 0, TC_ACT_STOLEN, 1, 0},
		{"not to be classified", {TC_ACT_SHOT}, TC_NCLS, TC_ACT_OK, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		script = c.verdicts;
		script_pos = 0;
		act_runs = 0;
		sk_buff skb{};
		skb.tc_verd = c.verd_in;
		tcf_result res{};
		EXPECT_EQ(tcf_action_exec(&skb, list, &res), c.expect);
		EXPECT_EQ(act_runs, c.runs);
		EXPECT_EQ(skb.tc_verd, c.verd_out);
	}
	// An action without operations has nothing to run, so the verdict stays unspecified.
	tc_action bare{};
	sk_buff skb{};
	EXPECT_EQ(tcf_action_exec(&skb, &bare, nullptr), TC_ACT_UNSPEC);
	tcf_action_destroy(list, 1);
	EXPECT_EQ(tcf_hash_lookup(1, &fake_hinfo), nullptr);
}

TEST_F(TcActions, TheCgroupClassifierRunsItsActionsWhenItsTreeMatches)
{
	ASSERT_EQ(cgroup_filter(cat({nla_bytes(TCA_CGROUP_ACT, action_list({{"fake", 0}})),
				     tree_attr({{100, TCF_EM_REL_END, 1}})})), 0);
	tcf_result res{};
	// The node's value 1 is odd, so the tree matches and the filter returns the action's verdict
	// in place of its own 0. The class is still filled in.
	script = {TC_ACT_SHOT};
	EXPECT_EQ(classify(&res), TC_ACT_SHOT);
	EXPECT_EQ(res.classid, 0x10002u);
	// Reclassified four times, the fifth drops.
	script = std::vector<int>(8, TC_ACT_RECLASSIFY);
	// The eight verdicts are more than the five runs needed, so the end comes from the reclassify
	// limit and not from the script running out.
	script_pos = 0;
	act_runs = 0;
	EXPECT_EQ(classify(&res), TC_ACT_SHOT);
	EXPECT_EQ(act_runs, 5);
	// A tree that does not match leaves the packet unclassified and the actions unrun.
	ASSERT_EQ(cgroup_filter(tree_attr({{100, TCF_EM_REL_END, 2}})), 0);
	act_runs = 0;
	EXPECT_EQ(classify(&res), -1);
	EXPECT_EQ(act_runs, 0);
	// The single node travels as list attribute 2 where 1 is expected, so the change is refused as
	// a malformed tree.
	EXPECT_EQ(cgroup_filter(tree_attr({{100, TCF_EM_REL_END, 1, 2}})), -EINVAL);
}

}  // namespace
