// Data-centre bridging requests to a fake adapter "dcb0": replies read back from the socket,
// settings recorded by its operations, and the requests refused before any operation runs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "inet_world.h"
#include "nl_message.h"

#include <quorv/cred.h>
#include <quorv/dcbnl.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>

namespace {

using bytes = std::vector<unsigned char>;

bytes flag(u16 type) { return nla_bytes(type, {}); }
bytes u8_attr(u16 type, u8 v) { return nla_bytes(type, {v}); }
// The low byte goes first, as a little-endian host stores it, because netlink attribute values
// travel in host byte order: 0x8906 becomes the bytes 06 89.
bytes u16_attr(u16 type, u16 v) { return nla_bytes(type, {(u8)v, (u8)(v >> 8)}); }
// Serves both to build requests and to spell out expected payloads, so both sides use one layout:
// 0x01020304 becomes 04 03 02 01.
bytes le32(u32 v) { return {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)}; }
bytes u32_attr(u16 type, u32 v) { return nla_bytes(type, le32(v)); }
// The + 1 copies the terminating NUL into the payload, so "dcb0" is sent as five bytes.
bytes str(u16 type, const char *s) { return nla_bytes(type, bytes(s, s + strlen(s) + 1)); }
// Joins the parts without adding padding. Netlink attributes start on four-byte boundaries, so a
// part followed by another one must already be filled up to such a boundary.
bytes cat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const bytes &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// What the fake adapter was told, and what it answers.
struct {
	// Indexed by traffic class and by bandwidth group. Transmit and receive operations share these
	// arrays, so a value set for one direction also reads back for the other.
	u8 pgid[8], bw_group[8];
	// A map rather than an array, so that a count that was never set shows as a missing key and
	// not as 0.
	std::map<int, u8> numtcs;
	u8 refuse_numtcs_pg;
	u8 app_answer;
	u8 pfc[8], bcn_rp[8];
	std::map<int, u32> bcn;
} adapter;

u8 fake_getstate(net_device *) { return 1; }
// Only the group comes from the record; the other three values are made up from constants and the
// class number, for example an `up` of 8 for class 3.
void fake_getpgtccfgtx(net_device *, int tc, u8 *prio, u8 *pgid, u8 *bw, u8 *up)
{
	*prio = 0;
	*pgid = adapter.pgid[tc];
	*bw = 12;
	*up = (u8)(1 << tc);
}
void fake_getpgbwgcfgtx(net_device *, int group, u8 *bw) { *bw = adapter.bw_group[group]; }
void fake_setpgtccfgtx(net_device *, int tc, u8, u8 pgid, u8, u8) { adapter.pgid[tc] = pgid; }
void fake_setpgbwgcfgtx(net_device *, int group, u8 bw) { adapter.bw_group[group] = bw; }
// A refusal returns before anything is recorded, which lets a test tell a refused count from an
// accepted one by looking at the map.
u8 fake_setnumtcs(net_device *, int tcid, u8 num)
{
	if (tcid == DCB_NUMTCS_ATTR_PG && adapter.refuse_numtcs_pg)
		return 1;
	adapter.numtcs[tcid] = num;
	return 0;
}
u8 fake_setapp(net_device *, u8, u16, u8) { return adapter.app_answer; }
void fake_setpfccfg(net_device *, int prio, u8 v) { adapter.pfc[prio] = v; }
void fake_getpfccfg(net_device *, int prio, u8 *v) { *v = adapter.pfc[prio]; }
// Every capability is known but the strict-priority one.
u8 fake_getcap(net_device *, int capid, u8 *v)
{
	// The non-zero return leaves *v unwritten. The tests expect such a capability to be absent
	// from the reply, not reported as zero.
	if (capid == DCB_CAP_ATTR_GSP)
		return 1;
	*v = (u8)(capid * 10);
	return 0;
}
// Reading through operator[] inserts a zero entry for a parameter that was never set. An empty
// `bcn` therefore shows that no set ran only if no get has run since the last reset either.
void fake_getbcncfg(net_device *, int attr, u32 *v) { *v = adapter.bcn[attr]; }
void fake_setbcncfg(net_device *, int attr, u32 v) { adapter.bcn[attr] = v; }
void fake_getbcnrp(net_device *, int prio, u8 *v) { *v = adapter.bcn_rp[prio]; }
void fake_setbcnrp(net_device *, int prio, u8 v) { adapter.bcn_rp[prio] = v; }
// The rx slots point at the tx functions. Operations not named here are null, and the refusal test
// needs at least one such gap: it sends DCB_CMD_PFC_GSTATE as a command this driver lacks.
const dcbnl_rtnl_ops fake_dcb_ops = {
	.getstate = fake_getstate,
	.setpgtccfgtx = fake_setpgtccfgtx,
	.setpgbwgcfgtx = fake_setpgbwgcfgtx,
	.setpgtccfgrx = fake_setpgtccfgtx,
	.setpgbwgcfgrx = fake_setpgbwgcfgtx,
	.getpgtccfgtx = fake_getpgtccfgtx,
	.getpgbwgcfgtx = fake_getpgbwgcfgtx,
	.getpgtccfgrx = fake_getpgtccfgtx,
	.getpgbwgcfgrx = fake_getpgbwgcfgtx,
	.setpfccfg = fake_setpfccfg,
	.getpfccfg = fake_getpfccfg,
	.getcap = fake_getcap,
	.setnumtcs = fake_setnumtcs,
	.getbcncfg = fake_getbcncfg,
	.setbcncfg = fake_setbcncfg,
	.getbcnrp = fake_getbcnrp,
	.setbcnrp = fake_setbcnrp,
	.setapp = fake_setapp,
};

// A driver that answers NETDEV_TX_OK has taken over the buffer, so it is freed here and not by the
// caller.
int fake_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fake_ops = {.ndo_start_xmit = fake_xmit};
// Handed to alloc_netdev as its setup callback, so the operations are in place before the device
// is registered. Setting dcbnl_ops is what makes this device answer where "lo" is refused.
void fake_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &fake_ops;
	dev->dcbnl_ops = &fake_dcb_ops;
}

// A reply: its type, command and top-level attributes.
struct Reply {
	// Starts at 1, which no acknowledgement carries (they hold 0 or a negative errno), so a
	// request that got no answer can't pass for a success.
	int error = 1;  // the acknowledgement's
	// Stays 0 when the acknowledgement comes without a reply before it; the refusal test checks
	// for that.
	u16 type = 0;
	u8 cmd = 0;
	bytes attrs;
	// The attributes inside top-level attribute `top`, by type, in order.
	std::vector<std::pair<u16, bytes>> nested(u16 top) const
	{
		// The payloads are copied, so the result doesn't depend on the reply's buffer. An absent
		// `top` and one with nothing inside both give an empty list.
		std::vector<std::pair<u16, bytes>> out;
		nlattr *pos;
		int rem;
		nlattr *t = nla_find((nlattr *)attrs.data(), (int)attrs.size(), top);
		if (!t)
			return out;
		nla_for_each_nested(pos, t, rem)
			out.push_back({(u16)nla_type(pos), bytes((u8 *)nla_data(pos), (u8 *)nla_data(pos) + nla_len(pos))});
		return out;
	}
	// Returns int so that -1, for a missing attribute, stays apart from every u8 value, 255
	// included.
	int u8_of(u16 top) const
	{
		nlattr *t = nla_find((nlattr *)attrs.data(), (int)attrs.size(), top);
		return t ? *(u8 *)nla_data(t) : -1;
	}
};

// The adapter is registered once and stays for all the tests of the process, while its recorded
// settings and the socket are new for each test.
class Dcbnl : public InetWorld {
protected:
	void SetUp() override
	{
		InetWorld::SetUp();
		// TearDown leaves "dcb0" registered, so a second pass through this block would register
		// the same name again.
		static bool ready;
		if (!ready) {
			ASSERT_EQ(dcbnl_init(), 0);
			net_device *dev = alloc_netdev(0, "dcb0", fake_setup);
			ASSERT_NE(dev, nullptr);
			ASSERT_EQ(register_netdev(dev), 0);
			ready = true;
		}
		// The record is global and outlives a test. Clearing it here lets the tests expect 0 for
		// whatever they did not set themselves.
		adapter = {};
		fd = user_socket(NETLINK_ROUTE);
	}
	void TearDown() override
	{
		sys_close((unsigned int)fd);
		InetWorld::TearDown();
	}
	// Sends one message and collects what comes back until the acknowledgement. `error` is the
	// kernel's verdict on the request; the driver's own answer, if there is one, is inside
	// `attrs`.
	Reply request(u16 type, u8 cmd, const bytes &attrs, u16 flags = 0)
	{
		// Leaves room for the header, which is copied in last because it holds the total length.
		bytes msg(NLMSG_HDRLEN);
		dcbmsg m = {0, cmd, 0};
		msg.insert(msg.end(), (u8 *)&m, (u8 *)&m + sizeof(m));
		msg.insert(msg.end(), attrs.begin(), attrs.end());
		// NLM_F_ACK asks for an NLMSG_ERROR message on success too, with error 0. The loop below
		// ends on it; without it a successful request would leave `error` at 1.
		nlmsghdr h = {(u32)msg.size(), type, (u16)(NLM_F_REQUEST | NLM_F_ACK | flags), 7, 0};
		memcpy(msg.data(), &h, sizeof(h));
		EXPECT_GE(send_to_kernel(fd, msg), 0);
		Reply r;
		// The reply is queued while the request is handled and the acknowledgement after it, so
		// the reply's fields are already filled in when the loop returns.
		for (;;) {
			bytes got = receive(fd);
			if (got.empty())
				return r;
			auto *hh = (nlmsghdr *)got.data();
			if (hh->nlmsg_type == NLMSG_ERROR) {
				r.error = ((nlmsgerr *)nlmsg_data(hh))->error;
				return r;
			}
			r.type = hh->nlmsg_type;
			r.cmd = ((dcbmsg *)nlmsg_data(hh))->cmd;
			size_t off = NLMSG_LENGTH(sizeof(dcbmsg));
			// Cuts at nlmsg_len and not at the end of the buffer, so that bytes after the message
			// are not parsed as attributes.
			r.attrs.assign(got.begin() + (long)off, got.begin() + (long)hh->nlmsg_len);
		}
	}
	int fd = -1;
};

TEST_F(Dcbnl, RequestsAreRefusedBeforeAnyOperationRuns)
{
	const bytes dcb0 = str(DCB_ATTR_IFNAME, "dcb0");
	const struct {
		const char *what;
		u16 type;
		u8 cmd;
		bytes attrs;
		int expect;
	} cases[] = {
		{"no device named", RTM_GETDCB, DCB_CMD_GSTATE, {}, -EINVAL},
		{"a device that is not there", RTM_GETDCB, DCB_CMD_GSTATE, str(DCB_ATTR_IFNAME, "nosuch0"), -EINVAL},
		{"a device without operations", RTM_GETDCB, DCB_CMD_GSTATE, str(DCB_ATTR_IFNAME, "lo"), -EINVAL},
		{"an unknown command", RTM_GETDCB, 77, dcb0, -EINVAL},
		{"an operation the driver lacks", RTM_GETDCB, DCB_CMD_PFC_GSTATE, dcb0, -EINVAL},
		{"a needed attribute missing", RTM_SETDCB, DCB_CMD_SNUMTCS, dcb0, -EINVAL},
		{"an application kind 2", RTM_SETDCB, DCB_CMD_SAPP,
		 cat({dcb0, nla_bytes(DCB_ATTR_APP, cat({u8_attr(DCB_APP_ATTR_IDTYPE, 2), u16_attr(DCB_APP_ATTR_ID, 0x8906),
						    u8_attr(DCB_APP_ATTR_PRIORITY, 3)}))}),
		 -EINVAL},
		{"an application without its priority", RTM_SETDCB, DCB_CMD_SAPP,
		 cat({dcb0, nla_bytes(DCB_ATTR_APP, cat({u8_attr(DCB_APP_ATTR_IDTYPE, 0), u16_attr(DCB_APP_ATTR_ID, 0x8906)}))}),
		 -EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Reply r = request(c.type, c.cmd, c.attrs);
		EXPECT_EQ(r.error, c.expect);
		// No reply message came at all, only the acknowledgement with its error.
		EXPECT_EQ(r.type, 0);
	}
	// There is no dump.
	EXPECT_EQ(request(RTM_GETDCB, DCB_CMD_GSTATE, dcb0, NLM_F_DUMP).error, -EOPNOTSUPP);
	// Changing settings takes the administrator, whichever message carries the command.
	auto *c = (struct cred *)current->cred;
	// The credentials belong to the running task and outlast this test, so they are put back
	// below. The checks in between are EXPECTs, which don't return early and skip that.
	kernel_cap_t saved = c->cap_effective;
	c->cap_effective = kernel_cap_t{};
	// The request names no application, yet the answer is -EPERM and not -EINVAL: the permission
	// check comes before the attributes are looked at.
	EXPECT_EQ(request(RTM_GETDCB, DCB_CMD_SAPP, dcb0).error, -EPERM);
	EXPECT_EQ(request(RTM_GETDCB, DCB_CMD_GSTATE, dcb0).u8_of(DCB_ATTR_STATE), 1);
	c->cap_effective = saved;
}

TEST_F(Dcbnl, PriorityGroupsAreSetAndReadBack)
{
	const bytes dcb0 = str(DCB_ATTR_IFNAME, "dcb0");
	Reply set = request(RTM_SETDCB, DCB_CMD_PGTX_SCFG,
			    cat({dcb0, nla_bytes(DCB_ATTR_PG_CFG, cat({nla_bytes(DCB_PG_ATTR_TC_0 + 3, u8_attr(DCB_TC_ATTR_PARAM_PGID, 5)),
								 u8_attr(DCB_PG_ATTR_BW_ID_0 + 2, 40)}))}));
	EXPECT_EQ(set.error, 0);
	EXPECT_EQ(set.type, RTM_SETDCB);
	// This is the status byte inside the reply, separate from the acknowledgement's error checked
	// above.
	EXPECT_EQ(set.u8_of(DCB_ATTR_PG_CFG), 0);
	EXPECT_EQ(adapter.pgid[3], 5);
	EXPECT_EQ(adapter.bw_group[2], 40);

	// Every class with every parameter, and no bandwidth groups.
	Reply all = request(RTM_GETDCB, DCB_CMD_PGTX_GCFG,
			    cat({dcb0, nla_bytes(DCB_ATTR_PG_CFG, nla_bytes(DCB_PG_ATTR_TC_ALL, flag(DCB_TC_ATTR_PARAM_ALL)))}));
	ASSERT_EQ(all.error, 0);
	EXPECT_EQ(all.cmd, DCB_CMD_PGTX_GCFG);
	auto classes = all.nested(DCB_ATTR_PG_CFG);
	// Has to be an ASSERT, since the loop below indexes eight entries.
	ASSERT_EQ(classes.size(), 8u);
	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(classes[i].first, DCB_PG_ATTR_TC_0 + i);
		std::vector<u16> types;
		nlattr *pos;
		int rem;
		nla_for_each_attr(pos, (nlattr *)classes[i].second.data(), (int)classes[i].second.size(), rem)
			types.push_back((u16)nla_type(pos));
		// Comparing vectors checks the order of the parameters as well as their presence.
		EXPECT_EQ(types, (std::vector<u16>{DCB_TC_ATTR_PARAM_PGID, DCB_TC_ATTR_PARAM_UP_MAPPING,
						   DCB_TC_ATTR_PARAM_STRICT_PRIO, DCB_TC_ATTR_PARAM_BW_PCT}));
		nlattr *pgid = nla_find((nlattr *)classes[i].second.data(), (int)classes[i].second.size(),
					DCB_TC_ATTR_PARAM_PGID);
		ASSERT_NE(pgid, nullptr);
		EXPECT_EQ(*(u8 *)nla_data(pgid), i == 3 ? 5 : 0);
	}
	// One group asked for.
	Reply bw = request(RTM_GETDCB, DCB_CMD_PGTX_GCFG, cat({dcb0, nla_bytes(DCB_ATTR_PG_CFG, u8_attr(DCB_PG_ATTR_BW_ID_0 + 2, 0))}));
	auto groups = bw.nested(DCB_ATTR_PG_CFG);
	// The request carried 0 for this group and the reply brings 40: in a get only the attribute's
	// type selects, its value is ignored.
	ASSERT_EQ(groups.size(), 1u);
	EXPECT_EQ(groups[0].first, DCB_PG_ATTR_BW_ID_0 + 2);
	EXPECT_EQ(groups[0].second, bytes{40});
}

TEST_F(Dcbnl, SettingsAnswerWithTheDriversWord)
{
	const bytes dcb0 = str(DCB_ATTR_IFNAME, "dcb0");
	const bytes both = nla_bytes(DCB_ATTR_NUMTCS, cat({u8_attr(DCB_NUMTCS_ATTR_PG, 4), u8_attr(DCB_NUMTCS_ATTR_PFC, 2)}));
	Reply ok = request(RTM_SETDCB, DCB_CMD_SNUMTCS, cat({dcb0, both}));
	EXPECT_EQ(ok.u8_of(DCB_ATTR_NUMTCS), 0);
	// Each count must reach the driver under its own attribute type, 4 for PG and 2 for PFC.
	EXPECT_EQ(adapter.numtcs, (std::map<int, u8>{{DCB_NUMTCS_ATTR_PG, 4}, {DCB_NUMTCS_ATTR_PFC, 2}}));
	// A refused PG count stops before PFC.
	adapter = {};
	// PG stands first in `both`. The fake's 1 must come back as the status, and the empty map
	// shows that PFC was not tried afterwards.
	adapter.refuse_numtcs_pg = 1;
	Reply refused = request(RTM_SETDCB, DCB_CMD_SNUMTCS, cat({dcb0, both}));
	EXPECT_EQ(refused.u8_of(DCB_ATTR_NUMTCS), 1);
	EXPECT_TRUE(adapter.numtcs.empty());

	// An arbitrary non-zero answer: it comes back unchanged in the attribute while the
	// acknowledgement still says 0, so a driver's refusal is not a netlink error.
	adapter.app_answer = 6;
	Reply app = request(RTM_SETDCB, DCB_CMD_SAPP,
			    cat({dcb0, nla_bytes(DCB_ATTR_APP, cat({u8_attr(DCB_APP_ATTR_IDTYPE, 1), u16_attr(DCB_APP_ATTR_ID, 3260),
							      u8_attr(DCB_APP_ATTR_PRIORITY, 4)}))}));
	EXPECT_EQ(app.error, 0);
	EXPECT_EQ(app.u8_of(DCB_ATTR_APP), 6);
	EXPECT_EQ(app.cmd, DCB_CMD_SAPP);
}

using entries = std::vector<std::pair<u16, bytes>>;

// The flow-control, capability and congestion-notification sets: what a set leaves in the
// adapter comes back through a get, for the entries asked for or for all of them.
TEST_F(Dcbnl, PerPrioritySetsAreSetAndReadBack)
{
	const bytes dcb0 = str(DCB_ATTR_IFNAME, "dcb0");
	// Expected replies for the ..._ALL requests, built in ascending attribute type because the
	// comparison below depends on order.
	entries pfc_all, caps_all, bcn_all;
	for (int i = 0; i < 8; i++)
		pfc_all.push_back({(u16)(DCB_PFC_UP_ATTR_0 + i), bytes{(u8)(i == 2 || i == 7)}});
	// Mirrors fake_getcap: ten times the id, with the one capability it refuses left out.
	for (int i = DCB_CAP_ATTR_PG; i <= DCB_CAP_ATTR_BCN; i++)
		if (i != DCB_CAP_ATTR_GSP)
			caps_all.push_back({(u16)i, bytes{(u8)(i * 10)}});
	// The one-byte per-priority entries come before the four-byte parameters, and only those named
	// in the table's set requests differ from 0.
	for (int i = 0; i < 8; i++)
		bcn_all.push_back({(u16)(DCB_BCN_ATTR_RP_0 + i), bytes{(u8)(i == 1 ? 9 : 0)}});
	for (int i = DCB_BCN_ATTR_BCNA_0; i <= DCB_BCN_ATTR_RI; i++)
		bcn_all.push_back({(u16)i, le32(i == DCB_BCN_ATTR_ALPHA ? 0x01020304 : i == DCB_BCN_ATTR_RI ? 77 : 0)});
	const struct {
		const char *what;
		u16 top;
		u8 set_cmd;  // 0: nothing to set
		bytes set;
		u8 get_cmd;
		bytes ask;
		entries expect;
	} cases[] = {
		{"one flow-control priority", DCB_ATTR_PFC_CFG, DCB_CMD_PFC_SCFG,
		 cat({u8_attr(DCB_PFC_UP_ATTR_0 + 2, 1), u8_attr(DCB_PFC_UP_ATTR_0 + 7, 1)}), DCB_CMD_PFC_GCFG,
		 u8_attr(DCB_PFC_UP_ATTR_0 + 2, 0), {{DCB_PFC_UP_ATTR_0 + 2, {1}}}},
		{"every flow-control priority", DCB_ATTR_PFC_CFG, DCB_CMD_PFC_SCFG,
		 cat({u8_attr(DCB_PFC_UP_ATTR_0 + 2, 1), u8_attr(DCB_PFC_UP_ATTR_0 + 7, 1)}), DCB_CMD_PFC_GCFG,
		 flag(DCB_PFC_UP_ATTR_ALL), pfc_all},
		{"one capability", DCB_ATTR_CAP, 0, {}, DCB_CMD_GCAP, u8_attr(DCB_CAP_ATTR_PG_TCS, 0),
		 {{DCB_CAP_ATTR_PG_TCS, {50}}}},
		{"a capability the driver does not know", DCB_ATTR_CAP, 0, {}, DCB_CMD_GCAP, u8_attr(DCB_CAP_ATTR_GSP, 0),
		 {}},
		{"every capability", DCB_ATTR_CAP, 0, {}, DCB_CMD_GCAP, flag(DCB_CAP_ATTR_ALL), caps_all},
		{"one congestion parameter", DCB_ATTR_BCN, DCB_CMD_BCN_SCFG,
		 cat({u8_attr(DCB_BCN_ATTR_RP_0 + 1, 9), u32_attr(DCB_BCN_ATTR_ALPHA, 0x01020304),
		      u32_attr(DCB_BCN_ATTR_RI, 77)}),
		 DCB_CMD_BCN_GCFG, u32_attr(DCB_BCN_ATTR_ALPHA, 0), {{DCB_BCN_ATTR_ALPHA, le32(0x01020304)}}},
		{"every congestion parameter", DCB_ATTR_BCN, DCB_CMD_BCN_SCFG,
		 cat({u8_attr(DCB_BCN_ATTR_RP_0 + 1, 9), u32_attr(DCB_BCN_ATTR_ALPHA, 0x01020304),
		      u32_attr(DCB_BCN_ATTR_RI, 77)}),
		 DCB_CMD_BCN_GCFG, flag(DCB_BCN_ATTR_ALL), bcn_all},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for each row, so a get can only return what the same row has set.
		adapter = {};
		// The capability rows have nothing to set; their values come straight from fake_getcap.
		if (c.set_cmd) {
			Reply set = request(RTM_SETDCB, c.set_cmd, cat({dcb0, nla_bytes(c.top, c.set)}));
			EXPECT_EQ(set.type, RTM_SETDCB);
			EXPECT_EQ(set.cmd, c.set_cmd);
			EXPECT_EQ(set.u8_of(c.top), 0);
		}
		Reply got = request(RTM_GETDCB, c.get_cmd, cat({dcb0, nla_bytes(c.top, c.ask)}));
		EXPECT_EQ(got.error, 0);
		EXPECT_EQ(got.type, RTM_GETDCB);
		EXPECT_EQ(got.cmd, c.get_cmd);
		// For the unknown capability this compares two empty lists, while the request itself
		// succeeds.
		EXPECT_EQ(got.nested(c.top), c.expect);
	}
	// A set with a value of the wrong size is refused before the driver sees it.
	adapter = {};
	// One byte where the parameter takes four. No get has run since the reset, so the empty map
	// below proves that fake_setbcncfg was not called.
	Reply bad = request(RTM_SETDCB, DCB_CMD_BCN_SCFG, cat({dcb0, nla_bytes(DCB_ATTR_BCN, u8_attr(DCB_BCN_ATTR_ALPHA, 5))}));
	EXPECT_LT(bad.error, 0);
	EXPECT_TRUE(adapter.bcn.empty());
}

}  // namespace
