// The IPv6 pseudo-header checksum: source, destination, the 32-bit upper-layer length and the
// next-header value added into the sum of the payload, folded to 16 bits.
#pragma once

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/ipv6.h>

inline __wsum csum_ipv6_nofold(const in6_addr *saddr, const in6_addr *daddr, u32 len, unsigned short proto,
			       __wsum sum)
{
	u32 s = sum;
	for (int i = 0; i < 4; i++) {
		s = csum_add32(s, saddr->s6_addr32[i]);
		s = csum_add32(s, daddr->s6_addr32[i]);
	}
	s = csum_add32(s, htonl(len));
	return csum_add32(s, htonl((u32)proto));
}

inline __sum16 csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len, unsigned short proto,
			       __wsum sum)
{
	return csum_fold(csum_ipv6_nofold(saddr, daddr, len, proto, sum));
}
