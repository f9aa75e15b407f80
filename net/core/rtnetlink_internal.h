// Between the routing netlink dispatcher and its link messages.
#pragma once

#include <quorv/types.h>

struct net_device;
struct sk_buff;

// Registers the link handlers, the link kinds' registry and the device-event notices.
void rtnetlink_link_init(void);

// A device's link message at the buffer's tail: the buffer's length, or -EMSGSIZE.
int rtnl_fill_ifinfo(sk_buff *skb, net_device *dev, int type, u32 pid, u32 seq, u32 change,
		     unsigned int flags);
// Room a device's link message may take.
size_t if_nlmsg_size(const net_device *dev);
