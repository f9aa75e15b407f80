// The IPv6 pseudo-header checksum: source, destination, the 32-bit upper-layer length and the
// next header added into a partial sum of the payload, then folded.
#pragma once

#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/ipv6.h>

inline __sum16 csum_ipv6_magic(const in6_addr *saddr, const in6_addr *daddr, u32 len, unsigned short proto,
			       __wsum csum)
{
	u32 s = csum;
	for (int i = 0; i < 4; i++)
		s = csum_add32(s, saddr->s6_addr32[i]);
	for (int i = 0; i < 4; i++)
		s = csum_add32(s, daddr->s6_addr32[i]);
	s = csum_add32(s, htonl(len));
	s = csum_add32(s, htonl((u32)proto));
	return csum_fold(s);
}
