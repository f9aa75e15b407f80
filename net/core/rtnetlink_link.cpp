// Link messages of routing netlink: a device described as attributes, listed, read, changed,
// created through its kind and deleted, and announced to the link group on device events.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/if.h>
#include <quorv/kmod.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/sock.h>
#include <quorv/string.h>

#include "rtnetlink_internal.h"

namespace {

// Describes network devices as link messages and carries out requests to read, change, create or
// delete them. Dumps, single reads and other callers share rtnl_fill_ifinfo, while set requests
// and new-link requests that find an existing device meet in do_setlink. Device kinds register in
// link_ops, and a new-link request finds its kind there, builds the device and lets the kind or
// register_netdevice register it. Handlers run with the RTNL lock held by the dispatcher; that
// lock also guards link_ops and keeps devices looked up without a reference from going away.
LIST_HEAD(link_ops);

// Entries are placed by attribute number, so their order must not change. For strings and binary
// data the number is the greatest length; for IFLA_MAP it is the least, so the whole structure can
// be read. The fixed-width types let nla_u32 and nla_u8 read without a length check. An empty
// entry accepts any content.
constinit const nla_policy ifla_policy[IFLA_MAX + 1] = {
	{}, // IFLA_UNSPEC
	{NLA_BINARY, MAX_ADDR_LEN}, // IFLA_ADDRESS
	{NLA_BINARY, MAX_ADDR_LEN}, // IFLA_BROADCAST
	{NLA_STRING, IFNAMSIZ - 1}, // IFLA_IFNAME
	{NLA_U32, 0}, // IFLA_MTU
	{NLA_U32, 0}, // IFLA_LINK
	{}, // IFLA_QDISC
	{}, // IFLA_STATS
	{}, // IFLA_COST
	{}, // IFLA_PRIORITY
	{}, // IFLA_MASTER
	{}, // IFLA_WIRELESS
	{}, // IFLA_PROTINFO
	{NLA_U32, 0}, // IFLA_TXQLEN
	{NLA_UNSPEC, sizeof(rtnl_link_ifmap)}, // IFLA_MAP
	{NLA_U32, 0}, // IFLA_WEIGHT
	{NLA_U8, 0}, // IFLA_OPERSTATE
	{NLA_U8, 0}, // IFLA_LINKMODE
	{NLA_NESTED, 0}, // IFLA_LINKINFO
	{NLA_U32, 0}, // IFLA_NET_NS_PID
	{NLA_STRING, 255}, // IFLA_IFALIAS
};

constinit const nla_policy ifla_info_policy[IFLA_INFO_MAX + 1] = {
	{}, // IFLA_INFO_UNSPEC
	{NLA_STRING, 0}, // IFLA_INFO_KIND
	{NLA_NESTED, 0}, // IFLA_INFO_DATA
	{}, // IFLA_INFO_XSTATS
};

const rtnl_link_ops *kind_of(const net_device *dev) { return (const rtnl_link_ops *)dev->rtnl_link_ops; }

u32 nla_u32(const nlattr *nla) { return *(const u32 *)nla_data(nla); }
u8 nla_u8(const nlattr *nla) { return *(const u8 *)nla_data(nla); }

int parse_link(nlmsghdr *nlh, nlattr **tb)
{
	return nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy);
}

}  // namespace

size_t if_nlmsg_size(const net_device *dev)
{
	// This must stay an upper bound of what fill_attrs writes, or rtnl_getlink fails with a
	// warning. The 256 is an alias of 255 characters and its terminator. A kind named "vlan" takes
	// 5 bytes plus a 4-byte header, rounded up to 12.
	size_t size = NLMSG_ALIGN(sizeof(ifinfomsg)) + nla_total_size(IFNAMSIZ) + nla_total_size(256) +
		      nla_total_size(IFNAMSIZ) + nla_total_size(sizeof(rtnl_link_ifmap)) +
		      nla_total_size(sizeof(rtnl_link_stats)) + 2 * nla_total_size(MAX_ADDR_LEN) +
		      5 * nla_total_size(4) + 2 * nla_total_size(1);
	if (const rtnl_link_ops *ops = kind_of(dev)) {
		size += nla_total_size(0) + nla_total_size(strlen(ops->kind) + 1);
		// The extra zero-length attribute is the header of the nested IFLA_INFO_DATA. A kind that
		// writes data through fill_info should therefore report its size here.
		if (ops->get_size)
			size += nla_total_size(0) + ops->get_size(dev);
		if (ops->get_xstats_size)
			size += ops->get_xstats_size(dev);
	}
	return size;
}

namespace {

int fill_linkinfo(sk_buff *skb, const net_device *dev)
{
	const rtnl_link_ops *ops = kind_of(dev);
	nlattr *linkinfo = nla_nest_start(skb, IFLA_LINKINFO);
	if (!linkinfo)
		return -EMSGSIZE;
	if (nla_put(skb, IFLA_INFO_KIND, (int)strlen(ops->kind) + 1, ops->kind) ||
	    (ops->fill_xstats && ops->fill_xstats(skb, dev) < 0)) {
		// Cancelling the outer nest cuts the buffer back to where it began, so whatever was
		// written inside it goes as well.
		nla_nest_cancel(skb, linkinfo);
		return -EMSGSIZE;
	}
	if (ops->fill_info) {
		nlattr *data = nla_nest_start(skb, IFLA_INFO_DATA);
		if (!data) {
			nla_nest_cancel(skb, linkinfo);
			return -EMSGSIZE;
		}
		// A kind that cannot describe its data loses just the data nest; the link message still
		// goes out with the kind's name.
		if (ops->fill_info(skb, dev) < 0)
			nla_nest_cancel(skb, data);
		else
			nla_nest_end(skb, data);
	}
	nla_nest_end(skb, linkinfo);
	return 0;
}

int fill_attrs(sk_buff *skb, net_device *dev)
{
	// A device that is not running is reported as down, whatever state it has stored.
	u8 operstate = netif_running(dev) ? dev->operstate : (u8)IF_OPER_DOWN;
	if (nla_put(skb, IFLA_IFNAME, (int)strlen(dev->name) + 1, dev->name) ||
	    nla_put_u32(skb, IFLA_TXQLEN, (u32)dev->tx_queue_len) || nla_put_u8(skb, IFLA_OPERSTATE, operstate) ||
	    nla_put_u8(skb, IFLA_LINKMODE, dev->link_mode) || nla_put_u32(skb, IFLA_MTU, dev->mtu))
		return -EMSGSIZE;
	// The link attribute is for devices stacked on another one; a device whose iflink is its own
	// index leaves it out.
	if (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, (u32)dev->iflink))
		return -EMSGSIZE;
	if (dev->master && nla_put_u32(skb, IFLA_MASTER, (u32)dev->master->ifindex))
		return -EMSGSIZE;
	const Qdisc *root = dev->qdisc;
	if (root && nla_put(skb, IFLA_QDISC, (int)strlen(root->ops->id) + 1, root->ops->id))
		return -EMSGSIZE;
	if (dev->ifalias && nla_put(skb, IFLA_IFALIAS, (int)strlen(dev->ifalias) + 1, dev->ifalias))
		return -EMSGSIZE;
	rtnl_link_ifmap map = {dev->mem_start, dev->mem_end, dev->base_addr, (u16)dev->irq, dev->dma,
			       dev->if_port};
	if (nla_put(skb, IFLA_MAP, sizeof(map), &map))
		return -EMSGSIZE;
	if (dev->addr_len && (nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr) ||
			      nla_put(skb, IFLA_BROADCAST, dev->addr_len, dev->broadcast)))
		return -EMSGSIZE;
	rtnl_link_stats stats;
	const auto *from = (const unsigned long *)dev_get_stats(dev);
	// The statistics are read as a plain array of 23 unsigned longs, so their layout must match
	// the order of the message's counters. Each is cut to 32 bits: 2^32 + 5 is reported as 5.
	for (int i = 0; i < 23; i++)
		stats.counters[i] = (u32)from[i];
	if (nla_put(skb, IFLA_STATS, sizeof(stats), &stats))
		return -EMSGSIZE;
	if (kind_of(dev) && fill_linkinfo(skb, dev))
		return -EMSGSIZE;
	return 0;
}

}  // namespace

int rtnl_fill_ifinfo(sk_buff *skb, net_device *dev, int type, u32 pid, u32 seq, u32 change,
		     unsigned int flags)
{
	// The two fixed headers take 16 bytes each, so with less than 32 bytes left there is no point
	// in starting.
	if (skb_tailroom(skb) < 32)
		return -EMSGSIZE;
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ifinfomsg), (int)flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = (ifinfomsg *)nlmsg_data(nlh);
	ifm->ifi_family = AF_UNSPEC;
	ifm->__ifi_pad = 0;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	ifm->ifi_change = change;
	if (fill_attrs(skb, dev)) {
		// The half-written message is taken out again, so earlier messages in the same buffer stay
		// valid and a dump can send them.
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

namespace {

int rtnl_dump_ifinfo(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int idx = 0, s_idx = (int)cb->args[0];
	net_device *dev;
	for_each_netdev(net, dev) {
		// A device that does not fit ends the loop before the count moves on, so the next buffer
		// starts with it. If the third device fails, 2 is saved and two devices are skipped next
		// time.
		if (idx >= s_idx && rtnl_fill_ifinfo(skb, dev, RTM_NEWLINK, NETLINK_CB(cb->skb)->pid,
						      cb->nlh->nlmsg_seq, 0, NLM_F_MULTI) <= 0)
			break;
		idx++;
	}
	cb->args[0] = idx;
	return (int)skb->len;
}

int rtnl_getlink(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	nlattr *tb[IFLA_MAX + 1];
	int err = parse_link(nlh, tb);
	if (err < 0)
		return err;
	auto *ifm = (ifinfomsg *)nlmsg_data(nlh);
	if (ifm->ifi_index <= 0)
		return -EINVAL;
	net_device *dev = dev_get_by_index(net, ifm->ifi_index);
	if (!dev)
		return -ENODEV;
	// The lookup took a reference, so every way out from here has to drop it; the device is needed
	// no longer once the reply is filled.
	sk_buff *reply = nlmsg_new(if_nlmsg_size(dev), GFP_KERNEL);
	if (!reply) {
		dev_put(dev);
		return -ENOBUFS;
	}
	err = rtnl_fill_ifinfo(reply, dev, RTM_NEWLINK, NETLINK_CB(skb)->pid, nlh->nlmsg_seq, 0, 0);
	dev_put(dev);
	if (err < 0) {
		// The buffer was sized by if_nlmsg_size for this very device, so running out of room means
		// that estimate no longer matches what is written.
		WARN_ON(err == -EMSGSIZE);
		kfree_skb(reply);
		return err;
	}
	return rtnl_unicast(reply, net, NETLINK_CB(skb)->pid);
}

// Moves the operational state only along allowed steps: to up from dormant or unknown, and not
// while the dormant bit is set; to dormant from up or unknown. Other requests are ignored without
// an error, so asking for up on a device that is down changes nothing. Listeners are told only of
// a real change, after dev_base_lock is released.
void set_operstate(net_device *dev, unsigned char transition)
{
	unsigned char operstate = dev->operstate;
	bool dormant = dev->state & (1UL << __LINK_STATE_DORMANT);
	if (transition == IF_OPER_UP) {
		if ((operstate == IF_OPER_DORMANT || operstate == IF_OPER_UNKNOWN) && !dormant)
			operstate = IF_OPER_UP;
	} else if (transition == IF_OPER_DORMANT) {
		if (operstate == IF_OPER_UP || operstate == IF_OPER_UNKNOWN)
			operstate = IF_OPER_DORMANT;
	}
	if (dev->operstate != operstate) {
		write_lock_bh(&dev_base_lock);
		dev->operstate = operstate;
		write_unlock_bh(&dev_base_lock);
		netdev_state_change(dev);
	}
}

// Applies the requested changes in a fixed order and returns at the first failure without undoing
// earlier steps. The two output flags tell do_setlink what had been done by then, so each is set
// only after its step succeeded.
int setlink_steps(net_device *dev, ifinfomsg *ifm, nlattr **tb, const char *ifname, int *modified,
		  bool *send_addr_notify)
{
	int err;
	if (tb[IFLA_NET_NS_PID]) {
		net *target = get_net_ns_by_pid((pid_t)nla_u32(tb[IFLA_NET_NS_PID]));
		if (IS_ERR(target))
			return (int)PTR_ERR(target);
		err = dev_change_net_namespace(dev, target, ifname);
		// The lookup by process id returned a counted reference, which has to be dropped whether
		// or not the move worked.
		put_net(target);
		if (err)
			return err;
		*modified = 1;
	}
	if (tb[IFLA_MAP]) {
		const net_device_ops *ops = dev->netdev_ops;
		if (!ops->ndo_set_config)
			return -EOPNOTSUPP;
		if (!(dev->state & (1UL << __LINK_STATE_PRESENT)))
			return -ENODEV;
		const auto *u = (const rtnl_link_ifmap *)nla_data(tb[IFLA_MAP]);
		ifmap k = {(unsigned long)u->mem_start, (unsigned long)u->mem_end,
			   (unsigned short)u->base_addr, (unsigned char)u->irq, u->dma, u->port};
		err = ops->ndo_set_config(dev, &k);
		if (err < 0)
			return err;
		*modified = 1;
	}
	if (tb[IFLA_ADDRESS]) {
		const net_device_ops *ops = dev->netdev_ops;
		if (!ops->ndo_set_mac_address)
			return -EOPNOTSUPP;
		if (!(dev->state & (1UL << __LINK_STATE_PRESENT)))
			return -ENODEV;
		// Room is added for the address because sa_data holds just 14 bytes and some hardware
		// addresses are longer.
		auto *sa = (sockaddr *)kmalloc(sizeof(sockaddr) + dev->addr_len, GFP_KERNEL);
		if (!sa)
			return -ENOMEM;
		sa->sa_family = dev->type;
		// This reads addr_len bytes from the attribute whatever its length, so callers must have
		// refused shorter ones through short_address.
		memcpy(sa->sa_data, nla_data(tb[IFLA_ADDRESS]), dev->addr_len);
		err = ops->ndo_set_mac_address(dev, sa);
		kfree(sa);
		if (err)
			return err;
		*send_addr_notify = true;
		*modified = 1;
	}
	if (tb[IFLA_MTU]) {
		err = dev_set_mtu(dev, (int)nla_u32(tb[IFLA_MTU]));
		if (err < 0)
			return err;
		*modified = 1;
	}
	// Renaming takes the index to select the device: a name alone only selects it.
	if (ifm->ifi_index > 0 && ifname[0]) {
		err = dev_change_name(dev, ifname);
		if (err < 0)
			return err;
		*modified = 1;
	}
	if (tb[IFLA_IFALIAS]) {
		err = dev_set_alias(dev, (const char *)nla_data(tb[IFLA_IFALIAS]),
				    (size_t)nla_len(tb[IFLA_IFALIAS]));
		if (err < 0)
			return err;
		*modified = 1;
	}
	if (tb[IFLA_BROADCAST]) {
		size_t n = (size_t)nla_len(tb[IFLA_BROADCAST]);
		// The copy is cut at the device's address length: a 32-byte attribute on a device with
		// 6-byte addresses changes 6 bytes.
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), n < dev->addr_len ? n : dev->addr_len);
		*send_addr_notify = true;
	}
	// Both fields are tested because clearing a flag sends flags 0 with a mask. For a device at
	// 0x1003, flags 0 and mask 0x1 give 0x1002, which brings it down. With a mask of 0 and nonzero
	// flags, the flags replace the whole set.
	if (ifm->ifi_flags || ifm->ifi_change) {
		unsigned int flags = ifm->ifi_flags;
		if (ifm->ifi_change)
			flags = (flags & ifm->ifi_change) | (dev->flags & ~ifm->ifi_change);
		err = dev_change_flags(dev, flags);
		if (err < 0)
			return err;
	}
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_u32(tb[IFLA_TXQLEN]);
	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_u8(tb[IFLA_OPERSTATE]));
	if (tb[IFLA_LINKMODE]) {
		write_lock_bh(&dev_base_lock);
		dev->link_mode = nla_u8(tb[IFLA_LINKMODE]);
		write_unlock_bh(&dev_base_lock);
	}
	return 0;
}

int do_setlink(net_device *dev, ifinfomsg *ifm, nlattr **tb, const char *ifname, int modified)
{
	bool send_addr_notify = false;
	// The caller may pass modified as 1 when it has already changed the device, so that a failure
	// in the first step here is also logged as a partial change.
	int err = setlink_steps(dev, ifm, tb, ifname, &modified, &send_addr_notify);
	if (err < 0 && modified && net_ratelimit())
		printk(KERN_WARNING "A link change request failed with some changes comitted already. "
				    "Interface %s may have been left with an inconsistent configuration, "
				    "please check.\n",
		       dev->name);
	// The notice goes out even when a later step failed, because the address has changed by then
	// and is not put back.
	if (send_addr_notify)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}

// The name of IFLA_IFNAME, or empty.
void name_of(nlattr **tb, char *ifname)
{
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	else
		ifname[0] = 0;
}

// The policy caps the length of an address but sets no minimum, so this check is what allows
// copies of addr_len bytes later.
bool short_address(const net_device *dev, nlattr **tb)
{
	return (tb[IFLA_ADDRESS] && nla_len(tb[IFLA_ADDRESS]) < dev->addr_len) ||
	       (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len);
}

// The device a set or delete request names: by index, else by name (RTNL held); -EINVAL when it
// names neither, null when there is no such device.
net_device *requested_device(net *net, const ifinfomsg *ifm, nlattr **tb, const char *ifname)
{
	// The index wins when both are given, and the name then serves as the new name: index 3 with
	// "lan0" renames device 3.
	if (ifm->ifi_index > 0)
		return __dev_get_by_index(net, ifm->ifi_index);
	if (tb[IFLA_IFNAME])
		return __dev_get_by_name(net, ifname);
	return (net_device *)ERR_PTR(-EINVAL);
}

int rtnl_setlink(sk_buff *skb, nlmsghdr *nlh, void *)
{
	nlattr *tb[IFLA_MAX + 1];
	int err = parse_link(nlh, tb);
	if (err < 0)
		return err;
	char ifname[IFNAMSIZ];
	name_of(tb, ifname);
	auto *ifm = (ifinfomsg *)nlmsg_data(nlh);
	net_device *dev = requested_device(sock_net(skb->sk), ifm, tb, ifname);
	// An error pointer is not null, so it has to be sorted out before the test for a missing
	// device.
	if (IS_ERR(dev))
		return PTR_ERR(dev);
	if (!dev)
		return -ENODEV;
	dev_hold(dev);
	err = short_address(dev, tb) ? -EINVAL : do_setlink(dev, ifm, tb, ifname, 0);
	dev_put(dev);
	return err;
}

int rtnl_dellink(sk_buff *skb, nlmsghdr *nlh, void *)
{
	nlattr *tb[IFLA_MAX + 1];
	int err = parse_link(nlh, tb);
	if (err < 0)
		return err;
	char ifname[IFNAMSIZ];
	name_of(tb, ifname);
	net_device *dev = requested_device(sock_net(skb->sk), (ifinfomsg *)nlmsg_data(nlh), tb, ifname);
	if (IS_ERR(dev))
		return PTR_ERR(dev);
	if (!dev)
		return -ENODEV;
	const rtnl_link_ops *ops = kind_of(dev);
	// Only devices made through a kind can be deleted this way. No test of dellink itself is
	// needed, because registration fills it in when the kind has none.
	if (!ops)
		return -EOPNOTSUPP;
	ops->dellink(dev);
	return 0;
}

// Returns the first kind with exactly this name, or null. The RTNL lock must be held, and the
// result must not be kept across an unlock, since the kind may be unregistered meanwhile.
const rtnl_link_ops *find_kind(const char *kind)
{
	rtnl_link_ops *ops;
	list_for_each_entry(ops, &link_ops, list)
		if (!strcmp(ops->kind, kind))
			return ops;
	return nullptr;
}

// Builds a device without registering it, and returns it or an error pointer, never null. The
// kind's setup runs during allocation, so the attributes applied afterwards override its defaults.
// Until registration succeeds, the caller owns the device and has to free it.
net_device *rtnl_create_link(net *net, const char *ifname, const rtnl_link_ops *ops, nlattr **tb)
{
	unsigned int num_queues = 1, real_num_queues = 1;
	if (ops->get_tx_queues) {
		int err = ops->get_tx_queues(net, tb, &num_queues, &real_num_queues);
		if (err)
			return (net_device *)ERR_PTR(err);
	}
	net_device *dev = alloc_netdev_mq((int)ops->priv_size, ifname, ops->setup, num_queues);
	if (!dev)
		return (net_device *)ERR_PTR(-ENOMEM);
	dev->real_num_tx_queues = real_num_queues;
	// A name such as "vlan%d" is a pattern, which dev_alloc_name replaces with a free number, for
	// instance "vlan0".
	if (strchr(dev->name, '%')) {
		int err = dev_alloc_name(dev, dev->name);
		if (err < 0) {
			free_netdev(dev);
			return (net_device *)ERR_PTR(err);
		}
	}
	dev_net_set(dev, net);
	dev->rtnl_link_ops = ops;
	if (tb[IFLA_MTU])
		dev->mtu = nla_u32(tb[IFLA_MTU]);
	// The attribute's own length is used here, which the policy keeps within MAX_ADDR_LEN.
	if (tb[IFLA_ADDRESS])
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]), (size_t)nla_len(tb[IFLA_ADDRESS]));
	if (tb[IFLA_BROADCAST])
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), (size_t)nla_len(tb[IFLA_BROADCAST]));
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_u32(tb[IFLA_TXQLEN]);
	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_u8(tb[IFLA_OPERSTATE]));
	if (tb[IFLA_LINKMODE])
		dev->link_mode = nla_u8(tb[IFLA_LINKMODE]);
	return dev;
}

// Bounds the table of kind attributes on the stack of rtnl_newlink. The data of a kind with a
// greater maxtype is not parsed, and its hooks receive null instead.
const int kKindDataMax = 32;

int newlink_existing(net_device *dev, nlmsghdr *nlh, ifinfomsg *ifm, nlattr **tb, nlattr **data,
		     const rtnl_link_ops *ops, nlattr **linkinfo, const char *ifname)
{
	if (nlh->nlmsg_flags & NLM_F_EXCL)
		return -EEXIST;
	if (nlh->nlmsg_flags & NLM_F_REPLACE)
		return -EOPNOTSUPP;
	int modified = 0;
	if (linkinfo[IFLA_INFO_DATA]) {
		// Kind data can be changed only by the kind that made the device; naming another kind does
		// not convert it.
		if (!ops || ops != kind_of(dev) || !ops->changelink)
			return -EOPNOTSUPP;
		int err = ops->changelink(dev, tb, data);
		if (err < 0)
			return err;
		// The kind's own settings are already changed, so a failure in do_setlink now counts as
		// partial.
		modified = 1;
	}
	return do_setlink(dev, ifm, tb, ifname, modified);
}

// Changes the device if the index or name finds one, and otherwise creates it when NLM_F_CREATE is
// set. A kind that is not registered leads to one attempt to load its module, after which the
// whole request is worked through again.
int rtnl_newlink(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	bool asked_module = false;
replay:
	nlattr *tb[IFLA_MAX + 1];
	int err = parse_link(nlh, tb);
	if (err < 0)
		return err;
	char ifname[IFNAMSIZ];
	name_of(tb, ifname);
	auto *ifm = (ifinfomsg *)nlmsg_data(nlh);
	net_device *dev = nullptr;
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(net, ifm->ifi_index);
	else if (ifname[0])
		dev = __dev_get_by_name(net, ifname);
	if (dev && short_address(dev, tb))
		return -EINVAL;
	nlattr *linkinfo[IFLA_INFO_MAX + 1] = {};
	if (tb[IFLA_LINKINFO]) {
		err = nla_parse(linkinfo, IFLA_INFO_MAX, (nlattr *)nla_data(tb[IFLA_LINKINFO]),
				nla_len(tb[IFLA_LINKINFO]), ifla_info_policy);
		if (err < 0)
			return err;
	}
	char kind[60] = "";
	if (linkinfo[IFLA_INFO_KIND])
		nla_strlcpy(kind, linkinfo[IFLA_INFO_KIND], sizeof(kind));
	const rtnl_link_ops *ops = kind[0] ? find_kind(kind) : nullptr;
	nlattr *attr[kKindDataMax + 1] = {};
	nlattr **data = nullptr;
	if (ops) {
		if (ops->maxtype && ops->maxtype <= kKindDataMax && linkinfo[IFLA_INFO_DATA]) {
			err = nla_parse(attr, ops->maxtype, (nlattr *)nla_data(linkinfo[IFLA_INFO_DATA]),
					nla_len(linkinfo[IFLA_INFO_DATA]), ops->policy);
			if (err < 0)
				return err;
			data = attr;
		}
		// This runs before an existing device is changed or a new one is made, so a refusal leaves
		// nothing behind. The data may be null, and the hook has to cope with that.
		if (ops->validate && (err = ops->validate(tb, data)) < 0)
			return err;
	}
	if (dev)
		return newlink_existing(dev, nlh, ifm, tb, data, ops, linkinfo, ifname);
	if (!(nlh->nlmsg_flags & NLM_F_CREATE))
		return -ENODEV;
	// A new device cannot be given an index or flags in the same request; flags are for a later
	// set request.
	if (ifm->ifi_index || ifm->ifi_flags || ifm->ifi_change)
		return -EOPNOTSUPP;
	if (tb[IFLA_MAP] || tb[IFLA_MASTER] || tb[IFLA_PROTINFO])
		return -EOPNOTSUPP;
	if (!ops) {
		if (kind[0] && !asked_module) {
			asked_module = true;
			// The lock must be released here: a module that registers its kind through
			// rtnl_link_register takes the same lock, and would wait forever while this request
			// waits for the module.
			__rtnl_unlock();
			request_module("rtnl-link-%s", kind);
			rtnl_lock();
			// Devices and kinds may have changed while the lock was free, so every lookup is
			// repeated. The asked_module flag lives outside the replayed part and keeps this to
			// one attempt.
			if (find_kind(kind))
				goto replay;
		}
		return -EOPNOTSUPP;
	}
	// The doubled percent sign leaves a pattern for rtnl_create_link: the kind "vlan" gives
	// "vlan%d".
	if (!ifname[0])
		snprintf(ifname, IFNAMSIZ, "%s%%d", ops->kind);
	dev = rtnl_create_link(net, ifname, ops, tb);
	if (IS_ERR(dev))
		return (int)PTR_ERR(dev);
	// A kind with a newlink hook has to register the device itself. On failure the hook must leave
	// the device to be freed here.
	err = ops->newlink ? ops->newlink(dev, tb, data) : register_netdevice(dev);
	if (err < 0)
		free_netdev(dev);
	return err;
}

// Turns device events into link messages, with the mask of changed flags as the last argument.
// Events without a case of their own, including the NETDEV_CHANGEADDR sent by do_setlink, are
// announced with a mask of 0. The three events that just break send nothing from here.
int rtnetlink_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	switch (event) {
	case NETDEV_UP:
	case NETDEV_DOWN:
		rtmsg_ifinfo(RTM_NEWLINK, dev, IFF_UP | IFF_RUNNING);
		break;
	case NETDEV_UNREGISTER:
		rtmsg_ifinfo(RTM_DELLINK, dev, ~0U);
		break;
	case NETDEV_CHANGE:
	case NETDEV_REGISTER:
	case NETDEV_GOING_DOWN:
		break;
	default:
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block rtnetlink_dev_notifier = {.notifier_call = rtnetlink_event};
}  // namespace

void rtnetlink_link_init(void)
{
	register_netdevice_notifier(&rtnetlink_dev_notifier);
	// One type has two handlers: a get request with the dump flag lists devices, and one without
	// it reads a single device.
	rtnl_register(AF_UNSPEC, RTM_GETLINK, rtnl_getlink, rtnl_dump_ifinfo);
	rtnl_register(AF_UNSPEC, RTM_SETLINK, rtnl_setlink, nullptr);
	rtnl_register(AF_UNSPEC, RTM_NEWLINK, rtnl_newlink, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELLINK, rtnl_dellink, nullptr);
}

extern "C" {
// Needs the RTNL lock held. The structure itself is linked into the list and devices point to it,
// so it must stay in memory until it is unregistered.
int __rtnl_link_register(rtnl_link_ops *ops)
{
	if (!ops->dellink)
		ops->dellink = unregister_netdevice;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}
EXPORT_SYMBOL(__rtnl_link_register);

int rtnl_link_register(rtnl_link_ops *ops)
{
	rtnl_lock();
	int err = __rtnl_link_register(ops);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(rtnl_link_register);

// Deleting may change the list: each deletion starts the walk again.
void __rtnl_kill_links(net *net, rtnl_link_ops *ops)
{
restart:
	net_device *dev;
	for_each_netdev(net, dev) {
		if (dev->rtnl_link_ops == ops) {
			// The kind's dellink must take the device off the namespace's list, or this walk would
			// find it again and never end.
			ops->dellink(dev);
			goto restart;
		}
	}
}

void rtnl_kill_links(net *net, rtnl_link_ops *ops)
{
	rtnl_lock();
	__rtnl_kill_links(net, ops);
	rtnl_unlock();
}
EXPORT_SYMBOL(rtnl_kill_links);

void __rtnl_link_unregister(rtnl_link_ops *ops)
{
	net *net;
	// Devices go first in each namespace, because they point to ops and would otherwise outlive
	// it. The lock has to be held throughout, so that no new device of this kind appears before it
	// leaves the list.
	for_each_net(net)
		__rtnl_kill_links(net, ops);
	list_del(&ops->list);
}
EXPORT_SYMBOL(__rtnl_link_unregister);

void rtnl_link_unregister(rtnl_link_ops *ops)
{
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
}
EXPORT_SYMBOL(rtnl_link_unregister);
}
