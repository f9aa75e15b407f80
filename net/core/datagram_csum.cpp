// Received data copied between buffers and a user's segments at offsets, and checksums that the
// device did not verify, completed in software before the data is copied or while it is.
#include <asm/checksum.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/socket_iovec.h>
#include <quorv/uaccess.h>

namespace {
// The paged part and the fragment list go through a bounce buffer of this size.
constexpr int BOUNCE = 256;

bool range_ok(const sk_buff *skb, int offset, int len)
{
	return offset >= 0 && len >= 0 && (unsigned int)offset + (unsigned int)len <= skb->len;
}

// Calls fn(kernel bytes, count, position from offset) for len bytes of the buffer from offset,
// in order; stops at fn's first error.
template <typename Fn>
int skb_walk(const sk_buff *skb, int offset, int len, Fn fn)
{
	int pos = 0;
	int start = (int)skb_headlen(skb);
	if (offset < start) {
		int copy = start - offset < len ? start - offset : len;
		if (int err = fn(skb->data + offset, copy, pos))
			return err;
		pos += copy;
	}
	unsigned char bounce[BOUNCE];
	while (pos < len) {
		int copy = len - pos < BOUNCE ? len - pos : BOUNCE;
		if (skb_copy_bits(skb, offset + pos, bounce, copy))
			return -EFAULT;
		if (int err = fn(bounce, copy, pos))
			return err;
		pos += copy;
	}
	return 0;
}
}  // namespace

extern "C" {
int skb_copy_datagram_const_iovec(const sk_buff *skb, int offset, const iovec *to, int to_offset, int len)
{
	if (!range_ok(skb, offset, len))
		return -EFAULT;
	return skb_walk(skb, offset, len, [&](const unsigned char *p, int n, int pos) {
		return memcpy_toiovecend(to, p, to_offset + pos, n);
	});
}

int skb_copy_datagram_from_iovec(sk_buff *skb, int offset, const iovec *from, int from_offset, int len)
{
	if (!range_ok(skb, offset, len))
		return -EFAULT;
	int start = (int)skb_headlen(skb), pos = 0;
	if (offset < start) {
		int copy = start - offset < len ? start - offset : len;
		if (memcpy_fromiovecend(skb->data + offset, from, from_offset, copy))
			return -EFAULT;
		pos = copy;
	}
	unsigned char bounce[BOUNCE];
	while (pos < len) {
		int copy = len - pos < BOUNCE ? len - pos : BOUNCE;
		if (memcpy_fromiovecend(bounce, from, from_offset + pos, copy) ||
		    skb_store_bits(skb, offset + pos, bounce, copy))
			return -EFAULT;
		pos += copy;
	}
	return 0;
}

__sum16 __skb_checksum_complete_head(sk_buff *skb, int len)
{
	__sum16 sum = csum_fold(skb_checksum(skb, 0, len, skb->csum));
	if (!sum) {
		// Good in software after the device's sum failed: the device summed wrongly.
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			netdev_rx_csum_fault(skb->dev);
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	return sum;
}

__sum16 __skb_checksum_complete(sk_buff *skb) { return __skb_checksum_complete_head(skb, (int)skb->len); }

int skb_copy_and_csum_datagram_iovec(sk_buff *skb, int hlen, iovec *iov)
{
	int chunk = (int)skb->len - hlen;
	if (!chunk)
		return 0;
	while (!iov->iov_len)
		iov++;
	if ((int)iov->iov_len < chunk) {
		// The data spans segments: verify first, then copy as it is.
		if (__skb_checksum_complete(skb))
			return -EINVAL;
		return skb_copy_datagram_iovec(skb, hlen, iov, chunk);
	}
	__wsum csum = skb_checksum(skb, 0, hlen, skb->csum);
	auto *to = (unsigned char __user *)iov->iov_base;
	int err = skb_walk(skb, hlen, chunk, [&](const unsigned char *p, int n, int pos) {
		if (copy_to_user(to + pos, p, (unsigned long)n))
			return -EFAULT;
		csum = csum_block_add(csum, csum_partial(p, n, 0), hlen + pos);
		return 0;
	});
	if (err)
		return err;
	if (csum_fold(csum))
		return -EINVAL;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		netdev_rx_csum_fault(skb->dev);
	iov->iov_len -= (size_t)chunk;
	iov->iov_base = (char *)iov->iov_base + chunk;
	return 0;
}
}
