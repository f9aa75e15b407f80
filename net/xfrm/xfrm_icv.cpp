// Integrity check values over packets of several pieces: linear data, page fragments and the
// fragment list, fed to a hash in order; and growing a packet through its tail buffer.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/scatterlist.h>
#include <quorv/skbuff.h>
#include <quorv/xfrm_algo.h>

int skb_icv_walk(const sk_buff *skb, hash_desc *desc, int offset, int len, icv_update_fn_t icv_update)
{
	int start = skb_headlen(skb);
	int copy = start - offset;
	scatterlist sg;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		sg_init_one(&sg, skb->data + offset, copy);
		int err = icv_update(desc, &sg, copy);
		if (err)
			return err;
		if ((len -= copy) == 0)
			return 0;
		offset += copy;
	}
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++) {
		const skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
		int end = start + frag->size;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			sg_init_table(&sg, 1);
			sg_set_page(&sg, frag->page, copy, frag->page_offset + offset - start);
			int err = icv_update(desc, &sg, copy);
			if (err)
				return err;
			if (!(len -= copy))
				return 0;
			offset += copy;
		}
		start = end;
	}
	for (const sk_buff *list = skb_shinfo(skb)->frag_list; list; list = list->next) {
		int end = start + list->len;
		if ((copy = end - offset) > 0) {
			if (copy > len)
				copy = len;
			int err = skb_icv_walk(list, desc, offset - start, copy, icv_update);
			if (err)
				return err;
			if ((len -= copy) == 0)
				return 0;
			offset += copy;
		}
		start = end;
	}
	// A range past the packet's end is refused rather than read.
	return len ? -EINVAL : 0;
}
EXPORT_SYMBOL(skb_icv_walk);

void *pskb_put(sk_buff *skb, sk_buff *tail, int len)
{
	if (tail != skb) {
		skb->data_len += len;
		skb->len += len;
	}
	return skb_put(tail, len);
}
