// Link notices: a device's link message sent to the link group of its namespace.
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/string.h>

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

// A link message built elsewhere (wireless events) to the link group of the namespace.
void rtnl_link_notify(sk_buff *skb, net *net)
{
	if (!net->rtnl) {
		kfree_skb(skb);
		return;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, GFP_KERNEL);
}

// A link message of dev carrying one attribute of attrlen bytes for the caller to fill
// (*data); null when memory is short. Atomic: drivers report from interrupt context.
sk_buff *rtnl_link_event_new(net_device *dev, int attrtype, int attrlen, void **data)
{
	sk_buff *skb = nlmsg_new(NLMSG_GOODSIZE - NLMSG_HDRLEN, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	nlmsghdr *nlh = nlmsg_put(skb, 0, 0, RTM_NEWLINK, sizeof(ifinfomsg), 0);
	if (!nlh) {
		WARN_ON(1);
		kfree_skb(skb);
		return nullptr;
	}
	auto *ifi = (ifinfomsg *)nlmsg_data(nlh);
	memset(ifi, 0, sizeof(*ifi));
	ifi->ifi_type = dev->type;
	ifi->ifi_index = dev->ifindex;
	ifi->ifi_flags = dev_get_flags(dev);
	nlattr *nla = nla_put_string(skb, IFLA_IFNAME, dev->name) ? nullptr
								   : nla_reserve(skb, attrtype, attrlen);
	if (!nla) {
		kfree_skb(skb);
		return nullptr;
	}
	*data = nla_data(nla);
	nlmsg_end(skb, nlh);
	return skb;
}
}
