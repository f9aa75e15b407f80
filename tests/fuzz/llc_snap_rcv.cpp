// Frames with any 802.2 header arriving on an Ethernet, a Token Ring or an FDDI device,
// through the device's classifier and the receive path to the 802.2 dispatcher: SAP 0x42's raw
// receiver, a SNAP client, the connectionless and connection handlers and the station.
// Whatever the length field and headers say, a handler gets a buffer within the frame, and
// nothing may be read past it.
//
// Input: records of a control byte (bit 0: the station handler is present; bit 1: the frame is
// for another host; bits 2-3: Ethernet, Token Ring or FDDI), a length byte, and that many bytes:
// on Ethernet the frame after the MAC addresses (the length field, then the 802.2 header and
// payload), on the others the whole frame.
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

#include <quorv/bottom_half.h>
#include <quorv/datalink.h>
#include <quorv/etherdevice.h>
#include <quorv/fddidevice.h>
#include <quorv/llc.h>
#include <quorv/mount.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/trdevice.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

namespace {

net_device *devs[3];  // Ethernet, Token Ring, FDDI

// Every handler reads all it is given.
void take(sk_buff *skb)
{
	volatile u8 sum = 0;
	for (unsigned int i = 0; i < skb_headlen(skb); i++)
		sum = (u8)(sum + skb->data[i]);
	kfree_skb(skb);
}
int raw_rcv(sk_buff *skb, net_device *, packet_type *, net_device *)
{
	take(skb);
	return 0;
}
void connless(llc_sap *, sk_buff *skb) { take(skb); }
void conn(llc_sap *, sk_buff *skb) { take(skb); }
void station(sk_buff *skb) { take(skb); }

const net_device_ops ops = {.ndo_start_xmit = net_fuzz::drop_xmit};
void setup(net_device *d)
{
	ether_setup(d);
	d->netdev_ops = &ops;
	d->tx_queue_len = 0;
}

bool up()
{
	host_reset();
	fake_machine::build({.dma = 1024, .normal = 1024, .high = 0});
	current->ve_task_info.exec_env = &ve0;
	vfs_world_up();
	mnt_init();
	init_timers();
	if (net_ns_init() || net_inuse_init() || sock_init() || netlink_proto_init() || devices_init() ||
	    classes_init() || net_dev_init() || net_sysctl_init() || snap_init() || llc_init())
		return false;
	llc_add_pack(LLC_DEST_SAP, connless);
	llc_add_pack(LLC_DEST_CONN, conn);
	static const u8 id[5] = {0, 0, 0, 0x80, 0x9b};
	if (!llc_sap_open(0x42, raw_rcv) || !register_snap_client(id, raw_rcv))
		return false;
	devs[0] = alloc_netdev(0, "eth%d", setup);
	devs[1] = alloc_trdev(0);
	devs[2] = alloc_fddidev(0);
	for (net_device *d : devs) {
		if (!d)
			return false;
		d->netdev_ops = &ops;
		static const u8 mac[6] = {0x40, 0, 0, 0, 0, 1};
		memcpy(d->dev_addr, mac, 6);
		if (register_netdev(d))
			return false;
		rtnl_lock();
		int err = dev_change_flags(d, d->flags | IFF_UP);
		rtnl_unlock();
		if (err)
			return false;
	}
	return true;
}

void arrive(uint8_t control, const uint8_t *body, size_t len)
{
	unsigned int kind = ((control >> 2) & 3) % 3;
	net_device *dev = devs[kind];
	size_t head = kind ? 0 : 12, n = head + (!kind && len < 2 ? 2 : len);
	if (!n)
		return;
	// The frame alone in the buffer's data, so that reading past it is caught; two bytes in
	// front align what follows an Ethernet header, as drivers leave them.
	sk_buff *skb = alloc_skb((unsigned)n + 2, GFP_ATOMIC);
	if (!skb)
		return;
	skb_reserve(skb, 2);
	u8 *frame = (u8 *)skb_put(skb, (unsigned)n);
	memset(frame, 0, n);
	if (!kind) {
		memcpy(frame, dev->dev_addr, 6);
		frame[11] = 9;
	}
	memcpy(frame + head, body, len);
	static __be16 (*const classify[])(sk_buff *, net_device *) = {eth_type_trans, tr_type_trans, fddi_type_trans};
	skb->protocol = classify[kind](skb, dev);
	if (control & 2)
		skb->pkt_type = PACKET_OTHERHOST;
	llc_set_station_handler((control & 1) ? station : nullptr);
	local_bh_disable();
	netif_receive_skb(skb);
	local_bh_enable();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = up();
	if (!ready)
		abort();
	net_fuzz::each_record(data, size, arrive);
	return 0;
}
