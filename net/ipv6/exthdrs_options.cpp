// Transmit option sets: built from socket options one header at a time, copied, trimmed of
// destination options that need a routing header, and pushed in front of outgoing packets.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_txoptions.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Builds and applies the extension headers a socket sends. A built option set is one allocation:
// the ipv6_txoptions struct, then the header bytes its pointers refer to, with tot_len covering
// both. ipv6_renew_options makes a new set and leaves the old one alone, while ipv6_fixup_options
// may return a shallow copy. The push functions prepend, so headers go in from last to first, and
// proto carries the type of the header now in front.
bool is_header_option(int type)
{
	return type == IPV6_HOPOPTS || type == IPV6_RTHDRDSTOPTS || type == IPV6_RTHDR || type == IPV6_DSTOPTS;
}

template <typename T>
void shift(T *&hdr, long dif)
{
	if (hdr)
		hdr = (T *)((char *)hdr + dif);
}

int header_len(const void *hdr) { return hdr ? ipv6_optlen(hdr) : 0; }

// Places one header at *p: the inherited one, or the user's replacement.
int renew_one(void **dst, void *inherited, const void __user *newopt, int newoptlen, bool replaced, char **p)
{
	if (!replaced) {
		if (inherited) {
			int len = ipv6_optlen(inherited);
			memcpy(*p, inherited, (size_t)len);
			*dst = *p;
			*p += len;
		}
		return 0;
	}
	// A replacement without data removes the header: *dst keeps the null from the caller's memset.
	if (!newopt)
		return 0;
	if (copy_from_user(*p, newopt, (unsigned long)newoptlen))
		return -EFAULT;
	// Later copies and pushes trust the header's own length field, so it must not reach past the
	// bytes supplied.
	if (ipv6_optlen(*p) > newoptlen)
		return -EINVAL;
	*dst = *p;
	*p += (newoptlen + 3) & ~3;
	return 0;
}

void push_one(sk_buff *skb, u8 *proto, u8 type, const void *hdr)
{
	int len = ipv6_optlen(hdr);
	auto *h = (ipv6_opt_hdr *)skb_push(skb, (unsigned)len);
	memcpy(h, hdr, (size_t)len);
	h->nexthdr = *proto;
	*proto = type;
}

// The routing header goes with the final destination last; the packet is sent to its first
// address.
void ipv6_push_rthdr(sk_buff *skb, u8 *proto, const ipv6_rt_hdr *opt, in6_addr **addr_p)
{
	int len = ipv6_optlen(opt);
	auto *phdr = (ipv6_rt_hdr *)skb_push(skb, (unsigned)len);
	memcpy(phdr, opt, 8);
	const auto *addrs = (const in6_addr *)((const u8 *)opt + 8);
	auto *out = (in6_addr *)((u8 *)phdr + 8);
	int hops = (len - 8) / 16;
	// With len 40 there are two hops: out[0] gets addrs[1], out[1] the old destination, and
	// *addr_p moves to addrs[0]. That pointer refers into opt, which must outlive its use.
	if (hops > 0) {
		if (hops > 1)
			memcpy(out, addrs + 1, (size_t)(hops - 1) * 16);
		out[hops - 1] = **addr_p;
		*addr_p = (in6_addr *)&addrs[0];
	}
	phdr->nexthdr = *proto;
	*proto = NEXTHDR_ROUTING;
}

}  // namespace

extern "C" {

ipv6_txoptions *ipv6_renew_options(sock *sk, ipv6_txoptions *opt, int newtype, const void __user *newopt,
				   int newoptlen)
{
	// A header is at least 8 bytes: a shorter one cannot even hold its length field's claim.
	if (!is_header_option(newtype) || newoptlen < 0 || (newopt && newoptlen < 8))
		return (ipv6_txoptions *)ERR_PTR(-EINVAL);
	// Rounded up as in renew_one, so 10 bytes reserve 12; the two must agree or the headers
	// outgrow the allocation.
	int tot_len = newopt ? (newoptlen + 3) & ~3 : 0;
	if (opt) {
		if (newtype != IPV6_HOPOPTS)
			tot_len += header_len(opt->hopopt);
		if (newtype != IPV6_RTHDRDSTOPTS)
			tot_len += header_len(opt->dst0opt);
		if (newtype != IPV6_RTHDR)
			tot_len += header_len(opt->srcrt);
		if (newtype != IPV6_DSTOPTS)
			tot_len += header_len(opt->dst1opt);
	}
	// No header left gives null, a valid result distinct from the ERR_PTR failures.
	if (!tot_len)
		return nullptr;
	tot_len += (int)sizeof(ipv6_txoptions);
	auto *opt2 = (ipv6_txoptions *)sock_kmalloc(sk, tot_len, GFP_ATOMIC);
	if (!opt2)
		return (ipv6_txoptions *)ERR_PTR(-ENOBUFS);
	memset(opt2, 0, (size_t)tot_len);
	opt2->tot_len = tot_len;
	char *p = (char *)(opt2 + 1);
	int err = renew_one((void **)&opt2->hopopt, opt ? opt->hopopt : nullptr, newopt, newoptlen,
			    newtype == IPV6_HOPOPTS, &p);
	if (!err)
		err = renew_one((void **)&opt2->dst0opt, opt ? opt->dst0opt : nullptr, newopt, newoptlen,
				newtype == IPV6_RTHDRDSTOPTS, &p);
	if (!err)
		err = renew_one((void **)&opt2->srcrt, opt ? opt->srcrt : nullptr, newopt, newoptlen,
				newtype == IPV6_RTHDR, &p);
	if (!err)
		err = renew_one((void **)&opt2->dst1opt, opt ? opt->dst1opt : nullptr, newopt, newoptlen,
				newtype == IPV6_DSTOPTS, &p);
	if (err) {
		sock_kfree_s(sk, opt2, opt2->tot_len);
		return (ipv6_txoptions *)ERR_PTR(err);
	}
	// The split follows the push functions: opt_nflen for ipv6_push_nfrag_opts, opt_flen for
	// ipv6_push_frag_opts.
	opt2->opt_nflen = (u16)(header_len(opt2->hopopt) + header_len(opt2->dst0opt) + header_len(opt2->srcrt));
	opt2->opt_flen = (u16)header_len(opt2->dst1opt);
	return opt2;
}

ipv6_txoptions *ipv6_dup_options(sock *sk, const ipv6_txoptions *opt)
{
	auto *opt2 = (ipv6_txoptions *)sock_kmalloc(sk, opt->tot_len, GFP_ATOMIC);
	if (!opt2)
		return nullptr;
	memcpy(opt2, opt, (size_t)opt->tot_len);
	// The copied pointers still refer to the source set; moving each by the distance between the
	// allocations retargets it, and null ones stay null.
	long dif = (char *)opt2 - (char *)opt;
	shift(opt2->hopopt, dif);
	shift(opt2->dst0opt, dif);
	shift(opt2->srcrt, dif);
	shift(opt2->dst1opt, dif);
	return opt2;
}

ipv6_txoptions *ipv6_fixup_options(ipv6_txoptions *opt_space, ipv6_txoptions *opt)
{
	if (opt && opt->dst0opt && !opt->srcrt) {
		if (opt_space != opt) {
			// Only the struct is copied: its pointers still refer into the original buffer, which
			// must outlive opt_space.
			memcpy(opt_space, opt, sizeof(*opt_space));
			opt = opt_space;
		}
		opt->opt_nflen = (u16)(opt->opt_nflen - ipv6_optlen(opt->dst0opt));
		opt->dst0opt = nullptr;
	}
	return opt;
}

void ipv6_push_nfrag_opts(sk_buff *skb, ipv6_txoptions *opt, u8 *proto, in6_addr **daddr)
{
	// Pushed in reverse: on the wire the order is hop-by-hop, destination options, routing.
	if (opt->srcrt) {
		ipv6_push_rthdr(skb, proto, opt->srcrt, daddr);
		// Destination options before the routing header go only with one.
		if (opt->dst0opt)
			push_one(skb, proto, NEXTHDR_DEST, opt->dst0opt);
	}
	if (opt->hopopt)
		push_one(skb, proto, NEXTHDR_HOP, opt->hopopt);
}

void ipv6_push_frag_opts(sk_buff *skb, ipv6_txoptions *opt, u8 *proto)
{
	// To sit behind the routing header, these must be pushed before ipv6_push_nfrag_opts runs.
	if (opt->dst1opt)
		push_one(skb, proto, NEXTHDR_DEST, opt->dst1opt);
}

}  // extern "C"
