// Host socket buffers: a plain buffer whose tail moves forward; overruns are deaths.
#include <quorv/bug.h>
#include <quorv/skbuff.h>

extern "C" unsigned char *skb_put(sk_buff *skb, unsigned int len)
{
	BUG_ON(skb_is_nonlinear(skb));
	BUG_ON(len > (unsigned int)(skb->end - skb->tail));
	unsigned char *old = skb->tail;
	skb->tail += len;
	skb->len += len;
	return old;
}
