// The Internet checksum (ones'-complement sum of 16-bit words): 32-bit partial sums, and
// the folding and pseudo-header helpers built on them.
#pragma once

#include <quorv/types.h>

extern "C" {
// The partial sum of len bytes added to sum; not folded to 16 bits.
__wsum csum_partial(const void *buff, int len, __wsum sum);
// Copies len bytes and returns their partial sum added to sum. A fault reading src stores
// -EFAULT at *src_err_ptr and zeroes all of dst; a fault writing dst stores -EFAULT at
// *dst_err_ptr. Either way the sum so far is returned. Null error pointers are skipped.
__wsum csum_partial_copy_generic(const void *src, void *dst, int len, __wsum sum,
				 int *src_err_ptr, int *dst_err_ptr);
}

// Kernel memory cannot fault.
inline __wsum csum_partial_copy_nocheck(const void *src, void *dst, int len, __wsum sum)
{
	return csum_partial_copy_generic(src, dst, len, sum, nullptr, nullptr);
}

// Adds with the carry wrapped around into bit 0.
inline u32 csum_add32(u32 a, u32 b)
{
	u32 r = a + b;
	return r + (r < a);
}

inline __wsum csum_add(__wsum csum, __wsum addend) { return csum_add32(csum, addend); }
inline __wsum csum_sub(__wsum csum, __wsum addend) { return csum_add32(csum, ~addend); }

// Adds the sum of a piece that starts at byte offset of the whole: a piece at an odd offset
// has its bytes in the other halves of the 16-bit words.
inline __wsum csum_block_add(__wsum csum, __wsum csum2, int offset)
{
	if (offset & 1)
		csum2 = (csum2 << 8) | (csum2 >> 24);
	return csum_add(csum, csum2);
}

// Folds a partial sum to 16 bits and complements it: the value stored in a header.
inline __sum16 csum_fold(__wsum sum)
{
	u32 s = (sum & 0xffff) + (sum >> 16);
	s = (s & 0xffff) + (s >> 16);
	return (__sum16)~s;
}

// The checksum of an IPv4 header of ihl 32-bit words: 0 when the header's own sum is right.
// Every packet pays it twice (sent, then received): one add with carry per word, no call.
inline __sum16 ip_fast_csum(const void *iph, unsigned int ihl)
{
	const u8 *p = (const u8 *)iph;
	u32 sum = 0;
	for (unsigned int i = 0; i < ihl; i++, p += 4) {
		u32 w;
		__builtin_memcpy(&w, p, 4);
		sum = csum_add32(sum, w);
	}
	return csum_fold(sum);
}

inline __sum16 ip_compute_csum(const void *buff, int len)
{
	return csum_fold(csum_partial(buff, len, 0));
}

// Adds the TCP/UDP pseudo header (addresses and length in network order as they sit in the
// packet, len and proto in host order) to sum.
inline __wsum csum_tcpudp_nofold(__be32 saddr, __be32 daddr, unsigned short len,
				 unsigned short proto, __wsum sum)
{
	u32 s = csum_add32(sum, saddr);
	s = csum_add32(s, daddr);
	s = csum_add32(s, (u32)proto << 8);  // the zero byte, then proto
	return csum_add32(s, (u32)(u16)((len >> 8) | (len << 8)));
}

inline __sum16 csum_tcpudp_magic(__be32 saddr, __be32 daddr, unsigned short len,
				 unsigned short proto, __wsum sum)
{
	return csum_fold(csum_tcpudp_nofold(saddr, daddr, len, proto, sum));
}
