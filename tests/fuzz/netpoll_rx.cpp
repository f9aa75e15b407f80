// Frames arriving on a polled Ethernet device whose netpoll client, from 10.0.0.1:6665 to
// 10.0.0.2, has a receive hook: the receive filter in front of the stack claims the client's
// UDP datagrams, queues ARP requests while the system is trapped (answered by the next poll)
// and passes the rest on. Whatever the frame holds, the hook is handed only bytes within it,
// and nothing may be read past the frame.
//
// Input: records of a control byte (bit 0: trapped; bit 1: the frame is marked for another
// host; bit 2: a poll follows), a length byte, and that many bytes of an Ethernet frame. Frames
// shorter than their header are padded; IPv4 frames to the client get their IP checksum
// repaired when bit 3 is set, as a sender would write it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_machine.h"
#include "host_kernel.h"
#include "net_fuzz.h"
#include "vfs_world.h"

#include "../../net/netlink/af_netlink.h"

#include <asm/checksum.h>
#include <quorv/etherdevice.h>
#include <quorv/fib_rules.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/interrupt.h>
#include <quorv/ip.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/netpoll.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

net_device *dev;
netpoll np;

void poll_controller(net_device *) {}
const net_device_ops ops = {.ndo_start_xmit = net_fuzz::drop_xmit, .ndo_poll_controller = poll_controller};
void setup(net_device *d)
{
	ether_setup(d);
	d->netdev_ops = &ops;
	d->tx_queue_len = 0;
}

// The hook reads every byte it is given.
void hook(netpoll *, int port, char *msg, int len)
{
	if (len < 0 || port < 0 || port > 65535)
		abort();
	volatile char sum = 0;
	for (int i = 0; i < len; i++)
		sum = (char)(sum + msg[i]);
}

bool up()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	vfs_world_up();
	mnt_init();
	init_timers();
	max_mapnr = 0;
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || devices_init() ||
	    classes_init() || net_dev_init() || net_sysctl_init() || fib_rules_init())
		return false;
	// The packet filter's hook lists, empty: what the client does not take goes up the stack,
	// ARP included.
	for (auto &family : nf_hooks)
		for (auto &h : family)
			INIT_LIST_HEAD(&h);
	if (inet_init() || netpoll_init())
		return false;
	dev = alloc_netdev(0, "np%d", setup);
	static const u8 mac[6] = {2, 0, 0, 0, 0, 0x30};
	memcpy(dev->dev_addr, mac, 6);
	if (register_netdev(dev))
		return false;
	dev->owner_env = &ve0;
	rtnl_lock();
	int err = dev_change_flags(dev, dev->flags | IFF_UP);
	rtnl_unlock();
	if (err)
		return false;
	np.name = "fuzz";
	static std::string opt = "6665@10.0.0.1/np0,6666@10.0.0.2/02:00:00:00:00:99";
	np.rx_hook = hook;
	return netpoll_parse_options(&np, opt.data()) == 0 && netpoll_setup(&np) == 0;
}

// An IPv4 header of a frame gets its checksum written, as a sender would.
void repair_ip(u8 *frame, size_t len)
{
	if (len < 14 + 20 || frame[12] != 0x08 || frame[13] != 0x00)
		return;
	auto *iph = (iphdr *)(frame + 14);
	if (iph->ihl < 5 || 14 + iph->ihl * 4u > len)
		return;
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}

void arrive(uint8_t control, const uint8_t *body, size_t len)
{
	size_t n = len < ETH_HLEN ? ETH_HLEN : len;
	// The frame alone in the buffer's data, so that reading past it is caught; two bytes in
	// front align the IP header, as drivers leave them.
	sk_buff *skb = alloc_skb((unsigned)n + 2, GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 2);
	u8 *frame = (u8 *)skb_put(skb, (unsigned)n);
	memset(frame, 0, n);
	memcpy(frame, body, len);
	if (control & 8)
		repair_ip(frame, n);
	skb->protocol = eth_type_trans(skb, dev);
	if (control & 2)
		skb->pkt_type = PACKET_OTHERHOST;
	if (control & 1)
		netpoll_set_trap(1);
	local_bh_disable();
	netif_rx(skb);
	local_bh_enable();
	if (control & 4)
		netpoll_poll(&np);
	if (control & 1)
		netpoll_set_trap(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = up();
	if (!ready)
		abort();
	host_log_reset();
	net_fuzz::each_record(data, size, arrive);
	// ARP requests still queued are answered.
	netpoll_poll(&np);
	return 0;
}
