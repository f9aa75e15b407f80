// Neighbour discovery: the IPv6 neighbour table, its messages and options, and the calls that
// send solicitations, advertisements and redirects.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/neighbour.h>

struct net_device;
struct sk_buff;

#define NDISC_ROUTER_SOLICITATION 133
#define NDISC_ROUTER_ADVERTISEMENT 134
#define NDISC_NEIGHBOUR_SOLICITATION 135
#define NDISC_NEIGHBOUR_ADVERTISEMENT 136
#define NDISC_REDIRECT 137

// The node type the receive path marks a packet with (ndisc_nodetype).
#define NDISC_NODETYPE_UNSPEC 0
#define NDISC_NODETYPE_HOST 1
#define NDISC_NODETYPE_NODEFAULT 2
#define NDISC_NODETYPE_DEFAULT 3

#define ND_OPT_SOURCE_LL_ADDR 1
#define ND_OPT_TARGET_LL_ADDR 2
#define ND_OPT_PREFIX_INFO 3
#define ND_OPT_REDIRECT_HDR 4
#define ND_OPT_MTU 5
#define __ND_OPT_ARRAY_MAX 6
#define ND_OPT_ROUTE_INFO 24
#define ND_OPT_RDNSS 25

#define MAX_RTR_SOLICITATION_DELAY HZ
#define ND_REACHABLE_TIME (30 * HZ)
#define ND_RETRANS_TIMER HZ

extern "C" {
struct icmp6hdr {
	u8 icmp6_type;
	u8 icmp6_code;
	__sum16 icmp6_cksum;
	union {
		__be32 un_data32[1];
		__be16 un_data16[2];
		u8 un_data8[4];
	} icmp6_dataun;
};
static_assert(sizeof(icmp6hdr) == 8);
#define icmp6_pointer icmp6_dataun.un_data32[0]
#define icmp6_mtu icmp6_dataun.un_data32[0]
#define icmp6_identifier icmp6_dataun.un_data16[0]
#define icmp6_sequence icmp6_dataun.un_data16[1]
#define icmp6_hop_limit icmp6_dataun.un_data8[0]
#define icmp6_addrconf_managed(h) (((h)->icmp6_dataun.un_data8[1] & 0x80) != 0)
#define icmp6_addrconf_other(h) (((h)->icmp6_dataun.un_data8[1] & 0x40) != 0)
#define icmp6_router_pref(h) (((h)->icmp6_dataun.un_data8[1] >> 3) & 3)
#define icmp6_rt_lifetime icmp6_dataun.un_data16[1]
// Advertisement flags in the first data byte.
#define ND_NA_ROUTER 0x80
#define ND_NA_SOLICITED 0x40
#define ND_NA_OVERRIDE 0x20

struct nd_msg {
	icmp6hdr icmph;
	in6_addr target;
	u8 opt[0];
};

struct rs_msg {
	icmp6hdr icmph;
	u8 opt[0];
};

struct ra_msg {
	icmp6hdr icmph;
	__be32 reachable_time;
	__be32 retrans_timer;
};

struct nd_opt_hdr {
	u8 nd_opt_type;
	u8 nd_opt_len;
};

struct ndisc_options {
	nd_opt_hdr *nd_opt_array[__ND_OPT_ARRAY_MAX];
	nd_opt_hdr *nd_opts_ri;
	nd_opt_hdr *nd_opts_ri_end;
	nd_opt_hdr *nd_useropts;
	nd_opt_hdr *nd_useropts_end;
};
#define nd_opts_src_lladdr nd_opt_array[ND_OPT_SOURCE_LL_ADDR]
#define nd_opts_tgt_lladdr nd_opt_array[ND_OPT_TARGET_LL_ADDR]
#define nd_opts_pi nd_opt_array[ND_OPT_PREFIX_INFO]
#define nd_opts_pi_end nd_opt_array[0]
#define nd_opts_rh nd_opt_array[ND_OPT_REDIRECT_HDR]
#define nd_opts_mtu nd_opt_array[ND_OPT_MTU]

extern neigh_table nd_tbl;

ndisc_options *ndisc_parse_options(u8 *opt, int opt_len, ndisc_options *ndopts);
// The link-layer address of an option, when its size fits the device; none otherwise.
u8 *ndisc_opt_addr_data(nd_opt_hdr *p, net_device *dev);
int ndisc_mc_map(const in6_addr *addr, char *buf, net_device *dev, int dir);
int ndisc_rcv(sk_buff *skb);
void ndisc_send_ns(net_device *dev, neighbour *neigh, const in6_addr *solicit, const in6_addr *daddr,
		   const in6_addr *saddr);
void ndisc_send_na(net_device *dev, neighbour *neigh, const in6_addr *daddr, const in6_addr *solicited_addr,
		   int router, int solicited, int override, int inc_opt);
void ndisc_send_rs(net_device *dev, const in6_addr *saddr, const in6_addr *daddr);
// Router advertisements (the receive side of address configuration).
void ndisc_router_discovery(sk_buff *skb);
// Text and binary handlers of the neighbour time tunables (entry's extra1: the device, or
// none for the defaults).
int ndisc_ifinfo_sysctl_change(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int ndisc_ifinfo_sysctl_strategy(ctl_table *ctl, void __user *oldval, size_t __user *oldlenp,
				 void __user *newval, size_t newlen);
}

inline neighbour *ndisc_get_neigh(net_device *dev, const in6_addr *addr)
{
	if (!dev)
		return nullptr;
	neighbour *n = neigh_lookup(&nd_tbl, addr, dev);
	if (n)
		return n;
	n = neigh_create(&nd_tbl, addr, dev);
	return IS_ERR(n) ? nullptr : n;
}
