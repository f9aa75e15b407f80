// IPv4 header options: parsing received and socket options, source routes on input, updates
// when forwarding, echoes in replies, reduction for fragments and building into new headers.
#include <asm/checksum.h>
#include <quorv/byteorder.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/icmp.h>
#include <quorv/ip.h>
#include <quorv/ip_fib.h>
#include <quorv/ip_steps.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/route.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

namespace {

// Parses and rewrites the option bytes behind an IPv4 header. ip_options_compile checks them once
// and notes in ip_options where each known option starts, counted from the header start, with 0
// for absent, plus flags for slots still to fill. It also moves the option pointers past those
// slots, so forwarding, building and undoing find them at fixed distances behind the pointer. For
// packets this state lives in IPCB(skb); sockets keep an allocated copy with the bytes after the
// struct.
enum : unsigned char {
	IPOPT_END = 0,
	IPOPT_NOOP = 1,
	IPOPT_RR = 7,
	IPOPT_TIMESTAMP = 68,
	IPOPT_SEC = 130,
	IPOPT_LSRR = 131,
	IPOPT_CIPSO = 134,
	IPOPT_SID = 136,
	IPOPT_SSRR = 137,
	IPOPT_RA = 148,
};
// Top bit of the type: set in source routes (131, 137) and router alert (148), clear in record
// route (7) and timestamp (68). Options with it go into every fragment.
constexpr unsigned char IPOPT_COPY = 0x80;
// Values of the low four bits in a timestamp option's fourth byte; the high four count overflows.
constexpr unsigned char IPOPT_TS_TSONLY = 0, IPOPT_TS_TSANDADDR = 1, IPOPT_TS_PRESPEC = 3;

void send_param_problem(sk_buff *skb, unsigned int pointer)
{
	// The ICMP header keeps the offset of the offending byte in the top byte of this word, so
	// offset 22 becomes 0x16000000 before the swap.
	icmp_send(skb, ICMP_PARAMETERPROB, 0, htonl(pointer << 24));
}

}  // namespace

extern "C" {

__be32 ip_options_timestamp(void)
{
	timeval tv;
	do_gettimeofday(&tv);
	// Milliseconds since midnight UTC: 01:00:00.5 gives 3600500. Taking the day's remainder first
	// keeps the product within 32 bits.
	return htonl((u32)((tv.tv_sec % 86400) * 1000 + tv.tv_usec / 1000));
}

// Record route: one per packet, a pointer of at least 4; a received packet records this
// host's address while there is room. Returns the byte in error, or null.
static unsigned char *compile_record_route(ip_options *opt, rtable *rt, unsigned char *iph, unsigned char *optptr,
					   int optlen)
{
	// A second option of the kind is refused, because ip_options has one offset for it.
	if (opt->rr)
		return optptr;
	if (optlen < 3)
		return optptr + 1;
	if (optptr[2] < 4)
		return optptr + 2;
	// The pointer counts from 1, so value 4 means optptr[3]. With length 7 there is room for one
	// address (4 + 3 = 7); afterwards the pointer is 8, beyond the length, and the option is full.
	if (optptr[2] <= optlen) {
		if (optptr[2] + 3 > optlen)
			return optptr + 2;
		if (rt) {
			// Provisional: on forwarding, ip_forward_options overwrites the same slot with the
			// outgoing address, at pointer - 5 after the move.
			memcpy(&optptr[optptr[2] - 1], &rt->rt_spec_dst, 4);
			opt->is_changed = 1;
		}
		optptr[2] += 4;
		opt->rr_needaddr = 1;
	}
	opt->rr = (unsigned char)(optptr - iph);
	return nullptr;
}

// Timestamp: one per packet; while there is room a received packet stamps the time (and this
// host's address, or the time only where the sender named this host), else the overflow
// count goes up. Returns the byte in error, or null.
static unsigned char *compile_timestamp(net *net, ip_options *opt, sk_buff *skb, rtable *rt, unsigned char *iph,
					unsigned char *optptr, int optlen)
{
	if (opt->ts)
		return optptr;
	if (optlen < 4)
		return optptr + 1;
	if (optptr[2] < 5)
		return optptr + 2;
	if (optptr[2] <= optlen) {
		unsigned char *timeptr = nullptr;
		if (optptr[2] + 3 > optlen)
			return optptr + 2;
		switch (optptr[3] & 0xf) {
		case IPOPT_TS_TSONLY:
			opt->ts = (unsigned char)(optptr - iph);
			if (skb)
				timeptr = &optptr[optptr[2] - 1];
			opt->ts_needtime = 1;
			optptr[2] += 4;
			break;
		case IPOPT_TS_TSANDADDR:
			// Address and time take 8 bytes. Pointer 5 with length 12 just fits: address in bytes
			// 4 to 7, time in 8 to 11, pointer then 13.
			if (optptr[2] + 7 > optlen)
				return optptr + 2;
			opt->ts = (unsigned char)(optptr - iph);
			if (skb) {
				if (rt)
					memcpy(&optptr[optptr[2] - 1], &rt->rt_spec_dst, 4);
				timeptr = &optptr[optptr[2] + 3];
			}
			opt->ts_needaddr = 1;
			opt->ts_needtime = 1;
			optptr[2] += 8;
			break;
		case IPOPT_TS_PRESPEC: {
			if (optptr[2] + 7 > optlen)
				return optptr + 2;
			opt->ts = (unsigned char)(optptr - iph);
			__be32 addr;
			memcpy(&addr, &optptr[optptr[2] - 1], 4);
			// A unicast address that is not local belongs to another host, so the slot and pointer
			// are left for that host.
			if (inet_addr_type(net, addr) == RTN_UNICAST)
				break;
			if (skb)
				timeptr = &optptr[optptr[2] + 3];
			opt->ts_needtime = 1;
			optptr[2] += 8;
			break;
		}
		default:
			if (!skb && !capable(CAP_NET_RAW))
				return optptr + 3;
			break;
		}
		if (timeptr) {
			__be32 midtime = ip_options_timestamp();
			memcpy(timeptr, &midtime, 4);
			opt->is_changed = 1;
		}
	} else {
		// A full option counts the hosts that could not stamp: 0x21 becomes 0x31. At 15 the
		// counter cannot grow, and the option is reported as an error.
		unsigned int overflow = optptr[3] >> 4;
		if (overflow == 15)
			return optptr + 3;
		opt->ts = (unsigned char)(optptr - iph);
		if (skb) {
			optptr[3] = (unsigned char)((optptr[3] & 0xf) | ((overflow + 1) << 4));
			opt->is_changed = 1;
		}
	}
	return nullptr;
}

// Needs opt->optlen set and the other fields zero. With an skb it parses the received header; a
// null skb means socket options, stored after opt, with stricter rules and no ICMP error. It edits
// the bytes in place in both cases.
int ip_options_compile(net *net, ip_options *opt, sk_buff *skb)
{
	unsigned char *optptr, *iph, *pp_ptr = nullptr;
	rtable *rt = nullptr;

	if (skb) {
		rt = skb_rtable(skb);
		optptr = (unsigned char *)ip_hdr(skb) + sizeof(iphdr);
	} else {
		optptr = ip_options_data(opt);
	}
	// For socket options this points 20 bytes before the data, where a header would be, so offsets
	// mean the same in both cases. It serves for subtraction alone.
	iph = optptr - sizeof(iphdr);

	for (int l = opt->optlen; l > 0;) {
		if (*optptr == IPOPT_END) {
			// Bytes after the end marker are cleared; a change is flagged so that the header
			// checksum gets renewed.
			for (optptr++, l--; l > 0; optptr++, l--) {
				if (*optptr) {
					*optptr = IPOPT_END;
					opt->is_changed = 1;
				}
			}
			break;
		}
		if (*optptr == IPOPT_NOOP) {
			l--;
			optptr++;
			continue;
		}
		if (l < 2) {
			pp_ptr = optptr;
			goto error;
		}
		int optlen = optptr[1];
		// A length below 2 would stall the walk, and one above l would run past the option area.
		if (optlen < 2 || optlen > l) {
			pp_ptr = optptr;
			goto error;
		}
		switch (*optptr) {
		case IPOPT_SSRR:
		case IPOPT_LSRR:
			if (optlen < 3) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] < 4) {
				pp_ptr = optptr + 2;
				goto error;
			}
			if (opt->srr) {
				pp_ptr = optptr;
				goto error;
			}
			if (!skb) {
				// A socket must supply a fresh route of whole addresses with at least one hop:
				// lengths 7, 11, 15 and so on, pointer 4.
				if (optptr[2] != 4 || optlen < 7 || ((optlen - 3) & 3)) {
					pp_ptr = optptr + 1;
					goto error;
				}
				// The first hop becomes faddr and the rest move down one slot. Hops A, B (length
				// 11) leave faddr = A and B in the first slot; ip_options_build puts the final
				// destination in the last one.
				memcpy(&opt->faddr, &optptr[3], 4);
				if (optlen > 7)
					memmove(&optptr[3], &optptr[7], (size_t)(optlen - 7));
			}
			opt->is_strictroute = (optptr[0] == IPOPT_SSRR);
			opt->srr = (unsigned char)(optptr - iph);
			break;
		case IPOPT_RR:
			pp_ptr = compile_record_route(opt, rt, iph, optptr, optlen);
			if (pp_ptr)
				goto error;
			break;
		case IPOPT_TIMESTAMP:
			pp_ptr = compile_timestamp(net, opt, skb, rt, iph, optptr, optlen);
			if (pp_ptr)
				goto error;
			break;
		case IPOPT_RA:
			if (optlen < 4) {
				pp_ptr = optptr + 1;
				goto error;
			}
			if (optptr[2] == 0 && optptr[3] == 0)
				opt->router_alert = (unsigned char)(optptr - iph);
			break;
		case IPOPT_CIPSO:
			if (!skb && !capable(CAP_NET_RAW)) {
				pp_ptr = optptr;
				goto error;
			}
			if (!opt->cipso)
				opt->cipso = (unsigned char)(optptr - iph);
			// Security labels are not understood here.
			pp_ptr = optptr;
			goto error;
		case IPOPT_SEC:
		case IPOPT_SID:
		default:
			// Unprivileged sockets may not send options unknown here; in received packets they are
			// skipped.
			if (!skb && !capable(CAP_NET_RAW)) {
				pp_ptr = optptr;
				goto error;
			}
			break;
		}
		l -= optlen;
		optptr += optlen;
	}
	return 0;

error:
	if (skb)
		send_param_problem(skb, (unsigned int)(pp_ptr - iph));
	return -EINVAL;
}

// Advances a received source route: it replaces the skb's route with one to the next listed
// address that is not this host. Needs compiled options and an attached route.
int ip_options_rcv_srr(sk_buff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;
	iphdr *iph = ip_hdr(skb);
	unsigned char *optptr = (unsigned char *)iph + opt->srr;
	rtable *rt = skb_rtable(skb);
	int srrptr, srrspace;

	if (!opt->srr)
		return 0;
	if (skb->pkt_type != PACKET_HOST)
		return -EINVAL;
	// The destination is some other host. A loose route permits passing through here; a strict one
	// does not, and the error points at byte 16, the destination address.
	if (rt->rt_type == RTN_UNICAST) {
		if (!opt->is_strictroute)
			return 0;
		send_param_problem(skb, 16);
		return -EINVAL;
	}
	if (rt->rt_type != RTN_LOCAL)
		return -EINVAL;

	// With length 11 and pointer 4 the candidates sit at pointers 4 and 8; reaching 12 means the
	// route is used up.
	for (srrptr = optptr[2], srrspace = optptr[1]; srrptr <= srrspace; srrptr += 4) {
		if (srrptr + 3 > srrspace) {
			send_param_problem(skb, opt->srr + 2u);
			return -EINVAL;
		}
		__be32 nexthop;
		memcpy(&nexthop, &optptr[srrptr - 1], 4);
		// Kept until the new lookup succeeds, so that a failure can put it back for the caller.
		rtable *old = skb_rtable(skb);
		skb_dst_set(skb, nullptr);
		int err = ip_route_input(skb, nexthop, iph->saddr, iph->tos, skb->dev);
		rtable *rt2 = skb_rtable(skb);
		if (err || (rt2->rt_type != RTN_UNICAST && rt2->rt_type != RTN_LOCAL)) {
			ip_rt_put(rt2);
			skb_dst_set(skb, &old->u.dst);
			return -EINVAL;
		}
		ip_rt_put(old);
		if (rt2->rt_type != RTN_LOCAL)
			break;
		// The next hop is this host too: on to the next address.
		iph->daddr = nexthop;
		opt->is_changed = 1;
	}
	// Reached by the break: another host comes next, and ip_forward_options will write the slot
	// and the destination. A route that ran out leaves the packet for local delivery.
	if (srrptr <= srrspace) {
		opt->srr_is_hit = 1;
		opt->is_changed = 1;
	}
	return 0;
}

void ip_forward_options(sk_buff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;
	unsigned char *raw = (unsigned char *)ip_hdr(skb);
	rtable *rt = skb_rtable(skb);
	unsigned char *optptr;

	if (opt->rr_needaddr) {
		optptr = raw + opt->rr;
		ip_rt_get_source(&optptr[optptr[2] - 5], rt);
		opt->is_changed = 1;
	}
	if (opt->srr_is_hit) {
		int srrptr, srrspace;
		optptr = raw + opt->srr;
		// The pointer still stands where it arrived, so slots that named this host are stepped
		// over until the chosen next hop turns up.
		for (srrptr = optptr[2], srrspace = optptr[1]; srrptr <= srrspace; srrptr += 4) {
			if (srrptr + 3 > srrspace)
				break;
			if (memcmp(&rt->rt_dst, &optptr[srrptr - 1], 4) == 0)
				break;
		}
		if (srrptr + 3 <= srrspace) {
			opt->is_changed = 1;
			// The slot used is replaced by this host's outgoing address, which lets the receiver
			// reverse the route; the pointer then moves past it.
			ip_rt_get_source(&optptr[srrptr - 1], rt);
			ip_hdr(skb)->daddr = rt->rt_dst;
			optptr[2] = (unsigned char)(srrptr + 4);
		} else if (net_ratelimit()) {
			printk(KERN_CRIT "ip_forward(): Argh! Destination lost!\n");
		}
		if (opt->ts_needaddr) {
			optptr = raw + opt->ts;
			ip_rt_get_source(&optptr[optptr[2] - 9], rt);
			opt->is_changed = 1;
		}
	}
	if (opt->is_changed) {
		// One checksum update covers all edits, including those made while parsing.
		opt->is_changed = 0;
		ip_send_check(ip_hdr(skb));
	}
}

// Fills dopt with options for a reply to skb. The caller must provide room for the option bytes
// after the struct, as they are written there.
int ip_options_echo(ip_options *dopt, sk_buff *skb)
{
	ip_options *sopt = &IPCB(skb)->opt;
	unsigned char *sptr = (unsigned char *)ip_hdr(skb);
	unsigned char *dptr = ip_options_data(dopt);
	int optlen, soffset;

	memset(dopt, 0, sizeof(ip_options));
	if (sopt->optlen == 0)
		return 0;

	if (sopt->rr) {
		optlen = sptr[sopt->rr + 1];
		soffset = sptr[sopt->rr + 2];
		dopt->rr = (unsigned char)(dopt->optlen + sizeof(iphdr));
		memcpy(dptr, sptr + sopt->rr, (size_t)optlen);
		if (sopt->rr_needaddr && soffset <= optlen) {
			if (soffset + 3 > optlen)
				return -EINVAL;
			// Parsing already used one slot for the request; this reserves the next for the reply.
			// With length 11 and pointer 8, it becomes 12 and ip_options_build fills bytes 7 to
			// 10.
			dptr[2] = (unsigned char)(soffset + 4);
			dopt->rr_needaddr = 1;
		}
		dptr += optlen;
		dopt->optlen = (unsigned char)(dopt->optlen + optlen);
	}
	if (sopt->ts) {
		optlen = sptr[sopt->ts + 1];
		soffset = sptr[sopt->ts + 2];
		dopt->ts = (unsigned char)(dopt->optlen + sizeof(iphdr));
		memcpy(dptr, sptr + sopt->ts, (size_t)optlen);
		if (soffset <= optlen) {
			if (sopt->ts_needaddr) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				dopt->ts_needaddr = 1;
				soffset += 4;
			}
			if (sopt->ts_needtime) {
				if (soffset + 3 > optlen)
					return -EINVAL;
				if ((dptr[3] & 0xf) != IPOPT_TS_PRESPEC) {
					dopt->ts_needtime = 1;
					soffset += 4;
				} else {
					dopt->ts_needtime = 0;
					// Prespecified slots get a time just when the next named address is not
					// another host's, the same test as in parsing.
					if (soffset + 7 <= optlen) {
						__be32 addr;
						memcpy(&addr, dptr + soffset - 1, 4);
						if (inet_addr_type(dev_net(skb_dst(skb)->dev), addr) != RTN_UNICAST) {
							dopt->ts_needtime = 1;
							soffset += 8;
						}
					}
				}
			}
			dptr[2] = (unsigned char)soffset;
		}
		dptr += optlen;
		dopt->optlen = (unsigned char)(dopt->optlen + optlen);
	}
	if (sopt->srr) {
		unsigned char *start = sptr + sopt->srr;
		__be32 faddr = 0;
		int doffset = 0;

		optlen = start[1];
		soffset = start[2];
		// Clamps a used-up route to one past its end, so that stepping back 4 lands on the last
		// address.
		if (soffset > optlen)
			soffset = optlen + 1;
		soffset -= 4;
		if (soffset > 3) {
			memcpy(&faddr, &start[soffset - 1], 4);
			// Copies the hops in reverse. For visited hops A, B (length 11, pointer 12) faddr
			// becomes B, A goes to the first slot, and this host's address follows it. If A is the
			// sender, its slot is reused and the length drops from 11 to 7.
			for (soffset -= 4, doffset = 4; soffset > 3; soffset -= 4, doffset += 4)
				memcpy(&dptr[doffset - 1], &start[soffset - 1], 4);
			// A route that names the sender itself is repaired.
			if (memcmp(&ip_hdr(skb)->saddr, &start[soffset + 3], 4) == 0)
				doffset -= 4;
		}
		if (doffset > 3) {
			__be32 daddr = skb_rtable(skb)->rt_spec_dst;
			memcpy(&dptr[doffset - 1], &daddr, 4);
			dopt->faddr = faddr;
			dptr[0] = start[0];
			dptr[1] = (unsigned char)(doffset + 3);
			dptr[2] = 4;
			dptr += doffset + 3;
			dopt->srr = (unsigned char)(dopt->optlen + sizeof(iphdr));
			dopt->optlen = (unsigned char)(dopt->optlen + doffset + 3);
			dopt->is_strictroute = sopt->is_strictroute;
		}
	}
	if (sopt->cipso) {
		optlen = sptr[sopt->cipso + 1];
		dopt->cipso = (unsigned char)(dopt->optlen + sizeof(iphdr));
		memcpy(dptr, sptr + sopt->cipso, (size_t)optlen);
		dptr += optlen;
		dopt->optlen = (unsigned char)(dopt->optlen + optlen);
	}
	// Header length counts 32-bit words, so 11 bytes of options are padded to 12.
	while (dopt->optlen & 3) {
		*dptr++ = IPOPT_END;
		dopt->optlen++;
	}
	return 0;
}

// Blanks options that belong in the first fragment alone, so that headers copied from this one
// later do not carry them.
void ip_options_fragment(sk_buff *skb)
{
	unsigned char *optptr = (unsigned char *)ip_hdr(skb) + sizeof(iphdr);
	ip_options *opt = &IPCB(skb)->opt;
	int l = opt->optlen;

	while (l > 0) {
		if (*optptr == IPOPT_END)
			break;
		if (*optptr == IPOPT_NOOP) {
			l--;
			optptr++;
			continue;
		}
		if (l < 2)
			break;
		int optlen = optptr[1];
		if (optlen < 2 || optlen > l)
			break;
		// No-ops of equal length keep the remaining options at their recorded offsets.
		if (!(*optptr & IPOPT_COPY))
			memset(optptr, IPOPT_NOOP, (size_t)optlen);
		l -= optlen;
		optptr += optlen;
	}
	opt->ts = 0;
	opt->rr = 0;
	opt->rr_needaddr = 0;
	opt->ts_needaddr = 0;
	opt->ts_needtime = 0;
}

void ip_options_build(sk_buff *skb, ip_options *opt, __be32 daddr, rtable *rt, int is_frag)
{
	unsigned char *iph = (unsigned char *)ip_hdr(skb);

	memcpy(&IPCB(skb)->opt, opt, sizeof(ip_options));
	memcpy(iph + sizeof(iphdr), ip_options_data(opt), opt->optlen);
	// From here on opt is the skb's copy, so the fields cleared below leave the caller's options
	// intact.
	opt = &IPCB(skb)->opt;

	// The last route slot takes the final destination, since parsing freed it by moving the hops
	// down.
	if (opt->srr)
		memcpy(iph + opt->srr + iph[opt->srr + 1] - 4, &daddr, 4);
	if (!is_frag) {
		// Parsing or echoing has already moved the pointers, so the slots lie behind them: 5 back
		// for one word, 9 back for the address of an address and time pair.
		if (opt->rr_needaddr)
			ip_rt_get_source(iph + opt->rr + iph[opt->rr + 2] - 5, rt);
		if (opt->ts_needaddr)
			ip_rt_get_source(iph + opt->ts + iph[opt->ts + 2] - 9, rt);
		if (opt->ts_needtime) {
			__be32 midtime = ip_options_timestamp();
			memcpy(iph + opt->ts + iph[opt->ts + 2] - 5, &midtime, 4);
		}
		return;
	}
	if (opt->rr) {
		memset(iph + opt->rr, IPOPT_NOOP, iph[opt->rr + 1]);
		opt->rr = 0;
		opt->rr_needaddr = 0;
	}
	if (opt->ts) {
		memset(iph + opt->ts, IPOPT_NOOP, iph[opt->ts + 1]);
		opt->ts = 0;
		opt->ts_needaddr = 0;
		opt->ts_needtime = 0;
	}
}

// Reverses what ip_options_compile did to socket options, giving back the bytes as they were set.
void ip_options_undo(ip_options *opt)
{
	unsigned char *data = ip_options_data(opt) - sizeof(iphdr);
	unsigned char *optptr;

	if (opt->srr) {
		optptr = data + opt->srr;
		// Moves the hops up again and puts faddr first: with length 11, B returns to the second
		// slot and A to the first.
		memmove(optptr + 7, optptr + 3, (size_t)(optptr[1] - 7));
		memcpy(optptr + 3, &opt->faddr, 4);
	}
	if (opt->rr_needaddr) {
		optptr = data + opt->rr;
		optptr[2] -= 4;
		memset(&optptr[optptr[2] - 1], 0, 4);
	}
	if (opt->ts) {
		optptr = data + opt->ts;
		// The time was the last word, so it is taken back first: pointer 13 goes to 9, then to 5
		// for the address. A prespecified address is stepped over without clearing, as it came
		// from the user.
		if (opt->ts_needtime) {
			optptr[2] -= 4;
			memset(&optptr[optptr[2] - 1], 0, 4);
			if ((optptr[3] & 0xf) == IPOPT_TS_PRESPEC)
				optptr[2] -= 4;
		}
		if (opt->ts_needaddr) {
			optptr[2] -= 4;
			memset(&optptr[optptr[2] - 1], 0, 4);
		}
	}
}

ip_options *ip_options_get_alloc(int optlen)
{
	// Rounded up to leave room for the padding added in ip_options_get_finish: 5 bytes get 8.
	// Zeroed memory gives the parser the empty fields it needs; GFP_KERNEL may sleep.
	return (ip_options *)kzalloc(sizeof(ip_options) + (((unsigned)optlen + 3) & ~3u), GFP_KERNEL);
}

// Takes over opt: frees it if parsing fails, leaving *optp as it was, otherwise frees the old
// options and stores the new. A length of 0 stores an empty set.
int ip_options_get_finish(net *net, ip_options **optp, ip_options *opt, int optlen)
{
	while (optlen & 3)
		ip_options_data(opt)[optlen++] = IPOPT_END;
	opt->optlen = (unsigned char)optlen;
	if (optlen && ip_options_compile(net, opt, nullptr)) {
		kfree(opt);
		return -EINVAL;
	}
	kfree(*optp);
	*optp = opt;
	return 0;
}

int ip_options_get(net *net, ip_options **optp, unsigned char *data, int optlen)
{
	// The option area of a header holds 40 bytes.
	if (optlen < 0 || optlen > MAX_IPOPTLEN)
		return -EINVAL;
	ip_options *opt = ip_options_get_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	if (optlen)
		memcpy(ip_options_data(opt), data, (size_t)optlen);
	return ip_options_get_finish(net, optp, opt, optlen);
}

int ip_options_get_from_user(net *net, ip_options **optp, unsigned char __user *data, int optlen)
{
	if (optlen < 0 || optlen > MAX_IPOPTLEN)
		return -EINVAL;
	ip_options *opt = ip_options_get_alloc(optlen);
	if (!opt)
		return -ENOMEM;
	// A partial copy counts as failure; opt has not been handed over yet, so it is freed here.
	if (optlen && copy_from_user(ip_options_data(opt), data, (unsigned long)optlen)) {
		kfree(opt);
		return -EFAULT;
	}
	return ip_options_get_finish(net, optp, opt, optlen);
}

}  // extern "C"
