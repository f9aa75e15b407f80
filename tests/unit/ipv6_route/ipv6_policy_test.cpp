// Address classes, address labels, source address selection and policy rules of IPv6, through
// the calls and the netlink messages `ip addrlabel` and `ip -6 rule` send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ipv6_route_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fib_rules.h>
#include <quorv/flow.h>
#include <quorv/ip6_fib.h>
#include <quorv/rtnetlink.h>

namespace {

constexpr u16 RTM_NEWADDRLABEL = 72, RTM_DELADDRLABEL = 73, RTM_GETADDRLABEL = 74;
// These two also index the array attrs_of returns, which is why the calls below pass 2 as the
// highest type.
constexpr u16 IFAL_ADDRESS = 1, IFAL_LABEL = 2;
constexpr u32 FIND_SADDR = 0x00010000;

// Every group in hex, none compressed.
std::string fmt6(const void *p)
{
	// The bytes are in network order, so each pair is joined high byte first: ::1 becomes
	// 0:0:0:0:0:0:0:1. The longest piece, a colon and four digits, fits buf with its terminator.
	const u8 *b = (const u8 *)p;
	std::string out;
	char buf[8];
	for (int i = 0; i < 16; i += 2) {
		snprintf(buf, sizeof(buf), i ? ":%x" : "%x", (b[i] << 8) | b[i + 1]);
		out += buf;
	}
	return out;
}
// Puts an address written by hand into the form fmt6 gives, so that expected and dumped entries
// can be compared as strings.
std::string addr(const char *s)
{
	in6_addr a = parse6(s);
	return fmt6(&a);
}

// Copied to and from messages byte for byte and filled by position, so the order and sizes of the
// fields are the wire layout: 4 single bytes and two words, 12 bytes in all.
struct ifaddrlblmsg {
	u8 ifal_family, reserved, ifal_prefixlen, ifal_flags;
	u32 ifal_index, ifal_seq;
};

// The upper 16 bits of the type word are the scope. For multicast it is the digit after ff:
// ff05::1 gives 0x0005 and ff0e::1 gives 0x000E, the same values fec0::1 and 2001:db8::1 get from
// their prefixes.
TEST(Ipv6AddrType, EachClassHasItsTypeWordAndScope)
{
	const struct {
		const char *addr;
		u32 type;
	} cases[] = {
		{"::1", 0x00020011},          {"::2", 0x000E0081},         {"::", 0},
		{"::ffff:1.2.3.4", 0x000E1000}, {"ff05::1", 0x00050042},     {"ff0e::1", 0x000E0002},
		{"ff01::1", 0x00010012},      {"ff02::1", 0x00020022},     {"fc00::1", 0x000E0001},
		{"2001:db8::1", 0x000E0001},  {"fe80::1", 0x00020021},     {"fec0::1", 0x00050041},
		{"100::1", 0x000E2000},       {"::1:0:0:0:1", 0x000E2000}, {"::1:0:0:1", 0x000E2000},
	};
	for (const auto &c : cases) {
		in6_addr a = parse6(c.addr);
		EXPECT_EQ((u32)__ipv6_addr_type(&a), c.type) << c.addr;
	}
	// The unspecified address has type 0, and its source scope of -1 lies below that of every
	// class in the table.
	in6_addr any{};
	EXPECT_EQ(ipv6_addr_src_scope(&any), -1);
}

// Addresses made through address() are recorded in added and deleted in TearDown. Labels, rules
// and routes are not recorded, so each test takes back what it added, or later tests would see it
// in their dumps.
class Ipv6PolicyTest : public Ipv6RouteWorld {
protected:
	void TearDown() override
	{
		for (inet6_ifaddr *ifp : added)
			ipv6_del_addr(ifp);
		added.clear();
		Ipv6RouteWorld::TearDown();
	}
	// An address on the device, usable at once as duplicate detection would leave it.
	inet6_ifaddr *address(net_device *d, const char *a, int plen, u8 flags = IFA_F_PERMANENT)
	{
		in6_addr addr = parse6(a);
		// The scope is derived from the address itself, since both the order of the device's list
		// and source selection depend on it.
		inet6_ifaddr *ifp = ipv6_add_addr(__in6_dev_get(d), &addr, plen, ipv6_addr_scope(&addr), flags);
		EXPECT_FALSE(IS_ERR_OR_NULL(ifp)) << a;
		// gtest's ASSERT macros only work in functions returning void, so a failure is recorded
		// above and the caller gets null.
		if (IS_ERR_OR_NULL(ifp))
			return nullptr;
		// A tentative address is passed over by source selection, so without this no address made
		// here could be chosen.
		ifp->flags &= (u8)~IFA_F_TENTATIVE;
		added.push_back(ifp);
		return ifp;
	}
	std::string source(const char *dst, net_device *d = nullptr, unsigned prefs = 0, int *err = nullptr)
	{
		in6_addr daddr = parse6(dst), saddr{};
		// A null device leaves the choice open to the addresses of all devices. On failure the
		// text is "none" and the code goes to err when the caller asks for it.
		int e = ipv6_dev_get_saddr(&init_net, d, &daddr, prefs, &saddr);
		if (err)
			*err = e;
		if (e)
			return "none";
		return fmt6(&saddr);
	}

	std::vector<unsigned char> label_msg(u16 type, u16 flags, const char *prefix, int plen, const u32 *label,
					     int ifindex = 0)
	{
		// The length is cast to a byte, and 129 still fits, so an overlong prefix reaches the
		// kernel's own check unchanged.
		ifaddrlblmsg h{AF_INET6, 0, (u8)plen, 0, (u32)ifindex, 0};
		nl_message m(type, NLM_F_ACK | flags, &h, sizeof(h));
		in6_addr a = parse6(prefix);
		m.attr(IFAL_ADDRESS, &a, 16);
		if (label)
			m.attr(IFAL_LABEL, label, 4);
		return m.done();
	}
	// By default a prefix already listed is an error; passing NLM_F_REPLACE instead of NLM_F_EXCL
	// overwrites its label.
	int add_label(const char *prefix, int plen, u32 label, u16 flags = NLM_F_CREATE | NLM_F_EXCL)
	{
		return request(label_msg(RTM_NEWADDRLABEL, flags, prefix, plen, &label));
	}
	// The prefix and its length pick the entry, not the label: an entry labelled 11 is deleted
	// below with the default 1. The attribute still has to be there, as a delete without it is
	// refused.
	int del_label(const char *prefix, int plen, u32 label = 1)
	{
		return request(label_msg(RTM_DELADDRLABEL, 0, prefix, plen, &label));
	}
	// (prefix/len, label) of every entry the dump lists, in its order.
	std::vector<std::string> labels()
	{
		ifaddrlblmsg h{AF_INET6, 0, 0, 0, 0, 0};
		std::vector<std::string> out;
		for (const auto &msg : dump(nl_message(RTM_GETADDRLABEL, NLM_F_DUMP, &h, sizeof(h)).done())) {
			// The message is a plain byte vector, so the header is copied out rather than read
			// through a cast pointer.
			ifaddrlblmsg got;
			memcpy(&got, &msg[NLMSG_HDRLEN], sizeof(got));
			auto tb = attrs_of(msg, sizeof(ifaddrlblmsg), 2);
			if (tb[IFAL_ADDRESS].size() != 16 || tb[IFAL_LABEL].size() != 4)
				continue;
			u32 label;
			memcpy(&label, tb[IFAL_LABEL].data(), 4);
			out.push_back(fmt6(tb[IFAL_ADDRESS].data()) + "/" + std::to_string(got.ifal_prefixlen) + " " +
				      std::to_string(label));
		}
		return out;
	}

	std::vector<unsigned char> rule_msg(u16 type, u16 flags, const char *src, int src_len, u32 table, u8 action,
					    u32 rule_flags = 0, const u32 *pref = nullptr, const char *dst = nullptr,
					    int dst_len = 0)
	{
		// The header has one byte for the table, so an id of 256 or more is sent as 252 there and
		// in full in FRA_TABLE. Table 0 stands for no table at all and leaves the attribute out.
		fib_rule_hdr h{AF_INET6, (u8)dst_len, (u8)src_len, 0, (u8)(table < 256 ? table : 252), 0, 0, action, rule_flags};
		nl_message m(type, NLM_F_ACK | flags, &h, sizeof(h));
		if (src_len) {
			in6_addr a = parse6(src);
			m.attr(FRA_SRC, &a, 16);
		}
		if (dst_len) {
			in6_addr a = parse6(dst);
			m.attr(FRA_DST, &a, 16);
		}
		if (table)
			m.attr(FRA_TABLE, &table, 4);
		// The priority is passed by pointer so that priority 0 can be told from none given.
		if (pref)
			m.attr(FRA_PRIORITY, pref, 4);
		return m.done();
	}
	struct rule_seen {
		u32 pref, table;
		u8 action, src_len;
	};
	std::vector<rule_seen> rules()
	{
		rtgenmsg g{AF_INET6};
		std::vector<rule_seen> out;
		for (const auto &msg : dump(nl_message(RTM_GETRULE, NLM_F_DUMP, &g, sizeof(g)).done())) {
			fib_rule_hdr h;
			memcpy(&h, &msg[NLMSG_HDRLEN], sizeof(h));
			auto tb = attrs_of(msg, sizeof(fib_rule_hdr), FRA_MAX);
			// The priority starts at 0 and keeps that value when the message has no FRA_PRIORITY.
			// The table starts as the header's byte and is overwritten by FRA_TABLE, which can
			// hold larger ids.
			rule_seen s{0, h.table, h.action, h.src_len};
			if (tb[FRA_PRIORITY].size() == 4)
				memcpy(&s.pref, tb[FRA_PRIORITY].data(), 4);
			if (tb[FRA_TABLE].size() == 4)
				memcpy(&s.table, tb[FRA_TABLE].data(), 4);
			out.push_back(s);
		}
		return out;
	}
	// The route an outgoing flow to dst gets, held.
	rt6_info *output(const char *dst, flowi *fl_out = nullptr)
	{
		// The flow is zeroed, so it has no source, device or mark, and only the destination steers
		// the lookup. The caller has to release the returned route, even when it is one of the
		// special refusing ones.
		flowi fl{};
		in6_addr d = parse6(dst);
		memcpy(fl.nl_u.ip6_u.daddr, &d, 16);
		auto *rt = (rt6_info *)ip6_route_output(&init_net, nullptr, &fl);
		// Copied after the lookup, because the lookup may write a source address into the flow.
		if (fl_out)
			*fl_out = fl;
		return rt;
	}
	int route(u16 type, const char *dst, int plen, u32 table, int oif)
	{
		rtmsg r{};
		r.rtm_family = AF_INET6;
		r.rtm_dst_len = (u8)plen;
		// The id also goes out in RTA_TABLE below; 252 only fills the byte when the id does not
		// fit it.
		r.rtm_table = (u8)(table < 256 ? table : 252);
		r.rtm_type = RTN_UNICAST;
		nl_message m(type, NLM_F_ACK | (type == RTM_NEWROUTE ? NLM_F_CREATE | NLM_F_EXCL : 0), &r, sizeof(r));
		in6_addr a = parse6(dst);
		m.attr(RTA_DST, &a, 16).attr(RTA_TABLE, &table, 4).attr(RTA_OIF, &oif, 4);
		return request(m.done());
	}
	// Holds only addresses that still exist: a test that deletes one itself has to take it out, or
	// TearDown would delete it twice.
	std::vector<inet6_ifaddr *> added;
};

// The defaults list longest prefix first, a later entry of one length before an earlier one,
// and give each class its label. 2001::/32 does not cover 2001:db8::/32, which takes ::/0's.
TEST_F(Ipv6PolicyTest, DefaultLabelsCoverEachClass)
{
	const std::vector<std::string> want = {
		addr("::1") + "/128 0", addr("::") + "/96 3", addr("::ffff:0:0") + "/96 4",
		addr("2001::") + "/32 6", addr("2001:10::") + "/28 7", addr("2002::") + "/16 2",
		addr("fc00::") + "/7 5", addr("::") + "/0 1",
	};
	// An exact match of the whole list, so a label left behind by another test would fail here.
	EXPECT_EQ(labels(), want);
	const struct {
		const char *addr;
		u32 label;
	} cases[] = {
		{"2001::1", 6}, {"2001:db8::1", 1}, {"2001:10::1", 7}, {"2002::1", 2}, {"fd00::1", 5},
		{"::ffff:10.0.0.1", 4}, {"::1", 0}, {"fe80::1", 1}, {"::1.2.3.4", 3},
	};
	for (const auto &c : cases) {
		in6_addr a = parse6(c.addr);
		EXPECT_EQ(ipv6_addr_label(&init_net, &a, __ipv6_addr_type(&a), 0), c.label) << c.addr;
	}
}

TEST_F(Ipv6PolicyTest, LabelRequestsAreCheckedAndReplaceOnlyWhenAsked)
{
	in6_addr a = parse6("2001:db8::1");
	// Longer than ::/0, this entry takes 2001:db8::1 from label 1 to 10.
	ASSERT_EQ(add_label("2001:db8::", 32, 10), 0);
	EXPECT_EQ(ipv6_addr_label(&init_net, &a, __ipv6_addr_type(&a), 0), 10u);
	EXPECT_EQ(add_label("2001:db8::", 32, 11), -EEXIST);
	EXPECT_EQ(add_label("2001:db8::", 32, 11, NLM_F_CREATE | NLM_F_REPLACE), 0);
	EXPECT_EQ(ipv6_addr_label(&init_net, &a, __ipv6_addr_type(&a), 0), 11u);
	// A prefix already listed behind a newer entry of its length is still found.
	in6_addr b = parse6("2001::1");
	EXPECT_EQ(add_label("2001::", 32, 9), -EEXIST);
	EXPECT_EQ(ipv6_addr_label(&init_net, &b, __ipv6_addr_type(&b), 0), 6u);
	EXPECT_EQ(add_label("2001::", 32, 9, NLM_F_CREATE | NLM_F_REPLACE), 0);
	EXPECT_EQ(ipv6_addr_label(&init_net, &b, __ipv6_addr_type(&b), 0), 9u);
	// Puts the default label 6 back, as the other tests expect it.
	ASSERT_EQ(add_label("2001::", 32, 6, NLM_F_CREATE | NLM_F_REPLACE), 0);
	std::vector<std::string> listed = labels();
	// Replacing twice must not leave a second entry for the prefix. The blank after /32 ends the
	// compared part just before the label.
	EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
				[&](const std::string &l) { return l.rfind(addr("2001::") + "/32 ", 0) == 0; }),
		  1);
	EXPECT_EQ(del_label("2001:db8::", 32), 0);
	EXPECT_EQ(ipv6_addr_label(&init_net, &a, __ipv6_addr_type(&a), 0), 1u);

	u32 any = 3, dflt = 0xFFFFFFFF;
	in6_addr pfx = parse6("2001:db8:2::");
	// Headers for the messages built by hand below, whose attributes are missing or have sizes
	// label_msg never produces.
	ifaddrlblmsg v6{AF_INET6, 0, 48, 0, 0, 0}, get{AF_INET6, 0, 128, 0, 0, 0};
	// Each request is wrong in one respect. The ones built by hand do not ask for an
	// acknowledgement, but netlink answers a failed request with its error anyway.
	const struct {
		const char *name;
		std::vector<unsigned char> msg;
		int err;
	} bad[] = {
		{"mapped prefix past 96", label_msg(RTM_NEWADDRLABEL, NLM_F_CREATE, "::ffff:0:0", 100, &any), -EINVAL},
		{"missing label", label_msg(RTM_DELADDRLABEL, 0, "2001:db8:1::", 48, nullptr), -EINVAL},
		{"the default label value", label_msg(RTM_NEWADDRLABEL, NLM_F_CREATE, "2001:db8:2::", 48, &dflt), -EINVAL},
		{"prefix longer than 128", label_msg(RTM_NEWADDRLABEL, NLM_F_CREATE, "2001:db8:2::", 129, &any), -EINVAL},
		{"unknown device", label_msg(RTM_NEWADDRLABEL, NLM_F_CREATE, "2001:db8:2::", 48, &any, 4242), -EINVAL},
		{"deleting what is not there", label_msg(RTM_DELADDRLABEL, 0, "2001:db8:3::", 48, &any), -ESRCH},
		{"get with a prefix length", label_msg(RTM_GETADDRLABEL, 0, "2001:db8::1", 64, nullptr), -EINVAL},
		{"get for an unknown device", label_msg(RTM_GETADDRLABEL, 0, "2001:db8::1", 128, nullptr, 4242), -EINVAL},
		{"header cut short", nl_message(RTM_NEWADDRLABEL, NLM_F_CREATE, &v6, 8).done(), -EINVAL},
		{"address of 8 bytes", nl_message(RTM_NEWADDRLABEL, NLM_F_CREATE, &v6, sizeof(v6))
					       .attr(IFAL_ADDRESS, &pfx, 8).attr(IFAL_LABEL, &any, 4).done(), -EINVAL},
		{"label of 2 bytes", nl_message(RTM_NEWADDRLABEL, NLM_F_CREATE, &v6, sizeof(v6))
					     .attr(IFAL_ADDRESS, &pfx, 16).attr(IFAL_LABEL, &any, 2).done(), -ERANGE},
		{"get without an address", nl_message(RTM_GETADDRLABEL, 0, &get, sizeof(get)).done(), -EINVAL},
	};
	for (const auto &c : bad)
		EXPECT_EQ(request(c.msg), c.err) << c.name;
}

// A get request answers with the entry that labels the address.
TEST_F(Ipv6PolicyTest, GetAnswersWithTheMatchingEntry)
{
	// request() returns only an error code, so this test opens its own socket to read the answer.
	// Only the first message is read; the socket is closed with any acknowledgement still unread.
	int fd = user_socket(NETLINK_ROUTE);
	std::vector<unsigned char> m = label_msg(RTM_GETADDRLABEL, 0, "2002::1", 128, nullptr);
	ASSERT_EQ(send_to_kernel(fd, m), (long)m.size());
	std::vector<unsigned char> reply = receive(fd);
	sys_close(fd);
	ASSERT_GE(reply.size(), NLMSG_HDRLEN + sizeof(ifaddrlblmsg));
	nlmsghdr h;
	memcpy(&h, reply.data(), sizeof(h));
	// The answer to a get has the type of a new entry, as the messages of a dump do.
	ASSERT_EQ(h.nlmsg_type, RTM_NEWADDRLABEL);
	ifaddrlblmsg got;
	memcpy(&got, &reply[NLMSG_HDRLEN], sizeof(got));
	EXPECT_EQ(got.ifal_prefixlen, 16);
	auto tb = attrs_of(reply, sizeof(ifaddrlblmsg), 2);
	ASSERT_EQ(tb[IFAL_LABEL].size(), 4u);
	u32 label;
	memcpy(&label, tb[IFAL_LABEL].data(), 4);
	EXPECT_EQ(label, 2u);
	EXPECT_EQ(h.nlmsg_seq, 1u) << "the request's sequence";
	EXPECT_EQ(h.nlmsg_flags, 0);
	ASSERT_EQ(tb[IFAL_ADDRESS].size(), 16u);
	EXPECT_EQ(fmt6(tb[IFAL_ADDRESS].data()), addr("2002::")) << "the entry's prefix, not the address asked for";

	// With ::/0 gone an address outside every other prefix has no entry.
	ASSERT_EQ(del_label("::", 0), 0);
	int err = request(label_msg(RTM_GETADDRLABEL, 0, "fe80::1", 128, nullptr));
	ASSERT_EQ(add_label("::", 0, 1), 0);
	EXPECT_EQ(err, -ESRCH);
}

// A dump larger than one buffer resumes where the last one stopped: every entry once, in order.
TEST_F(Ipv6PolicyTest, ALongDumpListsEachEntryOnce)
{
	const std::vector<std::string> before = labels();
	std::vector<std::string> added_labels;
	char prefix[32];
	// The entries run from 2001:db8:77::1 to 2001:db8:77::64 with labels 100 to 199, so one that
	// is skipped, repeated or out of place can be told by its label.
	for (int i = 0; i < 100; i++) {
		snprintf(prefix, sizeof(prefix), "2001:db8:77::%x", i + 1);
		ASSERT_EQ(add_label(prefix, 128, (u32)(100 + i)), 0) << prefix;
		added_labels.push_back(addr(prefix) + "/128 " + std::to_string(100 + i));
	}
	std::vector<std::string> listed = labels();
	// The entries are removed before the comparison, so a wrong dump does not leave them behind
	// for other tests.
	for (int i = 0; i < 100; i++) {
		snprintf(prefix, sizeof(prefix), "2001:db8:77::%x", i + 1);
		EXPECT_EQ(del_label(prefix, 128), 0) << prefix;
	}
	// A new entry of a length goes before the older ones of that length.
	std::vector<std::string> want(added_labels.rbegin(), added_labels.rend());
	// The new /128 entries also go before ::1/128, the first of the defaults, so the old list
	// follows them whole.
	want.insert(want.end(), before.begin(), before.end());
	EXPECT_EQ(listed, want);
	EXPECT_EQ(labels(), before);
}

// Loopback, unspecified and multicast addresses are refused on an ordinary device. A duplicate is
// judged per device: the same address is refused a second time on dev but accepted on lo.
TEST_F(Ipv6PolicyTest, AddressesRefuseWhatCannotBeAssigned)
{
	in6_addr loop = parse6("::1"), any{}, group = parse6("ff02::1"), a = parse6("2001:db8:40::1");
	inet6_dev *idev = __in6_dev_get(dev);
	EXPECT_EQ(PTR_ERR(ipv6_add_addr(idev, &loop, 128, IPV6_ADDR_LOOPBACK, 0)), -EADDRNOTAVAIL);
	EXPECT_EQ(PTR_ERR(ipv6_add_addr(idev, &any, 128, 0, 0)), -EADDRNOTAVAIL);
	EXPECT_EQ(PTR_ERR(ipv6_add_addr(idev, &group, 128, 0, 0)), -EADDRNOTAVAIL);
	EXPECT_EQ(PTR_ERR(ipv6_add_addr(__in6_dev_get(lo), &loop, 128, IPV6_ADDR_LOOPBACK, 0)), -EEXIST)
		<< "lo holds ::1 from start-up";
	ASSERT_NE(address(dev, "2001:db8:40::1", 64), nullptr);
	EXPECT_EQ(PTR_ERR(ipv6_add_addr(idev, &a, 64, 0, 0)), -EEXIST);
	EXPECT_NE(address(lo, "2001:db8:40::1", 64), nullptr);
	EXPECT_TRUE(ipv6_chk_addr(&init_net, &a, dev, 1));
	// A global address is listed before the link-local one; a newer link-local first.
	inet6_ifaddr *ll1 = address(dev, "fe80::1", 64);
	inet6_ifaddr *g = address(dev, "2001:db8:41::1", 64);
	inet6_ifaddr *ll2 = address(dev, "fe80::2", 64);
	std::vector<inet6_ifaddr *> order;
	for (inet6_ifaddr *ifp = idev->addr_list; ifp; ifp = ifp->if_next)
		order.push_back(ifp);
	// The fourth is 2001:db8:40::1 from above, which stands at index 1: wider scopes come first,
	// and within one scope the newest.
	ASSERT_EQ(order.size(), 4u);
	EXPECT_EQ(order[0], g);
	EXPECT_EQ(order[2], ll2);
	EXPECT_EQ(order[3], ll1);
	in6_addr ll;
	// The last argument names flags that rule an address out. Both link-local addresses had their
	// tentative flag cleared, so the one listed first, ll2, is the answer.
	ASSERT_EQ(ipv6_get_lladdr(dev, &ll, IFA_F_TENTATIVE), 0);
	EXPECT_TRUE(ipv6_addr_equal(&ll, &ll2->addr));
}

// The addresses pile up from step to step, so each expected source depends on all those added
// before it, and moving a step changes the candidates of the ones after it.
TEST_F(Ipv6PolicyTest, SourceSelectionFollowsTheTenRules)
{
	int err;
	// A link-local peer through a device without addresses: lo's ::1 is not a candidate.
	EXPECT_EQ(source("fe80::9", dev, 0, &err), "none");
	EXPECT_EQ(err, -EADDRNOTAVAIL);

	address(dev, "fe80::5", 64);
	address(dev, "2001:db8:1::5", 64);
	EXPECT_EQ(source("2001:db8:9::1"), addr("2001:db8:1::5")) << "rule 2: a global scope for a global peer";
	EXPECT_EQ(source("fe80::9", dev), addr("fe80::5")) << "rule 2: the smallest sufficient scope";

	// Against 2001:db8:9::1 the new address shares 125 bits and 2001:db8:1::5 only 44, since 9 and
	// 1 differ in the 13th bit of the third group.
	inet6_ifaddr *old = address(dev, "2001:db8:9::5", 64);
	EXPECT_EQ(source("2001:db8:9::1"), addr("2001:db8:9::5")) << "rule 9: the longer common prefix";
	old->flags |= IFA_F_DEPRECATED;
	EXPECT_EQ(source("2001:db8:9::1"), addr("2001:db8:1::5")) << "rule 3: deprecated loses despite the prefix";
	// Cleared again because this address has to win a later step.
	old->flags &= (u8)~IFA_F_DEPRECATED;

	EXPECT_EQ(source("2001:db8:1::5"), addr("2001:db8:1::5")) << "rule 1: the destination itself";
	// Rule 6: a 6to4 peer prefers the 6to4 source over the longer-sharing 2001: one.
	address(dev, "2002:c000:201::5", 64);
	// Source and destination both have label 2 from 2002::/16, while the 2001:db8: addresses have
	// label 1 from ::/0.
	EXPECT_EQ(source("2002:c000:202::1"), addr("2002:c000:201::5"));

	// Rule 7: with use_tempaddr 2 a temporary address wins over its public sibling, unless the
	// caller prefers public.
	inet6_ifaddr *tmp = address(dev, "2001:db8:1::77", 64, IFA_F_TEMPORARY);
	__in6_dev_get(dev)->cnf.use_tempaddr = 2;
	EXPECT_EQ(source("2001:db8:77::1"), addr("2001:db8:1::77"));
	// With the temporary address out of favour, 2001:db8:1::5 and 2001:db8:9::5 both share 41 bits
	// with the destination. The tie goes to the newer one, which is listed first.
	EXPECT_EQ(source("2001:db8:77::1", nullptr, IPV6_PREFER_SRC_PUBLIC), addr("2001:db8:9::5"));
	__in6_dev_get(dev)->cnf.use_tempaddr = 0;
	// The temporary address shares 124 bits with the destination and the public one only 121, so
	// the choice shows that rule 7 is applied before the prefix rule.
	EXPECT_EQ(source("2001:db8:1::78"), addr("2001:db8:1::5")) << "rule 7: public unless temporary is preferred";
	EXPECT_EQ(source("2001:db8:1::78", nullptr, IPV6_PREFER_SRC_TMP), addr("2001:db8:1::77"));
	(void)tmp;
}

// While the device's own addresses are still tentative, lo's ::1 would win every rule for a
// global peer; it must not go out on the device.
TEST_F(Ipv6PolicyTest, TheLoopbackAddressNeverLeavesThroughAnotherDevice)
{
	inet6_ifaddr *ll = address(dev, "fe80::5", 64);
	inet6_ifaddr *g = address(dev, "2001:db8:1::5", 64);
	// address() hands out addresses that are ready for use, so the flag has to be set again here.
	ll->flags |= IFA_F_TENTATIVE;
	g->flags |= IFA_F_TENTATIVE;
	int err;
	EXPECT_EQ(source("2001:db8:1::99", dev, 0, &err), "none");
	EXPECT_EQ(err, -EADDRNOTAVAIL);
	EXPECT_EQ(source("::1", lo), addr("::1")) << "traffic that stays on lo keeps it";
	// Only the global address becomes usable, and that alone is enough for the same kind of lookup
	// to succeed.
	g->flags &= (u8)~IFA_F_TENTATIVE;
	EXPECT_EQ(source("2001:db8:1::99", dev), addr("2001:db8:1::5"));
	ll->flags &= (u8)~IFA_F_TENTATIVE;
}

// A later candidate has to be strictly better to replace the one already found. If an equal one
// could, the second lookup would give ::1.
TEST_F(Ipv6PolicyTest, AFullTieKeepsTheAddressFoundFirst)
{
	address(dev, "2001:db8:5::1", 64);
	address(dev, "2001:db8:5::2", 64);
	// ::2 shares 127 bits with ::3, ::1 only 126; with ::4 both share 125.
	EXPECT_EQ(source("2001:db8:5::3"), addr("2001:db8:5::2"));
	EXPECT_EQ(source("2001:db8:5::4"), addr("2001:db8:5::2")) << "the newest is listed first";
}

TEST_F(Ipv6PolicyTest, DefaultRulesAndANewRuleWithoutPriority)
{
	std::vector<rule_seen> seen = rules();
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].pref, 0u);
	EXPECT_EQ(seen[0].table, 255u);
	EXPECT_EQ(seen[1].pref, 32766u);
	EXPECT_EQ(seen[1].table, 254u);

	// No priority is given, so the kernel picks 16383. That lies between the local rule at 0 and
	// the main rule at 32766, so the new rule is consulted before the main table.
	ASSERT_EQ(request(rule_msg(RTM_NEWRULE, NLM_F_CREATE, "2001:db8::", 32, 100, FR_ACT_TO_TBL)), 0);
	seen = rules();
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[1].pref, 16383u);
	EXPECT_EQ(seen[1].table, 100u);
	EXPECT_EQ(seen[1].src_len, 32);
	EXPECT_EQ(request(rule_msg(RTM_DELRULE, 0, "2001:db8::", 32, 100, FR_ACT_TO_TBL)), 0);
	EXPECT_EQ(request(rule_msg(RTM_NEWRULE, NLM_F_CREATE, "", 0, 0, FR_ACT_TO_TBL)), -EINVAL) << "no table";
	u32 zero = 0;
	// The pointer to zero sends the priority explicitly, which together with table 255 names the
	// local rule.
	EXPECT_EQ(request(rule_msg(RTM_DELRULE, 0, "", 0, 255, 0, 0, &zero)), -EPERM) << "the local rule stays";
	EXPECT_EQ(rules().size(), 2u);
}

// A local address's route in table 255 is found before a main-table route of its prefix.
TEST_F(Ipv6PolicyTest, TheLocalTableComesBeforeTheMainOne)
{
	inet6_ifaddr *ifp = address(dev, "2001:db8:77::1", 64);
	ASSERT_EQ(route(RTM_NEWROUTE, "2001:db8:77::", 64, 254, dev->ifindex), 0);
	dst_hold(&ifp->rt->dst);
	// Adding the address only makes its route; this call puts it into table 255, where lookups can
	// find it.
	ASSERT_EQ(ip6_ins_rt(ifp->rt), 0);
	rt6_info *rt = output("2001:db8:77::1");
	EXPECT_EQ(rt, ifp->rt);
	EXPECT_EQ(rt->rt6i_table->tb6_id, 255u);
	EXPECT_TRUE(rt->rt6i_flags & RTF_LOCAL);
	dst_release(&rt->dst);
	// The local table has only the route for ::1 itself, so ::2 falls through to the main table's
	// /64.
	rt = output("2001:db8:77::2");
	EXPECT_EQ(rt->rt6i_table->tb6_id, 254u);
	EXPECT_EQ(rt->dst.dev, dev);
	dst_release(&rt->dst);
	EXPECT_EQ(ip6_del_rt(ifp->rt), 0);
	EXPECT_EQ(route(RTM_DELROUTE, "2001:db8:77::", 64, 254, dev->ifindex), 0);
}

TEST_F(Ipv6PolicyTest, RefusingRulesGiveTheirSpecialRoutes)
{
	ASSERT_EQ(route(RTM_NEWROUTE, "2001:db8:66::", 48, 254, dev->ifindex), 0);
	const struct {
		u8 action;
		// The special routes are single shared objects, so the test can compare pointers.
		rt6_info *special;
		int error;
	} cases[] = {
		{FR_ACT_PROHIBIT, init_net.ipv6.ip6_prohibit_entry, -EACCES},
		{FR_ACT_UNREACHABLE, init_net.ipv6.ip6_null_entry, -ENETUNREACH},
		{FR_ACT_BLACKHOLE, init_net.ipv6.ip6_blk_hole_entry, -EINVAL},
	};
	u32 pref = 100;
	// The rules share priority 100, ahead of the main rule, and each is deleted before the next is
	// added, so one at a time decides. They name no table, which only a rule of action
	// FR_ACT_TO_TBL needs.
	for (const auto &c : cases) {
		ASSERT_EQ(request(rule_msg(RTM_NEWRULE, NLM_F_CREATE, "", 0, 0, c.action, 0, &pref, "2001:db8:66::", 48)), 0);
		rt6_info *rt = output("2001:db8:66::1");
		EXPECT_EQ(rt, c.special) << (int)c.action;
		EXPECT_EQ(rt->dst.error, c.error);
		dst_release(&rt->dst);
		// No route covers 2001:db8:67::, so this ends at the null entry, the same one the
		// unreachable rule gives.
		rt = output("2001:db8:67::1");
		EXPECT_EQ(rt, init_net.ipv6.ip6_null_entry) << "other destinations pass the rule";
		dst_release(&rt->dst);
		EXPECT_EQ(request(rule_msg(RTM_DELRULE, 0, "", 0, 0, c.action, 0, &pref, "2001:db8:66::", 48)), 0);
	}
	// With the rules gone the main table's route answers again, so the refusals above came from
	// the rules.
	rt6_info *rt = output("2001:db8:66::1");
	EXPECT_EQ(rt->dst.dev, dev);
	dst_release(&rt->dst);
	EXPECT_EQ(route(RTM_DELROUTE, "2001:db8:66::", 48, 254, dev->ifindex), 0);
}

// A find-source rule applies to a flow without source only when the source chosen for the
// route's device lies in its prefix, and that source becomes the flow's.
TEST_F(Ipv6PolicyTest, AFindSourceRuleChecksTheChosenSource)
{
	// The route is in table 100 only, so a flow reaches it only if the rule below applies.
	ASSERT_EQ(route(RTM_NEWROUTE, "3000::", 16, 100, dev->ifindex), 0);
	ASSERT_EQ(request(rule_msg(RTM_NEWRULE, NLM_F_CREATE, "2001:db8::", 32, 100, FR_ACT_TO_TBL, FIND_SADDR)), 0);
	inet6_ifaddr *other = address(dev, "2003::5", 64);
	flowi fl;
	rt6_info *rt = output("3000::1", &fl);
	// The rule does not apply, the lookup goes on to the main table, and nothing there covers
	// 3000::1.
	EXPECT_EQ(rt, init_net.ipv6.ip6_null_entry) << "2003::5 lies outside the rule's prefix";
	dst_release(&rt->dst);

	ipv6_del_addr(other);
	// The one address recorded was just deleted by hand, so the list is emptied to keep TearDown
	// from deleting it again.
	added.clear();
	address(dev, "2001:db8:1::5", 64);
	rt = output("3000::1", &fl);
	ASSERT_NE(rt, init_net.ipv6.ip6_null_entry);
	EXPECT_EQ(rt->rt6i_table->tb6_id, 100u);
	in6_addr want = parse6("2001:db8:1::5");
	// The flow went in without a source, so this address was written by the lookup.
	EXPECT_TRUE(ipv6_addr_equal((in6_addr *)fl.nl_u.ip6_u.saddr, &want));
	dst_release(&rt->dst);
	// The delete leaves out the find-source flag: prefix, table and action are enough to find the
	// rule.
	EXPECT_EQ(request(rule_msg(RTM_DELRULE, 0, "2001:db8::", 32, 100, FR_ACT_TO_TBL)), 0);
	EXPECT_EQ(route(RTM_DELROUTE, "3000::", 16, 100, dev->ifindex), 0);
}

}  // namespace
