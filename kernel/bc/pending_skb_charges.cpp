// Placeholder of socket-buffer accounting: until socket charges exist every charge succeeds
// without being recorded, so a buffer never carries one and there is nothing to give back.
#include <quorv/skbuff.h>
#include <quorv/ub_net.h>

extern "C" void ub_skb_uncharge(sk_buff *skb)
{
	skb->skb_bc = {};
}
