// The bucket functions of the policy and state tables, shared by the two databases.
#pragma once

#include <quorv/byteorder.h>
#include <quorv/xfrm.h>

inline unsigned int xfrm_addr_mix(const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				  unsigned short family)
{
	if (family == 2)
		return ntohl(daddr->a4 + saddr->a4);
	if (family == 10)
		return ntohl(daddr->a6[2] ^ daddr->a6[3] ^ saddr->a6[2] ^ saddr->a6[3]);
	return 0;
}

inline unsigned int xfrm_fold16(unsigned int h, unsigned int hmask) { return (h ^ (h >> 16)) & hmask; }

// Where a policy's or a flow's address pair falls, whatever the prefix lengths.
inline unsigned int __xfrm_dst_hash(const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				    unsigned short family, unsigned int hmask)
{
	return xfrm_fold16(xfrm_addr_mix(daddr, saddr, family), hmask);
}

// A selector's bucket, or hmask + 1 when its prefixes make it inexact.
inline unsigned int __sel_hash(const xfrm_selector *sel, unsigned short family, unsigned int hmask)
{
	if (family == 2 && (sel->prefixlen_d != 32 || sel->prefixlen_s != 32))
		return hmask + 1;
	if (family == 10 && (sel->prefixlen_d != 128 || sel->prefixlen_s != 128))
		return hmask + 1;
	return __xfrm_dst_hash(&sel->daddr, &sel->saddr, family, hmask);
}

inline unsigned int __idx_hash(u32 index, unsigned int hmask) { return (index ^ (index >> 8)) & hmask; }

inline unsigned int __xfrm_state_dst_hash(const xfrm_address_t *daddr, const xfrm_address_t *saddr,
					  u32 reqid, unsigned short family, unsigned int hmask)
{
	return xfrm_fold16(family ^ reqid ^ xfrm_addr_mix(daddr, saddr, family), hmask);
}

inline unsigned int __xfrm_src_hash(const xfrm_address_t *daddr, const xfrm_address_t *saddr,
				    unsigned short family, unsigned int hmask)
{
	return xfrm_fold16(family ^ xfrm_addr_mix(daddr, saddr, family), hmask);
}

inline unsigned int __xfrm_spi_hash(const xfrm_address_t *daddr, __be32 spi, u8 proto,
				    unsigned short family, unsigned int hmask)
{
	unsigned int h = spi ^ proto;
	if (family == 2)
		h ^= ntohl(daddr->a4);
	else if (family == 10)
		h ^= ntohl(daddr->a6[2] ^ daddr->a6[3]);
	return (h ^ (h >> 10) ^ (h >> 20)) & hmask;
}

// Bytes of a table of hmask + 1 buckets.
inline unsigned int xfrm_hash_bytes(unsigned int hmask) { return (hmask + 1) * sizeof(hlist_head); }
