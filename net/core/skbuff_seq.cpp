// Reading a socket buffer's bytes in place: a cursor that hands out each contiguous piece in
// turn (the source of text searches over a buffer), and scatter lists of a byte range.
#include <quorv/bug.h>
#include <quorv/scatterlist.h>
#include <quorv/skbuff.h>
#include <quorv/textsearch.h>

#include <limits.h>

namespace {
// Walks a buffer in one fixed order: the linear part, the page fragments, then the buffers of the
// fragment list. The cursor in skb_seq_state remembers where the walk stands, so skb_seq_read can
// only go forward, and it keeps at most one fragment mapped, which unmap_current gives back.
// skb_find_text puts that cursor into the search state's cb and lets the search pull its blocks
// through two callbacks. The scatter-list functions need no cursor and recurse into the fragment
// list instead.
void unmap_current(skb_seq_state *st)
{
	if (st->frag_data) {
		kunmap_skb_frag(st->frag_data);
		st->frag_data = nullptr;
	}
}

skb_seq_state *seq_state_of(ts_state *state)
{
	static_assert(sizeof(skb_seq_state) <= sizeof(state->cb));
	return (skb_seq_state *)state->cb;
}

unsigned int text_block(unsigned int consumed, const u8 **text, ts_config *, ts_state *state)
{
	return skb_seq_read(consumed, text, seq_state_of(state));
}

void text_finish(ts_config *, ts_state *state)
{
	skb_abort_seq_read(seq_state_of(state));
}

}

extern "C" {
void skb_prepare_seq_read(sk_buff *skb, unsigned int from, unsigned int to, skb_seq_state *st)
{
	st->lower_offset = from;
	st->upper_offset = to;
	st->root_skb = st->cur_skb = skb;
	st->frag_idx = st->stepped_offset = 0;
	st->frag_data = nullptr;
}

// consumed counts from lower_offset and must not go backwards. A piece runs to the end of its
// area, so it can reach beyond upper_offset; zero means that the range or the buffer is finished.
unsigned int skb_seq_read(unsigned int consumed, const u8 **data, skb_seq_state *st)
{
	unsigned int at = consumed + st->lower_offset;
	if (at >= st->upper_offset)
		return 0;
	for (;;) {
		sk_buff *skb = st->cur_skb;
		// stepped_offset is where the current area begins. With 100 linear bytes and a 50-byte
		// fragment, at = 120 steps by 100 and yields 30 bytes from position 20 of the fragment.
		unsigned int limit = skb_headlen(skb) + st->stepped_offset;
		if (at < limit && !st->frag_data) {
			*data = skb->data + (at - st->stepped_offset);
			return limit - at;
		}
		// Past the linear part: the fragments count from its end.
		if (st->frag_idx == 0 && !st->frag_data)
			st->stepped_offset += skb_headlen(skb);
		const skb_shared_info *shinfo = skb_shinfo(skb);
		while (st->frag_idx < shinfo->nr_frags) {
			const skb_frag_t *frag = &shinfo->frags[st->frag_idx];
			limit = frag->size + st->stepped_offset;
			if (at < limit) {
				if (!st->frag_data)
					st->frag_data = kmap_skb_frag(frag);
				*data = st->frag_data + frag->page_offset + (at - st->stepped_offset);
				return limit - at;
			}
			unmap_current(st);
			st->frag_idx++;
			st->stepped_offset += frag->size;
		}
		unmap_current(st);
		// Only the root's fragment list is entered; its buffers are then followed through next.
		if (skb == st->root_skb && shinfo->frag_list)
			st->cur_skb = shinfo->frag_list;
		else if (skb != st->root_skb && skb->next)
			st->cur_skb = skb->next;
		else
			return 0;
		st->frag_idx = 0;
	}
}

void skb_abort_seq_read(skb_seq_state *st)
{
	unmap_current(st);
}

unsigned int skb_find_text(sk_buff *skb, unsigned int from, unsigned int to, ts_config *config,
			   ts_state *state)
{
	config->get_next_block = text_block;
	config->finish = text_finish;
	skb_prepare_seq_read(skb, from, to, seq_state_of(state));
	unsigned int pos = textsearch_find(config, state);
	// Blocks can run past to, so a match that starts there counts as none.
	return pos < to - from ? pos : UINT_MAX;
}

// Returns the number of entries filled and marks no end, so a caller can append more. sg needs
// room for every piece of the range.
int __skb_to_sgvec(sk_buff *skb, scatterlist *sg, int offset, int len)
{
	int start = (int)skb_headlen(skb);
	int copy = start - offset;
	int n = 0;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		sg_set_buf(sg, skb->data + offset, (unsigned int)copy);
		n++;
		if ((len -= copy) == 0)
			return n;
		offset += copy;
	}
	const skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		WARN_ON(start > offset + len);
		const skb_frag_t *frag = &shinfo->frags[i];
		int end = start + (int)frag->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			sg_set_page(&sg[n], frag->page, (unsigned int)copy,
				    frag->page_offset + (unsigned int)(offset - start));
			n++;
			if ((len -= copy) == 0)
				return n;
			offset += copy;
		}
		start = end;
	}
	for (sk_buff *list = shinfo->frag_list; list; list = list->next) {
		WARN_ON(start > offset + len);
		int end = start + (int)list->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			// offset - start turns the position into one inside this list buffer.
			n += __skb_to_sgvec(list, &sg[n], offset - start, copy);
			if ((len -= copy) == 0)
				return n;
			offset += copy;
		}
		start = end;
	}
	// Bytes left over mean that the range was longer than the buffer.
	BUG_ON(len);
	return n;
}

int skb_to_sgvec(sk_buff *skb, scatterlist *sg, int offset, int len)
{
	int n = __skb_to_sgvec(skb, sg, offset, len);
	if (n)
		sg_mark_end(&sg[n - 1]);
	return n;
}
}
