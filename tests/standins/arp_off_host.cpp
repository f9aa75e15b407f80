// Host twin of ARP for tests of the IP layers below it that run without neighbours: no address
// is ever resolved, so a frame needing one is dropped and the neighbour tables stay out of the
// program.
#include <quorv/arp.h>
#include <quorv/skbuff.h>

extern "C" {
int arp_find(unsigned char *, sk_buff *skb)
{
	kfree_skb(skb);
	return 1;
}
}
