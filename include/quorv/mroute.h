// IPv4 multicast routing: the records a routing daemon exchanges with the kernel through its
// raw IGMP socket, and the per-namespace interface table and forwarding cache they fill.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct notifier_block;
struct rtmsg;
struct sk_buff;
struct sock;

#define MRT_INIT 200
#define MRT_DONE 201
#define MRT_ADD_VIF 202
#define MRT_DEL_VIF 203
#define MRT_ADD_MFC 204
#define MRT_DEL_MFC 205
#define MRT_VERSION 206
#define MRT_ASSERT 207
#define MRT_PIM 208

#define SIOCGETVIFCNT 0x89E0
#define SIOCGETSGCNT 0x89E1

#define MAXVIFS 32
#define MFC_LINES 64

#define VIFF_TUNNEL 0x1
#define VIFF_REGISTER 0x4
#define VIFF_STATIC 0x8000

#define UNRES_MAX_ENTRIES 10  // unresolved entries waiting in one namespace
#define MFC_STATIC 1
#define MFC_NOTIFY 2

#define IGMPMSG_NOCACHE 1
#define IGMPMSG_WRONGVIF 2
#define IGMPMSG_WHOLEPKT 3

#define IPPROTO_PIM 103
#define PIM_VERSION 2
#define PIM_REGISTER 1
#define PIM_NULL_REGISTER 0x40000000u  // in the flags word after the header

extern "C" {

struct vifctl {
	u16 vifc_vifi;
	u8 vifc_flags;
	u8 vifc_threshold;
	u32 vifc_rate_limit;
	__be32 vifc_lcl_addr;
	__be32 vifc_rmt_addr;
};
static_assert(sizeof(vifctl) == 16);

struct mfcctl {
	__be32 mfcc_origin;
	__be32 mfcc_mcastgrp;
	u16 mfcc_parent;
	u8 mfcc_ttls[MAXVIFS];
	u32 mfcc_pkt_cnt;
	u32 mfcc_byte_cnt;
	u32 mfcc_wrong_if;
	int mfcc_expire;
};
static_assert(sizeof(mfcctl) == 60);

struct sioc_vif_req {
	u16 vifi;
	unsigned long icount, ocount, ibytes, obytes;
};
static_assert(sizeof(sioc_vif_req) == 20);

struct sioc_sg_req {
	__be32 src, grp;
	unsigned long pktcnt, bytecnt, wrong_if;
};
static_assert(sizeof(sioc_sg_req) == 20);

// An upcall as the daemon reads it, laid over the IP header.
struct igmpmsg {
	u32 unused1, unused2;
	u8 im_msgtype;
	u8 im_mbz;
	u8 im_vif;
	u8 unused3;
	__be32 im_src, im_dst;
};
static_assert(sizeof(igmpmsg) == 20);

// The register message's header, before the inner IP header.
struct pimreghdr {
	u8 type;
	u8 reserved;
	__sum16 csum;
	__be32 flags;
};
static_assert(sizeof(pimreghdr) == 8);

struct vif_device {
	net_device *dev;  // none: the slot is free
	unsigned long bytes_in, bytes_out;
	unsigned long pkt_in, pkt_out;
	unsigned long rate_limit;  // kept for the daemon, not applied
	unsigned char threshold;
	unsigned short flags;
	__be32 local, remote;
	int link;
};

struct mfc_cache {
	mfc_cache *next;
	net *mfc_net;
	__be32 mfc_mcastgrp;
	__be32 mfc_origin;
	u16 mfc_parent;
	int mfc_flags;
	union {
		struct {
			unsigned long expires;
			sk_buff *head, *tail;  // at most four waiting buffers
			int qlen;
		} unres;
		struct {
			unsigned long last_assert;
			int minvif;
			int maxvif;
			unsigned long bytes;
			unsigned long pkt;
			unsigned long wrong_if;
			unsigned char ttls[MAXVIFS];
		} res;
	} mfc_un;
};

int ip_mroute_setsockopt(sock *sk, int optname, char __user *optval, unsigned int optlen);
int ip_mroute_getsockopt(sock *sk, int optname, char __user *optval, int __user *optlen);
int ipmr_ioctl(sock *sk, int cmd, void __user *arg);
int ip_mr_input(sk_buff *skb);
int ipmr_get_route(net *net, sk_buff *skb, rtmsg *rtm, int nowait);
int pim_rcv(sk_buff *skb);
int pim_rcv_v1(sk_buff *skb);
// Takes the caller's hold on reg_dev; inner is the inner packet's header within skb.
void pim_register_deliver(sk_buff *skb, const void *inner, net_device *reg_dev, __be16 protocol);
int ip_mr_init(void);

// The hash chain of a (group, origin) pair.
inline unsigned int mfc_hash(__be32 mcastgrp, __be32 origin) { return (mcastgrp ^ (origin >> 2)) & (MFC_LINES - 1); }
}
