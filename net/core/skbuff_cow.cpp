// Making a buffer chain private and writable in place, with room at the end of its last
// buffer, for transforms that rewrite the payload where it lies.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>

namespace {
// A list buffer is copied when it cannot be written in place or lacks the tail asked for.
int cow_list(sk_buff *skb, int tailbits, sk_buff **trailer)
{
	int elt = 1;
	bool copyflag = false;
	sk_buff **lp = &skb_shinfo(skb)->frag_list;
	sk_buff *skb1;
	while ((skb1 = *lp) != nullptr) {
		int ntail = 0;
		// Once a buffer is held elsewhere, the buffers after it may be too.
		if (skb_shared(skb1))
			copyflag = true;
		const skb_shared_info *shi = skb_shinfo(skb1);
		if (tailbits && !skb1->next &&
		    (shi->nr_frags || shi->frag_list || skb_tailroom(skb1) < tailbits))
			ntail = tailbits + 128;
		if (copyflag || skb_cloned(skb1) || ntail || shi->nr_frags || shi->frag_list) {
			sk_buff *skb2 = ntail ? skb_copy_expand(skb1, skb_headroom(skb1), ntail, GFP_ATOMIC)
					      : skb_copy(skb1, GFP_ATOMIC);
			if (!skb2)
				return -ENOMEM;
			if (skb1->sk)
				skb_set_owner_w(skb2, skb1->sk);
			skb2->next = skb1->next;
			*lp = skb2;
			kfree_skb(skb1);
			skb1 = skb2;
		}
		elt++;
		*trailer = skb1;
		lp = &skb1->next;
	}
	return elt;
}
}  // namespace

extern "C" int skb_cow_data(sk_buff *skb, int tailbits, sk_buff **trailer)
{
	const skb_shared_info *shi = skb_shinfo(skb);
	if (skb_cloned(skb) || shi->nr_frags) {
		unsigned int paged = 0;
		for (unsigned int i = 0; i < shi->nr_frags; i++)
			paged += shi->frags[i].size;
		if (!__pskb_pull_tail(skb, (int)paged))
			return -ENOMEM;
	}
	if (skb_shinfo(skb)->frag_list)
		return cow_list(skb, tailbits, trailer);
	int tailroom = skb_tailroom(skb);
	if (tailroom < tailbits && pskb_expand_head(skb, 0, tailbits - tailroom + 128, GFP_ATOMIC))
		return -ENOMEM;
	*trailer = skb;
	return 1;
}
