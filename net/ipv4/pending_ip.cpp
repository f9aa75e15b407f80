// Placeholder of IP input, options and output: received datagrams are dropped, nothing is sent
// (-ENETUNREACH), no option is understood (-EINVAL); only the default TTL setting exists. IP's
// start-up brings up the route cache and the peer store.
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>

// Ends every packet path at once while keeping the buffer rules callers depend on. Functions that
// take over a buffer to receive, forward or send it free it, whatever they return, so a caller
// must not touch it afterwards. The option and reply helpers leave the buffers they are given
// alone. Start-up is the one path that does real work, handing on to routing and the peer store.
int sysctl_ip_default_ttl = 64;

extern "C" {
int ip_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	kfree_skb(skb);
	return 1;
}
// The type is held in network byte order, the form it has in the frame header; 0x0800 is the
// EtherType of IPv4.
packet_type ip_packet_type = {.type = htons(0x0800), .func = ip_rcv};

int ip_local_deliver(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
int ip_forward(sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}
int ip_call_ra_chain(sk_buff *) { return 0; }

int ip_options_compile(net *, ip_options *, sk_buff *) { return -EINVAL; }
int ip_options_rcv_srr(sk_buff *) { return -EINVAL; }
void ip_forward_options(sk_buff *) {}
int ip_options_echo(ip_options *dopt, sk_buff *)
{
	// An empty length tells the caller there are no options to echo; the rest of dopt is left
	// unwritten.
	dopt->optlen = 0;
	return 0;
}
void ip_options_fragment(sk_buff *) {}
void ip_options_build(sk_buff *, ip_options *, __be32, rtable *, int) {}
void ip_options_undo(ip_options *) {}
int ip_options_get(net *, ip_options **, unsigned char *, int) { return -EINVAL; }
int ip_options_get_from_user(net *, ip_options **, unsigned char __user *, int) { return -EINVAL; }

void ip_init(void)
{
	ip_rt_init();
	inet_initpeers();
}
int ip_queue_xmit(sk_buff *skb, int)
{
	// The buffer is gone even though an error is returned, so the caller must not free it again.
	kfree_skb(skb);
	return -ENETUNREACH;
}
int ip_build_and_send_pkt(sk_buff *skb, sock *, __be32, __be32, ip_options *)
{
	kfree_skb(skb);
	return -ENETUNREACH;
}
int ip_append_data(sock *, ip_getfrag_t, void *, int, int, ipcm_cookie *, rtable **, unsigned int)
{
	// Nothing is queued on the socket and getfrag is not called, which is why pushing or flushing
	// pending frames below has no work.
	return -ENETUNREACH;
}
long ip_append_page(sock *, page *, int, unsigned long, int) { return -ENETUNREACH; }
int ip_push_pending_frames(sock *) { return 0; }
void ip_flush_pending_frames(sock *) {}
int ip_generic_getfrag(void *, char *, int, int, int, sk_buff *) { return -EFAULT; }
void ip_send_reply(sock *, sk_buff *, ip_reply_arg *, unsigned int) {}
int __ip_local_out(sk_buff *skb)
{
	// The four output functions below all end here, so this is their single free. The 0 says only
	// that the buffer was consumed; ip_fragment does not call its output callback either.
	kfree_skb(skb);
	return 0;
}
int ip_local_out(sk_buff *skb) { return __ip_local_out(skb); }
int ip_output(sk_buff *skb) { return __ip_local_out(skb); }
int ip_mc_output(sk_buff *skb) { return __ip_local_out(skb); }
int ip_fragment(sk_buff *skb, int (*)(sk_buff *)) { return __ip_local_out(skb); }
void ip_send_check(iphdr *) {}
}
