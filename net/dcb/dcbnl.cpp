// Data-centre bridging through routing netlink: one request names a device and a command,
// which its driver's operations carry out; the answer goes back to the requester alone.
// Only the initial namespace's devices are reached.
#include <quorv/capability.h>
#include <quorv/dcbnl.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/security.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

// Serves both routing netlink message types with one handler, which parses the outer attributes,
// finds the device, checks the caller's right to change settings and hands a request record to the
// dispatcher. Getters parse the nest that lists what is wanted, then let a callback fill a reply
// with the driver's answers; setters pass the values present to the driver and send back a
// one-byte result. The record borrows the device reference and the attribute table from the
// handler, so neither it nor its pointers may outlive that call. Most failures come back as
// -EINVAL, including a failed allocation or send.
constexpr unsigned int reply_size = 3680;
// Marks a traffic class value that was not given: setters pass it to the driver for an absent
// attribute, and getters report it where the driver writes nothing.
constexpr u8 UNDEFINED = 0xFF;

// Indexed by attribute number, so the order of the entries must follow the DCB_ATTR_ numbering.
const nla_policy dcbnl_rtnl_policy[DCB_ATTR_MAX + 1] = {
	{},
	{NLA_NUL_STRING, IFNAMSIZ - 1},  // IFNAME
	{NLA_U8, 0},                     // STATE
	{NLA_U8, 0},                     // PFC_STATE
	{NLA_NESTED, 0},                 // PFC_CFG
	{NLA_UNSPEC, 0},                 // NUM_TC
	{NLA_NESTED, 0},                 // PG_CFG
	{NLA_U8, 0},                     // SET_ALL
	{NLA_FLAG, 0},                   // PERM_HWADDR
	{NLA_NESTED, 0},                 // CAP
	{NLA_UNSPEC, 0},                 // NUMTCS
	{NLA_NESTED, 0},                 // BCN
	{NLA_NESTED, 0},                 // APP
};

// A policy of u8 attributes first..last, flag "all", nested ones as given.
struct nest_policy {
	// Sized for the BCN nest, yet shared by every nest; the max passed to nla_parse keeps a
	// smaller nest within its own entries.
	nla_policy p[DCB_BCN_ATTR_MAX + 1];
	// The default ranges 0..-1 are empty and match no index. With u8_first 1 and u8_last 4,
	// entries 1 to 4 become u8 and the others stay unspecified. Since the objects are constexpr, a
	// max beyond the array fails to compile.
	constexpr nest_policy(int max, int u8_first, int u8_last, int all, int nested_first = 0, int nested_last = -1,
			      int u32_first = 0, int u32_last = -1)
		: p{}
	{
		for (int i = 1; i <= max; i++) {
			if (i >= u8_first && i <= u8_last)
				p[i] = {NLA_U8, 0};
			else if (i >= nested_first && i <= nested_last)
				p[i] = {NLA_NESTED, 0};
			else if (i >= u32_first && i <= u32_last)
				p[i] = {NLA_U32, 0};
		}
		// Set after the loop, so the flag wins even if its index lies inside one of the ranges.
		if (all)
			p[all] = {NLA_FLAG, 0};
	}
};

constexpr nest_policy dcbnl_pg_nest(DCB_PG_ATTR_MAX, DCB_PG_ATTR_BW_ID_0, DCB_PG_ATTR_BW_ID_7, DCB_PG_ATTR_BW_ID_ALL,
				    DCB_PG_ATTR_TC_0, DCB_PG_ATTR_TC_ALL);
constexpr nest_policy dcbnl_tc_param_nest(DCB_TC_ATTR_PARAM_MAX, 1, 4, DCB_TC_ATTR_PARAM_ALL);
constexpr nest_policy dcbnl_pfc_up_nest(DCB_PFC_UP_ATTR_MAX, DCB_PFC_UP_ATTR_0, DCB_PFC_UP_ATTR_7, DCB_PFC_UP_ATTR_ALL);
constexpr nest_policy dcbnl_cap_nest(DCB_CAP_ATTR_MAX, DCB_CAP_ATTR_PG, DCB_CAP_ATTR_BCN, DCB_CAP_ATTR_ALL);
constexpr nest_policy dcbnl_numtcs_nest(DCB_NUMTCS_ATTR_MAX, 2, 3, DCB_NUMTCS_ATTR_ALL);
constexpr nest_policy dcbnl_bcn_nest(DCB_BCN_ATTR_MAX, DCB_BCN_ATTR_RP_0, DCB_BCN_ATTR_RP_7, DCB_BCN_ATTR_ALL, 0, -1,
				     DCB_BCN_ATTR_BCNA_0, DCB_BCN_ATTR_C);
const nla_policy dcbnl_app_nest[DCB_APP_ATTR_MAX + 1] = {{}, {NLA_U8, 0}, {NLA_U16, 0}, {NLA_U8, 0}};

// Clears all max + 1 slots first, so that an absent attribute reads as null. The entries filled in
// point into the request message and are not copies. Returns 0 or a negative error.
int parse_nested(nlattr **tb, int max, nlattr *nla, const nla_policy *policy)
{
	for (int i = 0; i <= max; i++)
		tb[i] = nullptr;
	return nla_parse(tb, max, (nlattr *)nla_data(nla), nla_len(nla), policy);
}

u8 get_u8(const nlattr *a) { return *(const u8 *)nla_data(a); }
u16 get_u16(const nlattr *a)
{
	// Copied bytewise, so the payload needs no particular alignment.
	u16 v;
	memcpy(&v, nla_data(a), 2);
	return v;
}
u32 get_u32(const nlattr *a)
{
	u32 v;
	memcpy(&v, nla_data(a), 4);
	return v;
}

// The request being served.
struct request {
	// Held by the reference dcb_doit takes and drops after dispatch returns.
	net_device *dev;
	// Not null once dispatch runs, though single operations may be; each command checks those it
	// calls.
	const dcbnl_rtnl_ops *ops;
	nlattr **tb;
	u32 pid, seq;
	u16 flags;
	u8 cmd;
};

// A reply of type RTM_GETDCB for the command, built by fill and unicast to the requester.
template <typename Fill>
int get_reply(const request &r, Fill fill)
{
	// The buffer has a fixed size and the nla_ calls do not grow it; a fill that runs out of room
	// fails and the whole reply is dropped.
	sk_buff *skb = alloc_skb(reply_size, GFP_KERNEL);
	if (!skb)
		return -EINVAL;
	nlmsghdr *nlh = nlmsg_put(skb, r.pid, r.seq, RTM_GETDCB, sizeof(dcbmsg), r.flags);
	// Fill returns a negative value to abort. It need not cancel a nest left open, because the
	// buffer is freed here.
	if (!nlh || fill(skb) < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	auto *m = (dcbmsg *)nlmsg_data(nlh);
	m->dcb_family = AF_UNSPEC;
	m->cmd = r.cmd;
	m->dcb_pad = 0;
	// Must follow fill, as it sets the message length from what has been added by then.
	nlmsg_end(skb, nlh);
	// rtnl_unicast consumes the buffer whether or not it succeeds, so there is no kfree_skb on
	// this path.
	return rtnl_unicast(skb, &init_net, r.pid) ? -EINVAL : 0;
}

int reply(const request &r, u8 value, u8 event, u8 attr) { return dcbnl_reply(value, event, r.cmd, attr, r.pid, r.seq, r.flags); }

// Each of attributes first..first+7 asked for, or all of them.
template <typename Put>
int put_requested(nlattr **data, int first, int all, Put put)
{
	// Covers exactly eight attributes and stops at the first negative result. With only the all
	// flag set, put runs for first to first + 7; with only first + 2 present, it runs once.
	for (int i = first; i < first + 8; i++)
		if ((data[all] || data[i]) && put(i) < 0)
			return -1;
	return 0;
}

// Direction 0 reads the transmit side and 1 the receive side, but the driver must offer all four
// operations either way.
int __dcbnl_pg_getcfg(const request &r, int dir)
{
	const dcbnl_rtnl_ops *o = r.ops;
	auto *getcfg = dir ? o->getpgtccfgrx : o->getpgtccfgtx;
	auto *getbw = dir ? o->getpgbwgcfgrx : o->getpgbwgcfgtx;
	if (!r.tb[DCB_ATTR_PG_CFG] || !o->getpgtccfgtx || !o->getpgtccfgrx || !o->getpgbwgcfgtx || !o->getpgbwgcfgrx)
		return -EINVAL;
	nlattr *pg[DCB_PG_ATTR_MAX + 1];
	if (parse_nested(pg, DCB_PG_ATTR_MAX, r.tb[DCB_ATTR_PG_CFG], dcbnl_pg_nest.p))
		return -EINVAL;
	return get_reply(r, [&](sk_buff *skb) {
		nlattr *nest = nla_nest_start(skb, DCB_ATTR_PG_CFG);
		if (!nest)
			return -1;
		int err = put_requested(pg, DCB_PG_ATTR_TC_0, DCB_PG_ATTR_TC_ALL, [&](int i) {
			nlattr *param[DCB_TC_ATTR_PARAM_MAX + 1];
			// The all-classes nest takes precedence over a class's own. Its contents choose the
			// parameters for each class: one that holds only the PGID attribute yields eight class
			// nests with one byte each.
			nlattr *asked = pg[DCB_PG_ATTR_TC_ALL] ? pg[DCB_PG_ATTR_TC_ALL] : pg[i];
			if (parse_nested(param, DCB_TC_ATTR_PARAM_MAX, asked, dcbnl_tc_param_nest.p))
				return -1;
			nlattr *tc = nla_nest_start(skb, i);
			if (!tc)
				return -1;
			// Preset so that whatever the driver leaves alone goes out as 0xFF rather than as
			// stack contents.
			u8 prio = UNDEFINED, pgid = UNDEFINED, bw = UNDEFINED, up_map = UNDEFINED;
			// The driver counts classes from 0, so DCB_PG_ATTR_TC_0 + 3 asks for class 3.
			getcfg(r.dev, i - DCB_PG_ATTR_TC_0, &prio, &pgid, &bw, &up_map);
			bool all = param[DCB_TC_ATTR_PARAM_ALL];
			const struct {
				int attr;
				u8 value;
			} vals[] = {{DCB_TC_ATTR_PARAM_PGID, pgid},
				    {DCB_TC_ATTR_PARAM_UP_MAPPING, up_map},
				    {DCB_TC_ATTR_PARAM_STRICT_PRIO, prio},
				    {DCB_TC_ATTR_PARAM_BW_PCT, bw}};
			for (const auto &v : vals)
				if ((all || param[v.attr]) && nla_put_u8(skb, v.attr, v.value))
					return -1;
			nla_nest_end(skb, tc);
			return 0;
		});
		if (err)
			return -1;
		err = put_requested(pg, DCB_PG_ATTR_BW_ID_0, DCB_PG_ATTR_BW_ID_ALL, [&](int i) {
			u8 bw = UNDEFINED;
			getbw(r.dev, i - DCB_PG_ATTR_BW_ID_0, &bw);
			return nla_put_u8(skb, i, bw);
		});
		if (err)
			return -1;
		nla_nest_end(skb, nest);
		return 0;
	});
}

// Class parameters go to the driver first, then the group bandwidths. Only the eight numbered
// attributes of each kind are applied; the all forms have no effect here. An error while parsing a
// later class leaves the earlier ones already handed over.
int __dcbnl_pg_setcfg(const request &r, int dir)
{
	const dcbnl_rtnl_ops *o = r.ops;
	if (!r.tb[DCB_ATTR_PG_CFG] || !o->setpgtccfgtx || !o->setpgtccfgrx || !o->setpgbwgcfgtx || !o->setpgbwgcfgrx)
		return -EINVAL;
	nlattr *pg[DCB_PG_ATTR_MAX + 1];
	int err = parse_nested(pg, DCB_PG_ATTR_MAX, r.tb[DCB_ATTR_PG_CFG], dcbnl_pg_nest.p);
	if (err)
		return err;
	for (int i = DCB_PG_ATTR_TC_0; i < DCB_PG_ATTR_TC_0 + 8; i++) {
		if (!pg[i])
			continue;
		nlattr *param[DCB_TC_ATTR_PARAM_MAX + 1];
		err = parse_nested(param, DCB_TC_ATTR_PARAM_MAX, pg[i], dcbnl_tc_param_nest.p);
		if (err)
			return err;
		// Parameters the request omits reach the driver as UNDEFINED, so a request may change just
		// one of the four.
		auto val = [&](int a) { return param[a] ? get_u8(param[a]) : UNDEFINED; };
		(dir ? o->setpgtccfgrx : o->setpgtccfgtx)(r.dev, i - DCB_PG_ATTR_TC_0, val(DCB_TC_ATTR_PARAM_STRICT_PRIO),
							  val(DCB_TC_ATTR_PARAM_PGID), val(DCB_TC_ATTR_PARAM_BW_PCT),
							  val(DCB_TC_ATTR_PARAM_UP_MAPPING));
	}
	for (int i = DCB_PG_ATTR_BW_ID_0; i < DCB_PG_ATTR_BW_ID_0 + 8; i++)
		if (pg[i])
			(dir ? o->setpgbwgcfgrx : o->setpgbwgcfgtx)(r.dev, i - DCB_PG_ATTR_BW_ID_0, get_u8(pg[i]));
	// The values are with the driver by now; an error from here on concerns the answer and takes
	// nothing back.
	return reply(r, 0, RTM_SETDCB, DCB_ATTR_PG_CFG);
}

int pfc_getcfg(const request &r)
{
	if (!r.tb[DCB_ATTR_PFC_CFG] || !r.ops->getpfccfg)
		return -EINVAL;
	nlattr *up[DCB_PFC_UP_ATTR_MAX + 1];
	if (int err = parse_nested(up, DCB_PFC_UP_ATTR_MAX, r.tb[DCB_ATTR_PFC_CFG], dcbnl_pfc_up_nest.p))
		return err;
	return get_reply(r, [&](sk_buff *skb) {
		nlattr *nest = nla_nest_start(skb, DCB_ATTR_PFC_CFG);
		if (!nest || put_requested(up, DCB_PFC_UP_ATTR_0, DCB_PFC_UP_ATTR_ALL, [&](int i) {
			    // Starts at 0, not UNDEFINED, so a priority the driver does not fill in is
			    // reported as 0.
			    u8 v = 0;
			    r.ops->getpfccfg(r.dev, i - DCB_PFC_UP_ATTR_0, &v);
			    return nla_put_u8(skb, i, v);
		    }))
			return -1;
		nla_nest_end(skb, nest);
		return 0;
	});
}

int pfc_setcfg(const request &r)
{
	if (!r.tb[DCB_ATTR_PFC_CFG] || !r.ops->setpfccfg)
		return -EINVAL;
	nlattr *up[DCB_PFC_UP_ATTR_MAX + 1];
	if (int err = parse_nested(up, DCB_PFC_UP_ATTR_MAX, r.tb[DCB_ATTR_PFC_CFG], dcbnl_pfc_up_nest.p))
		return err;
	// Priorities absent from the request are skipped and the driver is not called for them.
	for (int i = DCB_PFC_UP_ATTR_0; i < DCB_PFC_UP_ATTR_0 + 8; i++)
		if (up[i])
			r.ops->setpfccfg(r.dev, i - DCB_PFC_UP_ATTR_0, get_u8(up[i]));
	return reply(r, 0, RTM_SETDCB, DCB_ATTR_PFC_CFG);
}

int getcap(const request &r)
{
	if (!r.tb[DCB_ATTR_CAP] || !r.ops->getcap)
		return -EINVAL;
	nlattr *cap[DCB_CAP_ATTR_MAX + 1];
	if (int err = parse_nested(cap, DCB_CAP_ATTR_MAX, r.tb[DCB_ATTR_CAP], dcbnl_cap_nest.p))
		return err;
	return get_reply(r, [&](sk_buff *skb) {
		nlattr *nest = nla_nest_start(skb, DCB_ATTR_CAP);
		if (!nest)
			return -1;
		for (int i = DCB_CAP_ATTR_PG; i <= DCB_CAP_ATTR_BCN; i++) {
			u8 v;
			// A non-zero answer from the driver only leaves that capability out; the reply still
			// goes out with the rest. Lack of room, by contrast, fails the whole reply.
			if ((cap[DCB_CAP_ATTR_ALL] || cap[i]) && !r.ops->getcap(r.dev, i, &v) && nla_put_u8(skb, i, v))
				return -1;
		}
		nla_nest_end(skb, nest);
		return 0;
	});
}

int getnumtcs(const request &r)
{
	if (!r.tb[DCB_ATTR_NUMTCS] || !r.ops->getnumtcs)
		return -EINVAL;
	nlattr *n[DCB_NUMTCS_ATTR_MAX + 1];
	if (int err = parse_nested(n, DCB_NUMTCS_ATTR_MAX, r.tb[DCB_ATTR_NUMTCS], dcbnl_numtcs_nest.p))
		return err;
	// Carries the driver's refusal out of the callback, since get_reply turns any negative result
	// into -EINVAL.
	int refused = 0;
	int err = get_reply(r, [&](sk_buff *skb) {
		nlattr *nest = nla_nest_start(skb, DCB_ATTR_NUMTCS);
		if (!nest)
			return -1;
		for (int i = DCB_NUMTCS_ATTR_PG; i <= DCB_NUMTCS_ATTR_PFC; i++) {
			if (!n[DCB_NUMTCS_ATTR_ALL] && !n[i])
				continue;
			u8 v;
			// Unlike in getcap, one refusal abandons the whole reply, and the driver's own code is
			// returned to the caller.
			if (u8 answer = r.ops->getnumtcs(r.dev, i, &v)) {
				refused = answer;
				return -1;
			}
			if (nla_put_u8(skb, i, v))
				return -1;
		}
		nla_nest_end(skb, nest);
		return 0;
	});
	return refused ? refused : err;
}

int setnumtcs(const request &r)
{
	if (!r.tb[DCB_ATTR_NUMTCS] || !r.ops->setnumtcs)
		return -EINVAL;
	nlattr *n[DCB_NUMTCS_ATTR_MAX + 1];
	if (int err = parse_nested(n, DCB_NUMTCS_ATTR_MAX, r.tb[DCB_ATTR_NUMTCS], dcbnl_numtcs_nest.p))
		return err;
	u8 value = 0;
	// Stops at the first refusal. If PG is accepted and PFC refused, PG stays set and the answer
	// carries 1; the refusal travels in that byte, not in the return value.
	for (int i = DCB_NUMTCS_ATTR_PG; i <= DCB_NUMTCS_ATTR_PFC && !value; i++)
		if (n[i] && r.ops->setnumtcs(r.dev, i, get_u8(n[i])))
			value = 1;
	return reply(r, value, RTM_SETDCB, DCB_ATTR_NUMTCS);
}

int bcn_getcfg(const request &r)
{
	if (!r.tb[DCB_ATTR_BCN] || !r.ops->getbcnrp || !r.ops->getbcncfg)
		return -EINVAL;
	nlattr *b[DCB_BCN_ATTR_MAX + 1];
	if (int err = parse_nested(b, DCB_BCN_ATTR_MAX, r.tb[DCB_ATTR_BCN], dcbnl_bcn_nest.p))
		return err;
	bool all = b[DCB_BCN_ATTR_ALL];
	return get_reply(r, [&](sk_buff *skb) {
		nlattr *nest = nla_nest_start(skb, DCB_ATTR_BCN);
		if (!nest)
			return -1;
		// Two passes because the value types differ: the eight RP entries are bytes, the
		// parameters after them 32-bit words.
		for (int i = DCB_BCN_ATTR_RP_0; i < DCB_BCN_ATTR_RP_0 + 8; i++) {
			u8 v = 0;
			if (!all && !b[i])
				continue;
			r.ops->getbcnrp(r.dev, i - DCB_BCN_ATTR_RP_0, &v);
			if (nla_put_u8(skb, i, v))
				return -1;
		}
		for (int i = DCB_BCN_ATTR_BCNA_0; i <= DCB_BCN_ATTR_RI; i++) {
			u32 v = 0;
			if (!all && !b[i])
				continue;
			// The driver gets the attribute number itself here, whereas getbcnrp gets an index
			// from 0 to 7.
			r.ops->getbcncfg(r.dev, i, &v);
			if (nla_put_u32(skb, i, v))
				return -1;
		}
		nla_nest_end(skb, nest);
		return 0;
	});
}

int bcn_setcfg(const request &r)
{
	if (!r.tb[DCB_ATTR_BCN] || !r.ops->setbcncfg || !r.ops->setbcnrp)
		return -EINVAL;
	nlattr *b[DCB_BCN_ATTR_MAX + 1];
	if (int err = parse_nested(b, DCB_BCN_ATTR_MAX, r.tb[DCB_ATTR_BCN], dcbnl_bcn_nest.p))
		return err;
	for (int i = DCB_BCN_ATTR_RP_0; i < DCB_BCN_ATTR_RP_0 + 8; i++)
		if (b[i])
			r.ops->setbcnrp(r.dev, i - DCB_BCN_ATTR_RP_0, get_u8(b[i]));
	// Same split as in bcn_getcfg: setbcnrp takes an index from 0, setbcncfg the attribute number.
	for (int i = DCB_BCN_ATTR_BCNA_0; i <= DCB_BCN_ATTR_RI; i++)
		if (b[i])
			r.ops->setbcncfg(r.dev, i, get_u32(b[i]));
	return reply(r, 0, RTM_SETDCB, DCB_ATTR_BCN);
}

// The application nest's kind and id, checked; the priority too when asked.
int parse_app(const request &r, nlattr **app, bool need_priority)
{
	if (!r.tb[DCB_ATTR_APP])
		return -EINVAL;
	if (int err = parse_nested(app, DCB_APP_ATTR_MAX, r.tb[DCB_ATTR_APP], dcbnl_app_nest))
		return err;
	// This check must come before the reads: the callers use these entries without testing them
	// again. Priority is required only for setapp, since getapp is asking for it.
	if (!app[DCB_APP_ATTR_IDTYPE] || !app[DCB_APP_ATTR_ID] || (need_priority && !app[DCB_APP_ATTR_PRIORITY]))
		return -EINVAL;
	u8 idtype = get_u8(app[DCB_APP_ATTR_IDTYPE]);
	if (idtype != DCB_APP_IDTYPE_ETHTYPE && idtype != DCB_APP_IDTYPE_PORTNUM)
		return -EINVAL;
	return 0;
}

int getapp(const request &r)
{
	nlattr *app[DCB_APP_ATTR_MAX + 1];
	if (!r.ops->getapp)
		return -EINVAL;
	if (int err = parse_app(r, app, false))
		return err;
	u8 idtype = get_u8(app[DCB_APP_ATTR_IDTYPE]);
	u16 id = get_u16(app[DCB_APP_ATTR_ID]);
	// Asked before the reply is built, and the returned byte is sent as the priority without being
	// checked.
	u8 up = r.ops->getapp(r.dev, idtype, id);
	return get_reply(r, [&](sk_buff *skb) {
		nlattr *nest = nla_nest_start(skb, DCB_ATTR_APP);
		if (!nest || nla_put_u8(skb, DCB_APP_ATTR_IDTYPE, idtype) || nla_put_u16(skb, DCB_APP_ATTR_ID, id) ||
		    nla_put_u8(skb, DCB_APP_ATTR_PRIORITY, up))
			return -1;
		nla_nest_end(skb, nest);
		return 0;
	});
}

int setapp(const request &r)
{
	nlattr *app[DCB_APP_ATTR_MAX + 1];
	if (!r.ops->setapp)
		return -EINVAL;
	if (int err = parse_app(r, app, true))
		return err;
	u8 answer = r.ops->setapp(r.dev, get_u8(app[DCB_APP_ATTR_IDTYPE]), get_u16(app[DCB_APP_ATTR_ID]),
				  get_u8(app[DCB_APP_ATTR_PRIORITY]));
	// The driver's answer goes to the requester as the attribute value; the return value tells
	// only whether the reply was sent.
	return reply(r, answer, RTM_SETDCB, DCB_ATTR_APP);
}

// Picks the handler by command alone, not by message type. Every command that changes something
// must also be listed in changes_settings, or it runs without the capability check.
int dispatch(const request &r)
{
	const dcbnl_rtnl_ops *o = r.ops;
	nlattr **tb = r.tb;
	switch (r.cmd) {
	case DCB_CMD_GSTATE:
		return o->getstate ? reply(r, o->getstate(r.dev), RTM_GETDCB, DCB_ATTR_STATE) : -EINVAL;
	case DCB_CMD_SSTATE:
		if (!tb[DCB_ATTR_STATE] || !o->setstate)
			return -EINVAL;
		return reply(r, o->setstate(r.dev, get_u8(tb[DCB_ATTR_STATE])), RTM_SETDCB, DCB_ATTR_STATE);
	case DCB_CMD_PGTX_GCFG: return __dcbnl_pg_getcfg(r, 0);
	case DCB_CMD_PGRX_GCFG: return __dcbnl_pg_getcfg(r, 1);
	case DCB_CMD_PGTX_SCFG: return __dcbnl_pg_setcfg(r, 0);
	case DCB_CMD_PGRX_SCFG: return __dcbnl_pg_setcfg(r, 1);
	case DCB_CMD_PFC_GCFG: return pfc_getcfg(r);
	case DCB_CMD_PFC_SCFG: return pfc_setcfg(r);
	case DCB_CMD_SET_ALL:
		if (!tb[DCB_ATTR_SET_ALL] || !o->setall)
			return -EINVAL;
		return reply(r, o->setall(r.dev), RTM_SETDCB, DCB_ATTR_SET_ALL);
	case DCB_CMD_GPERM_HWADDR:
		if (!o->getpermhwaddr)
			return -EINVAL;
		return get_reply(r, [&](sk_buff *skb) {
			// All 32 bytes are sent whatever the length of the device's address, so the array is
			// zeroed and a 6-byte address is followed by 26 zero bytes.
			u8 addr[32] = {};
			o->getpermhwaddr(r.dev, addr);
			return nla_put(skb, DCB_ATTR_PERM_HWADDR, sizeof(addr), addr);
		});
	case DCB_CMD_GCAP: return getcap(r);
	case DCB_CMD_GNUMTCS: return getnumtcs(r);
	case DCB_CMD_SNUMTCS: return setnumtcs(r);
	case DCB_CMD_PFC_GSTATE:
		return o->getpfcstate ? reply(r, o->getpfcstate(r.dev), RTM_GETDCB, DCB_ATTR_PFC_STATE) : -EINVAL;
	case DCB_CMD_PFC_SSTATE:
		if (!tb[DCB_ATTR_PFC_STATE] || !o->setpfcstate)
			return -EINVAL;
		// No result is taken from the driver here, so the answer always carries 0.
		o->setpfcstate(r.dev, get_u8(tb[DCB_ATTR_PFC_STATE]));
		return reply(r, 0, RTM_SETDCB, DCB_ATTR_PFC_STATE);
	case DCB_CMD_BCN_GCFG: return bcn_getcfg(r);
	case DCB_CMD_BCN_SCFG: return bcn_setcfg(r);
	case DCB_CMD_GAPP: return getapp(r);
	case DCB_CMD_SAPP: return setapp(r);
	default: return -EINVAL;
	}
}

bool changes_settings(u8 cmd)
{
	switch (cmd) {
	case DCB_CMD_SSTATE:
	case DCB_CMD_PGTX_SCFG:
	case DCB_CMD_PGRX_SCFG:
	case DCB_CMD_PFC_SCFG:
	case DCB_CMD_SET_ALL:
	case DCB_CMD_SNUMTCS:
	case DCB_CMD_PFC_SSTATE:
	case DCB_CMD_BCN_SCFG:
	case DCB_CMD_SAPP:
		return true;
	default:
		return false;
	}
}

}  // namespace

extern "C" {

// Builds a message with a single u8 attribute. The caller chooses the event, so a state query can
// answer as RTM_GETDCB and a change as RTM_SETDCB.
int dcbnl_reply(u8 value, u8 event, u8 cmd, u8 attr, u32 pid, u32 seq, u16 flags)
{
	sk_buff *skb = alloc_skb(reply_size, GFP_KERNEL);
	if (!skb)
		return -EINVAL;
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, event, sizeof(dcbmsg), flags);
	if (!nlh) {
		kfree_skb(skb);
		return -EINVAL;
	}
	auto *m = (dcbmsg *)nlmsg_data(nlh);
	m->dcb_family = AF_UNSPEC;
	m->cmd = cmd;
	m->dcb_pad = 0;
	if (int err = nla_put_u8(skb, attr, value)) {
		kfree_skb(skb);
		return err;
	}
	nlmsg_end(skb, nlh);
	return rtnl_unicast(skb, &init_net, pid) ? -EINVAL : 0;
}

int dcb_doit(sk_buff *skb, nlmsghdr *nlh, void *)
{
	if (sock_net(skb->sk) != &init_net)
		return -EINVAL;
	nlattr *tb[DCB_ATTR_MAX + 1] = {};
	// Also makes sure that the message is long enough for a dcbmsg, which the read of cmd further
	// down relies on.
	int err = nlmsg_parse(nlh, sizeof(dcbmsg), tb, DCB_ATTR_MAX, dcbnl_rtnl_policy);
	if (err < 0)
		return err;
	if (!tb[DCB_ATTR_IFNAME])
		return -EINVAL;
	// The policy has checked that the name is NUL-terminated, so it can be used as a string. The
	// lookup takes a reference on the device, so every path from here must reach dev_put.
	net_device *dev = dev_get_by_name(&init_net, (const char *)nla_data(tb[DCB_ATTR_IFNAME]));
	if (!dev)
		return -EINVAL;
	request r = {dev, dev->dcbnl_ops, tb, NETLINK_CB(skb)->pid, nlh->nlmsg_seq, nlh->nlmsg_flags,
		     ((dcbmsg *)nlmsg_data(nlh))->cmd};
	// Missing operations are ruled out before dispatch, which reads through the pointer. The right
	// to change settings is judged by the command, because a changing command can also arrive in
	// an RTM_GETDCB message. Queries need no capability.
	if (!r.ops)
		err = -EINVAL;
	else if (changes_settings(r.cmd) && cap_netlink_recv(skb, CAP_VE_ADMIN))
		err = -EPERM;
	else
		err = dispatch(r);
	dev_put(dev);
	return err;
}

int dcbnl_init(void)
{
	// Both types share the handler, and neither offers a dump.
	rtnl_register(AF_UNSPEC, RTM_GETDCB, dcb_doit, nullptr);
	rtnl_register(AF_UNSPEC, RTM_SETDCB, dcb_doit, nullptr);
	return 0;
}

}  // extern "C"

device_initcall(dcbnl_init);
