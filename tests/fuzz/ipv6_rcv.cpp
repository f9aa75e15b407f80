// Arbitrary IPv6 packets received on a test device: the fixed header, extension headers,
// options and fragments are the sender's own, routed to this host, through it, or by the
// routing tables. Whatever they hold, every packet is delivered, forwarded, queued for
// reassembly or dropped; reassembly memory stays under its high mark, the header walkers
// other layers call agree with the packet's bounds, and nothing outside a packet is read.
// ICMPv6 takes what reaches it (its checksum decides most of it). Mobile IPv6 is started with
// route-optimisation states that vouch for any address, so home-address options and type-2
// routing headers are applied; its Mobility Header check and header placement see every packet.
//
// Input: one control byte (bit 0: repair the payload length, bits 2-3: route to this host,
// through it, or by the tables, bit 4: another host's frame, bit 5: forwarding on), then
// packets, each a 2-byte length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_machine.h"
#include "host_kernel.h"
#include "percpu_host.h"
#include "vfs_world.h"

#include <quorv/byteorder.h>
#include <quorv/device.h>
#include <quorv/dst.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/inet.h>
#include <quorv/ip6_fib.h>
#include <quorv/inet_sock.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/mount.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/snmp.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/xfrm.h>
#include <quorv/xfrm_dst.h>

#include "../../net/ipv6/mip6.h"
#include "../../net/netlink/af_netlink.h"
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

std::vector<sk_buff *> kept;

int keep(sk_buff *skb)
{
	kept.push_back(skb);
	return 0;
}

const inet6_protocol udp_like = {.handler = keep, .flags = INET6_PROTO_NOPOLICY};

int fuzz_dev_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops fuzz_dev_ops = {.ndo_start_xmit = fuzz_dev_xmit};
void fuzz_dev_setup(net_device *dev)
{
	dev->netdev_ops = &fuzz_dev_ops;
	dev->type = 1;
	dev->mtu = 1500;
	dev->hard_header_len = 14;
	dev->addr_len = 6;
	dev->destructor = free_netdev;
}

net_device *dev;
neighbour neigh;
rt6_info local_rt, far_rt, table_rt;

void make_route(rt6_info *rt, int (*input)(sk_buff *), u32 mtu)
{
	rt->dst.dev = dev;
	rt->dst.input = input;
	rt->dst.output = ip6_output;
	rt->dst.neighbour = &neigh;
	rt->dst.metrics[RTAX_MTU - 1] = mtu;
	rt->dst.metrics[RTAX_HOPLIMIT - 1] = 64;
	rt->dst.__refcnt.counter = 1 << 30;
	rt->rt6i_idev = __in6_dev_get(dev);
}

// A route-optimisation state of the transformation type proto that takes any sender.
void vouch_for_any(u8 proto)
{
	xfrm_state *x = xfrm_state_alloc(&init_net);
	if (!x)
		abort();
	x->id.proto = proto;
	x->props.family = AF_INET6;
	x->props.mode = XFRM_MODE_ROUTEOPTIMIZATION;
	x->props.flags = XFRM_STATE_WILDRECV;
	x->lft.soft_byte_limit = x->lft.hard_byte_limit = XFRM_INF;
	x->lft.soft_packet_limit = x->lft.hard_packet_limit = XFRM_INF;
	x->type = xfrm_get_type(proto, AF_INET6);
	if (!x->type)
		abort();
	x->km.state = XFRM_STATE_VALID;
	xfrm_state_insert(x);
}

void setup()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 2048, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	// ICMPv6's control sockets are sockets: a sockfs over the name caches (the socket layer
	// makes the buffer caches).
	vfs_world_up();
	mnt_init();
	init_timers();
	if (devices_init() || classes_init() || net_ns_init() || net_inuse_init() || sock_init() ||
	    netlink_proto_init() || net_sysctl_init() || net_dev_init() || fib_rules_init())
		abort();
	for (auto &hook : nf_hooks[NFPROTO_IPV4])
		INIT_LIST_HEAD(&hook);
	for (auto &hook : nf_hooks[NFPROTO_IPV6])
		INIT_LIST_HEAD(&hook);
	// IPv4 first, as at boot: its route start-up makes the IPsec databases, and ICMPv6 errors
	// reach the UDP and TCP tables it makes.
	if (inet_init() || inet6_init())
		abort();
	if (mip6_init())
		abort();
	vouch_for_any(NEXTHDR_DEST);
	vouch_for_any(NEXTHDR_ROUTING);
	// Datagrams are kept rather than given to UDP's sockets; segments too (TCP's counters and
	// tables belong to IPv4, which this world does not start; TCP has a target of its own).
	inet6_del_protocol(inet6_protos[17], 17);
	inet6_del_protocol(inet6_protos[6], 6);
	if (inet6_add_protocol(&udp_like, 17) || inet6_add_protocol(&udp_like, 6))
		abort();
	dev = alloc_netdev(0, "fz%d", fuzz_dev_setup);
	if (!dev || register_netdev(dev) || !ipv6_add_dev(dev))
		abort();
	dev->owner_env = &ve0;
	host_percpu_keep_allocated();
	neigh.output = keep;
	// The routes hold it for ever: a redirect's clone and release never free it.
	neigh.refcnt.counter = 1 << 30;
	make_route(&local_rt, ip6_input, 1500);
	make_route(&far_rt, ip6_forward, 1280);
	// The tables deliver 2001:db8::/32 here.
	make_route(&table_rt, ip6_input, 1500);
	in6_pton("2001:db8::", -1, table_rt.rt6i_dst.addr.s6_addr, -1, nullptr);
	table_rt.rt6i_dst.plen = 32;
	if (fib6_add(&init_net.ipv6.fib6_local_tbl->tb6_root, &table_rt, nullptr))
		abort();
}

void flush_queues()
{
	int high = init_net.ipv6.frags.high_thresh, low = init_net.ipv6.frags.low_thresh;
	init_net.ipv6.frags.high_thresh = init_net.ipv6.frags.low_thresh = 0;
	// A piece of a datagram nobody else sends runs the evictor, then completes alone.
	static const u8 pieces[2][8] = {{17, 0, 0, 1, 0, 0, 0xAB, 0xCD}, {17, 0, 0, 8, 0, 0, 0xAB, 0xCD}};
	for (int i = 0; i < 2; i++) {
		sk_buff *skb = alloc_skb(64 + 40 + 8 + 8, GFP_ATOMIC);
		skb_reserve(skb, 64);
		auto *h = (ipv6hdr *)skb_put(skb, 40);
		memset(h, 0, 40);
		h->version = 6;
		h->nexthdr = NEXTHDR_FRAGMENT;
		h->payload_len = htons(16);
		h->daddr.s6_addr[15] = 1;
		h->daddr.s6_addr[0] = 0x20;
		memcpy(skb_put(skb, 8), pieces[i], 8);
		memset(skb_put(skb, 8), 0, 8);
		skb->pkt_type = PACKET_HOST;
		skb->dev = dev;
		skb_dst_set(skb, dst_clone(&local_rt.dst));
		ipv6_rcv(skb, dev, nullptr, dev);
		init_net.ipv6.frags.high_thresh = high;
		init_net.ipv6.frags.low_thresh = low;
	}
}

// The walkers read only what the packet holds, whatever its headers say.
void walk(const uint8_t *bytes, size_t len)
{
	if (len < 40)
		return;
	sk_buff *skb = alloc_skb((unsigned)(64 + len), GFP_ATOMIC);
	skb_reserve(skb, 64);
	memcpy(skb_put(skb, (unsigned)len), bytes, len);
	skb->network_header = skb->data;
	u8 nh = bytes[6];
	int off = ipv6_skip_exthdr(skb, 40, &nh);
	if (off > (int)len + 2048)
		abort();
	int tlv = ipv6_find_tlv(skb, 40, bytes[len - 1]);
	if (tlv >= 0 && (size_t)tlv >= len)
		abort();
	// Where each Mobile IPv6 header would go, and the next-header byte pointing to it.
	for (u8 proto : {NEXTHDR_DEST, NEXTHDR_ROUTING}) {
		u8 *nexthdr;
		int at = xfrm_get_type(proto, AF_INET6)->hdr_offset(nullptr, skb, &nexthdr);
		if (at < 40 || (size_t)at > len + 2048 || nexthdr < skb->data || nexthdr >= skb->data + len)
			abort();
	}
	skb->transport_header = skb->data + 40;
	int verdict = mip6_mh_filter(nullptr, skb);
	if (verdict != 0 && verdict != -1)
		abort();
	kfree_skb(skb);
}

void receive(const uint8_t *bytes, size_t len, uint8_t control)
{
	walk(bytes, len);
	sk_buff *skb = alloc_skb((unsigned)(64 + len), GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 64);
	u8 *to = skb_put(skb, (unsigned)len);
	if (len)
		memcpy(to, bytes, len);
	if (len >= 40 && (control & 1))
		((ipv6hdr *)skb->data)->payload_len = htons((u16)(len - 40));
	skb->pkt_type = (control & 0x10) ? PACKET_OTHERHOST : PACKET_HOST;
	skb->protocol = htons(ETH_P_IPV6);
	skb->dev = dev;
	switch ((control >> 2) & 3) {
	case 0:
		skb_dst_set(skb, dst_clone(&local_rt.dst));
		break;
	case 1:
		skb_dst_set(skb, dst_clone(&far_rt.dst));
		break;
	default:
		break;  // the routing tables decide
	}
	ipv6_devconf_all.forwarding = (control & 0x20) ? 1 : 0;
	unsigned long before = snmp_fold_field((void **)init_net.mib.ipv6_statistics, IPSTATS_MIB_INPKTS);
	ipv6_rcv(skb, dev, nullptr, dev);
	unsigned long after = snmp_fold_field((void **)init_net.mib.ipv6_statistics, IPSTATS_MIB_INPKTS);
	if (after != before + ((control & 0x10) ? 0 : 1))
		abort();
	if (ip6_frag_mem(&init_net) > init_net.ipv6.frags.high_thresh + 65536)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready;
	if (!ready) {
		setup();
		ready = true;
	}
	if (size < 1 || size > 70000)
		return 0;
	host_log_reset();
	uint8_t control = data[0];
	size_t pos = 1;
	while (pos + 2 <= size) {
		size_t len = (size_t)data[pos] << 8 | data[pos + 1];
		pos += 2;
		if (len > size - pos)
			len = size - pos;
		std::vector<uint8_t> frame(data + pos, data + pos + len);
		receive(frame.data(), frame.size(), control);
		pos += len;
	}
	for (sk_buff *skb : kept)
		kfree_skb(skb);
	kept.clear();
	flush_queues();
	for (sk_buff *skb : kept)
		kfree_skb(skb);
	kept.clear();
	if (ip6_frag_nqueues(&init_net) || ip6_frag_mem(&init_net))
		abort();
	return 0;
}
