// Host twin of ICMP for tests of the IP layers below it that run without routes or sockets:
// received messages are dropped and no error is sent, so routing and the socket layer stay out
// of the program.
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
