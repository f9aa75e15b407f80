// IPv6 multicast routing: the multicast interfaces (MIFs) and forwarding-cache entries of a
// namespace, the records a routing daemon sets them with, and the upcalls it receives.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/mroute.h>  // the cache-entry and vif flags both families share
#include <quorv/skbuff.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct sock;

#define MAXMIFS 32
// The cache's chains.
#define MFC6_LINES 64

// Socket options of level 41 a routing daemon uses (MRT6_VERSION only reads).
#define MRT6_BASE 200
#define MRT6_INIT 200
#define MRT6_DONE 201
#define MRT6_ADD_MIF 202
#define MRT6_DEL_MIF 203
#define MRT6_ADD_MFC 204
#define MRT6_DEL_MFC 205
#define MRT6_VERSION 206
#define MRT6_ASSERT 207
#define MRT6_PIM 208
#define MRT6_MAX 210

#define SIOCGETMIFCNT_IN6 0x89E0
#define SIOCGETSGCNT_IN6 0x89E1

// MIF flags: the PIM register interface, and one added by a socket other than the daemon's.
#define MIFF_REGISTER 0x1
// Cache-entry flags.

// Upcall types.
#define MRT6MSG_NOCACHE 1
#define MRT6MSG_WRONGMIF 2
#define MRT6MSG_WHOLEPKT 3


extern "C" {
struct mif_device {
	net_device *dev;
	unsigned long bytes_in, bytes_out;
	unsigned long pkt_in, pkt_out;
	unsigned long rate_limit;
	u8 threshold;
	u16 flags;
	int link;
};

struct mfc6_cache {
	mfc6_cache *next;
	net *mfc6_net;
	in6_addr mf6c_mcastgrp;
	in6_addr mf6c_origin;
	u16 mf6c_parent;
	int mfc_flags;
	union {
		struct {
			unsigned long expires;
			sk_buff_head unresolved;
		} unres;
		struct {
			unsigned long last_assert;
			int minvif;
			int maxvif;
			unsigned long bytes;
			unsigned long pkt;
			unsigned long wrong_if;
			u8 ttls[MAXMIFS];
		} res;
	} mfc_un;
};

struct mrt6msg {
	u8 im6_mbz;
	u8 im6_msgtype;
	u16 im6_mif;
	u32 im6_pad;
	in6_addr im6_src, im6_dst;
};
static_assert(sizeof(mrt6msg) == 40);

struct mif6ctl {
	u16 mif6c_mifi;
	u8 mif6c_flags;
	u8 vifc_threshold;
	u16 mif6c_pifi;
	u32 vifc_rate_limit;
};
static_assert(sizeof(mif6ctl) == 12);

struct sockaddr_in6;
struct mf6cctl {
	u8 mf6cc_origin[28];
	u8 mf6cc_mcastgrp[28];
	u16 mf6cc_parent;
	u32 mf6cc_ifset[8];  // room for 256 MIFs; the first 32 are used
} __attribute__((aligned(4)));
static_assert(sizeof(mf6cctl) == 92);

struct sioc_mif_req6 {
	u16 mifi;
	unsigned long icount, ocount, ibytes, obytes;
};
static_assert(sizeof(sioc_mif_req6) == 20);

struct sioc_sg_req6 {
	u8 src[28];
	u8 grp[28];
	unsigned long pktcnt, bytecnt, wrong_if;
};
static_assert(sizeof(sioc_sg_req6) == 68);

int ip6_mroute_setsockopt(sock *sk, int optname, char __user *optval, unsigned int optlen);
int ip6_mroute_getsockopt(sock *sk, int optname, char __user *optval, int __user *optlen);
int ip6mr_ioctl(sock *sk, int cmd, void __user *arg);
// The daemon's socket closes: its MIFs and entries go. 0, or -EACCES for another socket.
int ip6mr_sk_done(sock *sk);
// A multicast packet the namespace forwards (consumed).
int ip6_mr_input(sk_buff *skb);
struct rtmsg;
// The route information of an entry in a route message: 1, or -EMSGSIZE (trimmed back).
int ip6mr_fill_mroute(net *net, sk_buff *skb, mfc6_cache *c, rtmsg *rtm);
// A route query for src to dst arriving on dev: the entry's information filled (1), the reply
// queued until the entry is added or times out (0), or a negative error.
int ip6mr_get_route(net *net, sk_buff *skb, rtmsg *rtm, const in6_addr *src, const in6_addr *dst, net_device *dev,
		    int nowait);
}
