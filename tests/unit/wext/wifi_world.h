// The wireless device the wireless-extension tests talk to, "wlan0" on Ethernet framing: its
// driver answers through def's tables (the test fills them) and keeps its spy data in spy.
#pragma once

#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/wireless.h>

namespace wifi_world {

inline iw_handler standard[0x37];
inline iw_handler_def def;
inline iw_spy_data spy;
inline iw_public_data data = {&spy, nullptr};

inline int xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
inline const net_device_ops ops = {.ndo_start_xmit = xmit};

inline void setup(net_device *dev)
{
	dev->netdev_ops = &ops;
	dev->type = ARPHRD_ETHER;
	dev->mtu = 1500;
	dev->wireless_handlers = &def;
	dev->wireless_data = &data;
}

// Every standard command to handler but the spy commands, which go to the core's own.
inline void standard_to(iw_handler handler)
{
	for (iw_handler &h : standard)
		h = handler;
	standard[0x10] = iw_handler_set_spy;
	standard[0x11] = iw_handler_get_spy;
	standard[0x12] = iw_handler_set_thrspy;
	standard[0x13] = iw_handler_get_thrspy;
}

}  // namespace wifi_world
