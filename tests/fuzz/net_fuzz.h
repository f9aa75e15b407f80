// What the network targets share: the Ethernet device "fz0" most of them receive on, a
// transmit that drops what the stack sends, the clock moved by hand, and the walk over an
// input of records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <quorv/bottom_half.h>
#include <quorv/etherdevice.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>

namespace net_fuzz {

inline int drop_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

inline net_device_ops ethernet_ops;
inline void ethernet_setup(net_device *d)
{
	ether_setup(d);
	d->netdev_ops = &ethernet_ops;
	d->tx_queue_len = 0;
}

// The Ethernet device whose frames go to xmit, registered in the host's container and still
// down; null when registration fails.
inline net_device *ethernet_register(int (*xmit)(sk_buff *, net_device *))
{
	ethernet_ops.ndo_start_xmit = xmit;
	net_device *dev = alloc_netdev(0, "fz%d", ethernet_setup);
	static const u8 hw[6] = {2, 0, 0, 0, 0, 0x10};
	memcpy(dev->dev_addr, hw, 6);
	if (register_netdev(dev))
		return nullptr;
	dev->owner_env = &ve0;
	return dev;
}

// Moves the clock and runs the timers that fall due, as the tick would.
inline void advance(unsigned long ticks)
{
	jiffies_64 = jiffies_64 + ticks;
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	local_bh_enable();
}

// Walks the input's records: a control byte, a length byte (cut to what is left) and that many
// bytes of body.
template <class Fn> void each_record(const uint8_t *data, size_t size, Fn fn)
{
	size_t off = 0;
	while (off + 2 <= size) {
		uint8_t control = data[off];
		size_t len = data[off + 1];
		off += 2;
		if (len > size - off)
			len = size - off;
		fn(control, data + off, len);
		off += len;
	}
}

// The same walk, the clock first moving by the control byte's high four bits times step.
template <class Fn> void each_record(const uint8_t *data, size_t size, unsigned long step, Fn fn)
{
	each_record(data, size, [&](uint8_t control, const uint8_t *body, size_t len) {
		advance((unsigned long)(control >> 4) * step);
		fn(control, body, len);
	});
}

// A record's body as a T, zero-filled or cut to its size.
template <typename T> T record_of(const uint8_t *body, size_t len)
{
	T r;
	memset(&r, 0, sizeof(r));
	memcpy(&r, body, len < sizeof(r) ? len : sizeof(r));
	return r;
}

}  // namespace net_fuzz
