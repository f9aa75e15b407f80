// IPv4 transmit: headers for connected and corked senders, replies from the control socket,
// the local-out and post-routing steps, fragmentation and the hand-off to the neighbour.
#include <asm/checksum.h>
#include <asm/page_types.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/icmp.h>
#include <quorv/igmp.h>
#include <quorv/if_packet.h>
#include <quorv/inet_sock.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/ipv4_sysctl.h>
#include <quorv/mm.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/tcp.h>
#include <quorv/netfilter.h>
#include <quorv/printk.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/sock_sysctl.h>
#include <quorv/socket_iovec.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

// Puts IPv4 headers on transport data and carries the packets down to the neighbour layer.
// ip_queue_xmit and ip_build_and_send_pkt take one ready buffer, while ip_append_data and
// ip_append_page gather pieces on sk_write_queue, with route, options and fragment size kept in
// inet->cork, until ip_push_pending_frames joins them or ip_flush_pending_frames drops them. The
// senders meet in ip_local_out; ip_output or ip_mc_output then leads through post-routing to
// ip_finish_output, which fragments if needed. Appends and pushes take no lock themselves, so the
// caller must keep others off the socket meanwhile, as ip_send_reply does.
int sysctl_ip_default_ttl = 64;

namespace {

constexpr unsigned int IPCORK_OPT = 1;
// The numeric order matters: ip_push_pending_frames compares with < and >=, so PROBE counts there
// as at least as strict as DO.
constexpr u8 IP_PMTUDISC_WANT = 1, IP_PMTUDISC_DO = 2, IP_PMTUDISC_PROBE = 3;

u32 dst_mtu(const dst_entry *dst) { return dst_metric(dst, RTAX_MTU); }

bool dst_metric_locked(const dst_entry *dst, int metric)
{
	return dst_metric(dst, RTAX_LOCK) & (1u << metric);
}

// Guards the inet_sk cast, since a buffer may have no owner or one of another family.
bool is_inet(const sock *sk) { return sk && sk->__sk_common.skc_family == AF_INET; }

// WANT sets DF only while the route's MTU may still change; a locked MTU allows fragmentation
// instead. PROBE gives false here, and ip_push_pending_frames sets DF for it separately.
bool ip_dont_fragment(const sock *sk, const dst_entry *dst)
{
	u8 pmtudisc = inet_sk(sk)->pmtudisc;
	return pmtudisc == IP_PMTUDISC_DO ||
	       (pmtudisc == IP_PMTUDISC_WANT && !dst_metric_locked(dst, RTAX_MTU));
}

// A negative uc_ttl means the socket chose none, so the route's hop limit applies.
u8 ip_select_ttl(const inet_sock *inet, const dst_entry *dst)
{
	int ttl = inet->uc_ttl;
	if (ttl < 0)
		ttl = (int)dst_metric(dst, RTAX_HOPLIMIT);
	return (u8)ttl;
}

// Needs frag_off already written, because DF decides where the ID comes from. With DF a connected
// socket uses its own counter and skips one ID per extra segment: id 100 with more = 2 sends 100
// and leaves 103. Without a peer address the ID is 0, as no fragments will need matching.
void ip_select_ident_more(iphdr *iph, dst_entry *dst, sock *sk, int more)
{
	if (iph->frag_off & htons(IP_DF)) {
		if (sk && inet_sk(sk)->daddr) {
			iph->id = htons(inet_sk(sk)->id);
			inet_sk(sk)->id = (u16)(inet_sk(sk)->id + 1 + more);
		} else {
			iph->id = 0;
		}
	} else {
		__ip_select_ident(iph, dst, more);
	}
}

// A probing socket is measured against the device's MTU, so its packets may exceed the MTU
// recorded for the route.
unsigned int ip_skb_dst_mtu(sk_buff *skb)
{
	if (is_inet(skb->sk) && inet_sk(skb->sk)->pmtudisc == IP_PMTUDISC_PROBE)
		return skb_dst(skb)->dev->mtu;
	return dst_mtu(skb_dst(skb));
}

// Returns the cached route without taking a reference, so a caller that stores it elsewhere must
// clone it. An obsolete entry that fails its check is dropped, and null tells the caller to do a
// new lookup.
dst_entry *sk_dst_check_cached(sock *sk)
{
	auto *dst = (dst_entry *)sk->sk_dst_cache;
	if (dst && dst->obsolete && dst->ops && dst->ops->check && !dst->ops->check(dst, 0)) {
		sk->sk_dst_cache = nullptr;
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

// Charges the socket for bytes added after a buffer was allocated. Callers raise truesize by the
// same amount, so that freeing the buffer gives back exactly what was charged.
void wmem_add(sock *sk, int n) { __atomic_add_fetch(&sk->sk_wmem_alloc.counter, n, __ATOMIC_SEQ_CST); }

// Writes slot i and makes it the last one. It takes no page reference; the caller has to supply
// one.
void fill_page_desc(sk_buff *skb, int i, page *pg, int off, int size)
{
	skb_frag_t *frag = &skb_shinfo(skb)->frags[i];
	frag->page = pg;
	frag->page_offset = (u32)off;
	frag->size = (u32)size;
	skb_shinfo(skb)->nr_frags = (unsigned short)(i + 1);
}

// Counts the linear part and the page fragments but not frag_list, which skb->len does include.
unsigned int skb_pagelen(const sk_buff *skb)
{
	unsigned int len = skb_headlen(skb);
	for (int i = 0; i < skb_shinfo(skb)->nr_frags; i++)
		len += skb_shinfo(skb)->frags[i].size;
	return len;
}

// Gathers a large UDP datagram in a single buffer and leaves the cutting to the device. The first
// call builds the buffer with its header room; later calls find it at the queue's tail and only
// add data.
int ip_ufo_append_data(sock *sk, ip_getfrag_t getfrag, void *from, int length, int hh_len,
		       int fragheaderlen, int transhdrlen, int mtu, unsigned int flags)
{
	sk_buff *skb = skb_peek_tail(&sk->sk_write_queue);
	int err;
	if (!skb) {
		skb = sock_alloc_send_skb(sk, (unsigned long)(hh_len + fragheaderlen + transhdrlen + 20),
					  (int)(flags & MSG_DONTWAIT), &err);
		if (!skb)
			return err;
		skb_reserve(skb, hh_len);
		skb_put(skb, (unsigned)(fragheaderlen + transhdrlen));
		skb->network_header = skb->data;
		skb->transport_header = skb->data + fragheaderlen;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum = 0;
		sk->sk_sndmsg_off = 0;
		// Payload per fragment: an MTU of 1500 with a 20-byte header gives 1480.
		skb_shinfo(skb)->gso_size = (unsigned short)(mtu - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
		__skb_queue_tail(&sk->sk_write_queue, skb);
	}
	return skb_append_datato_frags(sk, skb, getfrag, from, length - transhdrlen);
}

// Link-layer room a bridged VLAN or PPPoE frame adds.
unsigned int nf_bridge_pad(const sk_buff *skb)
{
	if (!skb->nf_bridge)
		return 0;
	if (skb->protocol == htons(0x8100))
		return 4;
	if (skb->protocol == htons(0x8864))
		return 8;
	return 0;
}

}  // namespace

extern "C" {

// The check field lies inside the summed header, so it must be zero during the sum. Any later
// change to the header needs another call.
void ip_send_check(iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}

// A return of 1 means the hook let the packet pass and the caller must send it on, as ip_local_out
// does. With other values the packet is no longer the caller's.
int __ip_local_out(sk_buff *skb)
{
	iphdr *iph = ip_hdr(skb);
	// Length and checksum wait until the buffer has its final size, and come before the hook so
	// that it sees a complete header.
	iph->tot_len = htons((u16)skb->len);
	ip_send_check(iph);
	return nf_hook_thresh(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, skb_dst(skb)->dev,
			      dst_output, NF_IP_PRI_FIRST);
}

int ip_local_out(sk_buff *skb)
{
	int err = __ip_local_out(skb);
	if (err == 1)
		err = dst_output(skb);
	return err;
}

// Runs for each new fragment, so that flags set on the original, such as IPSKB_FRAG_COMPLETE,
// reach them all.
void ip_copy_metadata(sk_buff *to, sk_buff *from)
{
	skb_copy_frag_metadata(to, from);
	IPCB(to)->flags = IPCB(from)->flags;
	to->ipvs_property = from->ipvs_property;
}

// Feeds a copy back into the receive path as if it had just arrived. The pull makes data start at
// the IP header, and the checksum is marked as needing no test because the packet never left the
// host.
int ip_dev_loopback_xmit(sk_buff *newskb)
{
	newskb->mac_header = newskb->data;
	skb_pull(newskb, (unsigned)(newskb->network_header - newskb->data));
	newskb->pkt_type = PACKET_LOOPBACK;
	newskb->ip_summed = CHECKSUM_UNNECESSARY;
	WARN_ON(!skb_dst(newskb));
	netif_rx(newskb);
	return 0;
}

int ip_finish_output2(sk_buff *skb)
{
	dst_entry *dst = skb_dst(skb);
	rtable *rt = (rtable *)dst;
	net_device *dev = dst->dev;
	unsigned int hh_len = LL_RESERVED_SPACE(dev);

	if (rt->rt_type == RTN_MULTICAST) {
		IP_INC_STATS(dev_net(dev), IPSTATS_MIB_OUTMCASTPKTS);
		IP_ADD_STATS(dev_net(dev), IPSTATS_MIB_OUTMCASTOCTETS, skb->len);
	} else if (rt->rt_type == RTN_BROADCAST) {
		IP_INC_STATS(dev_net(dev), IPSTATS_MIB_OUTBCASTPKTS);
		IP_ADD_STATS(dev_net(dev), IPSTATS_MIB_OUTBCASTOCTETS, skb->len);
	}
	// The link-layer header is later pushed in front of the IP header, so a buffer with too little
	// headroom is replaced by a roomier copy. The copy is charged to the socket before the
	// original is freed.
	if ((unsigned)skb_headroom(skb) < hh_len && dev->header_ops) {
		sk_buff *skb2 = skb_realloc_headroom(skb, hh_len);
		if (!skb2) {
			kfree_skb(skb);
			return -ENOMEM;
		}
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		kfree_skb(skb);
		skb = skb2;
	}
	if (dst->hh)
		return neigh_hh_output(dst->hh, skb);
	if (dst->neighbour)
		return dst->neighbour->output(skb);
	if (net_ratelimit())
		printk(KERN_DEBUG "ip_finish_output2: No header cache and no neighbour!\n");
	kfree_skb(skb);
	return -EINVAL;
}

int ip_finish_output(sk_buff *skb)
{
	// A route with a transform goes through dst_output again. The flag makes post_routing skip its
	// hook if the packet comes back there.
	if (skb_dst(skb)->xfrm) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return dst_output(skb);
	}
	// A buffer with gso_size may exceed the MTU, because segmentation cuts it up further down.
	if (skb->len > ip_skb_dst_mtu(skb) && !skb_shinfo(skb)->gso_size)
		return ip_fragment(skb, ip_finish_output2);
	return ip_finish_output2(skb);
}

static int post_routing(sk_buff *skb)
{
	if (IPCB(skb)->flags & IPSKB_REROUTED)
		return ip_finish_output(skb);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb->dev, ip_finish_output);
}

int ip_output(sk_buff *skb)
{
	net_device *dev = skb_dst(skb)->dev;

	IP_INC_STATS(dev_net(dev), IPSTATS_MIB_OUTPKTS);
	IP_ADD_STATS(dev_net(dev), IPSTATS_MIB_OUTOCTETS, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return post_routing(skb);
}

int ip_mc_output(sk_buff *skb)
{
	sock *sk = skb->sk;
	rtable *rt = skb_rtable(skb);
	net_device *dev = rt->u.dst.dev;

	IP_INC_STATS(dev_net(dev), IPSTATS_MIB_OUTPKTS);
	IP_ADD_STATS(dev_net(dev), IPSTATS_MIB_OUTOCTETS, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);

	if (rt->rt_flags & RTCF_MULTICAST) {
		// A socket with mc_loop off gets no local copy, and a forwarded packet is looped only if
		// the route is also local. If the clone fails, just the local copy is lost.
		if ((!is_inet(sk) || inet_sk(sk)->mc_loop) &&
		    ((rt->rt_flags & RTCF_LOCAL) || !(IPCB(skb)->flags & IPSKB_FORWARDED))) {
			sk_buff *newskb = skb_clone(skb, GFP_ATOMIC);
			if (newskb)
				NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, newskb, nullptr, newskb->dev,
					ip_dev_loopback_xmit);
		}
		// A TTL of 0 keeps the datagram on this host.
		if (ip_hdr(skb)->ttl == 0) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (rt->rt_flags & RTCF_BROADCAST) {
		sk_buff *newskb = skb_clone(skb, GFP_ATOMIC);
		if (newskb)
			NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, newskb, nullptr, newskb->dev,
				ip_dev_loopback_xmit);
	}
	return post_routing(skb);
}

}  // extern "C"

namespace {

// Whether the buffer's frag list already holds pieces of fragment size, each with room for a
// copy of the header, so that they go out as they are: the pieces are then charged to the
// socket apart; when they do not, everything is left as it was.
bool ip_frag_list_fits(sk_buff *skb, int mtu, unsigned int hlen)
{
	iphdr *iph = ip_hdr(skb);
	sk_buff *list = skb_shinfo(skb)->frag_list;
	int first_len = (int)skb_pagelen(skb);
	// The head must fit in one fragment and carry a multiple of 8 payload bytes, as offsets count
	// in units of 8. It must not be a fragment already, nor be cloned, since its header is
	// rewritten in place.
	if (first_len - (int)hlen > mtu || ((first_len - hlen) & 7) || (iph->frag_off & htons(IP_MF | IP_OFFSET)) ||
	    skb_cloned(skb))
		return false;
	sk_buff *frag;
	for (frag = list; frag; frag = frag->next) {
		// Only the last piece may have a length that is not a multiple of 8. The headroom is for
		// the header that ip_fragment_list pushes in front.
		if ((int)frag->len > mtu || ((frag->len & 7) && frag->next) || (unsigned)skb_headroom(frag) < hlen ||
		    skb_shared(frag) || frag->sk)
			break;
		// The head's truesize covers the whole list. Each piece takes over its own share, which
		// sock_wfree gives back when that piece is freed.
		if (skb->sk) {
			frag->sk = skb->sk;
			frag->destructor = sock_wfree;
		}
		skb->truesize -= frag->truesize;
	}
	if (!frag)
		return true;
	// Undoes the transfer for the pieces before the failing one, which was itself left untouched.
	for (sk_buff *f = list; f != frag; f = f->next) {
		if (skb->sk) {
			f->sk = nullptr;
			f->destructor = nullptr;
		}
		skb->truesize += f->truesize;
	}
	return false;
}

// Sends the head and then each piece of its frag list as a fragment of its own.
int ip_fragment_list(sk_buff *skb, int (*output)(sk_buff *), net *net, unsigned int hlen)
{
	iphdr *iph = ip_hdr(skb);
	int first_len = (int)skb_pagelen(skb);
	int offset = 0;
	int err;
	sk_buff *frag = skb_shinfo(skb)->frag_list;
	// The head is cut off from the list and its lengths shrink to its own bytes; the pieces remain
	// linked through next.
	skb_shinfo(skb)->frag_list = nullptr;
	skb->data_len = (unsigned)first_len - skb_headlen(skb);
	skb->len = (unsigned)first_len;
	iph->tot_len = htons((u16)first_len);
	iph->frag_off = htons(IP_MF);
	ip_send_check(iph);

	for (;;) {
		// The next header is prepared before the current fragment is sent, because it is copied
		// from that fragment, which output may free.
		if (frag) {
			frag->ip_summed = CHECKSUM_NONE;
			frag->transport_header = frag->data;
			skb_push(frag, hlen);
			frag->network_header = frag->data;
			memcpy(frag->network_header, iph, hlen);
			iph = ip_hdr(frag);
			iph->tot_len = htons((u16)frag->len);
			ip_copy_metadata(frag, skb);
			// The head keeps the full options. The first piece's copy is reduced once, and later
			// pieces inherit the reduced header.
			if (offset == 0)
				ip_options_fragment(frag);
			// Adds the payload of the fragment about to go out: 1480 bytes in the head give the
			// next one offset 1480, stored as 185.
			offset += (int)(skb->len - hlen);
			iph->frag_off = htons((u16)(offset >> 3));
			if (frag->next)
				iph->frag_off |= htons(IP_MF);
			ip_send_check(iph);
		}
		err = output(skb);
		// Every fragment sent counts, the head as much as the rest.
		if (!err)
			IP_INC_STATS(net, IPSTATS_MIB_FRAGCREATES);
		if (err || !frag)
			break;
		skb = frag;
		frag = skb->next;
		skb->next = nullptr;
	}
	if (err == 0) {
		IP_INC_STATS(net, IPSTATS_MIB_FRAGOKS);
		return 0;
	}
	// The buffer given to output is no longer ours even on failure, so only the pieces not yet
	// handed over are freed.
	while (frag) {
		skb = frag->next;
		kfree_skb(frag);
		frag = skb;
	}
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	return err;
}

// Copies the payload into new fragments of at most mtu bytes, each with the header.
int ip_fragment_copy(sk_buff *skb, int (*output)(sk_buff *), net_device *dev, int mtu, unsigned int hlen)
{
	net *net = dev_net(dev);
	iphdr *iph = ip_hdr(skb);
	unsigned int pad = nf_bridge_pad(skb);
	unsigned int ll_rs = LL_RESERVED_SPACE(dev) + pad;
	// Any bytes in front of the IP header are left out of the payload count and skipped in the
	// read position.
	int left = (int)skb->len - (int)hlen - (int)(skb->network_header - skb->data);
	int ptr = (int)(skb->network_header - skb->data) + (int)hlen;
	mtu -= (int)pad;
	// The packet may itself be a fragment: offsets then continue from its own, and its MF flag
	// stays on the last piece cut from it.
	int offset = (ntohs(iph->frag_off) & IP_OFFSET) << 3;
	bool not_last_frag = iph->frag_off & htons(IP_MF);
	int err = 0;

	while (left > 0) {
		int len = left;
		if (len > mtu)
			len = mtu;
		// All pieces but the last must be multiples of 8. With room for 1480, a payload of 3008
		// goes out as 1480, 1480 and 48 bytes at stored offsets 0, 185 and 370.
		if (len < left)
			len &= ~7;
		// Room for fewer than 8 bytes rounds down to 0, and the loop would never advance.
		if (len <= 0) {
			err = -EMSGSIZE;
			goto fail;
		}
		sk_buff *skb2 = alloc_skb((unsigned)len + hlen + ll_rs, GFP_ATOMIC);
		if (!skb2) {
			if (net_msg_warn && net_ratelimit())
				printk(KERN_INFO "IP: frag: no memory for new fragment!\n");
			err = -ENOMEM;
			goto fail;
		}
		ip_copy_metadata(skb2, skb);
		skb_reserve(skb2, (int)ll_rs);
		skb_put(skb2, (unsigned)len + hlen);
		skb2->network_header = skb2->data;
		skb2->transport_header = skb2->data + hlen;
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		// The header is taken from the original each time. ip_options_fragment trims the original
		// only after this first copy, so the first fragment keeps the full options.
		memcpy(skb2->network_header, skb->network_header, hlen);
		if (skb_copy_bits(skb, ptr, skb2->transport_header, len)) {
			kfree_skb(skb2);
			err = -EFAULT;
			goto fail;
		}
		left -= len;

		iph = ip_hdr(skb2);
		iph->frag_off = htons((u16)(offset >> 3));
		// Later fragments carry only the options copied into every fragment.
		if (offset == 0)
			ip_options_fragment(skb);
		if (left > 0 || not_last_frag)
			iph->frag_off |= htons(IP_MF);
		ptr += len;
		offset += len;
		iph->tot_len = htons((u16)(len + (int)hlen));
		ip_send_check(iph);

		err = output(skb2);
		if (err)
			goto fail;
		IP_INC_STATS(net, IPSTATS_MIB_FRAGCREATES);
	}
	kfree_skb(skb);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGOKS);
	return err;

fail:
	kfree_skb(skb);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	return err;
}

}  // namespace

extern "C" {

// Sends a buffer that is already divided as it stands, and copies otherwise. It takes over skb,
// which is either freed or passed to output.
int ip_fragment(sk_buff *skb, int (*output)(sk_buff *))
{
	iphdr *iph = ip_hdr(skb);
	rtable *rt = skb_rtable(skb);
	net_device *dev = rt->u.dst.dev;
	net *net = dev_net(dev);

	// local_df permits fragmentation despite DF. Otherwise the source is told the usable MTU by
	// ICMP, which reads skb, so the free comes last.
	if ((iph->frag_off & htons(IP_DF)) && !skb->local_df) {
		IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(ip_skb_dst_mtu(skb)));
		kfree_skb(skb);
		return -EMSGSIZE;
	}

	unsigned int hlen = iph->ihl * 4u;
	// From here on mtu means payload per fragment, such as 1500 - 20 = 1480.
	int mtu = (int)dst_mtu(&rt->u.dst) - (int)hlen;
	IPCB(skb)->flags |= IPSKB_FRAG_COMPLETE;
	if (skb_shinfo(skb)->frag_list && ip_frag_list_fits(skb, mtu, hlen))
		return ip_fragment_list(skb, output, net, hlen);
	return ip_fragment_copy(skb, output, dev, mtu, hlen);
}

// skb must come with an owning socket and headroom for the IP header and options. A nonzero
// ipfragok leaves DF off. A route already on the buffer is kept; failing that the socket's cached
// route is tried, then a new lookup.
int ip_queue_xmit(sk_buff *skb, int ipfragok)
{
	sock *sk = skb->sk;
	inet_sock *inet = inet_sk(sk);
	ip_options *opt = inet->opt;
	rtable *rt = skb_rtable(skb);
	iphdr *iph;

	if (!rt) {
		rt = (rtable *)sk_dst_check_cached(sk);
		if (!rt) {
			__be32 daddr = inet->daddr;
			// With source routing the lookup aims at the first hop, while the final address goes
			// to ip_options_build.
			if (opt && opt->srr)
				daddr = opt->faddr;
			flowi fl = {};
			fl.oif = sk->__sk_common.skc_bound_dev_if;
			fl.mark = sk->sk_mark;
			fl.fl4_dst = daddr;
			fl.fl4_src = inet->saddr;
			fl.fl4_tos = (u8)((inet->tos & 0x1e) | (sock_flag(sk, SOCK_LOCALROUTE) ? 1 : 0));
			fl.proto = sk->sk_protocol;
			fl.flags = inet->transparent ? FLOWI_FLAG_ANYSRC : 0;
			fl.uli_u.ports.sport = inet->sport;
			fl.uli_u.ports.dport = inet->dport;
			if (ip_route_output_flow(sock_net(sk), &rt, &fl, sk, 0))
				goto no_route;
			// The lookup's reference passes to the socket's cache, which is why the buffer clones
			// one of its own below.
			sk_setup_caps(sk, &rt->u.dst);
		}
		skb_dst_set(skb, dst_clone(&rt->u.dst));
	}
	// Strict source routing requires the next hop to be a direct neighbour; a gateway that differs
	// from the destination shows it is not.
	if (opt && opt->is_strictroute && rt->rt_dst != rt->rt_gateway)
		goto no_route;

	skb_push(skb, sizeof(iphdr) + (opt ? opt->optlen : 0));
	skb->network_header = skb->data;
	iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->frag_off = (ip_dont_fragment(sk, &rt->u.dst) && !ipfragok) ? htons(IP_DF) : 0;
	iph->ttl = ip_select_ttl(inet, &rt->u.dst);
	iph->protocol = sk->sk_protocol;
	iph->saddr = rt->rt_src;
	iph->daddr = rt->rt_dst;
	if (opt && opt->optlen) {
		// ihl counts 32-bit words: 12 bytes of options make it 5 + 3 = 8.
		iph->ihl = (u8)(iph->ihl + (opt->optlen >> 2));
		ip_options_build(skb, opt, inet->daddr, rt, 0);
	}
	{
		// A buffer to be segmented uses one ID per segment, so the counter has to move past all of
		// them.
		int segs = skb_shinfo(skb)->gso_segs ? skb_shinfo(skb)->gso_segs : 1;
		ip_select_ident_more(iph, &rt->u.dst, sk, segs - 1);
	}
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	return ip_local_out(skb);

no_route:
	IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTNOROUTES);
	kfree_skb(skb);
	return -EHOSTUNREACH;
}

// skb must already carry a route, which supplies both header addresses; daddr serves only the
// options.
int ip_build_and_send_pkt(sk_buff *skb, sock *sk, __be32 saddr, __be32 daddr, ip_options *opt)
{
	inet_sock *inet = inet_sk(sk);
	rtable *rt = skb_rtable(skb);
	(void)saddr;

	skb_push(skb, sizeof(iphdr) + (opt ? opt->optlen : 0));
	skb->network_header = skb->data;
	iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->frag_off = ip_dont_fragment(sk, &rt->u.dst) ? htons(IP_DF) : 0;
	iph->ttl = ip_select_ttl(inet, &rt->u.dst);
	iph->daddr = rt->rt_dst;
	iph->saddr = rt->rt_src;
	iph->protocol = sk->sk_protocol;
	ip_select_ident_more(iph, &rt->u.dst, sk, 0);
	if (opt && opt->optlen) {
		iph->ihl = (u8)(iph->ihl + (opt->optlen >> 2));
		ip_options_build(skb, opt, daddr, rt, 0);
	}
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	return ip_local_out(skb);
}

// When the device is to do the checksum the data is merely copied; otherwise it is summed in the
// same pass.
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, sk_buff *skb)
{
	auto *iov = (const iovec *)from;
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		return memcpy_fromiovecend((unsigned char *)to, iov, offset, len) ? -EFAULT : 0;
	__wsum csum = 0;
	if (csum_partial_copy_fromiovecend((unsigned char *)to, iov, offset, (unsigned int)len, &csum))
		return -EFAULT;
	// odd is the block's position in the buffer. A block at an odd position needs its sum
	// byte-swapped before it is added.
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

// Reads kernel memory, so it has no fault to report. It always sums, and ip_send_reply builds the
// transport checksum from that.
int ip_reply_glue_bits(void *dptr, char *to, int offset, int len, int odd, sk_buff *skb)
{
	__wsum csum = csum_partial_copy_nocheck((char *)dptr + offset, to, len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

}  // extern "C"

namespace {

// The datagram under way as appends see it: its route and options, and the sizes its pieces
// are cut to.
struct ip_append {
	rtable *rt;
	ip_options *opt;
	net_device *dev;
	// maxfraglen is the header plus the largest payload that is a multiple of 8. exthdrlen and
	// transhdrlen fall to 0 once the first piece is queued.
	int mtu, exthdrlen, transhdrlen, hh_len, fragheaderlen, maxfraglen, csummode;
};

// The first append of a datagram corks its route, options and fragment size; later ones take
// them from the cork, with no headers of their own.
int ip_append_cork(sock *sk, ipcm_cookie *ipc, rtable **rtp, ip_append *a, int *length)
{
	inet_sock *inet = inet_sk(sk);
	if (!skb_queue_empty(&sk->sk_write_queue)) {
		a->rt = (rtable *)inet->cork.dst;
		a->opt = (inet->cork.flags & IPCORK_OPT) ? inet->cork.opt : nullptr;
		a->transhdrlen = 0;
		a->exthdrlen = 0;
		a->mtu = (int)inet->cork.fragsize;
		return 0;
	}
	ip_options *opt = ipc->opt;
	if (opt) {
		// The options are copied because the caller's may be on its stack, as in ip_send_reply,
		// while the cork lasts until the push. Allocating the maximum lets the block hold options
		// of any length.
		if (!inet->cork.opt) {
			inet->cork.opt = (ip_options *)kmalloc(sizeof(ip_options) + MAX_IPOPTLEN, sk->sk_allocation);
			if (!inet->cork.opt)
				return -ENOBUFS;
		}
		memcpy(inet->cork.opt, opt, sizeof(ip_options) + opt->optlen);
		inet->cork.flags |= IPCORK_OPT;
		inet->cork.addr = ipc->addr;
		opt = inet->cork.opt;
	}
	a->opt = opt;
	a->rt = *rtp;
	if (!a->rt)
		return -EFAULT;
	*rtp = nullptr;
	dst_entry *path = a->rt->u.dst.path ? a->rt->u.dst.path : &a->rt->u.dst;
	a->mtu = inet->pmtudisc == IP_PMTUDISC_PROBE ? (int)a->rt->u.dst.dev->mtu : (int)dst_mtu(path);
	inet->cork.fragsize = (unsigned)a->mtu;
	// The caller's route reference now belongs to the cork, hence the cleared *rtp.
	// ip_cork_release drops it unless a push has passed it to the buffer.
	inet->cork.dst = &a->rt->u.dst;
	inet->cork.length = 0;
	sk->sk_sndmsg_page = nullptr;
	sk->sk_sndmsg_off = 0;
	// Added to both length and transhdrlen, this takes up room in the first piece without any data
	// being fetched for it.
	a->exthdrlen = a->rt->u.dst.header_len;
	*length += a->exthdrlen;
	a->transhdrlen += a->exthdrlen;
	return 0;
}

// Queues a new piece after prev (none for the first): the part of prev beyond the fragment
// size moves into it, then as much of the data as a fragment holds. The first piece carries
// the headers' room. *offset and *length advance only when it is queued.
int ip_append_new_skb(sock *sk, ip_append *a, ip_getfrag_t getfrag, void *from, sk_buff *prev, int *offset,
		      int *length, ipcm_cookie *ipc, unsigned int flags)
{
	// With an MTU of 1006 and a 20-byte header maxfraglen is 1004, so a prev filled to 1006 gives
	// up 2 bytes.
	int fraggap = prev ? (int)prev->len - a->maxfraglen : 0;
	int datalen = *length + fraggap;
	// Data that fits may use the whole MTU, as this can be the last fragment. Otherwise the piece
	// ends on a multiple of 8: with MTU 1006, 1508 bytes are cut to 984.
	if (datalen > a->mtu - a->fragheaderlen)
		datalen = a->maxfraglen - a->fragheaderlen;
	int fraglen = datalen + a->fragheaderlen;
	// If more data is announced and the device takes no page fragments, a full MTU is allocated so
	// that later appends can fill the linear area.
	int alloclen = (flags & MSG_MORE) && !(a->dev->features & NETIF_F_SG) ? a->mtu : datalen + a->fragheaderlen;
	if (datalen == *length + fraggap)
		alloclen += a->rt->u.dst.trailer_len;

	int err = 0;
	sk_buff *skb;
	// Zero for later pieces, and also for a first append without a transport header, as from
	// ip_send_reply. Those are refused once the socket's charge exceeds twice sk_sndbuf.
	if (a->transhdrlen) {
		skb = sock_alloc_send_skb(sk, (unsigned long)(alloclen + a->hh_len + 15), (int)(flags & MSG_DONTWAIT),
					  &err);
	} else {
		skb = nullptr;
		if (__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED) <= 2 * sk->sk_sndbuf)
			skb = sock_wmalloc(sk, (unsigned long)(alloclen + a->hh_len + 15), 1, sk->sk_allocation);
		if (!skb)
			err = -ENOBUFS;
		else
			ipc->shtx = 0;
	}
	if (!skb)
		return err;

	skb->ip_summed = (u8)a->csummode;
	skb->csum = 0;
	skb_reserve(skb, a->hh_len);
	skb_shinfo(skb)->tx_flags.flags = ipc->shtx;
	unsigned char *data = skb_put(skb, (unsigned)fraglen);
	skb->network_header = data + a->exthdrlen;
	skb->transport_header = skb->network_header + a->fragheaderlen;
	data += a->fragheaderlen;

	// The moved bytes are summed during the copy and taken out of prev's sum. They start at a
	// multiple of 8 in the payload, so no byte swap is needed.
	if (fraggap > 0) {
		skb->csum = skb_copy_and_csum_bits(prev, a->maxfraglen, data + a->transhdrlen, fraggap, 0);
		prev->csum = csum_sub(prev->csum, skb->csum);
		data += fraggap;
		pskb_trim(prev, (unsigned)a->maxfraglen);
	}
	int copy = datalen - a->transhdrlen - fraggap;
	if (copy > 0 && getfrag(from, (char *)data + a->transhdrlen, *offset, copy, fraggap, skb) < 0) {
		kfree_skb(skb);
		return -EFAULT;
	}
	*offset += copy;
	*length -= datalen - fraggap;
	// Later pieces must not reserve this room again, nor ask for device checksumming, which is
	// used only when the first append fits in one fragment.
	a->transhdrlen = 0;
	a->exthdrlen = 0;
	a->csummode = CHECKSUM_NONE;
	__skb_queue_tail(&sk->sk_write_queue, skb);
	return 0;
}

// Appends up to *copy bytes to the piece's last page fragment (the socket's send page), or to
// a new page: *copy is cut to what the page holds.
int ip_append_to_page(sock *sk, sk_buff *skb, ip_getfrag_t getfrag, void *from, int offset, int *copy)
{
	int i = skb_shinfo(skb)->nr_frags;
	skb_frag_t *frag = i ? &skb_shinfo(skb)->frags[i - 1] : nullptr;
	page *pg = sk->sk_sndmsg_page;
	int off = (int)sk->sk_sndmsg_off;

	if (pg && off < (int)PAGE_SIZE) {
		int left = (int)PAGE_SIZE - off;
		if (*copy >= left)
			*copy = left;
		// The last slot can grow only if it ends exactly where the page's free space begins.
		// Otherwise a new slot is opened, with its own page reference.
		if (!frag || pg != frag->page || (int)(frag->page_offset + frag->size) != off) {
			if (i == MAX_SKB_FRAGS)
				return -EMSGSIZE;
			get_page(pg);
			fill_page_desc(skb, i, pg, off, 0);
			frag = &skb_shinfo(skb)->frags[i];
		}
	} else if (i < MAX_SKB_FRAGS) {
		if (*copy > (int)PAGE_SIZE)
			*copy = (int)PAGE_SIZE;
		pg = alloc_pages(sk->sk_allocation, 0);
		if (!pg)
			return -ENOMEM;
		sk->sk_sndmsg_page = pg;
		sk->sk_sndmsg_off = 0;
		fill_page_desc(skb, i, pg, 0, 0);
		frag = &skb_shinfo(skb)->frags[i];
	} else {
		return -EMSGSIZE;
	}
	if (getfrag(from, (char *)page_address(frag->page) + frag->page_offset + frag->size, offset, *copy,
		    (int)skb->len, skb) < 0)
		return -EFAULT;
	// The counters move only after a successful copy, so a fault adds nothing to the buffer's
	// length.
	sk->sk_sndmsg_off += (u32)*copy;
	frag->size += (u32)*copy;
	skb->len += (unsigned)*copy;
	skb->data_len += (unsigned)*copy;
	skb->truesize += (unsigned)*copy;
	wmem_add(sk, *copy);
	return 0;
}

}  // namespace

extern "C" {

// length includes transhdrlen. The first call takes over *rtp; repeated calls extend the same
// datagram until it is pushed or flushed. On failure, pieces already queued stay for the caller to
// flush.
int ip_append_data(sock *sk, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		   ipcm_cookie *ipc, rtable **rtp, unsigned int flags)
{
	inet_sock *inet = inet_sk(sk);
	int offset = 0;

	if (flags & MSG_PROBE)
		return 0;
	ip_append a = {};
	a.transhdrlen = transhdrlen;
	a.csummode = CHECKSUM_NONE;
	int err = ip_append_cork(sk, ipc, rtp, &a, &length);
	if (err)
		return err;
	a.dev = a.rt->u.dst.dev;
	a.hh_len = (int)LL_RESERVED_SPACE(a.dev);
	a.fragheaderlen = (int)sizeof(iphdr) + (a.opt ? a.opt->optlen : 0);
	a.maxfraglen = ((a.mtu - a.fragheaderlen) & ~7) + a.fragheaderlen;

	// The IP length field has 16 bits, so the appends together must stay within 65535 less the
	// header.
	if (inet->cork.length + length > 0xFFFF - a.fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, a.rt->rt_dst, inet->dport, (u32)(a.mtu - a.exthdrlen));
		return -EMSGSIZE;
	}
	if (a.transhdrlen && length + a.fragheaderlen <= a.mtu &&
	    (a.dev->features & (NETIF_F_IP_CSUM | NETIF_F_NO_CSUM | NETIF_F_HW_CSUM)) && !a.exthdrlen)
		a.csummode = CHECKSUM_PARTIAL;

	// Counted in advance; the error path takes back whatever was not consumed.
	inet->cork.length += length;
	if ((length > a.mtu || !skb_queue_empty(&sk->sk_write_queue)) && sk->sk_protocol == IPPROTO_UDP &&
	    (a.dev->features & NETIF_F_UFO)) {
		err = ip_ufo_append_data(sk, getfrag, from, length, a.hh_len, a.fragheaderlen, a.transhdrlen, a.mtu,
					 flags);
		if (err)
			goto error;
		return 0;
	}

	{
		// A datagram's first append always queues a piece, even with no data.
		sk_buff *skb = skb_peek_tail(&sk->sk_write_queue);
		bool need_new = !skb;
		while (need_new || length > 0) {
			int copy = 0;
			if (!need_new) {
				// The full MTU is available only if the data ends in this piece. With MTU 1006 and
				// a piece of 1004 bytes, 2 more bytes still fit, but 3 start a new piece.
				copy = a.mtu - (int)skb->len;
				if (copy < length)
					copy = a.maxfraglen - (int)skb->len;
				need_new = copy <= 0;
			}
			if (need_new) {
				err = ip_append_new_skb(sk, &a, getfrag, from, skb, &offset, &length, ipc, flags);
				if (err)
					goto error;
				skb = skb_peek_tail(&sk->sk_write_queue);
				need_new = false;
				continue;
			}
			if (copy > length)
				copy = length;
			if (!(a.dev->features & NETIF_F_SG)) {
				unsigned int off = skb->len;
				if (getfrag(from, (char *)skb_put(skb, (unsigned)copy), offset, copy, (int)off, skb) < 0) {
					skb_trim(skb, off);
					err = -EFAULT;
					goto error;
				}
			} else {
				// copy may come back smaller when the page runs out, and the loop then goes round
				// for the rest.
				err = ip_append_to_page(sk, skb, getfrag, from, offset, &copy);
				if (err)
					goto error;
			}
			offset += copy;
			length -= copy;
		}
	}
	return 0;

error:
	inet->cork.length -= length;
	IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTDISCARDS);
	return err;
}

// Attaches the caller's page by reference instead of copying it. ip_append_data must have started
// the datagram, because route, options and fragment size come from the cork.
long ip_append_page(sock *sk, page *pg, int offset, unsigned long size, int flags)
{
	inet_sock *inet = inet_sk(sk);
	sk_buff *skb;
	rtable *rt;
	ip_options *opt = nullptr;
	int hh_len, mtu, len, err;
	int fragheaderlen, maxfraglen;
	net_device *dev;

	if (inet->hdrincl)
		return -EPERM;
	if ((unsigned)flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->sk_write_queue))
		return -EINVAL;

	rt = (rtable *)inet->cork.dst;
	if (inet->cork.flags & IPCORK_OPT)
		opt = inet->cork.opt;
	dev = rt->u.dst.dev;
	if (!(dev->features & NETIF_F_SG))
		return -EOPNOTSUPP;

	hh_len = (int)LL_RESERVED_SPACE(dev);
	mtu = (int)inet->cork.fragsize;
	fragheaderlen = (int)sizeof(iphdr) + (opt ? opt->optlen : 0);
	maxfraglen = ((mtu - fragheaderlen) & ~7) + fragheaderlen;

	if ((unsigned long)inet->cork.length + size > (unsigned long)(0xFFFF - fragheaderlen)) {
		ip_local_error(sk, EMSGSIZE, rt->rt_dst, inet->dport, (u32)mtu);
		return -EMSGSIZE;
	}
	skb = skb_peek_tail(&sk->sk_write_queue);
	if (!skb)
		return -EINVAL;

	inet->cork.length += (int)size;
	if ((size + skb->len > (unsigned long)mtu) && sk->sk_protocol == IPPROTO_UDP &&
	    (dev->features & NETIF_F_UFO)) {
		skb_shinfo(skb)->gso_size = (unsigned short)(mtu - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	}

	while (size > 0) {
		int i;
		if (skb_shinfo(skb)->gso_size) {
			len = (int)size;
		} else {
			len = mtu - (int)skb->len;
			if (len < (int)size)
				len = maxfraglen - (int)skb->len;
		}
		if (len <= 0) {
			sk_buff *skb_prev = skb;
			int alloclen, fraggap = (int)skb_prev->len - maxfraglen;

			// The new piece holds only headers and the bytes moved from the previous one; page
			// data is attached on the next pass.
			alloclen = fragheaderlen + hh_len + fraggap + 15;
			skb = sock_wmalloc(sk, (unsigned long)alloclen, 1, sk->sk_allocation);
			if (!skb) {
				err = -ENOBUFS;
				goto error;
			}
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
			skb_reserve(skb, hh_len);
			skb_put(skb, (unsigned)(fragheaderlen + fraggap));
			skb->network_header = skb->data;
			skb->transport_header = skb->data + fragheaderlen;
			if (fraggap > 0) {
				skb->csum = skb_copy_and_csum_bits(skb_prev, maxfraglen,
								   skb->transport_header, fraggap, 0);
				skb_prev->csum = csum_sub(skb_prev->csum, skb->csum);
				pskb_trim(skb_prev, (unsigned)maxfraglen);
			}
			__skb_queue_tail(&sk->sk_write_queue, skb);
			continue;
		}

		i = skb_shinfo(skb)->nr_frags;
		if (len > (int)size)
			len = (int)size;
		skb_frag_t *last = i ? &skb_shinfo(skb)->frags[i - 1] : nullptr;
		// Bytes that directly follow the last slot in the same page lengthen it, with no further
		// reference.
		if (last && last->page == pg && (int)(last->page_offset + last->size) == offset) {
			last->size += (u32)len;
		} else if (i < MAX_SKB_FRAGS) {
			get_page(pg);
			fill_page_desc(skb, i, pg, offset, len);
		} else {
			err = -EMSGSIZE;
			goto error;
		}
		if (skb->ip_summed == CHECKSUM_NONE) {
			__wsum csum = csum_partial((char *)page_address(pg) + offset, len, 0);
			skb->csum = csum_block_add(skb->csum, csum, (int)skb->len);
		}
		skb->len += (unsigned)len;
		skb->data_len += (unsigned)len;
		skb->truesize += (unsigned)len;
		wmem_add(sk, len);
		offset += len;
		size -= (unsigned long)len;
	}
	return 0;

error:
	inet->cork.length -= (int)size;
	IP_INC_STATS(sock_net(sk), IPSTATS_MIB_OUTDISCARDS);
	return err;
}

// May be called with nothing corked: kfree accepts null, and the route is tested first.
void ip_cork_release(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	inet->cork.flags &= ~IPCORK_OPT;
	kfree(inet->cork.opt);
	inet->cork.opt = nullptr;
	if (inet->cork.dst) {
		dst_release(inet->cork.dst);
		inet->cork.dst = nullptr;
	}
}

// Hangs the queued pieces on skb's frag_list in order, after stripping the leading bytes that
// headers reports. Their truesize moves to skb and their owners are cleared, so the charge is
// given back once, when skb is freed.
void ip_cork_chain_queue(sock *sk, sk_buff *skb, unsigned int (*headers)(const sk_buff *tmp, const sk_buff *skb))
{
	sk_buff **tail = &skb_shinfo(skb)->frag_list;
	while (sk_buff *tmp = __skb_dequeue(&sk->sk_write_queue)) {
		skb_pull(tmp, headers(tmp, skb));
		*tail = tmp;
		tail = &tmp->next;
		skb->len += tmp->len;
		skb->data_len += tmp->len;
		skb->truesize += tmp->truesize;
		tmp->destructor = nullptr;
		tmp->sk = nullptr;
	}
}

// Joins the queued pieces into one datagram and sends it. An empty queue just releases the cork
// and returns 0.
int ip_push_pending_frames(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	net *net = sock_net(sk);
	ip_options *opt = nullptr;
	rtable *rt = (rtable *)inet->cork.dst;
	sk_buff *skb;
	iphdr *iph;
	__be16 df = 0;
	u8 ttl;
	int err = 0;

	skb = __skb_dequeue(&sk->sk_write_queue);
	if (!skb)
		goto out;
	if (skb->data < skb->network_header)
		skb_pull(skb, (unsigned)(skb->network_header - skb->data));
	// The header room in later pieces becomes headroom, which ip_frag_list_fits looks for if the
	// datagram is split along the same pieces again.
	ip_cork_chain_queue(sk, skb, [](const sk_buff *tmp, const sk_buff *) {
		return (unsigned)(tmp->transport_header - tmp->data);
	});

	// Unless path-MTU discovery is enforced, the datagram may be fragmented here.
	if (inet->pmtudisc < IP_PMTUDISC_DO)
		skb->local_df = 1;
	// Under WANT, DF is set only if the datagram fits the route's MTU; a larger one has to be
	// fragmented here.
	if (inet->pmtudisc >= IP_PMTUDISC_DO ||
	    (skb->len <= dst_mtu(&rt->u.dst) && ip_dont_fragment(sk, &rt->u.dst)))
		df = htons(IP_DF);
	if (inet->cork.flags & IPCORK_OPT)
		opt = inet->cork.opt;
	ttl = rt->rt_type == RTN_MULTICAST ? inet->mc_ttl : ip_select_ttl(inet, &rt->u.dst);

	iph = (iphdr *)skb->data;
	skb->network_header = skb->data;
	iph->version = 4;
	iph->ihl = 5;
	if (opt) {
		iph->ihl = (u8)(iph->ihl + (opt->optlen >> 2));
		ip_options_build(skb, opt, inet->cork.addr, rt, 0);
	}
	iph->tos = inet->tos;
	iph->frag_off = df;
	ip_select_ident_more(iph, &rt->u.dst, sk, 0);
	iph->ttl = ttl;
	iph->protocol = sk->sk_protocol;
	iph->saddr = rt->rt_src;
	iph->daddr = rt->rt_dst;

	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	// The cork's reference moves to the buffer, so the release at the end must not find it.
	inet->cork.dst = nullptr;
	skb_dst_set(skb, &rt->u.dst);

	// Counted before sending, as the buffer may be gone afterwards.
	if (iph->protocol == IPPROTO_ICMP)
		icmp_out_count(net, ((icmphdr *)skb->transport_header)->type);

	err = ip_local_out(skb);
	if (err) {
		// Positive values are queueing codes. net_xmit_errno can turn one into 0, hence the second
		// test.
		if (err > 0)
			err = net_xmit_errno(err);
		if (err)
			IP_INC_STATS(net, IPSTATS_MIB_OUTDISCARDS);
	}
out:
	ip_cork_release(sk);
	return err;
}

void ip_flush_pending_frames(sock *sk)
{
	sk_buff *skb;
	while ((skb = __skb_dequeue_tail(&sk->sk_write_queue)) != nullptr)
		kfree_skb(skb);
	ip_cork_release(sk);
}

// Takes over the caller's reference to dst and releases the route it replaces.
void sk_setup_caps(sock *sk, dst_entry *dst)
{
	auto *old = (dst_entry *)sk->sk_dst_cache;
	sk->sk_dst_cache = dst;
	if (old && old != dst)
		dst_release(old);
	sk->sk_route_caps = (int)dst->dev->features;
	// A device that segments in software takes TCP's large segments. A socket that sends
	// them must know the largest packet the device takes: past it the IP length field wraps.
	if (sk->sk_route_caps & NETIF_F_GSO)
		sk->sk_route_caps |= NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO6;
	int feature = sk->sk_gso_type << NETIF_F_GSO_SHIFT;
	// The socket's segmentation type, shifted, lines up with the feature bits, and all of its bits
	// must be offered.
	if (feature && (sk->sk_route_caps & feature) == feature) {
		// A route that adds headers of its own turns segmentation offload off, leaving the two
		// excepted flags as they were.
		if (dst->header_len) {
			sk->sk_route_caps &= ~(int)(NETIF_F_GSO_MASK & ~(NETIF_F_CONTAINER_OK | NETIF_F_VENET));
		} else {
			sk->sk_route_caps |= NETIF_F_SG | NETIF_F_HW_CSUM;
			sk->sk_gso_max_size = dst->dev->gso_max_size;
		}
	}
	// Comes last so that it overrides the scatter-gather bit set above.
	if (!sysctl_tcp_use_sg)
		sk->sk_route_caps &= ~NETIF_F_SG;
}

// Answers skb through the append and push path, with addresses swapped and options echoed. The
// reply's tos, priority, protocol and device are written into the socket itself, so the lock is
// held from there until the push is done.
void ip_send_reply(sock *sk, sk_buff *skb, ip_reply_arg *arg, unsigned int len)
{
	inet_sock *inet = inet_sk(sk);
	struct {
		ip_options opt;
		unsigned char data[MAX_IPOPTLEN];
	} replyopts;
	ipcm_cookie ipc = {};
	rtable *rt = skb_rtable(skb);

	if (ip_options_echo(&replyopts.opt, skb))
		return;

	__be32 daddr = ipc.addr = rt->rt_src;
	ipc.opt = nullptr;
	if (replyopts.opt.optlen) {
		ipc.opt = &replyopts.opt;
		if (ipc.opt->srr)
			daddr = replyopts.opt.faddr;
	}
	{
		const unsigned char *th = skb->transport_header;
		flowi fl = {};
		fl.oif = arg->bound_dev_if;
		fl.fl4_dst = daddr;
		fl.fl4_src = ip_hdr(skb)->daddr;
		fl.fl4_tos = (u8)(ip_hdr(skb)->tos & 0x1e);
		fl.proto = sk->sk_protocol;
		fl.flags = (arg->flags & IP_REPLY_ARG_NOSRCCHECK) ? FLOWI_FLAG_ANYSRC : 0;
		// The reply's ports are the received ones swapped.
		memcpy(&fl.uli_u.ports.sport, th + 2, 2);
		memcpy(&fl.uli_u.ports.dport, th, 2);
		if (ip_route_output_key(sock_net(sk), &rt, &fl))
			return;
	}

	spin_lock(&sk->sk_lock.slock);
	inet->tos = ip_hdr(skb)->tos;
	sk->sk_priority = skb->priority;
	sk->sk_protocol = ip_hdr(skb)->protocol;
	sk->__sk_common.skc_bound_dev_if = arg->bound_dev_if;
	// The transport header is already part of the data, so transhdrlen is 0. That also keeps the
	// checksum in software, ready in skb->csum.
	ip_append_data(sk, ip_reply_glue_bits, arg->iov[0].iov_base, (int)len, 0, &ipc, &rt, MSG_DONTWAIT);
	skb = skb_peek(&sk->sk_write_queue);
	if (skb) {
		// csumoffset counts 16-bit words from the transport header, so a field at byte 16 has
		// offset 8. A negative value means no checksum is to be filled in.
		if (arg->csumoffset >= 0)
			*((__sum16 *)skb->transport_header + arg->csumoffset) =
				csum_fold(csum_add(skb->csum, arg->csum));
		skb->ip_summed = CHECKSUM_NONE;
		ip_push_pending_frames(sk);
	}
	spin_unlock(&sk->sk_lock.slock);
	// rt is null once the cork has taken the route; the put matters when the append failed before
	// that.
	ip_rt_put(rt);
}

void ip_init(void)
{
	ip_rt_init();
	inet_initpeers();
	igmp_mc_proc_init();
}

}  // extern "C"
