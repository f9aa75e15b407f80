// SYN cookies for IPv6 listeners: the SYN-ACK's initial sequence carries the peer's MSS class
// and a minute counter under a keyed hash of the four-tuple, with IPv4's secret and classes;
// the final ACK alone then rebuilds the request and its child.
#include <quorv/addrconf.h>
#include <quorv/byteorder.h>
#include <quorv/cryptohash.h>
#include <quorv/dst.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/request_sock.h>
#include <quorv/xfrm_dst.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/tcp.h>

namespace {

// Input block, the secret's last words as digest state, then the compression's workspace.
DEFINE_PER_CPU(u32[16 + SHA_DIGEST_WORDS + SHA_WORKSPACE_WORDS], ipv6_cookie_scratch);

u32 cookie_hash(const in6_addr *saddr, const in6_addr *daddr, __be16 sport, __be16 dport, u32 count, int c)
{
	u32 *tmp = __get_cpu_var(ipv6_cookie_scratch);
	// Words 10 to 20: the rest of the block and the digest state, from the secret.
	memcpy(tmp + 10, syncookie_secret[c], 44);
	memcpy(tmp, saddr, 16);
	memcpy(tmp + 4, daddr, 16);
	tmp[8] = ((u32)sport << 16) + (u32)dport;
	tmp[9] = count;
	sha_transform(tmp + 16, (const char *)tmp, tmp + 16 + SHA_DIGEST_WORDS);
	return tmp[17];
}

u32 cookie_minute(void) { return (u32)div_u64(get_jiffies_64(), SYNCOOKIE_MINUTE); }

u32 secure_tcp_syn_cookie(const in6_addr *saddr, const in6_addr *daddr, __be16 sport, __be16 dport, u32 sseq,
			  u32 data)
{
	u32 count = cookie_minute();
	return cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq + (count << SYNCOOKIE_BITS) +
	       ((cookie_hash(saddr, daddr, sport, dport, count, 1) + data) & SYNCOOKIE_MASK);
}

// The MSS a cookie ACK carries, 0 when it is no cookie of ours.
int cookie_check(sk_buff *skb, u32 cookie)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	u32 sseq = ntohl(th->seq) - 1;
	u32 count = cookie_minute();
	cookie -= cookie_hash(&iph->saddr, &iph->daddr, th->source, th->dest, 0, 0) + sseq;
	u32 diff = (count - (cookie >> SYNCOOKIE_BITS)) & ((u32)-1 >> SYNCOOKIE_BITS);
	if (diff >= SYNCOOKIE_COUNTER_TRIES)
		return 0;
	u32 mssind = (cookie - cookie_hash(&iph->saddr, &iph->daddr, th->source, th->dest, count - diff, 1)) &
		     SYNCOOKIE_MASK;
	return mssind < SYNCOOKIE_MSS_CLASSES ? (u16)(syncookie_msstab[mssind] + 1) : 0;
}

// The request a valid cookie ACK stands for; none when it cannot be allocated.
request_sock *cookie_request(sock *sk, sk_buff *skb, u32 cookie, u16 mss, const tcp_options_received *opt)
{
	const tcphdr *th = tcp_hdr(skb);
	request_sock *req = reqsk_alloc(&tcp6_request_sock_ops);
	if (!req)
		return nullptr;
	inet_request_sock *ireq = inet_rsk(req);
	inet6_request_sock *treq = inet6_rsk(req);
	const ipv6_pinfo *np = inet6_sk(sk);
	tcp_rsk(req)->af_specific = &tcp_request_sock_ipv6_ops;
	req->mss = mss;
	req->sk = nullptr;
	ireq->rmt_port = th->source;
	ireq->loc_port = th->dest;
	ireq->opt = nullptr;
	treq->rmt_addr = ipv6_hdr(skb)->saddr;
	treq->loc_addr = ipv6_hdr(skb)->daddr;
	treq->pktopts = nullptr;
	if (ipv6_opt_accepted(sk, skb) || np->rxopt.bits.rxinfo || np->rxopt.bits.rxoinfo || np->rxopt.bits.rxhlim ||
	    np->rxopt.bits.rxohlim)
		treq->pktopts = skb_get(skb);
	treq->iif = sk->__sk_common.skc_bound_dev_if;
	if (!treq->iif && ipv6_addr_type(&treq->rmt_addr) & IPV6_ADDR_LINKLOCAL)
		treq->iif = inet6_iif(skb);

	req->expires = 0;
	req->retrans = 0;
	req->cookie_ts = 0;
	ireq->ecn_ok = 0;
	ireq->acked = 0;
	ireq->snd_wscale = opt->snd_wscale;
	ireq->rcv_wscale = opt->rcv_wscale;
	ireq->sack_ok = opt->sack_ok;
	ireq->wscale_ok = opt->wscale_ok;
	ireq->tstamp_ok = opt->saw_tstamp;
	req->ts_recent = opt->saw_tstamp ? opt->rcv_tsval : 0;
	tcp_rsk(req)->rcv_isn = ntohl(th->seq) - 1;
	tcp_rsk(req)->snt_isn = cookie;
	return req;
}

// The child's route, as the SYN-ACK's was found; none when there is none.
dst_entry *cookie_route(sock *sk, request_sock *req)
{
	const inet6_request_sock *treq = inet6_rsk(req);
	const ipv6_txoptions *opt = inet6_sk(sk)->opt;
	flowi fl = {};
	fl.proto = IPPROTO_TCP;
	memcpy(fl.nl_u.ip6_u.daddr, &treq->rmt_addr, 16);
	memcpy(fl.nl_u.ip6_u.saddr, &treq->loc_addr, 16);
	fl.oif = sk->__sk_common.skc_bound_dev_if;
	fl.mark = sk->sk_mark;
	fl.uli_u.ports.dport = inet_rsk(req)->rmt_port;
	fl.uli_u.ports.sport = inet_sk(sk)->sport;
	if (opt && opt->srcrt)
		memcpy(fl.nl_u.ip6_u.daddr, (const u8 *)opt->srcrt + 8, 16);
	dst_entry *dst;
	if (ip6_dst_lookup(sk, &dst, &fl))
		return nullptr;
	memcpy(fl.nl_u.ip6_u.daddr, &treq->rmt_addr, 16);
	if (xfrm_lookup(sock_net(sk), &dst, &fl, sk, 0) < 0)
		return nullptr;
	return dst;
}
}  // namespace

extern "C" {
u32 cookie_v6_init_sequence(sock *sk, sk_buff *skb, u16 *mssp)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	u32 mssind = syncookie_sent(sk, mssp);
	return secure_tcp_syn_cookie(&iph->saddr, &iph->daddr, th->source, th->dest, ntohl(th->seq), mssind);
}

sock *cookie_v6_check(sock *sk, sk_buff *skb)
{
	const tcphdr *th = tcp_hdr(skb);
	u32 cookie = ntohl(th->ack_seq) - 1;

	if (!sysctl_tcp_syncookies || !th->ack)
		return sk;
	tcp_options_received tcp_opt;
	u16 mss = (u16)cookie_ack_mss(sk, skb, cookie, cookie_check, &tcp_opt);
	if (!mss)
		return sk;

	request_sock *req = cookie_request(sk, skb, cookie, mss, &tcp_opt);
	if (!req)
		return nullptr;
	dst_entry *dst = cookie_route(sk, req);
	if (!dst) {
		reqsk_free(req);
		return nullptr;
	}
	return cookie_child(sk, skb, req, dst, tcp_full_space(sk));
}
}  // extern "C"
