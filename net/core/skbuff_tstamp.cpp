// Transmit time stamps: a copy of the sent buffer, stamped, on its socket's error queue.
#include <quorv/errno.h>
#include <quorv/ip.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

extern "C" void skb_tstamp_tx(sk_buff *orig_skb, skb_shared_hwtstamps *hwtstamps)
{
	sock *sk = orig_skb->sk;
	if (!sk)
		return;
	sk_buff *skb = skb_clone(orig_skb, GFP_ATOMIC);
	if (!skb)
		return;
	if (hwtstamps)
		skb_shinfo(skb)->hwtstamps = *hwtstamps;
	else
		skb->tstamp = ktime_get_real();
	sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	memset(serr, 0, sizeof(*serr));
	serr->ee.ee_errno = ENOMSG;
	serr->ee.ee_origin = SO_EE_ORIGIN_TIMESTAMPING;
	// A socket with no receive room loses the report, never the sent buffer.
	if (__atomic_load_n(&sk->sk_rmem_alloc.counter, __ATOMIC_RELAXED) + (int)skb->truesize >= sk->sk_rcvbuf) {
		kfree_skb(skb);
		return;
	}
	skb_orphan(skb);
	skb_set_owner_r(skb, sk);
	skb_queue_tail(&sk->sk_error_queue, skb);
	if (!sock_flag(sk, SOCK_DEAD))
		sk->sk_data_ready(sk, (int)skb->len);
}
