// IPv6 address classes: the type word of an address (flags in the low half, the scope number
// in bits 16 to 19) and the prefix helpers every part of IPv6 uses.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/types.h>

#define IPV6_ADDR_ANY 0x0000U
#define IPV6_ADDR_UNICAST 0x0001U
#define IPV6_ADDR_MULTICAST 0x0002U
#define IPV6_ADDR_LOOPBACK 0x0010U
#define IPV6_ADDR_LINKLOCAL 0x0020U
#define IPV6_ADDR_SITELOCAL 0x0040U
#define IPV6_ADDR_COMPATv4 0x0080U
#define IPV6_ADDR_SCOPE_MASK 0x00f0U
#define IPV6_ADDR_MAPPED 0x1000U
#define IPV6_ADDR_RESERVED 0x2000U

#define IPV6_ADDR_SCOPE_NODELOCAL 0x01
#define IPV6_ADDR_SCOPE_LINKLOCAL 0x02
#define IPV6_ADDR_SCOPE_SITELOCAL 0x05
#define IPV6_ADDR_SCOPE_GLOBAL 0x0e

extern "C" {
int __ipv6_addr_type(const in6_addr *addr);
}

inline int ipv6_addr_type(const in6_addr *addr) { return __ipv6_addr_type(addr) & 0xffff; }
inline int ipv6_addr_scope(const in6_addr *addr) { return __ipv6_addr_type(addr) & IPV6_ADDR_SCOPE_MASK; }
// The scope that orders addresses: -1 for the unspecified address.
inline int __ipv6_addr_src_scope(int type) { return type == IPV6_ADDR_ANY ? -1 : type >> 16; }
inline int ipv6_addr_src_scope(const in6_addr *addr) { return __ipv6_addr_src_scope(__ipv6_addr_type(addr)); }

// Whether the first plen bits of a and b agree.
inline bool ipv6_prefix_equal(const in6_addr *a, const in6_addr *b, int plen)
{
	int bytes = plen >> 3, bits = plen & 7;
	for (int i = 0; i < bytes; i++)
		if (a->s6_addr[i] != b->s6_addr[i])
			return false;
	if (!bits)
		return true;
	u8 mask = (u8)(0xFF << (8 - bits));
	return ((a->s6_addr[bytes] ^ b->s6_addr[bytes]) & mask) == 0;
}

// The first plen bits of addr, the rest cleared.
inline void ipv6_addr_prefix(in6_addr *out, const in6_addr *addr, int plen)
{
	for (int i = 0; i < 16; i++) {
		int keep = plen - i * 8;
		out->s6_addr[i] = addr->s6_addr[i] & (keep >= 8 ? 0xFF : keep <= 0 ? 0 : (u8)(0xFF << (8 - keep)));
	}
}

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

inline bool ipv6_addr_any(const in6_addr *a)
{
	return (a->s6_addr32[0] | a->s6_addr32[1] | a->s6_addr32[2] | a->s6_addr32[3]) == 0;
}

// 2001:10::/28, the ORCHID block.
inline bool ipv6_addr_orchid(const in6_addr *a)
{
	return a->s6_addr[0] == 0x20 && a->s6_addr[1] == 0x01 && a->s6_addr[2] == 0x00 && (a->s6_addr[3] & 0xF0) == 0x10;
}

struct net;
extern "C" {
// The label of the address for the device index: 0xFFFFFFFF when no entry matches.
u32 ipv6_addr_label(net *net, const in6_addr *addr, int type, int ifindex);
int ipv6_addr_label_init(void);
void ipv6_addr_label_cleanup(void);
// The label messages of family 10.
void ipv6_addr_label_rtnl_register(void);
}
