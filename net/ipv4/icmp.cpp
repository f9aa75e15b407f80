// ICMP: received messages dispatched by type (echo and timestamp answered, errors handed to the
// raw sockets and the upper protocol, redirects and path-MTU reports to the route cache), and the
// errors the rest of the stack sends, through one control socket per CPU under a
// per-destination token bucket.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmp.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/printk.h>
#include <quorv/protocol.h>
#include <quorv/raw.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/snmp.h>
#include <quorv/sock_sysctl.h>
#include <quorv/cpumask.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/xfrm.h>
#include <quorv/xfrm_dst.h>
#include <asm/checksum.h>

extern "C" {
const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1] = {
	{ENETUNREACH, 0}, {EHOSTUNREACH, 0}, {ENOPROTOOPT, 1}, {ECONNREFUSED, 1},
	{EMSGSIZE, 0},    {EOPNOTSUPP, 0},   {ENETUNREACH, 1}, {EHOSTDOWN, 1},
	{ENONET, 1},      {ENETUNREACH, 1},  {EHOSTUNREACH, 1}, {ENETUNREACH, 0},
	{EHOSTUNREACH, 0}, {EHOSTUNREACH, 1}, {EHOSTUNREACH, 1}, {EHOSTUNREACH, 1},
};

bool xrlim_allow(dst_entry *dst, int timeout)
{
	constexpr unsigned long burst_factor = 6;
	unsigned long now = jiffies;
	unsigned long token = dst->rate_tokens + (now - dst->rate_last);
	dst->rate_last = now;
	if (token > burst_factor * (unsigned long)timeout)
		token = burst_factor * (unsigned long)timeout;
	bool rc = false;
	if (token >= (unsigned long)timeout) {
		token -= (unsigned long)timeout;
		rc = true;
	}
	dst->rate_tokens = (unsigned int)token;
	return rc;
}
}

namespace {

constexpr int ICMP_MAX_ERROR_LEN = 576;

// One reply or error being built.
struct icmp_bxm {
	sk_buff *skb;
	int offset;  // of the copied data in skb, from skb->data
	int data_len;
	struct {
		icmphdr icmph;
		__be32 times[3];
	} data;
	int head_len;
	struct {
		ip_options opt;
		unsigned char data[MAX_IPOPTLEN];
	} replyopts;
};

void icmp_discard(sk_buff *) {}
void icmp_unreach(sk_buff *skb);
void icmp_redirect(sk_buff *skb);
void icmp_echo(sk_buff *skb);
void icmp_timestamp(sk_buff *skb);
void icmp_address(sk_buff *) {}
void icmp_address_reply(sk_buff *skb);

struct icmp_control {
	void (*handler)(sk_buff *skb);
	bool error;  // an error message: never answered with another error
};

constexpr icmp_control icmp_pointers[NR_ICMP_TYPES + 1] = {
	{icmp_discard, false},      // 0 echo reply
	{icmp_discard, true},       // 1
	{icmp_discard, true},       // 2
	{icmp_unreach, true},       // 3 destination unreachable
	{icmp_unreach, true},       // 4 source quench
	{icmp_redirect, true},      // 5 redirect
	{icmp_discard, true},       // 6
	{icmp_discard, true},       // 7
	{icmp_echo, false},         // 8 echo request
	{icmp_discard, true},       // 9 router advertisement
	{icmp_discard, true},       // 10 router solicitation
	{icmp_unreach, true},       // 11 time exceeded
	{icmp_unreach, true},       // 12 parameter problem
	{icmp_timestamp, false},    // 13 timestamp request
	{icmp_discard, false},      // 14 timestamp reply
	{icmp_discard, false},      // 15 information request
	{icmp_discard, false},      // 16 information reply
	{icmp_address, false},      // 17 address mask request
	{icmp_address_reply, false},  // 18 address mask reply
};

inline icmphdr *icmp_hdr(const sk_buff *skb) { return (icmphdr *)skb->transport_header; }

sock *icmp_sk(net *net) { return net->ipv4.icmp_sk[smp_processor_id()]; }

// This CPU's control socket, or none when it is busy: an error raised while an ICMP message is
// being sent on this CPU is dropped rather than dead-locking.
sock *icmp_xmit_lock(net *net)
{
	if (!net->ipv4.icmp_sk)  // the namespace's sockets are not made yet
		return nullptr;
	local_bh_disable();
	sock *sk = icmp_sk(net);
	if (!spin_trylock(&sk->sk_lock.slock)) {
		local_bh_enable();
		return nullptr;
	}
	return sk;
}

void icmp_xmit_unlock(sock *sk) { spin_unlock_bh(&sk->sk_lock.slock); }

bool icmpv4_xrlim_allow(net *net, rtable *rt, int type, int code)
{
	if (type > NR_ICMP_TYPES)
		return true;
	if (type == ICMP_DEST_UNREACH && code == ICMP_FRAG_NEEDED)
		return true;
	if (rt->u.dst.dev && (rt->u.dst.dev->flags & IFF_LOOPBACK))
		return true;
	if ((1 << type) & net->ipv4.sysctl_icmp_ratemask)
		return xrlim_allow(&rt->u.dst, net->ipv4.sysctl_icmp_ratelimit);
	return true;
}

int icmp_glue_bits(void *from, char *to, int offset, int len, int odd, sk_buff *skb)
{
	auto *icmp_param = (icmp_bxm *)from;
	__wsum csum = skb_copy_and_csum_bits(icmp_param->skb, icmp_param->offset + offset, (u8 *)to,
					     len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	if (icmp_pointers[icmp_param->data.icmph.type].error)
		nf_ct_attach(skb, icmp_param->skb);
	return 0;
}

void icmp_push_reply(icmp_bxm *icmp_param, ipcm_cookie *ipc, rtable **rt)
{
	sock *sk = icmp_sk(dev_net((*rt)->u.dst.dev));
	if (ip_append_data(sk, icmp_glue_bits, icmp_param, icmp_param->data_len + icmp_param->head_len,
			   icmp_param->head_len, ipc, rt, MSG_DONTWAIT) < 0) {
		ip_flush_pending_frames(sk);
		return;
	}
	sk_buff *skb = skb_peek(&sk->sk_write_queue);
	if (!skb)
		return;
	icmphdr *icmph = icmp_hdr(skb);
	__wsum csum = 0;
	for (sk_buff *s = sk->sk_write_queue.next; s != (sk_buff *)&sk->sk_write_queue; s = s->next)
		csum = csum_add(csum, s->csum);
	csum = csum_partial_copy_nocheck(&icmp_param->data, icmph, icmp_param->head_len, csum);
	icmph->checksum = csum_fold(csum);
	skb->ip_summed = CHECKSUM_NONE;
	ip_push_pending_frames(sk);
}

// Answers an echo or timestamp request.
void icmp_reply(icmp_bxm *icmp_param, sk_buff *skb)
{
	rtable *rt = skb_rtable(skb);
	net *net = dev_net(rt->u.dst.dev);
	if (ip_options_echo(&icmp_param->replyopts.opt, skb))
		return;
	sock *sk = icmp_xmit_lock(net);
	if (!sk)
		return;
	icmp_param->data.icmph.checksum = 0;
	inet_sk(sk)->tos = ip_hdr(skb)->tos;
	__be32 daddr = rt->rt_src;
	ipcm_cookie ipc = {};
	ipc.addr = daddr;
	if (icmp_param->replyopts.opt.optlen) {
		ipc.opt = &icmp_param->replyopts.opt;
		if (ipc.opt->srr)
			daddr = icmp_param->replyopts.opt.faddr;
	}
	flowi fl = {};
	fl.fl4_dst = daddr;
	fl.fl4_src = rt->rt_spec_dst;
	fl.fl4_tos = ip_hdr(skb)->tos & 0x1e;
	fl.proto = IPPROTO_ICMP;
	rtable *out = nullptr;
	if (ip_route_output_key(net, &out, &fl) == 0) {
		if (icmpv4_xrlim_allow(net, out, icmp_param->data.icmph.type, icmp_param->data.icmph.code))
			icmp_push_reply(icmp_param, &ipc, &out);
		ip_rt_put(out);
	}
	icmp_xmit_unlock(sk);
}

void icmp_unreach(sk_buff *skb)
{
	net *net = dev_net(skb_dst(skb)->dev);
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		goto out_err;
	{
		icmphdr *icmph = icmp_hdr(skb);
		auto *iph = (iphdr *)skb->data;
		if (iph->ihl < 5)
			goto out_err;
		u32 info = 0;
		if (icmph->type == ICMP_DEST_UNREACH) {
			switch (icmph->code) {
			case ICMP_FRAG_NEEDED:
				if (ipv4_config.no_pmtu_disc) {
					if (net_msg_warn && net_ratelimit())
						printk(KERN_INFO "ICMP: %pI4: fragmentation needed and DF set.\n",
						       &iph->daddr);
				} else {
					info = ip_rt_frag_needed(net, iph, ntohs(icmph->un.frag.mtu), skb->dev);
					if (!info)
						return;
				}
				break;
			case ICMP_SR_FAILED:
				if (net_msg_warn && net_ratelimit())
					printk(KERN_INFO "ICMP: %pI4: Source Route Failed.\n", &iph->daddr);
				break;
			default:
				break;
			}
			if (icmph->code > NR_ICMP_UNREACH)
				return;
		} else if (icmph->type == ICMP_PARAMETERPROB) {
			info = ntohl(icmph->un.gateway) >> 24;
		}

		if (!net->ipv4.sysctl_icmp_ignore_bogus_error_responses &&
		    inet_addr_type(net, iph->daddr) == RTN_BROADCAST) {
			if (net_ratelimit())
				printk(KERN_WARNING "%pI4 sent an invalid ICMP type %u, code %u error to a "
				       "broadcast: %pI4 on %s\n",
				       &ip_hdr(skb)->saddr, icmph->type, icmph->code, &iph->daddr,
				       skb->dev->name);
			return;
		}

		if (!pskb_may_pull(skb, iph->ihl * 4u + 8))
			return;
		iph = (iphdr *)skb->data;
		int protocol = iph->protocol;
		raw_icmp_error(skb, protocol, info);
		rcu_read_lock();
		const net_protocol *ipprot = inet_protos[protocol];
		if (ipprot && ipprot->err_handler)
			ipprot->err_handler(skb, info);
		rcu_read_unlock();
		return;
	}
out_err:
	ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
}

void icmp_redirect(sk_buff *skb)
{
	if (skb->len < sizeof(iphdr)) {
		ICMP_INC_STATS_BH(dev_net(skb->dev), ICMP_MIB_INERRORS);
		return;
	}
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return;
	auto *iph = (iphdr *)skb->data;
	switch (icmp_hdr(skb)->code) {
	case 0: case 1: case 2: case 3:  // network and host, with and without TOS: all per host
		ip_rt_redirect(ip_hdr(skb)->saddr, iph->daddr, icmp_hdr(skb)->un.gateway, iph->saddr,
			       skb->dev);
		break;
	default:
		break;
	}
}

void icmp_echo(sk_buff *skb)
{
	net *net = dev_net(skb_dst(skb)->dev);
	if (net->ipv4.sysctl_icmp_echo_ignore_all)
		return;
	icmp_bxm icmp_param = {};
	icmp_param.data.icmph = *icmp_hdr(skb);
	icmp_param.data.icmph.type = ICMP_ECHOREPLY;
	icmp_param.skb = skb;
	icmp_param.offset = 0;
	icmp_param.data_len = (int)skb->len;
	icmp_param.head_len = sizeof(icmphdr);
	icmp_reply(&icmp_param, skb);
}

// Milliseconds since midnight UTC, in network order.
__be32 ms_since_midnight(void)
{
	timespec tv;
	getnstimeofday(&tv);
	return htonl((u32)(tv.tv_sec % 86400) * 1000u + (u32)(tv.tv_nsec / 1000000));
}

void icmp_timestamp(sk_buff *skb)
{
	if (skb->len < 4) {
		ICMP_INC_STATS_BH(dev_net(skb_dst(skb)->dev), ICMP_MIB_INERRORS);
		return;
	}
	icmp_bxm icmp_param = {};
	icmp_param.data.times[1] = ms_since_midnight();
	icmp_param.data.times[2] = icmp_param.data.times[1];
	if (skb_copy_bits(skb, 0, &icmp_param.data.times[0], 4))
		return;
	icmp_param.data.icmph = *icmp_hdr(skb);
	icmp_param.data.icmph.type = ICMP_TIMESTAMPREPLY;
	icmp_param.data.icmph.code = 0;
	icmp_param.skb = skb;
	icmp_param.offset = 0;
	icmp_param.data_len = 0;
	icmp_param.head_len = sizeof(icmphdr) + 12;
	icmp_reply(&icmp_param, skb);
}

// A mask reply changes nothing; a wrong one on a router is worth a line in the log.
void icmp_address_reply(sk_buff *skb)
{
	rtable *rt = skb_rtable(skb);
	net_device *dev = skb->dev;
	if (skb->len < 4 || !(rt->rt_flags & RTCF_DIRECTSRC))
		return;
	in_device *in_dev = in_dev_get(dev);
	if (!in_dev)
		return;
	if (in_dev->ifa_list && in_dev_conf_or(in_dev, IPV4_DEVCONF_LOG_MARTIANS) &&
	    in_dev_conf_and(in_dev, IPV4_DEVCONF_FORWARDING)) {
		__be32 mask;
		if (skb_copy_bits(skb, 0, &mask, 4) == 0) {
			in_ifaddr *ifa;
			for (ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next) {
				if (mask == ifa->ifa_mask &&
				    inet_ifa_match(rt->rt_src, ifa))
					break;
			}
			if (!ifa && net_ratelimit())
				printk(KERN_INFO "Wrong address mask %pI4 from %s/%pI4\n", &mask, dev->name,
				       &rt->rt_src);
		}
	}
	in_dev_put(in_dev);
}

// A control socket without a socket file is closed directly, back in the initial namespace,
// whose reference the socket's end drops.
void icmp_ctl_release(sock *sk)
{
	if (sk->sk_socket) {
		sk_release_kernel(sk);
		return;
	}
	sk->__sk_common.skc_net = get_net(&init_net);
	sk->sk_prot->close(sk, 0);
}

int icmp_sk_init(net *net)
{
	net->ipv4.icmp_sk = (sock **)kzalloc(nr_cpu_ids * sizeof(sock *), GFP_KERNEL);
	if (!net->ipv4.icmp_sk)
		return -ENOMEM;
	for (int i = 0; i < nr_cpu_ids; i++) {
		if (!cpu_possible((unsigned int)i))
			continue;
		sock *sk;
		int err = inet_ctl_sock_create(&sk, AF_INET, SOCK_RAW, IPPROTO_ICMP, net);
		if (err < 0) {
			for (int j = 0; j < i; j++)
				if (net->ipv4.icmp_sk[j])
					icmp_ctl_release(net->ipv4.icmp_sk[j]);
			kfree(net->ipv4.icmp_sk);
			net->ipv4.icmp_sk = nullptr;
			return err;
		}
		net->ipv4.icmp_sk[i] = sk;
		// Room for a burst of replies; errors must not wait for path-MTU discovery.
		sk->sk_sndbuf = (int)(2 * ((64 * 1024) + skb_charge_size_const(0)));
		inet_sk(sk)->pmtudisc = 0;
	}
	net->ipv4.sysctl_icmp_echo_ignore_all = 0;
	net->ipv4.sysctl_icmp_echo_ignore_broadcasts = 1;
	net->ipv4.sysctl_icmp_ignore_bogus_error_responses = 1;
	net->ipv4.sysctl_icmp_ratelimit = HZ;
	net->ipv4.sysctl_icmp_ratemask = 0x1818;
	net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr = 0;
	return 0;
}

void icmp_sk_exit(net *net)
{
	for (int i = 0; i < nr_cpu_ids; i++)
		if (net->ipv4.icmp_sk[i])
			icmp_ctl_release(net->ipv4.icmp_sk[i]);
	kfree(net->ipv4.icmp_sk);
	net->ipv4.icmp_sk = nullptr;
}

// IPsec's inbound policy: a message it refuses is still taken when the state it came through
// admits ICMP and the packet it reports on is one the policy lets this host send.
bool icmp_policy_allows(sk_buff *skb)
{
	if (xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
		return true;
	if (!skb->sp || !(xfrm_input_state(skb)->props.flags & XFRM_STATE_ICMP))
		return false;
	if (!pskb_may_pull(skb, sizeof(icmphdr) + sizeof(iphdr)))
		return false;
	u8 *nh = skb->network_header;
	skb->network_header = skb->data + sizeof(icmphdr);
	bool ok = xfrm4_policy_check_reverse(nullptr, XFRM_POLICY_IN, skb);
	skb->network_header = nh;
	return ok;
}

// The route an error about skb_in takes once IPsec has looked at it: a transformed one as it
// is; otherwise the route of the reported packet's flow reversed, when a policy for ICMP
// protects that flow (the error then goes back the way the packet came). Null when nothing may
// be sent; what a lookup drops it lets go of.
rtable *icmp_xfrm_route(net *net, rtable *rt, flowi *fl, sk_buff *skb_in, u8 tos)
{
	rtable *plain = rt;
	if (!fl->fl4_src)
		fl->fl4_src = rt->rt_src;
	dst_entry *dst = &rt->u.dst;
	int err = xfrm_lookup(net, &dst, fl, nullptr, 0);
	rt = (rtable *)dst;
	if (!err && rt != plain)
		return rt;
	if (err && err != -EPERM)
		return nullptr;
	// Without outbound policies no policy admits an error on the way back either.
	if (!net->xfrm.policy_count[XFRM_POLICY_OUT])
		return rt;
	flowi rfl;
	if (__xfrm_decode_session(skb_in, &rfl, AF_INET, 1))
		return rt;
	rtable *rt2 = nullptr;
	if (inet_addr_type(net, rfl.fl4_src) == RTN_LOCAL) {
		err = __ip_route_output_key(net, &rt2, &rfl);
	} else {
		// A foreign source is reached as the reported packet was: routed in from the device
		// the way back to it leaves through.
		flowi fl2 = {};
		fl2.fl4_dst = rfl.fl4_src;
		err = ip_route_output_key(net, &rt2, &fl2);
		if (!err) {
			dst_entry *saved = skb_dst(skb_in);
			skb_dst_set(skb_in, nullptr);
			err = ip_route_input(skb_in, rfl.fl4_dst, rfl.fl4_src, (u8)(tos & 0x1e), rt2->u.dst.dev);
			ip_rt_put(rt2);
			rt2 = skb_rtable(skb_in);
			skb_dst_set(skb_in, saved);
		}
	}
	if (err)
		return rt;
	dst = &rt2->u.dst;
	err = xfrm_lookup(net, &dst, &rfl, nullptr, XFRM_LOOKUP_ICMP);
	if (!err || err == -EPERM) {
		if (rt)
			ip_rt_put(rt);
		return err ? nullptr : (rtable *)dst;
	}
	return rt;
}

pernet_operations icmp_sk_ops = {
	.init = icmp_sk_init,
	.exit = icmp_sk_exit,
};

}  // namespace

extern "C" {

void icmp_out_count(net *net, unsigned char type)
{
	ICMPMSGOUT_INC_STATS(net, type);
	ICMP_INC_STATS(net, ICMP_MIB_OUTMSGS);
}

void icmp_send(sk_buff *skb_in, int type, int code, __be32 info)
{
	rtable *rt = skb_rtable(skb_in);
	if (!rt)
		return;
	net *net = dev_net(rt->u.dst.dev);

	// Only a first fragment of a unicast datagram meant for this host or routed through it
	// gets an answer.
	auto *iph = ip_hdr(skb_in);
	if ((u8 *)iph < skb_in->head || (u8 *)(iph + 1) > skb_tail_pointer(skb_in))
		return;
	if (skb_in->pkt_type != PACKET_HOST)
		return;
	if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
		return;
	if (iph->frag_off & htons(IP_OFFSET))
		return;

	// Never an error about an error.
	if (type >= 0 && type <= NR_ICMP_TYPES && icmp_pointers[type].error) {
		if (iph->protocol == IPPROTO_ICMP) {
			u8 *inner = (u8 *)iph + iph->ihl * 4u;
			if (inner + 1 > skb_tail_pointer(skb_in))
				return;
			if (*inner > NR_ICMP_TYPES || icmp_pointers[*inner].error)
				return;
		}
	}

	sock *sk = icmp_xmit_lock(net);
	if (!sk)
		return;

	__be32 saddr = iph->daddr;
	if (!(rt->rt_flags & RTCF_LOCAL)) {
		net_device *dev = nullptr;
		if (rt->fl.iif && net->ipv4.sysctl_icmp_errors_use_inbound_ifaddr)
			dev = dev_get_by_index(net, rt->fl.iif);
		if (dev) {
			saddr = inet_select_addr(dev, 0, RT_SCOPE_LINK);
			dev_put(dev);
		} else {
			saddr = 0;
		}
	}

	u8 tos = (type >= 0 && type <= NR_ICMP_TYPES && icmp_pointers[type].error)
			 ? (u8)((iph->tos & 0x1e) | 0xc0)
			 : iph->tos;

	icmp_bxm icmp_param = {};
	if (ip_options_echo(&icmp_param.replyopts.opt, skb_in))
		goto out_unlock;

	icmp_param.data.icmph.type = (u8)type;
	icmp_param.data.icmph.code = (u8)code;
	icmp_param.data.icmph.un.gateway = info;
	icmp_param.data.icmph.checksum = 0;
	icmp_param.skb = skb_in;
	icmp_param.offset = (int)(skb_in->network_header - skb_in->data);
	inet_sk(sk)->tos = tos;
	{
		ipcm_cookie ipc = {};
		ipc.addr = iph->saddr;
		ipc.opt = &icmp_param.replyopts.opt;

		flowi fl = {};
		fl.fl4_dst = icmp_param.replyopts.opt.srr ? icmp_param.replyopts.opt.faddr : iph->saddr;
		fl.fl4_src = saddr;
		fl.fl4_tos = tos & 0x1e;
		fl.proto = IPPROTO_ICMP;
		fl.uli_u.icmpt.type = (u8)type;
		fl.uli_u.icmpt.code = (u8)code;
		rtable *out = nullptr;
		if (__ip_route_output_key(net, &out, &fl))
			goto out_unlock;
		out = icmp_xfrm_route(net, out, &fl, skb_in, tos);
		if (!out)
			goto out_unlock;
		if (icmpv4_xrlim_allow(net, out, type, code)) {
			int room = (int)dst_metric(&out->u.dst, RTAX_MTU);
			if (room > ICMP_MAX_ERROR_LEN || room <= 0)
				room = ICMP_MAX_ERROR_LEN;
			room -= (int)sizeof(iphdr) + icmp_param.replyopts.opt.optlen + (int)sizeof(icmphdr);
			icmp_param.data_len = (int)skb_in->len - icmp_param.offset;
			if (icmp_param.data_len > room)
				icmp_param.data_len = room;
			icmp_param.head_len = sizeof(icmphdr);
			if (icmp_param.data_len >= 0)
				icmp_push_reply(&icmp_param, &ipc, &out);
		}
		ip_rt_put(out);
	}
out_unlock:
	icmp_xmit_unlock(sk);
}

int icmp_rcv(sk_buff *skb)
{
	rtable *rt = skb_rtable(skb);
	if (!rt || !icmp_policy_allows(skb)) {
		kfree_skb(skb);
		return 0;
	}
	net *net = dev_net(rt->u.dst.dev);
	skb->transport_header = skb->data;
	ICMP_INC_STATS_BH(net, ICMP_MIB_INMSGS);

	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (!csum_fold(skb->csum))
			break;
		[[fallthrough]];
	case CHECKSUM_NONE:
		skb->csum = 0;
		if (csum_fold(skb_checksum(skb, 0, skb->len, 0)))
			goto error;
		break;
	default:
		break;
	}

	if (!pskb_may_pull(skb, sizeof(icmphdr)))
		goto error;
	{
		icmphdr *icmph = icmp_hdr(skb);
		skb_pull(skb, sizeof(icmphdr));
		ICMPMSGIN_INC_STATS_BH(net, icmph->type);
		if (icmph->type > NR_ICMP_TYPES)
			goto error;
		if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST)) {
			if ((icmph->type == ICMP_ECHO || icmph->type == ICMP_TIMESTAMP) &&
			    net->ipv4.sysctl_icmp_echo_ignore_broadcasts)
				goto error;
			if (icmph->type != ICMP_ECHO && icmph->type != ICMP_TIMESTAMP &&
			    icmph->type != ICMP_ADDRESS && icmph->type != ICMP_ADDRESSREPLY)
				goto error;
		}
		icmp_pointers[icmph->type].handler(skb);
	}
drop:
	kfree_skb(skb);
	return 0;
error:
	ICMP_INC_STATS_BH(net, ICMP_MIB_INERRORS);
	goto drop;
}

int icmp_init(void) { return register_pernet_subsys(&icmp_sk_ops); }
}
