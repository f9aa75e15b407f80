// Corked IPv6 datagrams: data appended over one or more calls into buffers already shaped as
// the fragments they will become, then sent as one packet with the corked route, flow,
// options, hop limit and traffic class.
#include <asm/checksum.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/icmpv6.h>
#include <quorv/ip.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_corked.h>
#include <quorv/ipv6_sock.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/net_namespace.h>
#include <quorv/ndisc.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

// Bit kept in inet->cork.flags for the life of one cork: the route's feature metric sets it,
// ip6_append_data then treats the datagram as not fitting the MTU, and ip6_cork_release clears it.
constexpr unsigned int IPCORK_ALLFRAG = 2;
constexpr u8 IPV6_PMTUDISC_DO = 2, IPV6_PMTUDISC_PROBE = 3;
// The largest packet whose payload length fits the header: 40 + 65535.
constexpr int IPV6_MAX_PACKET = 40 + IPV6_MAXPLEN;

in6_addr *flow_daddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.daddr; }
in6_addr *flow_saddr(flowi *fl) { return (in6_addr *)fl->nl_u.ip6_u.saddr; }

void count(sock *sk, dst_entry *dst, int field) { IP6_INC_STATS(sock_net(sk), ip6_dst_idev(dst), field); }

// One header of the corked option copy: its own memory, (hdrlen + 1) x 8 bytes.
template <typename H> bool dup_header(H **to, const H *from, gfp_t gfp)
{
	// An absent header counts as success; the target stays null because the option block was
	// zeroed when allocated.
	if (!from)
		return true;
	*to = (H *)kmemdup(from, (size_t)ipv6_optlen(from), gfp);
	return *to != nullptr;
}

// The cork's private copy of the options; a failed copy stays for the release to free.
int cork_options(sock *sk, ipv6_pinfo *np, const ipv6_txoptions *opt)
{
	if (np->cork.opt) {
		WARN_ON(1);
		return -EINVAL;
	}
	// Attached to the cork before the headers are copied, so that ip6_cork_release can find a
	// half-built copy. Zeroing matters here: headers not reached stay null, which kfree accepts.
	np->cork.opt = (ipv6_txoptions *)kzalloc(sizeof(*opt), sk->sk_allocation);
	if (!np->cork.opt)
		return -ENOBUFS;
	ipv6_txoptions *c = np->cork.opt;
	c->tot_len = opt->tot_len;
	c->opt_flen = opt->opt_flen;
	c->opt_nflen = opt->opt_nflen;
	if (!dup_header(&c->dst0opt, opt->dst0opt, sk->sk_allocation) ||
	    !dup_header(&c->dst1opt, opt->dst1opt, sk->sk_allocation) ||
	    !dup_header(&c->hopopt, opt->hopopt, sk->sk_allocation) ||
	    !dup_header(&c->srcrt, opt->srcrt, sk->sk_allocation))
		return -ENOBUFS;
	return 0;
}

// Sizes one append works with, recomputed on each call from the corked MTU and route.
struct append_state {
	// maxfraglen is the length of a full fragment before its 8-byte fragment header is added, with
	// the data rounded down to a multiple of 8. For an MTU of 1500 and a fragheaderlen of 40: 1460
	// rounds to 1456, so maxfraglen is 1456 + 40 - 8 = 1488, which is 1448 bytes of data.
	int mtu, maxfraglen, fragheaderlen, hh_len;
	bool fits;  // the whole datagram fits the MTU and nothing forces fragments
	bool sg;    // the device takes data in pages
};

// A trim that cut away the send page's fragment may have dropped the page's last reference.
void trim_prev(sock *sk, sk_buff *prev, unsigned int len)
{
	// The socket holds no page reference of its own for sk_sndmsg_page; the fragments do. Looking
	// at the last fragment is enough, since append_to_page adds the send page only at the end.
	auto last_is_send_page = [sk](sk_buff *skb) {
		int n = skb_shinfo(skb)->nr_frags;
		return sk->sk_sndmsg_page && n && skb_shinfo(skb)->frags[n - 1].page == sk->sk_sndmsg_page;
	};
	bool held = last_is_send_page(prev);
	pskb_trim(prev, len);
	if (held && !last_is_send_page(prev))
		sk->sk_sndmsg_page = nullptr;
}

// Copies up to copy bytes into page fragments of skb: the rest of the socket's send page,
// else a fresh page. The bytes copied, or a negative error.
int append_to_page(sock *sk, sk_buff *skb, ip6_getfrag_t getfrag, void *from, int copy, int offset)
{
	skb_shared_info *sh = skb_shinfo(skb);
	int i = sh->nr_frags;
	page *pg = sk->sk_sndmsg_page;
	int off = (int)sk->sk_sndmsg_off;
	skb_frag_t *frag;
	if (pg && off < (int)PAGE_SIZE) {
		// A short copy is normal, and the caller loops for the rest. With 4096-byte pages, an
		// offset of 4000 and 300 bytes wanted, 96 are copied now and 204 on the next pass.
		if (copy > (int)PAGE_SIZE - off)
			copy = (int)PAGE_SIZE - off;
		// If the last fragment already lies in the send page, it is simply extended. Otherwise
		// this buffer needs a fragment slot and a page reference of its own, because an earlier
		// buffer may share the page.
		if (!i || sh->frags[i - 1].page != pg) {
			if (i == MAX_SKB_FRAGS)
				return -EMSGSIZE;
			get_page(pg);
			sh->frags[i] = {pg, (u32)off, 0};
			sh->nr_frags = (unsigned short)++i;
		}
	} else if (i < MAX_SKB_FRAGS) {
		if (copy > (int)PAGE_SIZE)
			copy = (int)PAGE_SIZE;
		pg = alloc_pages(sk->sk_allocation, 0);
		if (!pg)
			return -ENOMEM;
		sk->sk_sndmsg_page = pg;
		sk->sk_sndmsg_off = 0;
		// The reference from the allocation passes to this fragment; the socket only remembers the
		// pointer.
		sh->frags[i] = {pg, 0, 0};
		sh->nr_frags = (unsigned short)++i;
	} else {
		return -EMSGSIZE;
	}
	frag = &sh->frags[i - 1];
	if (getfrag(from, (char *)page_address(frag->page) + frag->page_offset + frag->size, offset, copy,
		    (int)skb->len, skb) < 0)
		return -EFAULT;
	// Reached only once the copy has succeeded, so a failed getfrag leaves the page offset and all
	// lengths as they were.
	sk->sk_sndmsg_off += (u32)copy;
	frag->size += (u32)copy;
	skb->len += (unsigned)copy;
	skb->data_len += (unsigned)copy;
	skb->truesize += (unsigned)copy;
	// The socket's write memory is charged by the same amount as truesize, since freeing the
	// buffer gives its truesize back.
	__atomic_add_fetch(&sk->sk_wmem_alloc.counter, copy, __ATOMIC_SEQ_CST);
	return copy;
}

// The whole datagram in one buffer of page fragments for a device that fragments UDP itself.
int append_ufo(sock *sk, const append_state &s, ip6_getfrag_t getfrag, void *from, int length, int transhdrlen,
	       unsigned int flags)
{
	sk_buff *skb = skb_peek_tail(&sk->sk_write_queue);
	int err;
	bool fresh = !skb;
	if (fresh) {
		skb = sock_alloc_send_skb(sk, (unsigned long)(s.hh_len + s.fragheaderlen + transhdrlen + 20),
					  (int)(flags & MSG_DONTWAIT), &err);
		if (!skb)
			return -ENOMEM;
		skb_reserve(skb, s.hh_len);
		skb->network_header = skb_put(skb, (unsigned)(s.fragheaderlen + transhdrlen));
		skb->transport_header = skb->network_header + s.fragheaderlen;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum = 0;
		sk->sk_sndmsg_off = 0;
	}
	// length includes the header bytes already reserved by skb_put, so only the remainder is
	// fetched. On a later append to the same datagram transhdrlen is 0 and all of length is data.
	err = skb_append_datato_frags(sk, skb, getfrag, from, length - transhdrlen);
	if (err) {
		// A fresh buffer is not queued yet and must be freed here; one already on the queue stays
		// there with the earlier data.
		if (fresh)
			kfree_skb(skb);
		return err;
	}
	if (fresh) {
		// Data per fragment the device cuts, a multiple of 8: for an MTU of 1500 and 40 header
		// bytes, 1452 rounds down to 1448.
		skb_shinfo(skb)->gso_size = (unsigned short)((s.mtu - s.fragheaderlen - (int)sizeof(frag_hdr)) & ~7);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
		frag_hdr fhdr;
		ipv6_select_ident(&fhdr);
		skb_shinfo(skb)->ip6_frag_id = fhdr.identification;
		__skb_queue_tail(&sk->sk_write_queue, skb);
	}
	return 0;
}

// A new buffer after prev (none for the first): the tail of prev beyond maxfraglen moves to
// its start, then up to one fragment's worth of data is copied in.
int append_new_buffer(sock *sk, const append_state &s, ip6_getfrag_t getfrag, void *from, int *length,
		      int *offset, int *transhdrlen, int *exthdrlen, dst_entry *dst, unsigned int flags)
{
	sk_buff *prev = skb_peek_tail(&sk->sk_write_queue);
	// Bytes of prev that no longer fit once it must become a fragment. If a first append filled it
	// to 1500 bytes while the datagram still fitted, and maxfraglen is 1488, then 12 bytes move
	// over.
	int fraggap = prev ? (int)prev->len - s.maxfraglen : 0;
	if (fraggap < 0)
		fraggap = 0;
	int datalen = *length + fraggap;
	// With an MTU of 1500 and 40 header bytes, a length of 3000 is split over successive calls
	// into 1448, 1448 and 104.
	if (datalen > (s.fits ? s.mtu : s.maxfraglen) - s.fragheaderlen)
		datalen = s.maxfraglen - s.fragheaderlen;
	int fraglen = datalen + s.fragheaderlen;
	// Without pages, a buffer that more data follows gets a whole MTU of room.
	int alloclen = (flags & MSG_MORE) && !s.sg ? s.mtu : fraglen;
	// Only the buffer that takes all remaining data gets room for the route's trailer.
	if (datalen == *length + fraggap)
		alloclen += dst->trailer_len;
	alloclen += (int)sizeof(frag_hdr);

	int err = 0;
	sk_buff *skb;
	// transhdrlen is nonzero only for a datagram's first buffer, which may wait for send space
	// unless MSG_DONTWAIT is set. Later buffers do not wait: they are allocated until write memory
	// exceeds twice the send buffer limit, and then fail with -ENOBUFS.
	if (*transhdrlen) {
		skb = sock_alloc_send_skb(sk, (unsigned long)(alloclen + s.hh_len), (int)(flags & MSG_DONTWAIT), &err);
	} else {
		skb = nullptr;
		if (__atomic_load_n(&sk->sk_wmem_alloc.counter, __ATOMIC_RELAXED) <= 2 * sk->sk_sndbuf)
			skb = sock_wmalloc(sk, (unsigned long)(alloclen + s.hh_len), 1, sk->sk_allocation);
		if (!skb)
			err = -ENOBUFS;
	}
	if (!skb)
		return err;
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = 0;
	// The extra 8 bytes of headroom leave space for a fragment header to be inserted later without
	// reallocating.
	skb_reserve(skb, s.hh_len + (int)sizeof(frag_hdr));
	u8 *data = skb_put(skb, (unsigned)fraglen);
	// Extension header room comes before the network header in the first buffer only; exthdrlen is
	// zeroed below, so later buffers start at their network header.
	skb->network_header = data + *exthdrlen;
	skb->transport_header = skb->network_header + s.fragheaderlen;
	data += s.fragheaderlen;
	if (fraggap > 0) {
		skb->csum = skb_copy_and_csum_bits(prev, s.maxfraglen, data + *transhdrlen, fraggap, 0);
		// The moved bytes now count in the new buffer's checksum, so they are taken out of the old
		// one.
		prev->csum = csum_sub(prev->csum, skb->csum);
		data += fraggap;
		trim_prev(sk, prev, (unsigned)s.maxfraglen);
	}
	int copy = datalen - *transhdrlen - fraggap;
	// Negative when the headers alone exceed what one fragment can hold.
	if (copy < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	if (copy > 0 && getfrag(from, (char *)data + *transhdrlen, *offset, copy, fraggap, skb) < 0) {
		kfree_skb(skb);
		return -EFAULT;
	}
	*offset += copy;
	*length -= datalen - fraggap;
	*transhdrlen = 0;
	*exthdrlen = 0;
	// Queued last, so that the error paths above can free the buffer without unlinking it.
	__skb_queue_tail(&sk->sk_write_queue, skb);
	return 0;
}

}  // namespace

extern "C" {

// Can be called repeatedly: each pointer is cleared once released. The flow is wiped too, so
// nothing may use it or the corked options afterwards.
void ip6_cork_release(inet_sock *inet, ipv6_pinfo *np)
{
	if (ipv6_txoptions *opt = np->cork.opt) {
		kfree(opt->dst0opt);
		kfree(opt->dst1opt);
		kfree(opt->hopopt);
		kfree(opt->srcrt);
		kfree(opt);
		np->cork.opt = nullptr;
	}
	if (inet->cork.dst) {
		dst_release(inet->cork.dst);
		inet->cork.dst = nullptr;
		inet->cork.flags &= ~IPCORK_ALLFRAG;
	}
	memset(&inet->cork.fl, 0, sizeof(inet->cork.fl));
}

int ip6_append_data(sock *sk, ip6_getfrag_t getfrag, void *from, int length, int transhdrlen, int hlimit,
		    int tclass, ipv6_txoptions *opt, flowi *fl, rt6_info *rt, unsigned int flags)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	int exthdrlen = 0, offset = 0, err;

	if (flags & MSG_PROBE)
		return 0;
	// An empty queue means a new datagram, and this call's arguments are corked. While data is
	// queued, the route, flow and options passed in are ignored in favour of the corked ones.
	if (skb_queue_empty(&sk->sk_write_queue)) {
		if (opt) {
			err = cork_options(sk, np, opt);
			if (err)
				return err;
		}
		// The cork's own reference, dropped by ip6_cork_release.
		dst_hold(&rt->dst);
		inet->cork.dst = &rt->dst;
		inet->cork.fl = *fl;
		np->cork.hop_limit = (u8)hlimit;
		np->cork.tclass = (u8)tclass;
		dst_entry *path = rt->dst.path ? rt->dst.path : &rt->dst;
		int mtu = np->pmtudisc == IPV6_PMTUDISC_PROBE ? (int)rt->dst.dev->mtu : (int)dst_metric(path, RTAX_MTU);
		// The socket's own fragment size can lower the MTU but not raise it. The result is stored,
		// so all appends to one datagram use the same fragment layout even if the path metric
		// changes meanwhile.
		if (np->frag_size && (int)np->frag_size < mtu)
			mtu = (int)np->frag_size;
		inet->cork.fragsize = (unsigned)mtu;
		if (dst_metric(path, RTAX_FEATURES) & RTAX_FEATURE_ALLFRAG)
			inet->cork.flags |= IPCORK_ALLFRAG;
		inet->cork.length = 0;
		sk->sk_sndmsg_page = nullptr;
		sk->sk_sndmsg_off = 0;
		// IPsec headers that go before the fragment header are repeated in every fragment.
		exthdrlen = (int)rt->dst.header_len + (opt ? opt->opt_flen : 0) - rt->rt6i_nfheader_len;
		// Added to both values so that their difference, the payload, is unchanged. With 8 bytes
		// of options, an 8-byte transport header and 100 bytes of data, 108 and 8 become 116 and
		// 16.
		length += exthdrlen;
		transhdrlen += exthdrlen;
	} else {
		rt = (rt6_info *)inet->cork.dst;
		fl = &inet->cork.fl;
		opt = np->cork.opt;
		transhdrlen = 0;
	}

	append_state s;
	s.mtu = (int)inet->cork.fragsize;
	s.hh_len = (int)LL_RESERVED_SPACE(rt->dst.dev);
	s.fragheaderlen = (int)sizeof(ipv6hdr) + rt->rt6i_nfheader_len + (opt ? opt->opt_nflen : 0);
	s.maxfraglen = ((s.mtu - s.fragheaderlen) & ~7) + s.fragheaderlen - (int)sizeof(frag_hdr);

	// Tested against the running total, before this append is added to it, so a refused append
	// does not change the total. With 40 header bytes the limit is 65535.
	if (s.mtu <= IPV6_MAX_PACKET && inet->cork.length + length > IPV6_MAX_PACKET - s.fragheaderlen) {
		ipv6_local_error(sk, EMSGSIZE, fl, (u32)(s.mtu - exthdrlen));
		return -EMSGSIZE;
	}
	inet->cork.length += length;
	// Judged anew with each append: a datagram that fitted so far may stop fitting, and its last
	// buffer may then be longer than maxfraglen.
	s.fits = inet->cork.length <= s.mtu && !(inet->cork.flags & IPCORK_ALLFRAG);
	s.sg = rt->dst.dev->features & NETIF_F_SG;

	if (length > s.mtu && sk->sk_protocol == IPPROTO_UDP && (rt->dst.dev->features & NETIF_F_UFO)) {
		err = append_ufo(sk, s, getfrag, from, length, transhdrlen, flags);
		if (err)
			goto error;
		return 0;
	}

	while (length > 0) {
		sk_buff *skb = skb_peek_tail(&sk->sk_write_queue);
		// No buffer gives 0, which leads to a new one. If the rest does not fit, the room is
		// measured to maxfraglen instead and can go negative: 1488 - 1500 = -12 makes
		// append_new_buffer move 12 bytes.
		int copy = skb ? (s.fits ? s.mtu : s.maxfraglen) - (int)skb->len : 0;
		if (skb && copy < length)
			copy = s.maxfraglen - (int)skb->len;
		if (copy <= 0) {
			err = append_new_buffer(sk, s, getfrag, from, &length, &offset, &transhdrlen, &exthdrlen,
						&rt->dst, flags);
			if (err)
				goto error;
			continue;
		}
		if (copy > length)
			copy = length;
		if (s.sg) {
			copy = append_to_page(sk, skb, getfrag, from, copy, offset);
			if (copy < 0) {
				err = copy;
				goto error;
			}
			offset += copy;
			length -= copy;
			continue;
		}
		unsigned int off = skb->len;
		if (skb_tailroom(skb) < copy) {
			// Room was sized for one fragment: what does not fit goes to a new buffer.
			copy = skb_tailroom(skb);
			if (copy <= 0) {
				err = append_new_buffer(sk, s, getfrag, from, &length, &offset, &transhdrlen,
							&exthdrlen, &rt->dst, flags);
				if (err)
					goto error;
				continue;
			}
		}
		if (getfrag(from, (char *)skb_put(skb, (unsigned)copy), offset, copy, (int)off, skb) < 0) {
			// Takes back the space skb_put claimed, so that the buffer ends at its last good byte.
			skb_trim(skb, off);
			err = -EFAULT;
			goto error;
		}
		offset += copy;
		length -= copy;
	}
	return 0;

error:
	// length now holds just what was not queued. Data queued before the failure stays, to be sent
	// or flushed by the caller.
	inet->cork.length -= length;
	count(sk, &rt->dst, IPSTATS_MIB_OUTDISCARDS);
	return err;
}

int ip6_push_pending_frames(sock *sk)
{
	inet_sock *inet = inet_sk(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	int err = 0;
	sk_buff *skb = __skb_dequeue(&sk->sk_write_queue);
	if (!skb) {
		ip6_cork_release(inet, np);
		return 0;
	}
	flowi *fl = &inet->cork.fl;
	ipv6_txoptions *opt = np->cork.opt;
	auto *rt = (rt6_info *)inet->cork.dst;
	net *net = sock_net(sk);

	// Skips the extension header room at the front of the first buffer, so that data starts at the
	// network header.
	if (skb->data < skb->network_header)
		skb_pull(skb, (unsigned)(skb->network_header - skb->data));
	unsigned int nh_len = (unsigned)(skb->transport_header - skb->network_header);
	// Every buffer after the first starts at its network header.
	ip_cork_chain_queue(sk, skb, [](const sk_buff *, const sk_buff *head) {
		return (unsigned)(head->transport_header - head->network_header);
	});
	if (np->pmtudisc < IPV6_PMTUDISC_DO)
		skb->local_df = 1;

	// A copy, because the option code below gets daddr by address and may point it at another hop,
	// while the corked flow keeps the final destination.
	in6_addr final_dst = *flow_daddr(fl);
	in6_addr *daddr = &final_dst;
	u8 proto = fl->proto;
	// The reserved network header space is dropped and the headers are rebuilt from the inside
	// out: fragmentable options, then per-fragment options, then the IPv6 header. Each push
	// updates proto, so that it ends as the IPv6 header's next header value.
	skb_pull(skb, nh_len);
	if (opt && opt->opt_flen)
		ipv6_push_frag_opts(skb, opt, &proto);
	if (opt && opt->opt_nflen)
		ipv6_push_nfrag_opts(skb, opt, &proto, &daddr);
	skb->network_header = skb_push(skb, sizeof(ipv6hdr));
	// The first word combines version 6, traffic class and flow label: a class of 0x2e gives
	// 0x62e00000 before the label is merged in.
	ipv6hdr *hdr = ipv6_hdr(skb);
	*(__be32 *)hdr = fl->nl_u.ip6_u.flowlabel | htonl(0x60000000 | ((u32)np->cork.tclass << 20));
	hdr->hop_limit = np->cork.hop_limit;
	hdr->nexthdr = proto;
	hdr->saddr = *flow_saddr(fl);
	hdr->daddr = *daddr;
	skb->priority = sk->sk_priority;
	skb->mark = sk->sk_mark;
	// The packet needs its own reference, as the cork's is dropped at the end of this function.
	dst_hold(&rt->dst);
	skb_dst_set(skb, &rt->dst);

	inet6_dev *idev = rt->rt6i_idev;
	IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTPKTS);
	IP6_ADD_STATS_BH(net, idev, IPSTATS_MIB_OUTOCTETS, skb->len);
	if (proto == NEXTHDR_ICMP) {
		ICMP6MSGOUT_INC_STATS(net, idev, ((icmp6hdr *)skb->transport_header)->icmp6_type);
		ICMP6_INC_STATS(net, idev, ICMP6_MIB_OUTMSGS);
	}
	err = ip6_local_out(skb);
	// Positive values are queueing verdicts: congestion notification counts as sent, the others
	// become -ENOBUFS. Negative errors pass through unchanged.
	if (err > 0)
		err = err == NET_XMIT_CN ? 0 : -ENOBUFS;
	if (err)
		IP6_INC_STATS(net, idev, IPSTATS_MIB_OUTDISCARDS);
	// Must come after the statistics above: the packet may already be gone, and the cork's
	// reference is what still holds rt, from which idev was read.
	ip6_cork_release(inet, np);
	return err;
}

void ip6_flush_pending_frames(sock *sk)
{
	while (sk_buff *skb = __skb_dequeue_tail(&sk->sk_write_queue)) {
		// Buffers that carry no route are freed without being counted as discards.
		if (skb_dst(skb))
			IP6_INC_STATS(sock_net(sk), ip6_dst_idev(skb_dst(skb)), IPSTATS_MIB_OUTDISCARDS);
		kfree_skb(skb);
	}
	// Runs even if the queue was empty, which also frees options left by a failed first append.
	ip6_cork_release(inet_sk(sk), inet6_sk(sk));
}

}  // extern "C"
