// Token Ring devices: the header as built (routing field of up to 18 bytes), the source-route
// cache learned from received frames, and the device defaults.
#pragma once

#include <quorv/types.h>

struct net_device;
struct sk_buff;

#define TR_ALEN 6
#define TR_MAXRIFLEN 18
#define TR_RII 0x80  // routing information indicator, in the source address
#define TR_RCF_DIR_BIT 0x0080
#define TR_RCF_LEN_MASK 0x1f00
#define TR_RCF_BROADCAST_MASK 0xC000
#define TR_RCF_LIMITED_BROADCAST 0xC000
#define TR_RCF_FRAME2K 0x0020
#define AC 0x10
#define LLC_FRAME 0x40
#define RIF_TABLE_SIZE 32

extern "C" {

struct trh_hdr {
	u8 ac;
	u8 fc;
	u8 daddr[TR_ALEN];
	u8 saddr[TR_ALEN];
	__be16 rcf;
	__be16 rseg[8];
};
static_assert(sizeof(trh_hdr) == 32);

// The SNAP header after a Token Ring, FDDI, HIPPI or Fibre Channel header (a routing field of
// odd length leaves it at any address).
struct link_snap_hdr {
	u8 dsap;
	u8 ssap;
	u8 llc;
	u8 protid[3];
	__be16 ethertype;
} __attribute__((packed));
static_assert(sizeof(link_snap_hdr) == 8);

struct rif_cache {
	u8 addr[TR_ALEN];
	int iface;
	__be16 rcf;
	__be16 rseg[8];
	rif_cache *next;
	unsigned long last_used;
	u8 local_ring;
};

extern int sysctl_tr_rif_timeout;
extern rif_cache *rif_table[RIF_TABLE_SIZE];

void tr_setup(net_device *dev);
net_device *alloc_trdev(int sizeof_priv);
__be16 tr_type_trans(sk_buff *skb, net_device *dev);
void tr_source_route(sk_buff *skb, trh_hdr *trh, net_device *dev);
// The expiry run of the cache (its timer's function).
void rif_check_expire(unsigned long);
int rif_init(void);
}

// Fills a SNAP header for an EtherType given in host order.
inline void link_snap_fill(link_snap_hdr *snap, unsigned short type)
{
	snap->dsap = snap->ssap = 0xAA;
	snap->llc = 0x03;
	snap->protid[0] = snap->protid[1] = snap->protid[2] = 0;
	snap->ethertype = (__be16)__builtin_bswap16(type);
}
