// IPv6 source choice: the address label table and the ten-rule source selection, with the
// prefix helpers they use beside those of the address records (addrconf.h).
#pragma once

#include <quorv/addrconf.h>
#include <quorv/ipv6.h>
#include <quorv/types.h>

struct net;
struct net_device;

// Source preferences of a caller: temporary, public, care-of.
#define IPV6_PREFER_SRC_TMP 0x01
#define IPV6_PREFER_SRC_PUBLIC 0x02
#define IPV6_PREFER_SRC_COA 0x04

// The number of leading bits a and b share (128 when equal).
inline int ipv6_addr_diff(const in6_addr *a, const in6_addr *b)
{
	for (int i = 0; i < 16; i++) {
		u8 x = a->s6_addr[i] ^ b->s6_addr[i];
		if (x)
			return i * 8 + __builtin_clz((unsigned)x) - 24;
	}
	return 128;
}

// 2001:10::/28, the ORCHID block.
inline bool ipv6_addr_orchid(const in6_addr *a)
{
	return a->s6_addr[0] == 0x20 && a->s6_addr[1] == 0x01 && a->s6_addr[2] == 0x00 && (a->s6_addr[3] & 0xF0) == 0x10;
}

extern "C" {
// The label of the address for the device index: 0xFFFFFFFF when no entry matches.
u32 ipv6_addr_label(net *net, const in6_addr *addr, int type, int ifindex);
int ipv6_addr_label_init(void);
void ipv6_addr_label_cleanup(void);
// The label messages of family 10.
void ipv6_addr_label_rtnl_register(void);
// The source the ten rules choose for the destination (through dst_dev when given): 0, or
// -EADDRNOTAVAIL without any candidate.
int ipv6_dev_get_saddr(net *net, net_device *dst_dev, const in6_addr *daddr, unsigned prefs, in6_addr *saddr);
}
