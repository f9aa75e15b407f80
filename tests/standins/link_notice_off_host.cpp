// Host twin of the link notices for device tests that run without netlink: a device's changes
// reach no listener, and the netlink family stays out of the program.
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/skbuff.h>

extern "C" {
void rtmsg_ifinfo(int, net_device *, unsigned int) {}
void rtnl_link_notify(sk_buff *skb, net *) { kfree_skb(skb); }
sk_buff *rtnl_link_event_new(net_device *, int, int, void **) { return nullptr; }
}
