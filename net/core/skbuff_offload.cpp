// Cutting a large buffer into segments in software, and merging received segments of one flow
// into a large buffer: page fragments are shared or moved wherever they can be, so payload is
// copied only for a device that takes no fragments.
#include <asm/checksum.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

namespace {
void free_list(sk_buff *segs)
{
	while (segs) {
		sk_buff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
}

// A fragment-list buffer taken whole as a segment: a clone with private room for the headers.
sk_buff *fraglist_segment(sk_buff *fskb, unsigned int doffset, int headroom)
{
	sk_buff *nskb = skb_clone(fskb, GFP_ATOMIC);
	if (!nskb)
		return nullptr;
	unsigned int area = (unsigned int)(nskb->end - nskb->head);
	int need = (int)doffset + headroom;
	if (need < NET_SKB_PAD)
		need = NET_SKB_PAD;
	int grow = need > skb_headroom(nskb) ? need - skb_headroom(nskb) : 0;
	if ((grow || skb_cloned(nskb)) && pskb_expand_head(nskb, ALIGN(grow, NET_SKB_PAD), 0, GFP_ATOMIC)) {
		kfree_skb(nskb);
		return nullptr;
	}
	nskb->truesize += (unsigned int)(nskb->end - nskb->head) - area;
	skb_release_head_state(nskb);
	skb_push(nskb, doffset);
	return nskb;
}

// The segment's page fragments: those of skb overlapping [offset, offset + len), trimmed to
// it; *pos and *i walk skb's fragments. False when the range goes on into the fragment list.
bool share_frags(sk_buff *nskb, sk_buff *skb, unsigned int offset, unsigned int len, unsigned int *pos,
		 int *i)
{
	skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(nskb);
	while (*pos < offset + len && *i < from->nr_frags) {
		skb_frag_t *frag = &to->frags[to->nr_frags++];
		*frag = from->frags[*i];
		get_page(frag->page);
		unsigned int size = frag->size;
		if (*pos < offset) {
			frag->page_offset += offset - *pos;
			frag->size -= offset - *pos;
		}
		if (*pos + size > offset + len) {
			// Ends inside this fragment: the next segment starts in it too.
			frag->size -= *pos + size - (offset + len);
			return true;
		}
		(*i)++;
		*pos += size;
	}
	return *pos >= offset + len;
}
} // namespace

extern "C" {
sk_buff *skb_segment(sk_buff *skb, int features)
{
	sk_buff *segs = nullptr, *tail = nullptr;
	sk_buff *fskb = skb_shinfo(skb)->frag_list;
	unsigned int mss = skb_shinfo(skb)->gso_size;
	unsigned int doffset = (unsigned int)(skb->data - skb->mac_header);
	bool sg = features & NETIF_F_SG;
	int nfrags = skb_shinfo(skb)->nr_frags;

	skb_push(skb, doffset);
	int headroom = skb_headroom(skb);
	unsigned int pos = skb_headlen(skb);  // string offset where fragment i begins
	int i = 0;
	unsigned int offset = doffset, len;
	do {
		len = skb->len - offset;
		if (len > mss)
			len = mss;
		int linear = (int)skb_headlen(skb) - (int)offset;
		unsigned int hsize = linear > 0 ? (unsigned int)linear : 0;
		if (hsize > len || !sg)
			hsize = len;

		sk_buff *nskb;
		bool whole_list_buffer = !hsize && i >= nfrags;
		if (whole_list_buffer) {
			BUG_ON(!fskb || fskb->len != len);
			pos += len;
			nskb = fraglist_segment(fskb, doffset, headroom);
			fskb = fskb->next;
		} else {
			nskb = alloc_skb(hsize + doffset + (unsigned int)headroom, GFP_ATOMIC);
			if (nskb) {
				skb_reserve(nskb, headroom);
				skb_put(nskb, doffset);
			}
		}
		if (!nskb)
			goto fail;
		if (segs)
			tail->next = nskb;
		else
			segs = nskb;
		tail = nskb;

		__copy_skb_header(nskb, skb);
		nskb->mac_len = skb->mac_len;
		if (nskb->ip_summed == CHECKSUM_PARTIAL)
			nskb->csum_start = (u16)(nskb->csum_start + skb_headroom(nskb) - headroom);
		nskb->mac_header = nskb->data;
		nskb->network_header = nskb->data + skb->mac_len;
		nskb->transport_header = nskb->network_header + (skb->transport_header - skb->network_header);
		memcpy(nskb->data, skb->data, doffset);
		if (whole_list_buffer)
			continue;

		if (!sg) {
			nskb->ip_summed = CHECKSUM_NONE;
			nskb->csum = skb_copy_and_csum_bits(skb, (int)offset, skb_put(nskb, len), (int)len, 0);
			continue;
		}
		memcpy(skb_put(nskb, hsize), skb->data + offset, hsize);
		if (!share_frags(nskb, skb, offset, len, &pos, &i)) {
			// The rest of the segment is exactly the next fragment-list buffer.
			BUG_ON(!fskb || pos + fskb->len != offset + len);
			sk_buff *list = fskb;
			pos += fskb->len;
			fskb = fskb->next;
			if (list->next) {
				list = skb_clone(list, GFP_ATOMIC);
				if (!list)
					goto fail;
			} else {
				skb_get(list);
			}
			skb_shinfo(nskb)->frag_list = list;
		}
		nskb->data_len = len - hsize;
		nskb->len += nskb->data_len;
		nskb->truesize += nskb->data_len;
	} while ((offset += len) < skb->len);
	return segs;

fail:
	free_list(segs);
	return (sk_buff *)ERR_PTR(-ENOMEM);
}

int skb_gro_receive(sk_buff **head, sk_buff *skb)
{
	sk_buff *p = *head;
	skb_shared_info *pinfo = skb_shinfo(p), *skbinfo = skb_shinfo(skb);
	unsigned int offset = (unsigned int)NAPI_GRO_CB(skb)->data_offset;
	unsigned int headlen = skb_headlen(skb);
	unsigned int len = skb->len - offset;

	if (p->len + len >= 65536)
		return -E2BIG;

	if (!pinfo->frag_list && offset >= headlen) {
		// Only fragments carry payload: they move over to the held packet.
		if (pinfo->nr_frags + skbinfo->nr_frags > MAX_SKB_FRAGS)
			return -E2BIG;
		skb_frag_t *frag = pinfo->frags + pinfo->nr_frags;
		memcpy(frag, skbinfo->frags, sizeof(skb_frag_t) * skbinfo->nr_frags);
		if (skbinfo->nr_frags) {
			frag->page_offset += offset - headlen;
			frag->size -= offset - headlen;
		}
		pinfo->nr_frags = (unsigned short)(pinfo->nr_frags + skbinfo->nr_frags);
		skbinfo->nr_frags = 0;
		skb->truesize -= skb->data_len;
		skb->len -= skb->data_len;
		skb->data_len = 0;
		NAPI_GRO_CB(skb)->free = 1;
		goto done;
	}

	if (!pinfo->frag_list) {
		// Chain from now on: a new head holds the headers, the held packet its payload.
		unsigned int poffset = (unsigned int)NAPI_GRO_CB(p)->data_offset;
		if (p->len - poffset != pinfo->gso_size)
			return -E2BIG;
		int headroom = skb_headroom(p);
		sk_buff *nskb = alloc_skb((unsigned int)headroom + poffset, GFP_ATOMIC);
		if (!nskb)
			return -ENOMEM;
		__copy_skb_header(nskb, p);
		nskb->mac_len = p->mac_len;
		skb_reserve(nskb, headroom);
		skb_put(nskb, poffset);
		memcpy(nskb->head, p->head, (size_t)headroom + poffset);
		long shift = nskb->data - p->data;
		if (p->mac_header)
			nskb->mac_header = p->mac_header + shift;
		nskb->network_header = p->network_header + shift;
		nskb->transport_header = p->transport_header + shift;
		memcpy(nskb->cb, p->cb, sizeof(p->cb));

		skb_pull(p, poffset);
		skb_shinfo(nskb)->frag_list = p;
		skb_shinfo(nskb)->gso_size = pinfo->gso_size;
		pinfo->gso_size = 0;
		p->nohdr = 1;
		__atomic_add_fetch(&pinfo->dataref.counter, 1 << SKB_DATAREF_SHIFT, __ATOMIC_SEQ_CST);
		nskb->prev = p;  // the list's last buffer
		nskb->data_len += p->len;
		nskb->truesize += p->len;
		nskb->len += p->len;
		nskb->next = p->next;
		p->next = nullptr;
		*head = nskb;
		p = nskb;
	}

	if (offset > headlen) {
		unsigned int eat = offset - headlen;
		skbinfo->frags[0].page_offset += eat;
		skbinfo->frags[0].size -= eat;
		skb->data_len -= eat;
		skb->len -= eat;
		offset = headlen;
	}
	skb_pull(skb, offset);
	p->prev->next = skb;
	p->prev = skb;
	skb->nohdr = 1;
	__atomic_add_fetch(&skbinfo->dataref.counter, 1 << SKB_DATAREF_SHIFT, __ATOMIC_SEQ_CST);

done:
	NAPI_GRO_CB(p)->count++;
	p->data_len += len;
	p->truesize += len;
	p->len += len;
	NAPI_GRO_CB(skb)->same_flow = 1;
	return 0;
}
}
