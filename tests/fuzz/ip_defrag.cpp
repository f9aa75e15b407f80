// Mutated IPv4 fragments fed to ip_defrag: any header length, offset, length and flag mix for
// four datagrams of two caller classes. Reassembly memory never passes the high mark by more
// than the fragment being queued, a glued datagram is exactly as long as its header says, and
// nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"

#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/inetpeer.h>
#include <quorv/ip.h>
#include <quorv/net_namespace.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

constexpr int HIGH = 64 * 1024, LOW = 48 * 1024;
constexpr int SLACK = 16 * 1024;  // one fragment and its queue

void boot_once()
{
	static bool done;
	if (done)
		return;
	current->ve_task_exec = &ve0;
	idr_init_cache();
	skb_init();
	init_timers();
	if (net_ns_init() || net_sysctl_init())
		__builtin_trap();
	inet_initpeers();
	if (init_ipv4_mibs())
		__builtin_trap();
	ipfrag_init();
	done = true;
}

// One record: control byte (bit 0 more fragments, bits 2-3 datagram, bit 4 caller class,
// bits 5-7 header length 3..10 words), a 16-bit offset field and a 16-bit payload length.
void feed(const uint8_t *rec)
{
	unsigned ctl = rec[0];
	unsigned ihl = (ctl >> 5) + 3;
	unsigned off = ((unsigned)rec[1] << 8 | rec[2]) & IP_OFFSET;
	unsigned len = ((unsigned)rec[3] << 8 | rec[4]) % 9000;
	unsigned hdr = ihl * 4 < 20 ? 20 : ihl * 4;
	sk_buff *skb = alloc_skb(hdr + len + 64, GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 32);
	iphdr *iph = (iphdr *)skb_put(skb, hdr);
	memset(iph, 0, hdr);
	iph->version = 4;
	iph->ihl = ihl & 15;
	iph->tot_len = htons((u16)(hdr + len));
	iph->id = htons((u16)(0x1000 + ((ctl >> 2) & 3)));
	iph->frag_off = htons((u16)(off | ((ctl & 1) ? IP_MF : 0)));
	iph->ttl = 64;
	iph->protocol = 17;
	iph->saddr = 0x0100007f;
	iph->daddr = 0x0100007f;
	skb->network_header = skb->data;
	memset(skb_put(skb, len), (int)ctl, len);
	int ret = ip_defrag(skb, (ctl >> 4) & 1);
	if (ret == 0) {
		if (skb->len != ntohs(ip_hdr(skb)->tot_len))
			__builtin_trap();
		kfree_skb(skb);
	}
	if (ip_frag_mem(&init_net) > HIGH + SLACK)
		__builtin_trap();
}

// Evicts every queue left: with both marks at 0 the next buffer starts an eviction, and a short
// one is then refused.
void flush()
{
	init_net.ipv4.frags.high_thresh = 0;
	init_net.ipv4.frags.low_thresh = 0;
	sk_buff *runt = alloc_skb(64, GFP_ATOMIC);
	if (!runt)
		return;
	skb_put(runt, 8);
	runt->network_header = runt->data;
	ip_defrag(runt, IP_DEFRAG_LOCAL_DELIVER);
	if (ip_frag_mem(&init_net) != 0 || ip_frag_nqueues(&init_net) != 0)
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	host_reset();
	boot_once();
	init_net.ipv4.frags.high_thresh = HIGH;
	init_net.ipv4.frags.low_thresh = LOW;
	for (size_t i = 0; i + 5 <= size; i += 5)
		feed(data + i);
	flush();
	return 0;
}
