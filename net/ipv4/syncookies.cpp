// SYN cookies for IPv4: when a listener's SYN table is full its SYN-ACK's initial sequence
// carries the request (MSS index and a minute counter under a keyed hash), and the timestamp
// carries the window-scale and SACK options, so that the final ACK alone rebuilds the request.
#include <quorv/byteorder.h>
#include <quorv/cryptohash.h>
#include <quorv/dst.h>
#include <quorv/inet_connection_sock.h>
#include <quorv/ip.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/net_namespace.h>
#include <quorv/percpu.h>
#include <quorv/random.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/string.h>
#include <quorv/tcp.h>

namespace {
constexpr u32 TSBITS = 9;  // option bits in the low part of a cookie timestamp
constexpr u32 TSMASK = (1u << TSBITS) - 1;

// Input block, the secret's last words as digest state, then the compression's workspace.
DEFINE_PER_CPU(u32[16 + 5 + SHA_WORKSPACE_WORDS], ipv4_cookie_scratch);

u32 cookie_hash(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 count, int c)
{
	u32 *tmp = __get_cpu_var(ipv4_cookie_scratch);
	memcpy(tmp + 4, syncookie_secret[c], sizeof(syncookie_secret[c]));
	tmp[0] = (u32)saddr;
	tmp[1] = (u32)daddr;
	tmp[2] = ((u32)sport << 16) + (u32)dport;
	tmp[3] = count;
	sha_transform(tmp + 16, (const char *)tmp, tmp + 16 + 5);
	return tmp[17];
}

// Minutes since boot, from the 64-bit tick so that the count does not jump when jiffies wraps.
u32 cookie_minute(void) { return (u32)div_u64(get_jiffies_64(), SYNCOOKIE_MINUTE); }

u32 secure_tcp_syn_cookie(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 sseq, u32 count, u32 data)
{
	return cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq + (count << SYNCOOKIE_BITS) +
	       ((cookie_hash(saddr, daddr, sport, dport, count, 1) + data) & SYNCOOKIE_MASK);
}

// The data of a cookie made within maxdiff minutes, else (u32)-1.
u32 check_tcp_syn_cookie(u32 cookie, __be32 saddr, __be32 daddr, __be16 sport, __be16 dport, u32 sseq, u32 count,
			 u32 maxdiff)
{
	cookie -= cookie_hash(saddr, daddr, sport, dport, 0, 0) + sseq;
	u32 diff = (count - (cookie >> SYNCOOKIE_BITS)) & ((u32)-1 >> SYNCOOKIE_BITS);
	if (diff >= maxdiff)
		return (u32)-1;
	return (cookie - cookie_hash(saddr, daddr, sport, dport, count - diff, 1)) & SYNCOOKIE_MASK;
}

// The MSS a cookie ACK carries, 0 when it is no cookie of ours.
int cookie_check(sk_buff *skb, u32 cookie)
{
	const iphdr *iph = ip_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	u32 seq = ntohl(th->seq) - 1;
	u32 mssind = check_tcp_syn_cookie(cookie, iph->saddr, iph->daddr, th->source, th->dest, seq, cookie_minute(),
					  SYNCOOKIE_COUNTER_TRIES);
	return mssind < SYNCOOKIE_MSS_CLASSES ? syncookie_msstab[mssind] + 1 : 0;
}

// The listener's window from its whole receive buffer.
int full_space(const sock *sk)
{
	int space = sk->sk_rcvbuf;
	int scale = sysctl_tcp_adv_win_scale;
	return scale <= 0 ? space >> -scale : space - (space >> scale);
}
}  // namespace

extern "C" {
u32 syncookie_secret[2][16 - 4 + SHA_DIGEST_WORDS];
static_assert(sizeof(syncookie_secret[0]) == 17 * sizeof(u32));

u32 syncookie_sent(sock *sk, u16 *mssp)
{
	// A listener keeps the time of its last SYN-queue overflow here.
	tcp_sk(sk)->rx_opt.ts_recent_stamp = (long)jiffies;
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SYNCOOKIESSENT);
	u32 mssind = 0;
	while (*mssp > syncookie_msstab[mssind + 1])
		mssind++;
	*mssp = (u16)(syncookie_msstab[mssind] + 1);
	return mssind;
}

void init_syncookies(void)
{
	get_random_bytes(syncookie_secret, sizeof(syncookie_secret));
}

u32 cookie_v4_init_sequence(sock *sk, sk_buff *skb, u16 *mssp)
{
	const iphdr *iph = ip_hdr(skb);
	const tcphdr *th = tcp_hdr(skb);
	u32 mssind = syncookie_sent(sk, mssp);
	return secure_tcp_syn_cookie(iph->saddr, iph->daddr, th->source, th->dest, ntohl(th->seq), cookie_minute(),
				     mssind);
}

u32 cookie_init_timestamp(request_sock *req)
{
	const inet_request_sock *ireq = inet_rsk(req);
	u32 ts_now = tcp_time_stamp;
	u32 options = 0;
	if (ireq->wscale_ok) {
		options = ireq->snd_wscale;
		options |= (u32)ireq->rcv_wscale << 4;
	}
	options |= (u32)ireq->sack_ok << 8;

	u32 ts = (ts_now & ~TSMASK) | options;
	// Never ahead of the clock: one unit back, keeping the options.
	if (ts > ts_now) {
		ts >>= TSBITS;
		ts--;
		ts <<= TSBITS;
		ts |= options;
	}
	return ts;
}

void cookie_check_timestamp(tcp_options_received *tcp_opt)
{
	u32 options = tcp_opt->rcv_tsecr & TSMASK;
	// The echo comes from the peer: no scale beyond what the protocol allows.
	u32 snd = options & 0xf, rcv = (options >> 4) & 0xf;
	tcp_opt->snd_wscale = snd > TCP_MAX_WSCALE ? TCP_MAX_WSCALE : snd;
	tcp_opt->rcv_wscale = rcv > TCP_MAX_WSCALE ? TCP_MAX_WSCALE : rcv;
	tcp_opt->sack_ok = (options >> 8) & 1;
	if (tcp_opt->sack_ok) {
		tcp_opt->dsack = 0;
		tcp_opt->num_sacks = 0;
	}
	if (tcp_opt->snd_wscale || tcp_opt->rcv_wscale)
		tcp_opt->wscale_ok = 1;
}

int cookie_ack_mss(sock *sk, sk_buff *skb, u32 cookie, int (*check)(sk_buff *skb, u32 cookie),
		   tcp_options_received *tcp_opt)
{
	int mss;
	// Cookies are answered only within 3 s of the last overflow.
	if (time_after(jiffies, (unsigned long)tcp_sk(sk)->rx_opt.ts_recent_stamp + TCP_TIMEOUT_INIT) ||
	    (mss = check(skb, cookie)) == 0) {
		NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SYNCOOKIESFAILED);
		return 0;
	}
	NET_INC_STATS_BH(sock_net(sk), QUORV_MIB_SYNCOOKIESRECV);

	memset(tcp_opt, 0, sizeof(*tcp_opt));
	tcp_parse_options(skb, tcp_opt, 0);
	if (tcp_opt->saw_tstamp)
		cookie_check_timestamp(tcp_opt);
	return mss;
}

sock *cookie_child(sock *sk, sk_buff *skb, request_sock *req, dst_entry *dst, int space)
{
	tcp_sock *tp = tcp_sk(sk);
	// Redo the window choice of the SYN-ACK this ACK answers.
	req->window_clamp = tp->window_clamp ? tp->window_clamp : dst_metric(dst, RTAX_WINDOW);
	u8 rcv_wscale;
	tcp_select_initial_window(space, req->mss, &req->rcv_wnd, &req->window_clamp, inet_rsk(req)->wscale_ok,
				  &rcv_wscale);
	inet_rsk(req)->rcv_wscale = rcv_wscale;

	sock *child = inet_csk(sk)->icsk_af_ops->syn_recv_sock(sk, skb, req, dst);
	if (child)
		inet_csk_reqsk_queue_add(sk, req, child);
	else
		reqsk_free(req);
	return child;
}

sock *cookie_v4_check(sock *sk, sk_buff *skb, ip_options *opt)
{
	const tcphdr *th = tcp_hdr(skb);
	u32 cookie = ntohl(th->ack_seq) - 1;

	if (!sysctl_tcp_syncookies || !th->ack)
		return sk;
	tcp_options_received tcp_opt;
	int mss = cookie_ack_mss(sk, skb, cookie, cookie_check, &tcp_opt);
	if (!mss)
		return sk;

	request_sock *req = reqsk_alloc(&tcp_request_sock_ops);
	if (!req)
		return nullptr;
	inet_request_sock *ireq = inet_rsk(req);
	tcp_request_sock *treq = tcp_rsk(req);
	treq->rcv_isn = ntohl(th->seq) - 1;
	treq->snt_isn = cookie;
	req->mss = (u16)mss;
	req->cookie_ts = 0;
	req->sk = nullptr;
	ireq->loc_port = th->dest;
	ireq->rmt_port = th->source;
	ireq->loc_addr = ip_hdr(skb)->daddr;
	ireq->rmt_addr = ip_hdr(skb)->saddr;
	ireq->ecn_ok = 0;
	ireq->acked = 0;
	ireq->no_srccheck = inet_sk(sk)->transparent;
	ireq->snd_wscale = tcp_opt.snd_wscale;
	ireq->rcv_wscale = tcp_opt.rcv_wscale;
	ireq->sack_ok = tcp_opt.sack_ok;
	ireq->wscale_ok = tcp_opt.wscale_ok;
	ireq->tstamp_ok = tcp_opt.saw_tstamp;
	req->ts_recent = tcp_opt.saw_tstamp ? tcp_opt.rcv_tsval : 0;
	ireq->opt = nullptr;
	// The SYN's options were not kept: the ACK is expected to carry the same ones.
	if (opt && opt->optlen) {
		int opt_size = (int)sizeof(ip_options) + opt->optlen;
		ireq->opt = (ip_options *)kmalloc((size_t)opt_size, GFP_ATOMIC);
		if (ireq->opt && ip_options_echo(ireq->opt, skb)) {
			kfree(ireq->opt);
			ireq->opt = nullptr;
		}
	}
	req->expires = 0;
	req->retrans = 0;

	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.fl4_dst = opt && opt->srr ? opt->faddr : ireq->rmt_addr;
	fl.fl4_src = ireq->loc_addr;
	fl.fl4_tos = inet_csk_route_tos(sk);
	fl.proto = IPPROTO_TCP;
	fl.flags = inet_sk(sk)->transparent ? FLOWI_FLAG_ANYSRC : 0;
	fl.uli_u.ports.sport = th->dest;
	fl.uli_u.ports.dport = th->source;
	rtable *rt;
	if (ip_route_output_key(sock_net(sk), &rt, &fl)) {
		reqsk_free(req);
		return nullptr;
	}

	return cookie_child(sk, skb, req, &rt->u.dst, full_space(sk));
}
}
