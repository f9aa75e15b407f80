// Moving paged bytes from the front of one buffer to the end of another, as when queued
// segments are collapsed into fewer buffers.
#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/skbuff.h>

namespace {
// The fragment starts in the same page where the other ends.
bool continues(const skb_frag_t *last, const skb_frag_t *next)
{
	return last->page == next->page && last->page_offset + last->size == next->page_offset;
}

bool unshare_both(sk_buff *tgt, sk_buff *skb)
{
	// Either call may replace a buffer's head and the shared info with it, so pointers into it
	// taken earlier are stale afterwards.
	return !skb_prepare_for_shift(tgt) && !skb_prepare_for_shift(skb);
}

void move_bytes(sk_buff *tgt, sk_buff *skb, int shiftlen)
{
	// Sums stored for the old contents no longer fit either buffer, so both are left to be
	// completed on output.
	tgt->ip_summed = CHECKSUM_PARTIAL;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->len -= (unsigned)shiftlen;
	skb->data_len -= (unsigned)shiftlen;
	skb->truesize -= (unsigned)shiftlen;
	tgt->len += (unsigned)shiftlen;
	tgt->data_len += (unsigned)shiftlen;
	tgt->truesize += (unsigned)shiftlen;
}
}

extern "C" {
int skb_prepare_for_shift(sk_buff *skb)
{
	return skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}

// Moves all of shiftlen or returns 0 with both buffers' contents as they were. skb must have no
// linear bytes, since only fragments can move.
int skb_shift(sk_buff *tgt, sk_buff *skb, int shiftlen)
{
	BUG_ON(shiftlen > (int)skb->len);
	BUG_ON(skb_headlen(skb));
	int todo = shiftlen;
	int from = 0;
	int to = skb_shinfo(tgt)->nr_frags;
	const int merge_at = to - 1;
	bool merge = to && skb_shinfo(skb)->nr_frags &&
		     continues(&skb_shinfo(tgt)->frags[merge_at], &skb_shinfo(skb)->frags[0]);
	if (merge) {
		if (shiftlen < (int)skb_shinfo(skb)->frags[0].size) {
			if (!unshare_both(tgt, skb))
				return 0;
			skb_frag_t *first = &skb_shinfo(skb)->frags[0];
			skb_shinfo(tgt)->frags[merge_at].size += (u32)shiftlen;
			first->size -= (u32)shiftlen;
			first->page_offset += (u32)shiftlen;
			move_bytes(tgt, skb, shiftlen);
			return shiftlen;
		}
		// The first fragment joins tgt's last once the rest is placed.
		todo -= (int)skb_shinfo(skb)->frags[0].size;
		from++;
	}
	// When all of skb is to go, a lack of slots is known before any head is copied.
	if (shiftlen == (int)skb->len && skb_shinfo(skb)->nr_frags - from > MAX_SKB_FRAGS - to)
		return 0;
	if (!unshare_both(tgt, skb))
		return 0;
	skb_shared_info *src = skb_shinfo(skb);
	skb_shared_info *dst = skb_shinfo(tgt);
	while (todo > 0 && from < src->nr_frags) {
		// Nothing needs undoing: neither nr_frags has changed yet, and a split ends the loop, so
		// none can have come before this.
		if (to == MAX_SKB_FRAGS)
			return 0;
		skb_frag_t *fragfrom = &src->frags[from];
		skb_frag_t *fragto = &dst->frags[to];
		if (todo >= (int)fragfrom->size) {
			*fragto = *fragfrom;
			todo -= (int)fragfrom->size;
			from++;
			to++;
		} else {
			// Split: both keep a part of the page.
			get_page(fragfrom->page);
			fragto->page = fragfrom->page;
			fragto->page_offset = fragfrom->page_offset;
			fragto->size = (u32)todo;
			fragfrom->page_offset += (u32)todo;
			fragfrom->size -= (u32)todo;
			todo = 0;
			to++;
		}
	}
	BUG_ON(todo > 0);
	dst->nr_frags = (unsigned short)to;
	if (merge) {
		dst->frags[merge_at].size += src->frags[0].size;
		// tgt's last fragment already holds a reference on this page, so the absorbed fragment's
		// own is dropped.
		put_page(src->frags[0].page);
	}
	int left = 0;
	while (from < src->nr_frags)
		src->frags[left++] = src->frags[from++];
	src->nr_frags = (unsigned short)left;
	move_bytes(tgt, skb, shiftlen);
	return shiftlen;
}
}
