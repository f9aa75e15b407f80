// Byte ranges of socket buffers whatever their layout: the linear part, then the page
// fragments, then the fragment list's buffers. Copying out and in, checksums, making bytes
// linear and splitting a buffer in two.
#include <asm/checksum.h>
#include <asm/kmap_types.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/string.h>

extern "C" {
// Treats a buffer's scattered bytes as one run of offsets, with 0 at skb->data. walk_range finds
// the pieces of a range and hands each to a range_op, which copies, stores or sums it; the copy
// and checksum functions differ mainly in the op they supply. Page fragments are mapped one piece
// at a time, with bottom halves off until the unmap because the mapping uses the softirq slot.
// __pskb_pull_tail, skb_split and skb_append_datato_frags change the layout and keep len, data_len
// and the fragment count in step.
u8 *kmap_skb_frag(const skb_frag_t *frag)
{
	BUG_ON(in_irq());
	local_bh_disable();
	return (u8 *)kmap_atomic(frag->page, KM_SKB_DATA_SOFTIRQ);
}

void kunmap_skb_frag(void *vaddr)
{
	kunmap_atomic(vaddr, KM_SKB_DATA_SOFTIRQ);
	local_bh_enable();
}
}

namespace {
// What a walker does with one contiguous piece: pos is the piece's offset within the range.
struct range_op {
	// bytes is good only during the call, as a page piece is unmapped right after it.
	virtual void piece(u8 *bytes, int n, int pos) = 0;
};

// Walks [offset, offset + len) of the buffer; the bytes left unreached (0 when all were).
int walk_range(const sk_buff *skb, int offset, int len, range_op &op, int pos)
{
	// start is the offset at which the current part begins. With 100 linear bytes and a 200 byte
	// fragment, the range of 120 bytes at 50 gives a piece of 50 at pos 0, then one of 70 at pos
	// 50.
	int start = (int)skb_headlen(skb);
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		op.piece(skb->data + offset, copy, pos);
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
		pos += copy;
	}
	const skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		WARN_ON(start > offset + len);
		const skb_frag_t *frag = &shinfo->frags[i];
		int end = start + (int)frag->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			u8 *vaddr = kmap_skb_frag(frag);
			op.piece(vaddr + frag->page_offset + offset - start, copy, pos);
			kunmap_skb_frag(vaddr);
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	for (const sk_buff *list = shinfo->frag_list; list; list = list->next) {
		WARN_ON(start > offset + len);
		int end = start + (int)list->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			// A list buffer has its own offsets from 0, hence offset - start, but pos runs on so
			// that the op sees one continuous range.
			if (walk_range(list, offset - start, copy, op, pos))
				return len;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	return len;
}

struct copy_out : range_op {
	u8 *to;
	void piece(u8 *bytes, int n, int pos) override { memcpy(to + pos, bytes, (size_t)n); }
};

struct copy_in : range_op {
	const u8 *from;
	void piece(u8 *bytes, int n, int pos) override { memcpy(bytes, from + pos, (size_t)n); }
};

struct sum_range : range_op {
	__wsum csum;
	void piece(u8 *bytes, int n, int pos) override
	{
		// pos matters because a piece that starts at an odd position has its bytes swapped within
		// the 16 bit words of the sum.
		csum = csum_block_add(csum, csum_partial(bytes, n, 0), pos);
	}
};

struct copy_and_sum : range_op {
	u8 *to;
	__wsum csum;
	void piece(u8 *bytes, int n, int pos) override
	{
		csum = csum_block_add(csum, csum_partial_copy_nocheck(bytes, to + pos, n, 0), pos);
	}
};

// Linear bytes before offset 0 (the headroom) are reachable by the copies only.
int linear_prefix(const sk_buff *skb, int &offset, int &len, u8 *&mem, bool out)
{
	if (offset >= 0)
		return 0;
	int n = -offset < len ? -offset : len;
	if (out)
		memcpy(mem, skb->data + offset, (size_t)n);
	else
		memcpy(skb->data + offset, mem, (size_t)n);
	offset += n;
	len -= n;
	mem += n;
	return n;
}

// Pulls bytes off the front of the fragment list into the linear part's copy already made:
// the buffers wholly consumed are freed, the one eat ends in loses its first bytes.
bool eat_frag_list(sk_buff *skb, int eat)
{
	skb_shared_info *shinfo = skb_shinfo(skb);
	sk_buff *list = shinfo->frag_list;
	sk_buff *clone = nullptr, *insp = nullptr;
	do {
		BUG_ON(!list);
		if ((int)list->len <= eat) {
			eat -= (int)list->len;
			list = list->next;
			insp = list;
		} else {
			if (skb_shared(list)) {
				clone = skb_clone(list, GFP_ATOMIC);
				if (!clone)
					return false;
				// Stepping past the shared original lets the loop below drop it from the list; the
				// clone then takes its place.
				insp = list->next;
				list = clone;
			} else {
				insp = list;
			}
			if (!pskb_may_pull(list, (unsigned int)eat)) {
				kfree_skb(clone);
				return false;
			}
			skb_pull(list, (unsigned int)eat);
			break;
		}
	} while (eat);
	// Nothing is unlinked until the pulls that can fail are done. With buffers of 100 and 300 and
	// eat 150, the first is freed here and the second has already lost 50 bytes.
	while ((list = shinfo->frag_list) != insp) {
		shinfo->frag_list = list->next;
		kfree_skb(list);
	}
	if (clone) {
		clone->next = list;
		shinfo->frag_list = clone;
	}
	return true;
}
}

extern "C" {
int skb_copy_bits(const sk_buff *skb, int offset, void *to, int len)
{
	// Subtracting on the right avoids an overflow of offset + len. A negative offset passes and
	// reaches into the headroom.
	if (offset > (int)skb->len - len)
		return -EFAULT;
	u8 *mem = (u8 *)to;
	linear_prefix(skb, offset, len, mem, true);
	if (len == 0)
		return 0;
	copy_out op;
	op.to = mem;
	return walk_range(skb, offset, len, op, 0) ? -EFAULT : 0;
}

int skb_store_bits(sk_buff *skb, int offset, const void *from, int len)
{
	if (offset > (int)skb->len - len)
		return -EFAULT;
	u8 *mem = (u8 *)from;
	linear_prefix(skb, offset, len, mem, false);
	if (len == 0)
		return 0;
	copy_in op;
	op.from = mem;
	return walk_range(skb, offset, len, op, 0) ? -EFAULT : 0;
}

__wsum skb_checksum(const sk_buff *skb, int offset, int len, __wsum csum)
{
	sum_range op;
	op.csum = csum;
	BUG_ON(walk_range(skb, offset, len, op, 0));
	return op.csum;
}

__wsum skb_copy_and_csum_bits(const sk_buff *skb, int offset, u8 *to, int len, __wsum csum)
{
	copy_and_sum op;
	op.to = to;
	op.csum = csum;
	BUG_ON(walk_range(skb, offset, len, op, 0));
	return op.csum;
}

void skb_copy_and_csum_dev(const sk_buff *skb, u8 *to)
{
	// Bytes before csstart are copied without summing. For a buffer that is not CHECKSUM_PARTIAL
	// this is the whole linear part, and the sum of the rest is not used.
	long csstart = skb->ip_summed == CHECKSUM_PARTIAL ? skb->csum_start - skb_headroom(skb)
							 : (long)skb_headlen(skb);
	BUG_ON(csstart > (long)skb_headlen(skb));
	memcpy(to, skb->data, (size_t)csstart);
	__wsum csum = 0;
	if (csstart != (long)skb->len)
		csum = skb_copy_and_csum_bits(skb, (int)csstart, to + csstart,
					      (int)(skb->len - csstart), 0);
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		__sum16 folded = csum_fold(csum);
		memcpy(to + csstart + skb->csum_offset, &folded, sizeof(folded));
	}
}

// Moves delta bytes from the pages and list to the end of the linear part. len stays the same,
// while data_len shrinks. On null the caller still owns the buffer; on success, header pointers it
// saved may be stale.
unsigned char *__pskb_pull_tail(sk_buff *skb, int delta)
{
	int eat = (int)(skb->tail + delta - skb->end);
	// A cloned buffer needs its own area even with enough room, since both the tail bytes and the
	// fragment table are about to change. The 128 spare bytes make another expansion less likely.
	if ((eat > 0 || skb_cloned(skb)) &&
	    pskb_expand_head(skb, 0, eat > 0 ? eat + 128 : 0, GFP_ATOMIC))
		return nullptr;
	if (skb_copy_bits(skb, (int)skb_headlen(skb), skb->tail, delta))
		BUG();

	skb_shared_info *shinfo = skb_shinfo(skb);
	if (shinfo->frag_list) {
		// The list follows the pages, so it gives up only what they cannot cover: delta 500 with
		// 400 bytes in pages eats 100 from the list.
		eat = delta;
		for (int i = 0; i < shinfo->nr_frags; i++)
			eat -= (int)shinfo->frags[i].size;
		if (eat > 0 && !eat_frag_list(skb, eat))
			return nullptr;
	}

	eat = delta;
	int k = 0;
	for (int i = 0; i < shinfo->nr_frags; i++) {
		skb_frag_t *frag = &shinfo->frags[i];
		// With fragments of 100 and 300 and delta 150, the first page is released, and the second
		// moves to slot 0 with its offset raised by 50 and 250 bytes left.
		if ((int)frag->size <= eat) {
			put_page(frag->page);
			eat -= (int)frag->size;
			continue;
		}
		shinfo->frags[k] = *frag;
		if (eat) {
			shinfo->frags[k].page_offset += (u32)eat;
			shinfo->frags[k].size -= (u32)eat;
			eat = 0;
		}
		k++;
	}
	shinfo->nr_frags = (unsigned short)k;
	skb->tail += delta;
	skb->data_len -= (unsigned int)delta;
	return skb->tail;
}
EXPORT_SYMBOL(__pskb_pull_tail);

// Keeps the first len bytes in skb and moves the rest to skb1, which must be empty and have
// tailroom for the linear bytes it receives. Pages that move whole carry their reference along.
void skb_split(sk_buff *skb, sk_buff *skb1, u32 len)
{
	skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(skb1);
	u32 pos = skb_headlen(skb);
	if (len < pos) {
		memcpy(skb_put(skb1, pos - len), skb->data + len, pos - len);
		for (int i = 0; i < from->nr_frags; i++)
			to->frags[i] = from->frags[i];
		to->nr_frags = from->nr_frags;
		from->nr_frags = 0;
		skb1->data_len = skb->data_len;
		skb1->len += skb1->data_len;
		skb->data_len = 0;
		skb->len = len;
		skb->tail = skb->data + len;
		return;
	}
	int nfrags = from->nr_frags, k = 0;
	skb1->len = skb1->data_len = skb->len - len;
	skb->len = len;
	skb->data_len = len - pos;
	from->nr_frags = 0;
	for (int i = 0; i < nfrags; i++) {
		u32 size = from->frags[i].size;
		if (pos + size > len) {
			to->frags[k] = from->frags[i];
			if (pos < len) {
				// Both keep a part of the straddling fragment.
				get_page(from->frags[i].page);
				// The straddling fragment is the first to move, so it sits in slot 0. With 100
				// linear bytes, two fragments of 200 and len 350, skb keeps 50 bytes of the second
				// and skb1 gets 150.
				to->frags[0].page_offset += len - pos;
				to->frags[0].size -= len - pos;
				from->frags[i].size = len - pos;
				from->nr_frags++;
			}
			k++;
		} else {
			from->nr_frags++;
		}
		pos += size;
	}
	to->nr_frags = (unsigned short)k;
}

// Pages of user data for a buffer the device segments itself: each becomes the socket's send
// page and a fragment of its own, charged whole.
int skb_append_datato_frags(sock *sk, sk_buff *skb,
			    int (*getfrag)(void *from, char *to, int offset, int len, int odd, sk_buff *skb),
			    void *from, int length)
{
	int offset = 0;
	while (length > 0) {
		int i = skb_shinfo(skb)->nr_frags;
		if (i >= MAX_SKB_FRAGS)
			return -EFAULT;
		page *pg = alloc_pages(sk->sk_allocation, 0);
		if (!pg)
			return -ENOMEM;
		sk->sk_sndmsg_page = pg;
		sk->sk_sndmsg_off = 0;
		skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
		frag->page = pg;
		frag->page_offset = 0;
		frag->size = 0;
		skb_shinfo(skb)->nr_frags = (unsigned short)(i + 1);
		// The full page is charged however little of it is used: with 4096 byte pages, 5000 bytes
		// take two pages and add 8192.
		skb->truesize += PAGE_SIZE;
		__atomic_add_fetch(&sk->sk_wmem_alloc.counter, (int)PAGE_SIZE, __ATOMIC_SEQ_CST);
		int copy = (int)(PAGE_SIZE - frag->page_offset) < length ? (int)(PAGE_SIZE - frag->page_offset) : length;
		// The page is already in the fragment table, so when the copy fails it is released
		// together with the buffer, as are the pages filled before it.
		if (getfrag(from, (char *)page_address(pg) + frag->page_offset + frag->size, offset, copy, 0, skb) < 0)
			return -EFAULT;
		sk->sk_sndmsg_off += (u32)copy;
		frag->size += (u32)copy;
		skb->len += (unsigned int)copy;
		skb->data_len += (unsigned int)copy;
		offset += copy;
		length -= copy;
	}
	return 0;
}
}
