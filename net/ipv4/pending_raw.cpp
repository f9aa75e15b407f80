// Placeholder of raw IPv4 sockets: their protocol record, never registered, so no socket is
// counted as in use, and no raw socket ever matches a received packet.
#include <quorv/inet_sockstat.h>
#include <quorv/raw.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>

proto raw_prot = {.inuse_idx = PROTO_INUSE_NR - 1, .name = "RAW"};

extern "C" {
int raw_local_deliver(sk_buff *, int) { return 0; }
void raw_icmp_error(sk_buff *, int, u32) {}
int raw_rcv(sock *, sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
}
