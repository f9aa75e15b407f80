// Link notices: a device's link message sent to the link group of its namespace.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>

#include "rtnetlink_internal.h"

extern "C" {
void rtmsg_ifinfo(int type, net_device *dev, unsigned int change)
{
	net *net = dev_net(dev);
	if (!net->rtnl)
		return;
	int err = -ENOBUFS;
	sk_buff *skb = nlmsg_new(if_nlmsg_size(dev), GFP_KERNEL);
	if (skb) {
		err = rtnl_fill_ifinfo(skb, dev, type, 0, 0, change, 0);
		if (err >= 0) {
			rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
			return;
		}
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, RTNLGRP_LINK, err);
}
}
