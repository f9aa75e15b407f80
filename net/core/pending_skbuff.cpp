// Placeholder of the socket-buffer operations until the networking core exists: appending to
// the linear data of a buffer someone else built.
#include <quorv/bug.h>
#include <quorv/skbuff.h>

extern "C" unsigned char *skb_put(sk_buff *skb, unsigned int len)
{
	BUG_ON(skb_is_nonlinear(skb));
	unsigned char *old = skb->tail;
	BUG_ON(len > (unsigned int)(skb->end - skb->tail));
	skb->tail += len;
	skb->len += len;
	return old;
}
