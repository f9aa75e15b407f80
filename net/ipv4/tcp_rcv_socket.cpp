// A received segment on its way to the socket found for it, the same for both families: the
// socket's own processing or its owner's backlog, a TIME_WAIT socket's answer (or the listener
// that takes a new SYN), and the reset for a segment no socket takes.
#include <quorv/beancounter.h>
#include <quorv/dmaengine.h>
#include <quorv/etherdevice.h>
#include <quorv/filter.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/snmp.h>

#include "tcp_rcv_impl.h"

namespace {

bool csum_unnecessary(const sk_buff *skb) { return skb->ip_summed & CHECKSUM_UNNECESSARY; }

// A received segment's control block: its sequence numbers, the header's type of service in
// the flags, and a clear SACK state.
void tcp_init_skb_cb(sk_buff *skb, const tcphdr *th, u8 tos)
{
	TCP_SKB_CB(skb)->seq = ntohl(th->seq);
	TCP_SKB_CB(skb)->end_seq = TCP_SKB_CB(skb)->seq + th->syn + th->fin + skb->len - th->doff * 4u;
	TCP_SKB_CB(skb)->ack_seq = ntohl(th->ack_seq);
	TCP_SKB_CB(skb)->when = 0;
	TCP_SKB_CB(skb)->flags = tos;
	TCP_SKB_CB(skb)->sacked = 0;
}

// Takes the segment to sk, whose reference it consumes (none found: sk null).
int tcp_rcv_to_socket(sk_buff *skb, sock *sk, const tcphdr *th, const tcp_rcv_family *fam)
{
	net *net = dev_net(skb->dev);
	int ret;

	if (!sk)
		goto no_tcp_socket;

process:
	if (sk->sk_state == TCP_TIME_WAIT)
		goto do_time_wait;
	if (!fam->policy_ok(sk, skb))
		goto discard_and_relse;
	if (fam->nf_reset)
		fam->nf_reset(skb);
	if (sk_filter(sk, skb))
		goto discard_and_relse;
	skb->dev = nullptr;

	spin_lock_nested(&sk->sk_lock.slock, 1);
	ret = 0;
	if (!sock_owned_by_user(sk)) {
		// A reader with pinned pages gets the segment copied by a DMA channel right away.
		tcp_sock *tp = tcp_sk(sk);
		if (!tp->ucopy.dma_chan && tp->ucopy.pinned_list)
			tp->ucopy.dma_chan = dma_find_channel(DMA_MEMCPY);
		if (tp->ucopy.dma_chan || !tcp_prequeue(sk, skb))
			ret = fam->do_rcv(sk, skb);
	} else if (sk->sk_backlog_len >= max(sk->sk_rcvbuf << 1, sk->sk_backlog_limit)) {
		// The owner is far behind: drop.
		spin_unlock(&sk->sk_lock.slock);
		goto discard_and_relse;
	} else {
		sk->sk_backlog_len += (int)skb->truesize;
		sk_add_backlog(sk, skb);
	}
	spin_unlock(&sk->sk_lock.slock);
	sock_put(sk);
	return ret;

no_tcp_socket:
	if (!fam->policy_ok(nullptr, skb))
		goto discard_it;
	if (fam->bad_segment(skb))
		TCP_INC_STATS_BH(net, TCP_MIB_INERRS);
	else
		fam->send_reset(nullptr, skb);
discard_it:
	kfree_skb(skb);
	return 0;

discard_and_relse:
	sock_put(sk);
	goto discard_it;

do_time_wait:
	if (!fam->policy_ok(nullptr, skb)) {
		inet_twsk_put(inet_twsk(sk));
		goto discard_it;
	}
	if (fam->bad_segment(skb)) {
		TCP_INC_STATS_BH(net, TCP_MIB_INERRS);
		inet_twsk_put(inet_twsk(sk));
		goto discard_it;
	}
	switch (tcp_timewait_state_process(inet_twsk(sk), skb, th)) {
	case TCP_TW_SYN: {
		sock *sk2 = fam->listener(skb, th);
		if (sk2) {
			inet_twsk_deschedule(inet_twsk(sk), &tcp_death_row);
			inet_twsk_put(inet_twsk(sk));
			sk = sk2;
			goto process;
		}
		// No listener any more: answer as TIME_WAIT does.
	}
		[[fallthrough]];
	case TCP_TW_ACK:
		fam->timewait_ack(sk, skb);
		break;
	case TCP_TW_RST:
		goto no_tcp_socket;
	case TCP_TW_SUCCESS:;
	}
	goto discard_it;
}

}  // namespace

int tcp_lib_do_rcv(sock *sk, sk_buff *skb, const tcp_rcv_family *fam)
{
	// What the segment costs is the socket's container's, whoever's context it arrived in.
	exec_ub_guard<> charge(sk->sk_bc.ub);
	sk_buff *opt_skb = nullptr;
	sock *rsk = sk;

	if (fam->md5_bad(sk, skb))
		goto discard;
	// The clone for the options must be taken before the engine frees or queues the buffer.
	if (fam->take_options && !fam->take_options(sk, skb, &opt_skb))
		goto discard;

	if (sk->sk_state == TCP_ESTABLISHED) {
		if (tcp_rcv_established(sk, skb, tcp_hdr(skb), skb->len))
			goto reset;
		goto taken;
	}
	if (fam->bad_segment(skb)) {
		TCP_INC_STATS_BH(sock_net(sk), TCP_MIB_INERRS);
		goto discard;
	}
	if (sk->sk_state == TCP_LISTEN) {
		sock *nsk = fam->hnd_req(sk, skb);
		if (!nsk)
			goto discard;
		if (nsk != sk) {
			if (tcp_child_process(sk, nsk, skb)) {
				rsk = nsk;
				goto reset;
			}
			// The child took the segment: its options are not the listener's.
			if (opt_skb)
				kfree_skb(opt_skb);
			return 0;
		}
	}
	if (tcp_rcv_state_process(sk, skb, tcp_hdr(skb), skb->len))
		goto reset;
taken:
	if (opt_skb)
		fam->keep_options(sk, opt_skb);
	return 0;

reset:
	fam->send_reset(rsk, skb);
discard:
	if (opt_skb)
		kfree_skb(opt_skb);
	kfree_skb(skb);
	return 0;
}

sock *tcp_hnd_req_unmatched(sock *sk, sk_buff *skb, sock *nsk, sock *(*cookie_check)(sock *sk, sk_buff *skb))
{
	const tcphdr *th = tcp_hdr(skb);
	if (nsk) {
		if (nsk->sk_state != TCP_TIME_WAIT) {
			spin_lock(&nsk->sk_lock.slock);
			return nsk;
		}
		inet_twsk_put(inet_twsk(nsk));
		return nullptr;
	}
	if (!th->rst && !th->syn && th->ack)
		sk = cookie_check(sk, skb);
	return sk;
}

int tcp_md5_expect(sock *sk, const tcp_md5sig_key *expected, const u8 *location)
{
	if (!expected && !location)
		return 0;
	if (!location) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPMD5NOTFOUND);
		return -1;
	}
	if (!expected) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_TCPMD5UNEXPECTED);
		return -1;
	}
	return 1;
}

int tcp_lib_rcv(sk_buff *skb, const tcp_rcv_family *fam)
{
	tcphdr *th;
	net *net = dev_net(skb->dev);

	if (skb->pkt_type != PACKET_HOST)
		goto discard_it;
	TCP_INC_STATS_BH(net, TCP_MIB_INSEGS);

	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		goto discard_it;
	th = tcp_hdr(skb);
	if (th->doff < sizeof(tcphdr) / 4)
		goto bad_packet;
	if (!pskb_may_pull(skb, th->doff * 4u))
		goto discard_it;
	if (!csum_unnecessary(skb) && fam->checksum_init(skb))
		goto bad_packet;

	th = tcp_hdr(skb);
	tcp_init_skb_cb(skb, th, fam->tos(skb));
	return tcp_rcv_to_socket(skb, fam->lookup(skb, th), th, fam);

bad_packet:
	TCP_INC_STATS_BH(net, TCP_MIB_INERRS);
discard_it:
	kfree_skb(skb);
	return 0;
}
