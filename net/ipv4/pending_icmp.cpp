// Placeholder of ICMP: received messages are dropped and none is sent or counted; its start-up
// has nothing to create.
#include <quorv/icmp.h>
#include <quorv/skbuff.h>

extern "C" {
void icmp_send(sk_buff *, int, int, __be32) {}
int icmp_rcv(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
void icmp_out_count(net *, unsigned char) {}
int icmp_init(void) { return 0; }
}
