// ICMPv6: receiving and dispatching every message, answering echo requests, and sending errors
// about received packets, limited per destination and never longer than the minimum MTU.
#include <quorv/addrconf.h>
#include <quorv/cpumask.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmp.h>
#include <quorv/icmpv6.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_checksum.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/ipv6_mcast.h>
#include <quorv/ipv6_sock.h>
#include <quorv/etherdevice.h>
#include <quorv/flow.h>
#include <quorv/ndisc.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/xfrm_dst.h>
#include <quorv/ipv6_corked.h>
#include <quorv/netfilter.h>
#include <quorv/sysctl.h>
#include <asm/checksum.h>

#include "ndisc_internal.h"

namespace {

// An error is at most the minimum MTU: the offending packet is cut to fit behind the headers.
constexpr int ICMPV6_ERR_PAYLOAD = IPV6_MIN_MTU - (int)sizeof(ipv6hdr) - (int)sizeof(icmp6hdr);

struct unreach_error {
	int err;
	int fatal;
};
const unreach_error tab_unreach[] = {
	{ENETUNREACH, 0},   // no route
	{EACCES, 1},        // administratively prohibited
	{EHOSTUNREACH, 0},  // beyond the source's scope
	{EHOSTUNREACH, 0},  // address unreachable
	{ECONNREFUSED, 1},  // port unreachable
};

bool is_ineligible(const sk_buff *skb)
{
	int ptr = (int)((u8 *)(ipv6_hdr(skb) + 1) - skb->data);
	int len = (int)skb->len - ptr;
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	if (len < 0)
		return true;
	ptr = ipv6_skip_exthdr(skb, ptr, &nexthdr);
	if (ptr < 0)
		return false;
	if (nexthdr == NEXTHDR_ICMP) {
		u8 type;
		if (skb_copy_bits(skb, ptr + (int)offsetof(icmp6hdr, icmp6_type), &type, 1) ||
		    !(type & ICMPV6_INFOMSG_MASK))
			return true;
	}
	return false;
}

// Whether the option at offset asks for an error even to a multicast destination.
bool opt_unrec(const sk_buff *skb, __be32 offset)
{
	u8 optval;
	int off = (int)ntohl(offset) + (int)(skb->network_header - skb->data);
	if (skb_copy_bits(skb, off, &optval, 1))
		return true;
	return (optval & 0xC0) == 0x80;
}

// Errors to a destination share its route's token bucket; routes to wider prefixes stand
// for more hosts and refill faster. Informational messages and packet-too-big pass.
bool icmpv6_xrlim_allow(sock *sk, u8 type, flowi *fl)
{
	if ((type & ICMPV6_INFOMSG_MASK) || type == ICMPV6_PKT_TOOBIG)
		return true;
	net *net = sock_net(sk);
	dst_entry *dst = ip6_route_output(net, sk, fl);
	bool ok;
	if (dst->error) {
		IP6_INC_STATS(net, ip6_dst_idev(dst), IPSTATS_MIB_OUTNOROUTES);
		ok = false;
	} else if (dst->dev && (dst->dev->flags & IFF_LOOPBACK)) {
		ok = true;
	} else {
		auto *rt = (rt6_info *)dst;
		int tmo = net->ipv6.icmpv6_time;
		if (rt->rt6i_dst.plen < 128)
			tmo >>= ((128 - rt->rt6i_dst.plen) >> 5);
		ok = xrlim_allow(dst, tmo);
	}
	dst_release(dst);
	return ok;
}

// A packet from a mobile node names its home address in a destination option: the error goes
// there, so the two addresses trade places in the packet itself.
void mip6_addr_swap(sk_buff *skb)
{
	inet6_skb_parm *opt = IP6CB(skb);
	if (!opt->dsthao)
		return;
	int off = ipv6_find_tlv(skb, opt->dsthao, IPV6_TLV_HAO);
	if (off < 0)
		return;
	ipv6hdr *iph = ipv6_hdr(skb);
	auto *home = (in6_addr *)(skb->network_header + off + 2);
	in6_addr tmp = iph->saddr;
	iph->saddr = *home;
	*home = tmp;
}

// The offending packet (or the echo body) behind the message header.
struct icmpv6_msg {
	sk_buff *skb;
	int offset;
	u8 type;
};

int icmpv6_getfrag(void *from, char *to, int offset, int len, int odd, sk_buff *skb)
{
	auto *msg = (icmpv6_msg *)from;
	sk_buff *org = msg->skb;
	__wsum csum = skb_copy_and_csum_bits(org, msg->offset + offset, (u8 *)to, len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	if (!(msg->type & ICMPV6_INFOMSG_MASK))
		nf_ct_attach(skb, org);
	return 0;
}

// The message header goes in front of the queued data; its checksum covers every fragment.
int icmpv6_push_pending_frames(sock *sk, flowi *fl, icmp6hdr *thdr, int len)
{
	sk_buff *skb = skb_peek(&sk->sk_write_queue);
	if (!skb)
		return 0;
	auto *icmp6h = (icmp6hdr *)skb->transport_header;
	memcpy(icmp6h, thdr, sizeof(icmp6hdr));
	icmp6h->icmp6_cksum = 0;
	__wsum sum;
	if (skb_queue_len(&sk->sk_write_queue) == 1) {
		sum = csum_partial(icmp6h, sizeof(icmp6hdr), skb->csum);
		skb->csum = sum;
	} else {
		sum = 0;
		for (sk_buff *p = sk->sk_write_queue.next; p != (sk_buff *)&sk->sk_write_queue; p = p->next)
			sum = csum_add(sum, p->csum);
		sum = csum_partial(icmp6h, sizeof(icmp6hdr), sum);
	}
	icmp6h->icmp6_cksum = csum_ipv6_magic((const in6_addr *)fl->nl_u.ip6_u.saddr,
					      (const in6_addr *)fl->nl_u.ip6_u.daddr, (u32)len, fl->proto, sum);
	return ip6_push_pending_frames(sk);
}

// IPsec's inbound policy: a message it refuses is still taken when the state it came through
// admits ICMP and the packet it reports on is one the policy lets this host send.
bool icmpv6_policy_allows(sk_buff *skb)
{
	if (xfrm6_policy_check(nullptr, XFRM_POLICY_IN, skb))
		return true;
	if (!skb->sp || !(xfrm_input_state(skb)->props.flags & XFRM_STATE_ICMP))
		return false;
	if (!pskb_may_pull(skb, sizeof(icmp6hdr) + sizeof(ipv6hdr)))
		return false;
	// The flow decoder reads the reported packet: its header, what follows it, its next header.
	u8 *nh = skb->network_header, *th = skb->transport_header;
	u32 nhoff = IP6CB(skb)->nhoff;
	skb->network_header = skb->data + sizeof(icmp6hdr);
	skb->transport_header = skb->network_header + sizeof(ipv6hdr);
	IP6CB(skb)->nhoff = offsetof(ipv6hdr, nexthdr);
	bool ok = xfrm6_policy_check_reverse(nullptr, XFRM_POLICY_IN, skb);
	skb->network_header = nh;
	skb->transport_header = th;
	IP6CB(skb)->nhoff = nhoff;
	return ok;
}

// This CPU's control socket, locked; none when the namespace has none yet or a send on this
// CPU holds it (a nested send is dropped rather than waiting).
sock *icmpv6_xmit_lock(net *net)
{
	if (!net->ipv6.icmp_sk)
		return nullptr;
	local_bh_disable();
	sock *sk = net->ipv6.icmp_sk[smp_processor_id()];
	if (!spin_trylock(&sk->sk_lock.slock)) {
		local_bh_enable();
		return nullptr;
	}
	return sk;
}

void icmpv6_xmit_unlock(sock *sk) { spin_unlock_bh(&sk->sk_lock.slock); }

// Sends type/code with info and the payload (the copied packet or the echo body), charged to
// the locked control socket sk.
// The route after IPsec: a transformed one as it is; otherwise, for an error about a packet,
// the route its reversed flow takes with an ICMP-flagged policy (the answer then goes back the
// way the packet came). Null when nothing may be sent; the lookups let go of what they drop.
dst_entry *icmpv6_xfrm_route(sock *sk, net *net, dst_entry *dst, flowi *fl, const sk_buff *errors_for)
{
	dst_entry *plain = dst;
	int err = xfrm_lookup(net, &dst, fl, sk, 0);
	if (err && err != -EPERM)
		return nullptr;
	if ((!err && dst != plain) || !errors_for)
		return dst;
	flowi rfl;
	dst_entry *rdst = nullptr;
	if (__xfrm_decode_session(const_cast<sk_buff *>(errors_for), &rfl, AF_INET6, 1))
		return dst;
	// Out of the interface the error is bound to: a link-local peer is reached only there.
	rfl.oif = fl->oif;
	if (ip6_dst_lookup(sk, &rdst, &rfl))
		return dst;
	err = xfrm_lookup(net, &rdst, &rfl, sk, XFRM_LOOKUP_ICMP);
	if (!err) {
		if (dst)
			dst_release(dst);
		return rdst;
	}
	if (err == -EPERM && dst) {
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

// Sends type/code with info and len bytes of src from src_off behind it, on the locked
// control socket sk. errors_for: the packet an error reports on (none for an echo reply).
void icmpv6_emit_locked(sock *sk, flowi *fl, u8 type, u8 code, __be32 info, sk_buff *src, int src_off,
			int src_len, const sk_buff *errors_for)
{
	net *net = sock_net(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	const in6_addr *daddr = (const in6_addr *)fl->nl_u.ip6_u.daddr;
	if (!fl->oif && ipv6_addr_is_multicast(daddr))
		fl->oif = np->mcast_oif;
	dst_entry *dst = nullptr;
	if (ip6_dst_lookup(sk, &dst, fl))
		return;
	if (((rt6_info *)dst)->rt6i_flags & RTF_ANYCAST) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "icmpv6_send: acast source\n");
		dst_release(dst);
		return;
	}
	dst = icmpv6_xfrm_route(sk, net, dst, fl, errors_for);
	if (!dst)
		return;
	int hlimit = ipv6_addr_is_multicast(daddr) ? np->mcast_hops : np->hop_limit;
	if (hlimit < 0)
		hlimit = ip6_dst_hoplimit(dst);
	icmp6hdr tmp_hdr = {};
	tmp_hdr.icmp6_type = type;
	tmp_hdr.icmp6_code = code;
	tmp_hdr.icmp6_dataun.un_data32[0] = info;
	icmpv6_msg msg = {src, src_off, type};
	int len = src_len + (int)sizeof(icmp6hdr);
	int err = ip6_append_data(sk, icmpv6_getfrag, &msg, len, (int)sizeof(icmp6hdr), hlimit, np->tclass, nullptr,
				  fl, (rt6_info *)dst, MSG_DONTWAIT);
	if (err)
		ip6_flush_pending_frames(sk);
	else
		icmpv6_push_pending_frames(sk, fl, &tmp_hdr, len);
	dst_release(dst);
}

void icmpv6_flow(flowi *fl, const in6_addr *saddr, const in6_addr *daddr, net_device *oif, u8 type, u8 code)
{
	memset(fl, 0, sizeof(*fl));
	memcpy(fl->nl_u.ip6_u.daddr, daddr, 16);
	if (saddr)
		memcpy(fl->nl_u.ip6_u.saddr, saddr, 16);
	fl->proto = NEXTHDR_ICMP;
	fl->uli_u.icmpt.type = type;
	fl->uli_u.icmpt.code = code;
	fl->oif = oif ? oif->ifindex : 0;
}

void icmpv6_echo_reply(sk_buff *skb)
{
	net *net = dev_net(skb->dev);
	const ipv6hdr *ip = ipv6_hdr(skb);
	auto *req = (icmp6hdr *)skb->transport_header;
	// From the address it was sent to when that is a unicast address of ours (it came in by a
	// local route); a multicast or anycast one names no single host: routing chooses.
	const in6_addr *saddr = nullptr;
	auto *in_rt = (rt6_info *)skb_dst(skb);
	if (in_rt && (in_rt->rt6i_flags & RTF_LOCAL))
		saddr = &ip->daddr;
	flowi fl;
	icmpv6_flow(&fl, saddr, &ip->saddr, skb->dev, ICMPV6_ECHO_REPLY, 0);
	sock *sk = icmpv6_xmit_lock(net);
	if (!sk)
		return;
	int body = (int)skb->len - (int)sizeof(icmp6hdr);
	icmpv6_emit_locked(sk, &fl, ICMPV6_ECHO_REPLY, req->icmp6_code, req->icmp6_dataun.un_data32[0], skb,
			   (int)(skb->transport_header - skb->data) + (int)sizeof(icmp6hdr), body > 0 ? body : 0,
			   nullptr);
	icmpv6_xmit_unlock(sk);
}

bool checksum_ok(sk_buff *skb)
{
	const ipv6hdr *ip = ipv6_hdr(skb);
	if (skb->ip_summed == CHECKSUM_UNNECESSARY)
		return true;
	if (skb->ip_summed == CHECKSUM_COMPLETE &&
	    !csum_ipv6_magic(&ip->saddr, &ip->daddr, skb->len, NEXTHDR_ICMP, skb->csum))
		return true;
	__wsum csum = skb_checksum(skb, 0, (int)skb->len, 0);
	return csum_ipv6_magic(&ip->saddr, &ip->daddr, skb->len, NEXTHDR_ICMP, csum) == 0;
}

void icmpv6_ctl_release(sock *sk)
{
	if (sk)
		sk_release_kernel(sk);
}

void icmpv6_sk_exit(net *net)
{
	for (int i = 0; i < nr_cpu_ids; i++)
		icmpv6_ctl_release(net->ipv6.icmp_sk[i]);
	kfree(net->ipv6.icmp_sk);
	net->ipv6.icmp_sk = nullptr;
}

int icmpv6_sk_init(net *net)
{
	net->ipv6.icmp_sk = (sock **)kzalloc(nr_cpu_ids * sizeof(sock *), GFP_KERNEL);
	if (!net->ipv6.icmp_sk)
		return -ENOMEM;
	for (int i = 0; i < nr_cpu_ids; i++) {
		if (!cpu_possible((unsigned int)i))
			continue;
		sock *sk;
		int err = inet_ctl_sock_create(&sk, AF_INET6, SOCK_RAW, NEXTHDR_ICMP, net);
		if (err < 0) {
			printk(KERN_ERR "Failed to initialize the ICMP6 control socket (err %d).\n", err);
			icmpv6_sk_exit(net);
			return err;
		}
		net->ipv6.icmp_sk[i] = sk;
		// Room for two of the largest messages with their buffer overhead.
		sk->sk_sndbuf = (int)(2 * ((64 * 1024) + skb_charge_size_const(0)));
	}
	return 0;
}

pernet_operations icmpv6_sk_ops = {
	.list = {},
	.init = icmpv6_sk_init,
	.exit = icmpv6_sk_exit,
};

// net.ipv6.icmp: the interval between errors to one destination, in milliseconds.
constexpr int NET_IPV6_ICMP_RATELIMIT = 1;
const ctl_table ipv6_icmp_table_template[] = {
	{NET_IPV6_ICMP_RATELIMIT, "ratelimit", nullptr, sizeof(int), 0644, nullptr, nullptr, proc_dointvec_ms_jiffies,
	 sysctl_ms_jiffies, nullptr, nullptr},
	{},
};

const inet6_protocol icmpv6_protocol = {
	.handler = icmpv6_rcv,
	.err_handler = nullptr,
	.gso_send_check = nullptr,
	.gso_segment = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET6_PROTO_NOPOLICY | INET6_PROTO_FINAL,
};

}  // namespace

extern "C" {

int icmpv6_err_convert(u8 type, u8 code, int *err)
{
	int fatal = 0;
	*err = EPROTO;
	switch (type) {
	case ICMPV6_DEST_UNREACH:
		fatal = 1;
		if (code < sizeof(tab_unreach) / sizeof(tab_unreach[0])) {
			*err = tab_unreach[code].err;
			fatal = tab_unreach[code].fatal;
		}
		break;
	case ICMPV6_PKT_TOOBIG:
		*err = EMSGSIZE;
		break;
	case ICMPV6_PARAMPROB:
		fatal = 1;
		break;
	case ICMPV6_TIME_EXCEED:
		*err = EHOSTUNREACH;
		break;
	default:
		break;
	}
	return fatal;
}

void icmpv6_flow_init(sock *, flowi *fl, u8 type, const in6_addr *saddr, const in6_addr *daddr, int oif)
{
	memset(fl, 0, sizeof(*fl));
	memcpy(fl->nl_u.ip6_u.saddr, saddr, sizeof(in6_addr));
	memcpy(fl->nl_u.ip6_u.daddr, daddr, sizeof(in6_addr));
	fl->proto = NEXTHDR_ICMP;
	fl->uli_u.icmpt.type = type;
	fl->uli_u.icmpt.code = 0;
	fl->oif = oif;
}

void icmpv6_send(sk_buff *skb, int type, int code, __be32 info, net_device *dev)
{
	const ipv6hdr *hdr = ipv6_hdr(skb);
	if (!dev || !skb->network_header || (u8 *)hdr < skb->head || (u8 *)(hdr + 1) > skb->tail)
		return;
	net *net = dev_net(dev);
	const in6_addr *saddr = nullptr;
	if (ipv6_chk_addr(net, &hdr->daddr, skb->dev, 0))
		saddr = &hdr->daddr;
	int addr_type = ipv6_addr_type(&hdr->daddr);
	if ((addr_type & IPV6_ADDR_MULTICAST) || skb->pkt_type != PACKET_HOST) {
		if (type != ICMPV6_PKT_TOOBIG && !(type == ICMPV6_PARAMPROB && code == ICMPV6_UNK_OPTION && opt_unrec(skb, info)))
			return;
		saddr = nullptr;
	}
	addr_type = ipv6_addr_type(&hdr->saddr);
	net_device *oif = nullptr;
	if (addr_type & IPV6_ADDR_LINKLOCAL)
		oif = skb->dev;
	if (addr_type == (int)IPV6_ADDR_ANY || (addr_type & IPV6_ADDR_MULTICAST)) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "icmpv6_send: addr_any/mcast source\n");
		return;
	}
	if (is_ineligible(skb)) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "icmpv6_send: no reply to icmp error\n");
		return;
	}
	mip6_addr_swap(skb);
	hdr = ipv6_hdr(skb);
	flowi fl;
	icmpv6_flow(&fl, saddr, &hdr->saddr, oif, (u8)type, (u8)code);
	sock *sk = icmpv6_xmit_lock(net);
	if (!sk)
		return;
	if (icmpv6_xrlim_allow(sk, (u8)type, &fl)) {
		int off = (int)(skb->network_header - skb->data);
		int plen = (int)skb->len - off;
		if (plen > ICMPV6_ERR_PAYLOAD)
			plen = ICMPV6_ERR_PAYLOAD;
		if (plen >= 0)
			icmpv6_emit_locked(sk, &fl, (u8)type, (u8)code, info, skb, off, plen, skb);
	}
	icmpv6_xmit_unlock(sk);
}

void icmpv6_notify(sk_buff *skb, u8 type, u8 code, __be32 info)
{
	if (!pskb_may_pull(skb, sizeof(ipv6hdr)))
		return;
	u8 nexthdr = ((ipv6hdr *)skb->data)->nexthdr;
	int inner_offset = (int)sizeof(ipv6hdr);
	if (ipv6_ext_hdr(nexthdr)) {
		inner_offset = ipv6_skip_exthdr(skb, (int)sizeof(ipv6hdr), &nexthdr);
		if (inner_offset < 0)
			return;
	}
	if (!pskb_may_pull(skb, (unsigned)inner_offset + 8))
		return;
	rcu_read_lock();
	const inet6_protocol *ipprot = rcu_dereference(inet6_protos[nexthdr]);
	if (ipprot && ipprot->err_handler)
		ipprot->err_handler(skb, nullptr, type, code, inner_offset, info);
	rcu_read_unlock();
	raw6_icmp_error(skb, nexthdr, type, code, inner_offset, info);
}

int icmpv6_rcv(sk_buff *skb)
{
	net_device *dev = skb->dev;
	net *net = dev_net(dev);
	inet6_dev *idev = __in6_dev_get(dev);
	if (!icmpv6_policy_allows(skb)) {
		kfree_skb(skb);
		return 0;
	}
	ICMP6_INC_STATS_BH(net, idev, ICMP6_MIB_INMSGS);
	if (!checksum_ok(skb)) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "ICMPv6 checksum failed [%pI6 > %pI6]\n", &ipv6_hdr(skb)->saddr,
			       &ipv6_hdr(skb)->daddr);
		goto discard_it;
	}
	if (!pskb_may_pull(skb, sizeof(icmp6hdr)))
		goto discard_it;
	{
		auto *hdr = (icmp6hdr *)skb->transport_header;
		u8 type = hdr->icmp6_type;
		ICMP6MSGIN_INC_STATS_BH(net, idev, type);
		switch (type) {
		case ICMPV6_ECHO_REQUEST:
			icmpv6_echo_reply(skb);
			break;
		case ICMPV6_ECHO_REPLY:
			break;
		case ICMPV6_PKT_TOOBIG: {
			if (!pskb_may_pull(skb, sizeof(icmp6hdr) + sizeof(ipv6hdr)))
				goto discard_it;
			// Routing learns the path MTU; the error still reaches the sender's socket.
			hdr = (icmp6hdr *)skb->transport_header;
			const auto *orig = (const ipv6hdr *)(skb->transport_header + sizeof(icmp6hdr));
			rt6_pmtu_discovery(&orig->daddr, &orig->saddr, dev, ntohl(hdr->icmp6_mtu));
			skb_pull(skb, sizeof(icmp6hdr));
			icmpv6_notify(skb, type, hdr->icmp6_code, hdr->icmp6_mtu);
			break;
		}
		case ICMPV6_DEST_UNREACH:
		case ICMPV6_TIME_EXCEED:
		case ICMPV6_PARAMPROB:
			skb_pull(skb, sizeof(icmp6hdr));
			icmpv6_notify(skb, type, hdr->icmp6_code, hdr->icmp6_mtu);
			break;
		case NDISC_ROUTER_SOLICITATION:
		case NDISC_ROUTER_ADVERTISEMENT:
		case NDISC_NEIGHBOUR_SOLICITATION:
		case NDISC_NEIGHBOUR_ADVERTISEMENT:
		case NDISC_REDIRECT:
			ndisc_rcv(skb);
			break;
		case ICMPV6_MGM_QUERY:
			igmp6_event_query(skb);
			break;
		case ICMPV6_MGM_REPORT:
			igmp6_event_report(skb);
			break;
		case ICMPV6_MGM_REDUCTION:
		case ICMPV6_NI_QUERY:
		case ICMPV6_NI_REPLY:
		case ICMPV6_MLD2_REPORT:
		case ICMPV6_DHAAD_REQUEST:
		case ICMPV6_DHAAD_REPLY:
		case ICMPV6_MOBILE_PREFIX_SOL:
		case ICMPV6_MOBILE_PREFIX_ADV:
			break;
		default:
			if (net_msg_warn && net_ratelimit())
				printk(KERN_DEBUG "icmpv6: msg of unknown type\n");
			if (!(type & ICMPV6_INFOMSG_MASK)) {
				skb_pull(skb, sizeof(icmp6hdr));
				icmpv6_notify(skb, type, hdr->icmp6_code, hdr->icmp6_mtu);
			}
			break;
		}
	}
	kfree_skb(skb);
	return 0;

discard_it:
	ICMP6_INC_STATS_BH(net, idev, ICMP6_MIB_INERRORS);
	kfree_skb(skb);
	return 0;
}

ctl_table *ipv6_icmp_sysctl_init(net *net)
{
	auto *table = (ctl_table *)kmemdup(ipv6_icmp_table_template, sizeof(ipv6_icmp_table_template), GFP_KERNEL);
	if (table)
		table[0].data = &net->ipv6.icmpv6_time;
	return table;
}

int icmpv6_init(void)
{
	int err = register_pernet_subsys(&icmpv6_sk_ops);
	if (err < 0)
		return err;
	if (inet6_add_protocol(&icmpv6_protocol, NEXTHDR_ICMP) < 0) {
		printk(KERN_ERR "Failed to register ICMP6 protocol\n");
		unregister_pernet_subsys(&icmpv6_sk_ops);
		return -EAGAIN;
	}
	return 0;
}

void icmpv6_cleanup(void)
{
	unregister_pernet_subsys(&icmpv6_sk_ops);
	inet6_del_protocol(&icmpv6_protocol, NEXTHDR_ICMP);
}

}  // extern "C"
