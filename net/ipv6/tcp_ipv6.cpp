// TCP over IPv6: the protocol records and operation tables (native, and IPv4-mapped peers run
// through IPv4's), socket set-up, active and passive open, the SYN-ACK, and the replies sent
// without a socket (RST and bare ACK). The engine itself is IPv4's.
#include <quorv/addrconf.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gro.h>
#include <quorv/inet_hashtables.h>
#include <quorv/inet_sock.h>
#include <quorv/inet_timewait_sock.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/percpu_counter.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/request_sock.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/ve.h>
#include <quorv/xfrm_dst.h>

namespace {

// The IPv6 minimum MTU less the IPv6 and TCP headers.
constexpr u16 TCP_V6_MSS_CLAMP = 1220;
// The two ECN bits of the traffic class. Shifted left by 20 they reach their place in the flow
// information word: 0x3 becomes 0x300000.
constexpr int ECN_BITS = 0x3;
// Link-layer room in front of a reply.
constexpr unsigned int REPLY_HEADROOM = 176;

// The length covers TCP header and data, and base is the sum already taken over them. Callers that
// leave the summing to the device pass 0 and invert the result, which leaves the bare
// pseudo-header sum to start from.
__sum16 tcp_v6_check(int len, const in6_addr *saddr, const in6_addr *daddr, __wsum base)
{
	return csum_ipv6_magic(saddr, daddr, (u32)len, IPPROTO_TCP, base);
}

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

// A segment with no route attached counts as not local. The callers here then stay silent: no
// reset and no SYN-ACK.
bool route_is_local(const sk_buff *skb)
{
	const dst_entry *dst = skb_dst(skb);
	return dst && (((const rt6_info *)dst)->rt6i_flags & RTF_LOCAL);
}

// The flow of a request's SYN-ACK or child: from our address to the peer, a source route's
// first hop as destination (the final one in *final).
void request_flow(sock *sk, request_sock *req, flowi *fl, in6_addr *final)
{
	const inet6_request_sock *treq = inet6_rsk(req);
	const ipv6_txoptions *opt = inet6_sk(sk)->opt;
	*fl = {};
	fl->proto = IPPROTO_TCP;
	*flow_daddr(fl) = treq->rmt_addr;
	*flow_saddr(fl) = treq->loc_addr;
	*final = treq->rmt_addr;
	fl->oif = treq->iif;
	fl->mark = sk->sk_mark;
	fl->uli_u.ports.dport = inet_rsk(req)->rmt_port;
	fl->uli_u.ports.sport = inet_rsk(req)->loc_port;
	// The first address of a type 0 routing header follows its 8 fixed bytes. The packet must be
	// routed toward that hop, while checksum and policy need the real peer, hence the separate
	// final address.
	if (opt && opt->srcrt)
		memcpy(fl->nl_u.ip6_u.daddr, (const u8 *)opt->srcrt + 8, 16);
}

// The held route of a flow with its final destination put back, through IPsec; none on failure.
dst_entry *route_flow(sock *sk, flowi *fl, const in6_addr *final)
{
	dst_entry *dst;
	// The route is looked up toward the first hop, the IPsec policy with the real peer. On success
	// the caller owns one reference and must release it or hand it to a socket; on null nothing is
	// left to release.
	if (ip6_dst_lookup(sk, &dst, fl))
		return nullptr;
	*flow_daddr(fl) = *final;
	if (xfrm_lookup(sock_net(sk), &dst, fl, sk, 0) < 0)
		return nullptr;
	return dst;
}

// Keeps the SYN (for its options) when the listener asked for any of them, and picks the
// interface a link-local peer is reached by.
void request_keep_syn(sock *sk, request_sock *req, sk_buff *skb)
{
	inet6_request_sock *treq = inet6_rsk(req);
	const ipv6_pinfo *np = inet6_sk(sk);
	if (ipv6_opt_accepted(sk, skb) || np->rxopt.bits.rxinfo || np->rxopt.bits.rxoinfo || np->rxopt.bits.rxhlim ||
	    np->rxopt.bits.rxohlim) {
		// This takes a reference, not a copy. It is dropped by the request's destructor or when
		// the child takes its clone.
		treq->pktopts = skb_get(skb);
	}
	treq->iif = sk->__sk_common.skc_bound_dev_if;
	// A link-local address means nothing without an interface, so an unbound listener uses the one
	// the SYN came in on. A bound device takes precedence.
	if (!treq->iif && ipv6_addr_type(&treq->rmt_addr) & IPV6_ADDR_LINKLOCAL)
		treq->iif = inet6_iif(skb);
}

// The three pointers belong together: a socket with one family's operations and the other's
// receive or key functions would misread its own segments. Change them only through this function
// and set_mapped().
void set_native(sock *sk)
{
	inet_csk(sk)->icsk_af_ops = &ipv6_specific;
	sk->sk_backlog_rcv = tcp_v6_do_rcv;
	tcp_sk(sk)->af_specific = &tcp_sock_ipv6_specific;
}

void set_mapped(sock *sk)
{
	inet_csk(sk)->icsk_af_ops = &ipv6_mapped;
	sk->sk_backlog_rcv = tcp_v4_do_rcv;
	tcp_sk(sk)->af_specific = &tcp_sock_ipv6_mapped_specific;
}

// Both lengths count because every segment carries these headers: 8 and 24 bytes of options take
// 32 bytes from the segment size. No options give 0.
u16 ext_hdr_len(const ipv6_txoptions *opt) { return opt ? (u16)(opt->opt_flen + opt->opt_nflen) : 0; }

int syn_flood_warned;
unsigned long syn_flood_warntime;

// Rate-limited: at most once a minute.
void syn_flood_warning(const sk_buff *skb, bool cookies)
{
	// The flag lets the first warning through whatever jiffies holds at that moment; after that
	// the time decides.
	if (syn_flood_warned && !time_after(jiffies, syn_flood_warntime + HZ * 60))
		return;
	syn_flood_warned = 1;
	syn_flood_warntime = jiffies;
	printk(KERN_INFO "TCPv6: Possible SYN flooding on port %d. %s.\n", ntohs(tcp_hdr(skb)->dest),
	       cookies ? "Sending cookies" : "Dropping request");
}

}  // namespace

extern "C" {

// ---- Replies without a socket ----

void tcp_v6_send_response(sk_buff *skb, u32 seq, u32 ack, u32 win, u32 ts, tcp_md5sig_key *key, int rst)
{
	const tcphdr *th = tcp_hdr(skb);
	const ipv6hdr *ip6h = ipv6_hdr(skb);
	net *net = dev_net(skb_dst(skb)->dev);
	// A zero ts or a null key leaves its option out. The bare header is 20 bytes, the timestamp
	// adds 12 and the signature 20, so both make 52 and a data offset of 13 words.
	unsigned int tot_len = sizeof(tcphdr) + (ts ? TCPOLEN_TSTAMP_ALIGNED : 0) + (key ? TCPOLEN_MD5SIG_ALIGNED : 0);

	sk_buff *buff = alloc_skb(REPLY_HEADROOM + sizeof(ipv6hdr) + tot_len, GFP_ATOMIC);
	if (!buff)
		return;
	// The buffer is reserved to its very end, then the TCP part is pushed back into it. That
	// leaves 176 + 40 bytes in front for the link-layer and IPv6 headers.
	skb_reserve(buff, (int)(REPLY_HEADROOM + sizeof(ipv6hdr) + tot_len));
	auto *t1 = (tcphdr *)skb_push(buff, tot_len);
	buff->transport_header = buff->data;
	memset(t1, 0, sizeof(*t1));
	t1->dest = th->source;
	t1->source = th->dest;
	t1->doff = (u16)(tot_len / 4);
	t1->seq = htonl(seq);
	t1->ack_seq = htonl(ack);
	// A reset that answers a segment with ACK set takes its sequence from that ACK and carries
	// none itself. All other replies do acknowledge.
	t1->ack = !rst || !th->ack;
	t1->rst = rst ? 1 : 0;
	t1->window = htons((u16)win);

	auto *topt = (__be32 *)(t1 + 1);
	if (ts) {
		*topt++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_TIMESTAMP << 8) | TCPOLEN_TIMESTAMP);
		*topt++ = htonl(tcp_time_stamp);
		*topt++ = htonl(ts);
	}
	if (key) {
		*topt++ = htonl((TCPOPT_NOP << 24) | (TCPOPT_NOP << 16) | (TCPOPT_MD5SIG << 8) | TCPOLEN_MD5SIG);
		// Signed with the addresses as they arrived, after the ports, numbers, flags and window
		// are filled in, because the hash covers the header.
		tcp_v6_md5_hash_hdr((char *)topt, key, &ip6h->saddr, &ip6h->daddr, t1);
	}
	// The check field is still zero from the memset, as the sum requires. The options must be
	// complete by now, since they are summed too.
	buff->csum = csum_partial(t1, (int)tot_len, 0);

	// The reply goes the other way, so the segment's source becomes the destination. The same two
	// addresses feed the checksum and the route.
	flowi fl = {};
	*flow_daddr(&fl) = ip6h->saddr;
	*flow_saddr(&fl) = ip6h->daddr;
	t1->check = csum_ipv6_magic(flow_saddr(&fl), flow_daddr(&fl), tot_len, IPPROTO_TCP, buff->csum);
	fl.proto = IPPROTO_TCP;
	fl.oif = inet6_iif(skb);
	fl.uli_u.ports.dport = t1->dest;
	fl.uli_u.ports.sport = t1->source;

	// The namespace's control socket routes it in the namespace the segment arrived in; the
	// source is the one it was sent to.
	sock *ctl_sk = net->ipv6.tcp_sk;
	dst_entry *dst = nullptr;
	if (!ctl_sk || ip6_dst_lookup(ctl_sk, &dst, &fl) || xfrm_lookup(net, &dst, &fl, nullptr, 0) < 0) {
		if (dst)
			dst_release(dst);
		kfree_skb(buff);
		return;
	}
	// The buffer takes over the route reference, so nothing is released after this.
	skb_dst_set(buff, dst);
	ip6_xmit(ctl_sk, buff, &fl, nullptr, 0);
	TCP_INC_STATS_BH(net, TCP_MIB_OUTSEGS);
	if (rst)
		TCP_INC_STATS_BH(net, TCP_MIB_OUTRSTS);
}

void tcp_v6_send_reset(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	// A reset is never answered with a reset, or two hosts could keep exchanging them.
	if (th->rst || !route_is_local(skb))
		return;
	// Keys are held by peer address; as IPv4 does, the lookup is by the segment's destination.
	tcp_md5sig_key *key = sk ? tcp_v6_md5_do_lookup(sk, &ipv6_hdr(skb)->daddr) : nullptr;
	u32 seq = 0, ack_seq = 0;
	// With an ACK, the peer already named the sequence it expects. Without one, the reset
	// acknowledges all the segment occupied, SYN and FIN counting one each: a SYN with sequence
	// 1000, a 40-byte header and no data has length 40 and offset 10, which gives 1000 + 1 + 40 -
	// 40 = 1001.
	if (th->ack)
		seq = ntohl(th->ack_seq);
	else
		ack_seq = ntohl(th->seq) + th->syn + th->fin + skb->len - (th->doff << 2);
	tcp_v6_send_response(skb, seq, ack_seq, 0, 0, key, 1);
}

void tcp_v6_timewait_ack(sock *sk, sk_buff *skb)
{
	inet_timewait_sock *tw = inet_twsk(sk);
	tcp_timewait_sock *tcptw = tcp_twsk(sk);
	tcp_md5sig_key key = {tcptw->tw_md5_key, (u8)tcptw->tw_md5_keylen};
	// The window is kept in bytes but sent scaled: 65536 with a shift of 7 goes out as 512. The
	// key is built on the stack from the time-wait socket's own copy and passed only if it has a
	// length.
	tcp_v6_send_response(skb, tcptw->tw_snd_nxt, tcptw->tw_rcv_nxt, tcptw->tw_rcv_wnd >> tw->tw_rcv_wscale,
			     tcptw->tw_ts_recent, tcptw->tw_md5_keylen ? &key : nullptr, 0);
	// Drops the caller's reference to the time-wait socket, so it must not be touched after this.
	inet_twsk_put(tw);
}

void tcp_v6_reqsk_send_ack(sock *sk, sk_buff *skb, request_sock *req)
{
	// Our SYN and the peer's SYN each take one sequence number, hence the two additions.
	tcp_v6_send_response(skb, tcp_rsk(req)->snt_isn + 1, tcp_rsk(req)->rcv_isn + 1, req->rcv_wnd, req->ts_recent,
			     tcp_v6_md5_do_lookup(sk, &ipv6_hdr(skb)->daddr), 0);
}

// ---- Passive open ----

int tcp_v6_send_synack(sock *sk, request_sock *req)
{
	const inet6_request_sock *treq = inet6_rsk(req);
	flowi fl;
	in6_addr final;
	request_flow(sk, req, &fl, &final);
	dst_entry *dst = route_flow(sk, &fl, &final);
	if (!dst)
		return -EHOSTUNREACH;
	int err = -ENOMEM;
	sk_buff *skb = tcp_make_synack(sk, dst, req);
	if (skb) {
		tcphdr *th = tcp_hdr(skb);
		// The checksum uses our address as source and the real peer as destination, even with a
		// source route, since the receiver verifies against the final destination.
		th->check = tcp_v6_check((int)skb->len, &treq->loc_addr, &treq->rmt_addr,
					 csum_partial(th, (int)skb->len, skb->csum));
		*flow_daddr(&fl) = treq->rmt_addr;
		// The segment gets its own reference; the one from route_flow() is released below whether
		// or not a segment was built.
		skb_dst_set(skb, dst_clone(dst));
		err = ip6_xmit(sk, skb, &fl, inet6_sk(sk)->opt, 0);
		// Congestion further down still sent the segment.
		if (err == NET_XMIT_CN)
			err = 0;
	}
	dst_release(dst);
	return err;
}

// Runs whenever a request is freed, so pktopts must be null or a reference the request still owns.
void tcp_v6_reqsk_destructor(request_sock *req)
{
	if (inet6_rsk(req)->pktopts)
		kfree_skb(inet6_rsk(req)->pktopts);
}

int tcp_v6_conn_request(sock *sk, sk_buff *skb)
{
	tcp_options_received tmp_opt;
	// Zero for an ordinary SYN. Otherwise it is the initial sequence chosen when TIME_WAIT handed
	// the SYN over.
	u32 isn = TCP_SKB_CB(skb)->when;
	bool want_cookie = false;

	// A listener that accepts mapped peers also gets IPv4 SYNs here. They carry no IPv6 header, so
	// IPv4 must take them before any address is read.
	if (skb->protocol == htons(ETH_P_IP))
		return tcp_v4_conn_request(sk, skb);
	if (!route_is_local(skb))
		return 0;

	// A full SYN queue: answer with cookies, or drop. A SYN handed over by TIME_WAIT still
	// gets a request.
	if (inet_csk_reqsk_queue_is_full(sk) && !isn) {
		if (net_ratelimit())
			syn_flood_warning(skb, sysctl_tcp_syncookies);
		if (!sysctl_tcp_syncookies)
			return 0;
		want_cookie = true;
	}
	// With the accept queue full, new requests could not be accepted soon. More than one young
	// request, whose SYN-ACK has not been resent yet, shows that enough are already waiting.
	if (sk_acceptq_is_full(sk) && reqsk_queue_len_young(&inet_csk(sk)->icsk_accept_queue) > 1)
		return 0;

	request_sock *req = reqsk_alloc(&tcp6_request_sock_ops);
	if (!req)
		return 0;
	inet6_request_sock *treq = inet6_rsk(req);
	inet_request_sock *ireq = inet_rsk(req);
	// Cleared straight after allocation, because every reqsk_free() below runs the destructor,
	// which would otherwise free a stray pointer.
	treq->pktopts = nullptr;
	tcp_rsk(req)->af_specific = &tcp_request_sock_ipv6_ops;

	memset(&tmp_opt, 0, sizeof(tmp_opt));
	// The preset is what the request gets as MSS when the SYN carries no MSS option.
	tmp_opt.mss_clamp = TCP_V6_MSS_CLAMP;
	tmp_opt.user_mss = tcp_sk(sk)->rx_opt.user_mss;
	tcp_parse_options(skb, &tmp_opt, 0);
	// With a cookie no request survives to remember the options. They can only come back in the
	// echoed timestamp, so without one SACK and window scaling are turned off rather than agreed
	// and then forgotten.
	if (want_cookie && !tmp_opt.saw_tstamp) {
		tmp_opt.saw_tstamp = 0;
		tmp_opt.sack_ok = 0;
		tmp_opt.wscale_ok = 0;
		tmp_opt.snd_wscale = 0;
	}
	tmp_opt.tstamp_ok = tmp_opt.saw_tstamp;

	req->rcv_wnd = 0;
	req->cookie_ts = 0;
	tcp_rsk(req)->rcv_isn = TCP_SKB_CB(skb)->seq;
	req->mss = tmp_opt.mss_clamp;
	req->ts_recent = tmp_opt.saw_tstamp ? tmp_opt.rcv_tsval : 0;
	ireq->tstamp_ok = tmp_opt.tstamp_ok;
	ireq->sack_ok = tmp_opt.sack_ok;
	ireq->snd_wscale = tmp_opt.snd_wscale;
	ireq->wscale_ok = tmp_opt.wscale_ok;
	ireq->acked = 0;
	ireq->ecn_ok = 0;
	ireq->rmt_port = tcp_hdr(skb)->source;
	ireq->loc_port = tcp_hdr(skb)->dest;
	ireq->opt = nullptr;

	treq->rmt_addr = ipv6_hdr(skb)->saddr;
	treq->loc_addr = ipv6_hdr(skb)->daddr;
	treq->iif = sk->__sk_common.skc_bound_dev_if;

	if (want_cookie) {
		isn = cookie_v6_init_sequence(sk, skb, &req->mss);
		// Tells the SYN-ACK builder to put the agreed options into the timestamp it sends.
		req->cookie_ts = tmp_opt.tstamp_ok;
	} else {
		// A SYN asks for ECN by setting both ECE and CWR; either one alone is no request for it.
		if (sysctl_tcp_ecn && tcp_hdr(skb)->ece && tcp_hdr(skb)->cwr)
			ireq->ecn_ok = 1;
		if (!isn) {
			request_keep_syn(sk, req, skb);
			isn = secure_tcpv6_sequence_number(treq->loc_addr.s6_addr32, treq->rmt_addr.s6_addr32,
							   ireq->loc_port, ireq->rmt_port);
		}
	}
	tcp_rsk(req)->snt_isn = isn;

	// A cookie request is freed even after a successful send, since the final ACK rebuilds it. A
	// failed send frees it too. Returning 0 keeps the caller from sending a reset.
	if (tcp_v6_send_synack(sk, req) || want_cookie) {
		reqsk_free(req);
		return 0;
	}
	// From here the queue owns the request, and its timer resends the SYN-ACK through rtx_syn_ack.
	inet6_csk_reqsk_queue_hash_add(sk, req, TCP_TIMEOUT_INIT);
	return 0;
}

}  // extern "C"

namespace {

// A child of an IPv4 SYN on a listener that takes mapped peers: IPv4's, seen as IPv6.
sock *syn_recv_mapped(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst)
{
	sock *newsk = tcp_v4_syn_recv_sock(sk, skb, req, dst);
	if (!newsk)
		return nullptr;
	auto *newtcp6sk = (tcp6_sock *)newsk;
	// The child's IPv6 part lies inside its own tcp6_sock. This must be set before inet6_sk() is
	// used on the child, or the copy below would go through the pointer inherited from the
	// listener.
	inet_sk(newsk)->pinet6 = &newtcp6sk->inet6;
	ipv6_pinfo *newnp = inet6_sk(newsk);
	inet_sock *newinet = inet_sk(newsk);
	memcpy(newnp, inet6_sk(sk), sizeof(ipv6_pinfo));
	ipv6_addr_set_v4mapped(newinet->daddr, &newnp->daddr);
	ipv6_addr_set_v4mapped(newinet->saddr, &newnp->saddr);
	newnp->rcv_saddr = newnp->saddr;
	set_mapped(newsk);
	// The copy brought the listener's pointers along. They are cleared because two sockets would
	// otherwise free the same buffers, options and lists.
	newnp->pktoptions = nullptr;
	newnp->opt = nullptr;
	newnp->ipv6_mc_list = nullptr;
	newnp->ipv6_ac_list = nullptr;
	newnp->ipv6_fl_list = nullptr;
	newnp->mcast_oif = inet6_iif(skb);
	newnp->mcast_hops = ipv6_hdr(skb)->hop_limit;
	// IPv4 set up the child while it still had the listener's native operations. With the mapped
	// ones the network header is 20 bytes instead of 40, so the MSS is worked out again: an MTU of
	// 1500 now allows 1460 rather than 1440.
	tcp_sync_mss(newsk, inet_csk(newsk)->icsk_pmtu_cookie);
	return newsk;
}

void copy_md5_key(sock *sk, sock *newsk)
{
	const in6_addr *peer = &inet6_sk(newsk)->daddr;
	tcp_md5sig_key *key = tcp_v6_md5_do_lookup(sk, peer);
	if (!key)
		return;
	// The child gets a key of its own, so it does not depend on the listener's entry being kept.
	// The allocation must not sleep here.
	auto *newkey = (u8 *)kmemdup(key->key, key->keylen, GFP_ATOMIC);
	if (newkey)
		tcp_v6_md5_do_add(newsk, peer, newkey, key->keylen);
}

}  // namespace

extern "C" {

sock *tcp_v6_syn_recv_sock(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst)
{
	if (skb->protocol == htons(ETH_P_IP))
		return syn_recv_mapped(sk, skb, req, dst);

	inet6_request_sock *treq = inet6_rsk(req);
	ipv6_pinfo *np = inet6_sk(sk);
	// Declared without initial values up here because C++ does not let the jumps to out pass over
	// an initialisation.
	sock *newsk;
	ipv6_pinfo *newnp;
	tcp_sock *newtp;
	inet_sock *newinet;

	if (sk_acceptq_is_full(sk)) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_LISTENOVERFLOWS);
		goto out;
	}
	// A route handed in by the caller, as the cookie path does, is used as it is; otherwise one is
	// found here. Either way this function owns the reference from now on.
	if (!dst) {
		flowi fl;
		in6_addr final;
		request_flow(sk, req, &fl, &final);
		fl.oif = sk->__sk_common.skc_bound_dev_if;
		dst = route_flow(sk, &fl, &final);
		if (!dst)
			goto out;
	}
	newsk = tcp_create_openreq_child(sk, req, skb);
	if (!newsk)
		goto out;

	newsk->sk_gso_type = SKB_GSO_TCPV6;
	// The child now owns the route. No jump to out may follow, or the reference would be dropped
	// twice.
	ip6_sk_store_route(newsk, dst);

	inet_sk(newsk)->pinet6 = &((tcp6_sock *)newsk)->inet6;
	newtp = tcp_sk(newsk);
	newinet = inet_sk(newsk);
	newnp = inet6_sk(newsk);
	memcpy(newnp, np, sizeof(ipv6_pinfo));
	newnp->daddr = treq->rmt_addr;
	newnp->saddr = treq->loc_addr;
	newnp->rcv_saddr = treq->loc_addr;
	newsk->__sk_common.skc_bound_dev_if = treq->iif;
	newinet->opt = nullptr;
	newnp->ipv6_fl_list = nullptr;
	newnp->ipv6_mc_list = nullptr;
	newnp->ipv6_ac_list = nullptr;
	newnp->rxopt.all = np->rxopt.all;
	newnp->pktoptions = nullptr;
	if (treq->pktopts) {
		// A clone can be charged to the child's receive memory. The request's reference is then
		// dropped and its pointer cleared, so the destructor does not free it again. If cloning
		// fails, the child just has no saved options.
		newnp->pktoptions = skb_clone(treq->pktopts, GFP_ATOMIC);
		kfree_skb(treq->pktopts);
		treq->pktopts = nullptr;
		if (newnp->pktoptions)
			skb_set_owner_r(newnp->pktoptions, newsk);
	}
	newnp->opt = nullptr;
	newnp->mcast_oif = inet6_iif(skb);
	newnp->mcast_hops = ipv6_hdr(skb)->hop_limit;
	// The listener's sticky options go with the child.
	if (np->opt)
		newnp->opt = ipv6_dup_options(newsk, np->opt);
	// Set before tcp_sync_mss(), which subtracts it: an MTU of 1500 less 40 and 20 bytes of
	// headers leaves 1440, and 32 bytes of extension headers bring that to 1408.
	inet_csk(newsk)->icsk_ext_hdr_len = ext_hdr_len(newnp->opt);

	tcp_mtup_init(newsk);
	tcp_sync_mss(newsk, dst_metric(dst, RTAX_MTU));
	newtp->advmss = (u16)dst_metric(dst, RTAX_ADVMSS);
	tcp_initialize_rcv_mss(newsk);
	// The IPv4 fields of a native socket hold only this fixed value; the real addresses are in the
	// IPv6 part.
	newinet->daddr = newinet->saddr = newinet->rcv_saddr = LOOPBACK4_IPV6;

	copy_md5_key(sk, newsk);

	// Hashing makes the child visible to incoming segments, so it comes after addresses, options
	// and key are in place.
	__inet6_hash(newsk);
	__inet_inherit_port(sk, newsk);
	return newsk;

// Every failure counts as a listen drop; a full accept queue has also been counted as an overflow.
out:
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_LISTENDROPS);
	if (dst)
		dst_release(dst);
	return nullptr;
}

// ---- Active open ----

}  // extern "C"

namespace {

int connect_mapped(sock *sk, const sockaddr_in6 *usin)
{
	inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	if (ipv6_only_sock(sk))
		return -ENETUNREACH;
	u32 exthdrlen = icsk->icsk_ext_hdr_len;
	if (sock_flag(sk, SOCK_DBG))
		printk(KERN_DEBUG "connect: ipv4 mapped\n");
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = usin->sin6_port;
	sin.sin_addr.s_addr = usin->sin6_addr.s6_addr32[3];
	// The switch comes before IPv4's connect, which already sends the SYN and so needs IPv4's
	// transmit and checksum functions. On failure the header length and native tables are put
	// back, so the socket can still connect to an IPv6 peer.
	set_mapped(sk);
	int err = tcp_v4_connect(sk, (sockaddr *)&sin, sizeof(sin));
	if (err) {
		icsk->icsk_ext_hdr_len = (u16)exthdrlen;
		set_native(sk);
		return err;
	}
	ipv6_addr_set_v4mapped(inet->saddr, &np->saddr);
	ipv6_addr_set_v4mapped(inet->rcv_saddr, &np->rcv_saddr);
	return 0;
}

// Step 2 of connect: the flow information the socket sends, and a held label's destination.
int connect_flowlabel(sock *sk, sockaddr_in6 *usin, flowi *fl)
{
	ipv6_pinfo *np = inet6_sk(sk);
	if (!np->sndflow)
		return 0;
	// The caller may choose flow label and traffic class but not the ECN bits, which TCP controls
	// itself. In host order the mask 0x0fffffff becomes 0x0fcfffff.
	fl->nl_u.ip6_u.flowlabel = usin->sin6_flowinfo & IPV6_FLOWINFO_MASK & ~htonl(ECN_BITS << 20);
	if (!(fl->nl_u.ip6_u.flowlabel & IPV6_FLOWLABEL_MASK))
		return 0;
	ip6_flowlabel *flowlabel = fl6_sock_lookup(sk, fl->nl_u.ip6_u.flowlabel);
	if (!flowlabel)
		return -EINVAL;
	usin->sin6_addr = flowlabel->dst;
	fl_release(flowlabel);
	return 0;
}

}  // namespace

extern "C" {

int tcp_v6_connect(sock *sk, sockaddr *uaddr, int addr_len)
{
	sockaddr_in6 usin;
	inet_sock *inet = inet_sk(sk);
	inet_connection_sock *icsk = inet_csk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	tcp_sock *tp = tcp_sk(sk);
	in6_addr *saddr = nullptr, final;
	dst_entry *dst;
	flowi fl = {};
	int addr_type;
	int err;

	if (addr_len < SIN6_LEN_RFC2133)
		return -EINVAL;
	memset(&usin, 0, sizeof(usin));
	// The shorter address form without a scope id is accepted. The structure was zeroed first, so
	// a missing scope id reads as 0, and a longer input is cut to the structure's size.
	memcpy(&usin, uaddr, addr_len < (int)sizeof(usin) ? (size_t)addr_len : sizeof(usin));
	if (usin.sin6_family != AF_INET6)
		return -EAFNOSUPPORT;

	err = connect_flowlabel(sk, &usin, &fl);
	if (err)
		return err;
	// Connecting to the unspecified address connects to ourselves.
	if (ipv6_addr_any(&usin.sin6_addr))
		usin.sin6_addr.s6_addr[15] = 1;

	addr_type = ipv6_addr_type(&usin.sin6_addr);
	if (addr_type & IPV6_ADDR_MULTICAST)
		return -ENETUNREACH;
	// A link-local peer needs an interface: the scope id supplies it and binds the socket to it,
	// but must agree with a device already bound. With neither, the connect fails.
	if (addr_type & IPV6_ADDR_LINKLOCAL) {
		if (addr_len >= (int)sizeof(sockaddr_in6) && usin.sin6_scope_id) {
			int bound = sk->__sk_common.skc_bound_dev_if;
			if (bound && bound != (int)usin.sin6_scope_id)
				return -EINVAL;
			sk->__sk_common.skc_bound_dev_if = (int)usin.sin6_scope_id;
		}
		if (!sk->__sk_common.skc_bound_dev_if)
			return -EINVAL;
	}

	// A socket used again for another peer must forget the old peer's timestamp, or the new peer's
	// segments could be rejected as old. A zero write_seq makes the code below choose a fresh
	// initial sequence.
	if (tp->rx_opt.ts_recent_stamp && !ipv6_addr_equal(&np->daddr, &usin.sin6_addr)) {
		tp->rx_opt.ts_recent = 0;
		tp->rx_opt.ts_recent_stamp = 0;
		tp->write_seq = 0;
	}
	np->daddr = usin.sin6_addr;
	np->flow_label = fl.nl_u.ip6_u.flowlabel;

	if (addr_type == (int)IPV6_ADDR_MAPPED) {
		err = connect_mapped(sk, &usin);
		if (err)
			goto failure;
		return 0;
	}

	if (!ipv6_addr_any(&np->rcv_saddr))
		saddr = &np->rcv_saddr;
	fl.proto = IPPROTO_TCP;
	*flow_daddr(&fl) = np->daddr;
	if (saddr)
		*flow_saddr(&fl) = *saddr;
	fl.oif = sk->__sk_common.skc_bound_dev_if;
	fl.mark = sk->sk_mark;
	fl.uli_u.ports.dport = usin.sin6_port;
	fl.uli_u.ports.sport = inet->sport;
	// Keeps the real peer, because a source route replaces the flow's destination with its first
	// hop for the route lookup.
	final = np->daddr;
	if (np->opt && np->opt->srcrt)
		memcpy(fl.nl_u.ip6_u.daddr, (const u8 *)np->opt->srcrt + 8, 16);

	err = ip6_dst_lookup(sk, &dst, &fl);
	if (err)
		goto failure;
	*flow_daddr(&fl) = final;
	// States still being negotiated: the connection starts on a route that discards, and
	// retransmits once they are there.
	err = __xfrm_lookup(sock_net(sk), &dst, &fl, sk, XFRM_LOOKUP_WAIT);
	if (err == -EREMOTE)
		err = ip6_dst_blackhole(sk, &dst, &fl);
	if (err < 0)
		goto failure;

	// With no source bound, the one chosen by the route lookup is adopted. It also becomes the
	// receive address, so that the answers match this socket.
	if (!saddr) {
		saddr = flow_saddr(&fl);
		np->rcv_saddr = *saddr;
	}
	np->saddr = *saddr;
	inet->rcv_saddr = LOOPBACK4_IPV6;

	sk->sk_gso_type = SKB_GSO_TCPV6;
	ip6_sk_store_route(sk, dst);

	icsk->icsk_ext_hdr_len = ext_hdr_len(np->opt);
	tp->rx_opt.mss_clamp = TCP_V6_MSS_CLAMP;
	inet->dport = usin.sin6_port;

	// The state changes before hashing, since the socket must be found as a connecting one.
	// Hashing also picks the source port if there is none yet.
	tcp_set_state(sk, TCP_SYN_SENT);
	err = inet6_hash_connect(&tcp_death_row, sk);
	if (err)
		goto late_failure;
	// Only now is the source port known, and the sequence is derived from it.
	if (!tp->write_seq)
		tp->write_seq = secure_tcpv6_sequence_number(np->saddr.s6_addr32, np->daddr.s6_addr32, inet->sport,
							      inet->dport);
	err = tcp_connect(sk);
	if (err)
		goto late_failure;
	return 0;

// Once the state is SYN_SENT, a failure must also close the socket, which takes it out of the hash
// tables, and drop the stored route. Earlier failures only clear the port and the route
// capabilities.
late_failure:
	tcp_set_state(sk, TCP_CLOSE);
	sk_dst_reset(sk);
failure:
	inet->dport = 0;
	sk->sk_route_caps = 0;
	return err;
}

// ---- Socket life ----

int tcp_v6_init_sock(sock *sk)
{
	// IPv4's set-up runs first, so that the IPv6 tables set after it are the ones that stay.
	tcp_v4_init_sock(sk);
	inet_csk(sk)->icsk_af_ops = &ipv6_specific;
	tcp_sk(sk)->af_specific = &tcp_sock_ipv6_specific;
	return 0;
}

void tcp_v6_destroy_sock(sock *sk)
{
	// The IPv6 key list is cleared while md5sig_info still exists, before IPv4's teardown.
	if (tcp_sk(sk)->md5sig_info)
		tcp_v6_clear_md5_list(sk);
	tcp_v4_destroy_sock(sk);
	inet6_destroy_sock(sk);
}

void tcp_v6_hash(sock *sk)
{
	if (sk->sk_state == TCP_CLOSE)
		return;
	// Mapped sockets are looked up by their IPv4 addresses, so IPv4's hash function must enter
	// them. A closed socket is not entered at all.
	if (inet_csk(sk)->icsk_af_ops == &ipv6_mapped) {
		tcp_prot.hash(sk);
		return;
	}
	// The receive softirq takes the same table locks, so it is kept off this CPU meanwhile.
	local_bh_disable();
	__inet6_hash(sk);
	local_bh_enable();
}

// Zero tells the caller that no timestamp was remembered for the peer.
int tcp_v6_remember_stamp(sock *) { return 0; }

// ---- Checksums of what we send ----

void tcp_v6_send_check(sock *sk, int len, sk_buff *skb)
{
	ipv6_pinfo *np = inet6_sk(sk);
	tcphdr *th = tcp_hdr(skb);
	// For a partial checksum the field holds just the pseudo-header sum, and the device adds the
	// rest from csum_start and stores it csum_offset bytes further on. Otherwise the header is
	// summed here, doff * 4 bytes, on top of the data's sum in skb->csum.
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		th->check = (__sum16)~tcp_v6_check(len, &np->saddr, &np->daddr, 0);
		skb->csum_start = (u16)(skb->transport_header - skb->head);
		skb->csum_offset = offsetof(tcphdr, check);
	} else {
		th->check = tcp_v6_check(len, &np->saddr, &np->daddr, csum_partial(th, th->doff << 2, skb->csum));
	}
}

int tcp_v6_gso_send_check(sk_buff *skb)
{
	// Pulling may move the header to a new buffer, so both header pointers are taken only
	// afterwards.
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return -EINVAL;
	const ipv6hdr *ipv6h = ipv6_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	th->check = 0;
	th->check = (__sum16)~tcp_v6_check((int)skb->len, &ipv6h->saddr, &ipv6h->daddr, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = offsetof(tcphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

sk_buff **tcp6_gro_receive(sk_buff **head, sk_buff *skb)
{
	const ipv6hdr *iph = (const ipv6hdr *)skb_gro_network_header(skb);
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		// Zero means the device's sum and the pseudo-header agree, so the segment may be merged.
		// One that fails, or has no sum at all, is flushed and goes up unmerged.
		if (!tcp_v6_check((int)skb_gro_len(skb), &iph->saddr, &iph->daddr, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			break;
		}
		[[fallthrough]];
	case CHECKSUM_NONE:
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	return tcp_gro_receive(head, skb);
}

int tcp6_gro_complete(sk_buff *skb)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	// The length runs from the TCP header to the end of the merged data: with 4360 bytes and the
	// header 40 bytes in, 4320. Only the pseudo-header is summed, as for a segment still to be
	// checksummed.
	th->check = (__sum16)~tcp_v6_check((int)(skb->len - (skb->transport_header - skb->data)), &iph->saddr,
					   &iph->daddr, 0);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV6;
	return tcp_gro_complete(skb);
}

// ---- Records ----

const inet_connection_sock_af_ops ipv6_specific = {
	.queue_xmit = inet6_csk_xmit,
	.send_check = tcp_v6_send_check,
	.rebuild_header = inet6_sk_rebuild_header,
	.conn_request = tcp_v6_conn_request,
	.syn_recv_sock = tcp_v6_syn_recv_sock,
	.remember_stamp = tcp_v6_remember_stamp,
	.net_header_len = sizeof(ipv6hdr),
	.sockaddr_len = sizeof(sockaddr_in6),
	.setsockopt = ipv6_setsockopt,
	.getsockopt = ipv6_getsockopt,
	.addr2sockaddr = inet6_csk_addr2sockaddr,
	.bind_conflict = inet6_csk_bind_conflict,
};

// Segments are built, checksummed and routed by IPv4, with its shorter header, while the
// application still sees IPv6 addresses and socket options.
const inet_connection_sock_af_ops ipv6_mapped = {
	.queue_xmit = ip_queue_xmit,
	.send_check = tcp_v4_send_check,
	.rebuild_header = inet_sk_rebuild_header,
	.conn_request = tcp_v6_conn_request,
	.syn_recv_sock = tcp_v6_syn_recv_sock,
	.remember_stamp = tcp_v4_remember_stamp,
	.net_header_len = sizeof(iphdr),
	.sockaddr_len = sizeof(sockaddr_in6),
	.setsockopt = ipv6_setsockopt,
	.getsockopt = ipv6_getsockopt,
	.addr2sockaddr = inet6_csk_addr2sockaddr,
	.bind_conflict = inet6_csk_bind_conflict,
};

// Resending a SYN-ACK uses the same function as the first one, so the route is looked up anew each
// time.
request_sock_ops tcp6_request_sock_ops = {
	.family = AF_INET6,
	.obj_size = sizeof(tcp6_request_sock),
	.rtx_syn_ack = tcp_v6_send_synack,
	.send_ack = tcp_v6_reqsk_send_ack,
	.send_reset = tcp_v6_send_reset,
	.destructor = tcp_v6_reqsk_destructor,
};

timewait_sock_ops tcp6_timewait_sock_ops = {
	.twsk_obj_size = sizeof(tcp6_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

// The hash table, memory counters and limits are TCP's shared ones, so both families count against
// the same limits. Freed sockets may be reused at once under SLAB_DESTROY_BY_RCU: a lookup without
// locks must take its reference and then compare the addresses again.
proto tcpv6_prot = {
	.close = tcp_close,
	.connect = tcp_v6_connect,
	.disconnect = tcp_disconnect,
	.accept = inet_csk_accept,
	.ioctl = tcp_ioctl,
	.init = tcp_v6_init_sock,
	.destroy = tcp_v6_destroy_sock,
	.shutdown = tcp_shutdown,
	.setsockopt = tcp_setsockopt,
	.getsockopt = tcp_getsockopt,
	.recvmsg = tcp_recvmsg,
	.backlog_rcv = tcp_v6_do_rcv,
	.hash = tcp_v6_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.enter_memory_pressure = tcp_enter_memory_pressure,
	.memory_allocated = &tcp_memory_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_mem = sysctl_tcp_mem,
	.sysctl_wmem = sysctl_tcp_wmem,
	.sysctl_rmem = sysctl_tcp_rmem,
	.max_header = MAX_TCP_HEADER,
	.obj_size = sizeof(tcp6_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.orphan_count = &tcp_orphan_count,
	.rsk_prot = &tcp6_request_sock_ops,
	.twsk_prot = &tcp6_timewait_sock_ops,
	.h = &tcp_hashinfo,
	.name = "TCPv6",
};

}  // extern "C"

namespace {

// NOPOLICY leaves the IPsec policy check to TCP's own receive code, which knows the socket. FINAL
// marks TCP as the last header in the chain.
const inet6_protocol tcpv6_protocol = {
	.handler = tcp_v6_rcv,
	.err_handler = tcp_v6_err,
	.gso_send_check = tcp_v6_gso_send_check,
	.gso_segment = tcp_tso_segment,
	.gro_receive = tcp6_gro_receive,
	.gro_complete = tcp6_gro_complete,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

inet_protosw tcpv6_protosw = {
	.list = {},
	.type = SOCK_STREAM,
	.protocol = IPPROTO_TCP,
	.prot = &tcpv6_prot,
	.ops = &inet6_stream_ops,
	.capability = -1,
	.no_check = 0,
	.flags = INET_PROTOSW_PERMANENT | INET_PROTOSW_ICSK,
};

// The control socket is what tcp_v6_send_response() sends through. If the proc entries fail, it is
// released and its pointer cleared, so the namespace is left as it was.
int tcpv6_net_init(net *net)
{
	int err = inet_ctl_sock_create(&net->ipv6.tcp_sk, AF_INET6, SOCK_RAW, IPPROTO_TCP, net);
	if (err)
		return err;
	err = tcp6_proc_init(net);
	if (err) {
		sk_release_kernel(net->ipv6.tcp_sk);
		net->ipv6.tcp_sk = nullptr;
	}
	return err;
}

void tcpv6_net_exit(net *net)
{
	tcp6_proc_exit(net);
	sk_release_kernel(net->ipv6.tcp_sk);
	net->ipv6.tcp_sk = nullptr;
	// Time-wait entries outlive their sockets, so those of this namespace are removed here before
	// it goes away.
	inet_twsk_purge(net, &tcp_hashinfo, &tcp_death_row, AF_INET6);
}

pernet_operations tcpv6_net_ops = {
	.list = {},
	.init = tcpv6_net_init,
	.exit = tcpv6_net_exit,
};

}  // namespace

extern "C" {

// Each failure jumps to the label that undoes the last step that succeeded and falls through to
// the earlier ones. A new step needs its own label in the same reverse order.
int tcpv6_init(void)
{
	int err = proto_register(&tcpv6_prot, 1);
	if (err)
		return err;
	err = inet6_add_protocol(&tcpv6_protocol, IPPROTO_TCP);
	if (err)
		goto out_proto;
	err = inet6_register_protosw(&tcpv6_protosw);
	if (err)
		goto out_protocol;
	err = register_pernet_subsys(&tcpv6_net_ops);
	if (err)
		goto out_protosw;
	return 0;

out_protosw:
	inet6_unregister_protosw(&tcpv6_protosw);
out_protocol:
	inet6_del_protocol(&tcpv6_protocol, IPPROTO_TCP);
out_proto:
	proto_unregister(&tcpv6_prot);
	return err;
}

// The steps of tcpv6_init() are undone in reverse, with the protocol record last because the
// entries before it refer to it.
void tcpv6_exit(void)
{
	unregister_pernet_subsys(&tcpv6_net_ops);
	inet6_unregister_protosw(&tcpv6_protosw);
	inet6_del_protocol(&tcpv6_protocol, IPPROTO_TCP);
	proto_unregister(&tcpv6_prot);
}

}  // extern "C"
