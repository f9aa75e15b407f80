// Entry to the IPv4 forwarding tables: the namespace's tables, policy lookups, source
// validation, address types, the route requests of routing netlink and the legacy ioctls, the
// route-lookup netlink protocol, and the routes that follow addresses and devices.
#include <quorv/arp.h>
#include <quorv/bottom_half.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/ip_fib.h>
#include <quorv/kernel.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Keeps each namespace's routing tables in a small hash and turns requests from several sources
// into changes or lookups on them. Netlink messages and the old ioctls are first translated into a
// fib_config, which goes to a table's insert or delete function; fib_magic builds the same record
// for routes that follow interface addresses. The address and device notifiers drive those routes
// and flush the route cache afterwards. A successful lookup holds references that fib_res_put must
// release. ip_fib_init connects all this at start-up and has fib_net_init and fib_net_exit run for
// each namespace.
constexpr int FIB_TABLE_HASHSZ = 2;
constexpr int NETLINK_FIB_LOOKUP = 10;

fib_table *table_of(hlist_node *n) { return container_of(n, fib_table, tb_hlist); }

}  // namespace

// Indexed by attribute number, with empty entries as place holders. An NLA_U32 entry makes
// nla_parse refuse a shorter payload, so nla_u32 can copy four bytes without a test of its own.
constinit const nla_policy rtm_ipv4_policy[RTA_MAX + 1] = {
	{},
	{NLA_U32, 0},     // RTA_DST
	{NLA_U32, 0},     // RTA_SRC
	{NLA_U32, 0},     // RTA_IIF
	{NLA_U32, 0},     // RTA_OIF
	{NLA_U32, 0},     // RTA_GATEWAY
	{NLA_U32, 0},     // RTA_PRIORITY
	{NLA_U32, 0},     // RTA_PREFSRC
	{NLA_NESTED, 0},  // RTA_METRICS
	{NLA_BINARY, 0},  // RTA_MULTIPATH: its length is checked below
	{},
	{NLA_U32, 0},     // RTA_FLOW
	{}, {}, {},
	{NLA_U32, 0},     // RTA_TABLE
};

namespace {

u32 nla_u32(const nlattr *nla)
{
	u32 v;
	memcpy(&v, nla_data(nla), 4);
	return v;
}

// Zero-network, limited broadcast and multicast addresses are classed without a lookup; for the
// rest the local table decides, and no match means RTN_UNICAST. With dev given, a match counts
// only if the route's first next hop is on that device, so an address of another interface comes
// out as RTN_UNICAST too.
unsigned int __inet_dev_addr_type(net *net, const net_device *dev, __be32 addr)
{
	if (ipv4_is_zeronet(addr) || ipv4_is_lbcast(addr))
		return RTN_BROADCAST;
	if (ipv4_is_multicast(addr))
		return RTN_MULTICAST;
	fib_table *local = fib_get_table(net, RT_TABLE_LOCAL);
	if (!local)
		return RTN_BROADCAST;
	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.fl4_dst = addr;
	fib_result res;
	memset(&res, 0, sizeof(res));
	unsigned int ret = RTN_UNICAST;
	if (!local->tb_lookup(local, &fl, &res)) {
		if (!dev || dev == res.fi->fib_nh[0].nh_dev)
			ret = res.type;
		fib_res_put(&res);
	}
	return ret;
}

int rtm_to_fib_config(net *net, sk_buff *skb, nlmsghdr *nlh, fib_config *cfg)
{
	nlattr *tb[RTA_MAX + 1];
	// Tested before the attribute length is computed, which would be negative for a shorter
	// message.
	if (nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(rtmsg)))
		return -EINVAL;
	int hdr = NLMSG_HDRLEN + (int)NLMSG_ALIGN(sizeof(rtmsg));
	int err = nla_parse(tb, RTA_MAX, (nlattr *)((char *)nlh + hdr), (int)nlh->nlmsg_len - hdr, rtm_ipv4_policy);
	if (err < 0)
		return err;
	if (tb[RTA_MULTIPATH] && nla_len(tb[RTA_MULTIPATH]) < (int)sizeof(rtnexthop))
		return -EINVAL;
	memset(cfg, 0, sizeof(*cfg));
	auto *rtm = (rtmsg *)nlmsg_data(nlh);
	cfg->fc_dst_len = rtm->rtm_dst_len;
	cfg->fc_tos = rtm->rtm_tos;
	cfg->fc_table = rtm->rtm_table;
	cfg->fc_protocol = rtm->rtm_protocol;
	cfg->fc_scope = rtm->rtm_scope;
	cfg->fc_type = rtm->rtm_type;
	cfg->fc_flags = rtm->rtm_flags;
	cfg->fc_nlflags = nlh->nlmsg_flags;
	cfg->fc_nlinfo.pid = NETLINK_CB(skb)->pid;
	cfg->fc_nlinfo.nlh = nlh;
	cfg->fc_nlinfo.nl_net = net;
	if (cfg->fc_type > RTN_MAX)
		return -EINVAL;
	if (tb[RTA_DST])
		cfg->fc_dst = nla_u32(tb[RTA_DST]);
	if (tb[RTA_OIF])
		cfg->fc_oif = (int)nla_u32(tb[RTA_OIF]);
	if (tb[RTA_GATEWAY])
		cfg->fc_gw = nla_u32(tb[RTA_GATEWAY]);
	if (tb[RTA_PRIORITY])
		cfg->fc_priority = nla_u32(tb[RTA_PRIORITY]);
	if (tb[RTA_PREFSRC])
		cfg->fc_prefsrc = nla_u32(tb[RTA_PREFSRC]);
	// fc_mx and fc_mp point into the message, so it must outlive the config and the netlink
	// callers do not free them. The ioctl path allocates fc_mx instead.
	if (tb[RTA_METRICS]) {
		cfg->fc_mx = (nlattr *)nla_data(tb[RTA_METRICS]);
		cfg->fc_mx_len = nla_len(tb[RTA_METRICS]);
	}
	if (tb[RTA_MULTIPATH]) {
		cfg->fc_mp = (rtnexthop *)nla_data(tb[RTA_MULTIPATH]);
		cfg->fc_mp_len = nla_len(tb[RTA_MULTIPATH]);
	}
	if (tb[RTA_FLOW])
		cfg->fc_flow = nla_u32(tb[RTA_FLOW]);
	// The header's table field has only 8 bits, so an id such as 1000 arrives in the attribute,
	// which replaces the value taken above.
	if (tb[RTA_TABLE])
		cfg->fc_table = nla_u32(tb[RTA_TABLE]);
	return 0;
}

// Builds a route request from the legacy ioctl's record.
int rtentry_to_fib_config(net *net, int cmd, rtentry *rt, fib_config *cfg)
{
	// Cleared before the first return, because ip_rt_ioctl frees fc_mx even after an error and
	// must find null there.
	memset(cfg, 0, sizeof(*cfg));
	cfg->fc_nlinfo.nl_net = net;
	if (rt->rt_dst.sa_family != AF_INET)
		return -EAFNOSUPPORT;
	__be32 addr = ((sockaddr_in *)&rt->rt_dst)->sin_addr.s_addr;
	int plen = 32;
	if (!(rt->rt_flags & RTF_HOST)) {
		__be32 mask = ((sockaddr_in *)&rt->rt_genmask)->sin_addr.s_addr;
		if (rt->rt_genmask.sa_family != AF_INET) {
			if (mask || rt->rt_genmask.sa_family)
				return -EAFNOSUPPORT;
		}
		if (bad_mask(mask, addr))
			return -EINVAL;
		plen = inet_mask_len(mask);
	}
	cfg->fc_dst_len = (u8)plen;
	cfg->fc_dst = addr;
	if (cmd != SIOCDELRT) {
		cfg->fc_nlflags = NLM_F_CREATE;
		cfg->fc_protocol = RTPROT_BOOT;
	}
	// The ioctl's metric is one higher than the priority, with 0 for none given: 5 becomes 4.
	if (rt->rt_metric)
		cfg->fc_priority = (u32)(rt->rt_metric - 1);
	if (rt->rt_flags & RTF_REJECT) {
		cfg->fc_scope = RT_SCOPE_HOST;
		cfg->fc_type = RTN_UNREACHABLE;
		return 0;
	}
	// RT_SCOPE_NOWHERE stands for undecided. A unicast gateway turns it into UNIVERSE, and a new
	// route that is still undecided further down becomes LINK; a delete request leaves with
	// NOWHERE.
	cfg->fc_scope = RT_SCOPE_NOWHERE;
	cfg->fc_type = RTN_UNICAST;
	if (rt->rt_dev) {
		char devname[IFNAMSIZ];
		if (copy_from_user(devname, rt->rt_dev, IFNAMSIZ - 1))
			return -EFAULT;
		devname[IFNAMSIZ - 1] = 0;
		// An alias such as eth0:1 names an address, not a device. The part before the colon finds
		// eth0, then the colon is put back so that the full name can be compared with the address
		// labels; the address found becomes the preferred source.
		char *colon = strchr(devname, ':');
		if (colon)
			*colon = 0;
		net_device *dev = __dev_get_by_name(net, devname);
		if (!dev)
			return -ENODEV;
		cfg->fc_oif = dev->ifindex;
		if (colon) {
			in_device *in_dev = __in_dev_get_rtnl(dev);
			if (!in_dev)
				return -ENODEV;
			*colon = ':';
			in_ifaddr *ifa;
			for (ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
				if (!strcmp(ifa->ifa_label, devname))
					break;
			if (!ifa)
				return -ENODEV;
			cfg->fc_prefsrc = ifa->ifa_local;
		}
	}
	addr = ((sockaddr_in *)&rt->rt_gateway)->sin_addr.s_addr;
	if (rt->rt_gateway.sa_family == AF_INET && addr) {
		cfg->fc_gw = addr;
		if ((rt->rt_flags & RTF_GATEWAY) && inet_addr_type(net, addr) == RTN_UNICAST)
			cfg->fc_scope = RT_SCOPE_UNIVERSE;
	}
	if (cmd == SIOCDELRT)
		return 0;
	if ((rt->rt_flags & RTF_GATEWAY) && !cfg->fc_gw)
		return -EINVAL;
	if (cfg->fc_scope == RT_SCOPE_NOWHERE)
		cfg->fc_scope = RT_SCOPE_LINK;
	// At most three attributes of 8 bytes each, so 24 bytes are enough. This allocation is the
	// last step that can fail, and the caller owns the result.
	if (rt->rt_flags & (RTF_MTU | RTF_WINDOW | RTF_IRTT)) {
		auto *mx = (nlattr *)kzalloc(3 * nla_total_size(4), GFP_KERNEL);
		if (!mx)
			return -ENOMEM;
		int len = 0;
		auto put = [&](int type, u32 value) {
			auto *nla = (nlattr *)((char *)mx + len);
			nla->nla_type = (u16)type;
			nla->nla_len = (u16)nla_attr_size(4);
			memcpy(nla_data(nla), &value, 4);
			len += nla_total_size(4);
		};
		// The segment size is the MTU less 40 bytes of IP and TCP headers: 1500 gives 1460.
		if (rt->rt_flags & RTF_MTU)
			put(RTAX_ADVMSS, (u32)(rt->rt_mtu - 40));
		if (rt->rt_flags & RTF_WINDOW)
			put(RTAX_WINDOW, (u32)rt->rt_window);
		// The metric is kept in eighths: 100 is stored as 800.
		if (rt->rt_flags & RTF_IRTT)
			put(RTAX_RTT, (u32)rt->rt_irtt << 3);
		cfg->fc_mx = mx;
		cfg->fc_mx_len = len;
	}
	return 0;
}

// A route that follows an address: local and broadcast routes in table 255, network routes in
// table 254.
void fib_magic(int cmd, int type, __be32 dst, int dst_len, in_ifaddr *ifa)
{
	net *net = dev_net(ifa->ifa_dev->dev);
	fib_config cfg;
	memset(&cfg, 0, sizeof(cfg));
	cfg.fc_protocol = RTPROT_KERNEL;
	cfg.fc_type = (u8)type;
	cfg.fc_dst = dst;
	cfg.fc_dst_len = (u8)dst_len;
	cfg.fc_prefsrc = ifa->ifa_local;
	cfg.fc_oif = ifa->ifa_dev->dev->ifindex;
	// NLM_F_APPEND lets the route stand beside an existing one for the same prefix, as when two
	// devices share a subnet.
	cfg.fc_nlflags = NLM_F_CREATE | NLM_F_APPEND;
	cfg.fc_nlinfo.nl_net = net;
	fib_table *tb = fib_new_table(net, type == RTN_UNICAST ? RT_TABLE_MAIN : RT_TABLE_LOCAL);
	if (!tb)
		return;
	cfg.fc_table = tb->tb_id;
	// A local address is valid only inside the host; network and broadcast routes reach as far as
	// the link.
	cfg.fc_scope = type != RTN_LOCAL ? RT_SCOPE_LINK : RT_SCOPE_HOST;
	if (cmd == RTM_NEWROUTE)
		tb->tb_insert(tb, &cfg);
	else
		tb->tb_delete(tb, &cfg);
}

// The force value is 0 when the device goes down, 1 when its last address has gone and 2 when it
// is unregistered. The tables are flushed only if fib_sync_down_dev returns nonzero; the route
// cache and the device's ARP entries are dropped either way.
void fib_disable_ip(net_device *dev, int force)
{
	if (fib_sync_down_dev(dev, force))
		fib_flush(dev_net(dev));
	rt_cache_flush(dev_net(dev), 0);
	arp_ifdown(dev);
}

// Whether the broadcast route of addr is one that ifa made: its own broadcast address or, for
// the primary of a subnet wider than /31, the subnet's first and last address.
bool subnet_broadcasts_used(const in_ifaddr *ifa, __be32 addr)
{
	if (addr == ifa->ifa_broadcast)
		return true;
	// Mirrors the conditions under which fib_add_ifaddr adds subnet broadcasts. The two must
	// change together, or a deletion leaves routes behind or takes away ones still needed.
	if ((ifa->ifa_flags & IFA_F_SECONDARY) || ifa->ifa_prefixlen >= 31)
		return false;
	__be32 prefix = ifa->ifa_address & ifa->ifa_mask;
	return !ipv4_is_zeronet(prefix) && (addr == prefix || addr == (prefix | ~ifa->ifa_mask));
}

void fib_del_ifaddr(in_ifaddr *ifa)
{
	in_device *in_dev = ifa->ifa_dev;
	net_device *dev = in_dev->dev;
	in_ifaddr *prim = ifa;
	__be32 brd = ifa->ifa_address | ~ifa->ifa_mask;
	__be32 any = ifa->ifa_address & ifa->ifa_mask;
	// One bit per route that must stay: 1 for the local address, 2 for the configured broadcast, 4
	// for the subnet's last address and 4 << 1, that is 8, for its first.
	constexpr unsigned LOCAL_OK = 1, BRD_OK = 2, BRD0_OK = 4;
	unsigned ok = 0;

	if (!(ifa->ifa_flags & IFA_F_SECONDARY)) {
		fib_magic(RTM_DELROUTE, (dev->flags & IFF_LOOPBACK) ? RTN_LOCAL : RTN_UNICAST, any,
			  ifa->ifa_prefixlen, prim);
	} else {
		// A secondary's routes were added with the primary's address as preferred source, so the
		// delete requests have to carry the same one.
		prim = inet_ifa_byprefix(in_dev, any, ifa->ifa_mask);
		if (!prim) {
			printk(KERN_WARNING "fib_del_ifaddr: bug: prim == NULL\n");
			return;
		}
	}
	// Routes another address still needs stay.
	for (in_ifaddr *ifa1 = in_dev->ifa_list; ifa1; ifa1 = ifa1->ifa_next) {
		if (ifa->ifa_local == ifa1->ifa_local)
			ok |= LOCAL_OK;
		ok |= subnet_broadcasts_used(ifa1, ifa->ifa_broadcast) ? BRD_OK : 0;
		ok |= subnet_broadcasts_used(ifa1, brd) ? BRD0_OK : 0;
		ok |= subnet_broadcasts_used(ifa1, any) ? BRD0_OK << 1 : 0;
	}
	if (!(ok & BRD_OK))
		fib_magic(RTM_DELROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim);
	if (!(ok & BRD0_OK))
		fib_magic(RTM_DELROUTE, RTN_BROADCAST, brd, 32, prim);
	if (!(ok & (BRD0_OK << 1)))
		fib_magic(RTM_DELROUTE, RTN_BROADCAST, any, 32, prim);
	if (!(ok & LOCAL_OK)) {
		fib_magic(RTM_DELROUTE, RTN_LOCAL, ifa->ifa_local, 32, prim);
		// The address may still be local through another device. Only when it is not are the
		// routes that use it as preferred source brought down.
		if (inet_addr_type(dev_net(dev), ifa->ifa_local) != RTN_LOCAL) {
			if (fib_sync_down_addr(dev_net(dev), ifa->ifa_local))
				fib_flush(dev_net(dev));
		}
	}
}

int fib_inetaddr_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *ifa = (in_ifaddr *)ptr;
	net_device *dev = ifa->ifa_dev->dev;
	switch (event) {
	case NETDEV_UP:
		fib_add_ifaddr(ifa);
		fib_sync_up(dev);
		rt_cache_flush(dev_net(dev), -1);
		break;
	case NETDEV_DOWN:
		fib_del_ifaddr(ifa);
		// The list no longer holds the deleted address, so an empty one means that the last
		// address has gone.
		if (!ifa->ifa_dev->ifa_list)
			fib_disable_ip(dev, 1);
		else
			rt_cache_flush(dev_net(dev), -1);
		break;
	}
	return NOTIFY_DONE;
}

int fib_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	auto *dev = (net_device *)ptr;
	in_device *in_dev = __in_dev_get_rtnl(dev);
	// Comes before the in_dev test because the routes must go even if the device has no IPv4 state
	// any more.
	if (event == NETDEV_UNREGISTER) {
		fib_disable_ip(dev, 2);
		return NOTIFY_DONE;
	}
	if (!in_dev)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_UP:
		// While the device was down, fib_add_ifaddr added only the local routes; running it again
		// for each address adds the others.
		for (in_ifaddr *ifa = in_dev->ifa_list; ifa; ifa = ifa->ifa_next)
			fib_add_ifaddr(ifa);
		fib_sync_up(dev);
		rt_cache_flush(dev_net(dev), -1);
		break;
	case NETDEV_DOWN:
		fib_disable_ip(dev, 0);
		break;
	case NETDEV_CHANGEMTU:
	case NETDEV_CHANGE:
		rt_cache_flush(dev_net(dev), 0);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block fib_inetaddr_notifier = {fib_inetaddr_event, nullptr, 0};
notifier_block fib_netdev_notifier = {fib_netdev_event, nullptr, 0};

// The route-lookup protocol: a lookup in one table, answered to the sender.
void nl_fib_lookup(fib_result_nl *frn, fib_table *tb)
{
	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.mark = frn->fl_mark;
	fl.fl4_dst = frn->fl_addr;
	fl.fl4_tos = frn->fl_tos;
	fl.fl4_scope = frn->fl_scope;
	// Remains the answer when the table does not exist.
	frn->err = -ENOENT;
	if (tb) {
		fib_result res;
		memset(&res, 0, sizeof(res));
		local_bh_disable();
		frn->tb_id = (u8)tb->tb_id;
		frn->err = tb->tb_lookup(tb, &fl, &res);
		if (!frn->err) {
			frn->prefixlen = res.prefixlen;
			frn->nh_sel = res.nh_sel;
			frn->type = res.type;
			frn->scope = res.scope;
			fib_res_put(&res);
		}
		local_bh_enable();
	}
}

// The length tests ensure that a whole fib_result_nl is present before it is read. The answer is
// written into that same record and the clone is sent back; netlink_unicast consumes it, so it is
// not freed here. The sender's pid is saved first, because pid 0 then marks the message as coming
// from the kernel.
void nl_fib_input(sk_buff *skb)
{
	net *net = sock_net(skb->sk);
	nlmsghdr *nlh = nlmsg_hdr(skb);
	if (skb->len < (unsigned)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len ||
	    nlh->nlmsg_len < (u32)NLMSG_LENGTH(sizeof(fib_result_nl)))
		return;
	skb = skb_clone(skb, GFP_KERNEL);
	if (!skb)
		return;
	nlh = nlmsg_hdr(skb);
	auto *frn = (fib_result_nl *)nlmsg_data(nlh);
	fib_table *tb = fib_get_table(net, frn->tb_id_in);
	nl_fib_lookup(frn, tb);
	u32 pid = NETLINK_CB(skb)->pid;
	NETLINK_CB(skb)->pid = 0;
	NETLINK_CB(skb)->dst_group = 0;
	netlink_unicast(net->ipv4.fibnl, skb, pid, MSG_DONTWAIT);
}

int ip_fib_net_init(net *net)
{
	net->ipv4.fib_table_hash = (hlist_head *)kzalloc(sizeof(hlist_head) * FIB_TABLE_HASHSZ, GFP_KERNEL);
	if (!net->ipv4.fib_table_hash)
		return -ENOMEM;
	int err = fib4_rules_init(net);
	if (err < 0) {
		kfree(net->ipv4.fib_table_hash);
		net->ipv4.fib_table_hash = nullptr;
		return err;
	}
	return 0;
}

void ip_fib_net_exit(net *net)
{
	// Rules go before the tables they refer to.
	fib4_rules_exit(net);
	for (unsigned i = 0; i < FIB_TABLE_HASHSZ; i++) {
		hlist_head *head = &net->ipv4.fib_table_hash[i];
		// Takes the head of the chain anew each time, since the table it belonged to is freed in
		// the loop.
		while (hlist_node *n = head->first) {
			fib_table *tb = table_of(n);
			hlist_del_init(n);
			tb->tb_flush(tb);
			fib_hash_free_zones(tb);
			kfree(tb);
		}
	}
	kfree(net->ipv4.fib_table_hash);
	net->ipv4.fib_table_hash = nullptr;
}

int fib_net_init(net *net)
{
	int err = ip_fib_net_init(net);
	if (err < 0)
		return err;
	net->ipv4.fibnl = netlink_kernel_create(net, NETLINK_FIB_LOOKUP, 0, nl_fib_input, nullptr, nullptr);
	if (!net->ipv4.fibnl) {
		err = -EAFNOSUPPORT;
		goto out_nlfib;
	}
	err = fib_proc_init(net);
	if (err < 0)
		goto out_proc;
	return 0;
// The labels undo the setup in reverse order, ending with the rules and tables.
out_proc:
	netlink_kernel_release(net->ipv4.fibnl);
	net->ipv4.fibnl = nullptr;
out_nlfib:
	ip_fib_net_exit(net);
	return err;
}

void fib_net_exit(net *net)
{
	fib_proc_exit(net);
	netlink_kernel_release(net->ipv4.fibnl);
	net->ipv4.fibnl = nullptr;
	ip_fib_net_exit(net);
}

pernet_operations fib_net_ops = {
	.list = {},
	.init = fib_net_init,
	.exit = fib_net_exit,
};

}  // namespace

extern "C" {

fib_table *fib_get_table(net *net, u32 id)
{
	// Id 0 stands for the main table, here and in fib_new_table, so ioctl requests, which leave
	// fc_table at 0, end up there.
	if (id == 0)
		id = RT_TABLE_MAIN;
	if (!net->ipv4.fib_table_hash)
		return nullptr;
	// The mask works as a modulo only while the size is a power of two. Main, 254, falls in chain
	// 0 and local, 255, in chain 1.
	hlist_head *head = &net->ipv4.fib_table_hash[id & (FIB_TABLE_HASHSZ - 1)];
	for (hlist_node *n = head->first; n; n = n->next)
		if (table_of(n)->tb_id == id)
			return table_of(n);
	return nullptr;
}

// Returns the existing table if there is one, so a caller need not look first; null means that a
// new one could not be made.
fib_table *fib_new_table(net *net, u32 id)
{
	if (id == 0)
		id = RT_TABLE_MAIN;
	fib_table *tb = fib_get_table(net, id);
	if (tb)
		return tb;
	tb = fib_hash_table(id);
	if (!tb)
		return nullptr;
	hlist_add_head(&tb->tb_hlist, &net->ipv4.fib_table_hash[id & (FIB_TABLE_HASHSZ - 1)]);
	return tb;
}

void fib_res_put(fib_result *res)
{
	if (res->fi)
		fib_info_put(res->fi);
	// Set by fib_lookup, but null after a direct table lookup into a cleared result.
	if (res->r)
		fib_rule_put(res->r);
}

void fib_select_default(net *net, const flowi *flp, fib_result *res)
{
	// Choosing another default route is considered only for a gateway on the link, and needs a
	// rule that names the table to search.
	if (res->r && res->r->action == FR_ACT_TO_TBL && fib_res_nh(*res).nh_gw &&
	    fib_res_nh(*res).nh_scope == RT_SCOPE_LINK) {
		fib_table *tb = fib_get_table(net, res->r->table);
		if (tb)
			tb->tb_select_default(tb, flp, res);
	}
}

unsigned int inet_addr_type(net *net, __be32 addr) { return __inet_dev_addr_type(net, nullptr, addr); }
unsigned int inet_dev_addr_type(net *net, const net_device *dev, __be32 addr)
{
	return __inet_dev_addr_type(net, dev, addr);
}

net_device *ip_dev_find(net *net, __be32 addr)
{
	fib_table *local = fib_get_table(net, RT_TABLE_LOCAL);
	if (!local)
		return nullptr;
	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.fl4_dst = addr;
	fib_result res;
	memset(&res, 0, sizeof(res));
	if (local->tb_lookup(local, &fl, &res))
		return nullptr;
	net_device *dev = nullptr;
	if (res.type == RTN_LOCAL) {
		dev = fib_res_nh(res).nh_dev;
		// The hold comes before fib_res_put, since the route may be what keeps the device alive.
		// The caller must drop it.
		if (dev)
			dev_hold(dev);
	}
	fib_res_put(&res);
	return dev;
}

// Looks up the route back to src by swapping source and destination. A negative result refuses the
// packet; 1 means that the next hop's scope is HOST or narrower, 0 that it is wider or that no
// such route was needed.
int fib_validate_source(__be32 src, __be32 dst, u8 tos, int oif, net_device *dev, __be32 *spec_dst,
			u32 *itag, u32 mark)
{
	net *net = dev_net(dev);
	int rpf = 0, no_addr = 0;
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev)
		return -EINVAL;
	no_addr = in_dev->ifa_list == nullptr;
	rpf = in_dev_conf_max(in_dev, IPV4_DEVCONF_RP_FILTER);
	// Unless src_valid_mark is on, the packet's mark must not influence which rule the reverse
	// lookup takes.
	if (!in_dev_conf_or(in_dev, IPV4_DEVCONF_SRC_VMARK))
		mark = 0;
	flowi fl;
	memset(&fl, 0, sizeof(fl));
	fl.fl4_dst = src;
	fl.fl4_src = dst;
	fl.fl4_tos = tos;
	fl.mark = mark;
	fl.iif = oif;
	fib_result res;
	memset(&res, 0, sizeof(res));
	if (fib_lookup(net, &fl, &res))
		goto last_resort;
	if (res.type != RTN_UNICAST && !(res.type == RTN_LOCAL && (dev->features & NETIF_F_VENET)))
		goto e_inval_res;
	*spec_dst = fib_res_prefsrc(res);
	{
		// The low half of the next hop's class fills the upper 16 bits of itag, or the rule's low
		// half if that is 0; the rule's high half goes into the lower bits. Without a next hop
		// class, rule class 0x00030007 gives 0x00070003.
		u32 r = fib_rules_tclass(&res);
		*itag = fib_res_nh(res).nh_tclassid << 16;
		if (!*itag)
			*itag = r << 16;
		*itag |= r >> 16;
	}
	// With several next hops the selected one may be on another device than the packet's, so a
	// multipath route passes as well.
	if (fib_res_nh(res).nh_dev == dev || res.fi->fib_nhs > 1) {
		int ret = fib_res_nh(res).nh_scope >= RT_SCOPE_HOST;
		fib_res_put(&res);
		return ret;
	}
	fib_res_put(&res);
	if (no_addr)
		goto last_resort;
	// An rp_filter of 1 demands that the route back leave by the arrival device. Otherwise the
	// lookup is repeated, bound to that device, to find a better spec_dst; if it finds nothing,
	// the packet still passes with 0.
	if (rpf == 1)
		return -EINVAL;
	fl.oif = dev->ifindex;
	{
		int ret = 0;
		memset(&res, 0, sizeof(res));
		if (fib_lookup(net, &fl, &res) == 0) {
			if (res.type == RTN_UNICAST) {
				*spec_dst = fib_res_prefsrc(res);
				ret = fib_res_nh(res).nh_scope >= RT_SCOPE_HOST;
			}
			fib_res_put(&res);
		}
		return ret;
	}
last_resort:
	// Reached without a route back or with no address on the device, so either filter mode refuses
	// the packet.
	if (rpf)
		return -EINVAL;
	*spec_dst = inet_select_addr(dev, 0, RT_SCOPE_UNIVERSE);
	*itag = 0;
	return 0;
e_inval_res:
	fib_res_put(&res);
	return -EINVAL;
}

int ip_rt_ioctl(net *net, unsigned int cmd, void __user *arg)
{
	switch (cmd) {
	case SIOCADDRT:
	case SIOCDELRT: {
		if (!capable(CAP_VE_ADMIN))
			return -EPERM;
		rtentry rt;
		if (copy_from_user(&rt, arg, sizeof(rt)))
			return -EFAULT;
		// Taken before the translation, which walks devices and address lists that must not change
		// until the route is in place.
		rtnl_lock();
		fib_config cfg;
		int err = rtentry_to_fib_config(net, (int)cmd, &rt, &cfg);
		if (err == 0) {
			if (cmd == SIOCDELRT) {
				// A delete does not create a table and reports -ESRCH for a missing one; an add
				// makes it on demand.
				fib_table *tb = fib_get_table(net, cfg.fc_table);
				err = tb ? tb->tb_delete(tb, &cfg) : -ESRCH;
			} else {
				fib_table *tb = fib_new_table(net, cfg.fc_table);
				err = tb ? tb->tb_insert(tb, &cfg) : -ENOBUFS;
			}
		}
		kfree(cfg.fc_mx);
		rtnl_unlock();
		return err;
	}
	}
	return -EINVAL;
}

int inet_rtm_newroute(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	fib_config cfg;
	int err = rtm_to_fib_config(net, skb, nlh, &cfg);
	if (err < 0)
		return err;
	fib_table *tb = fib_new_table(net, cfg.fc_table);
	if (!tb)
		return -ENOBUFS;
	return tb->tb_insert(tb, &cfg);
}

int inet_rtm_delroute(sk_buff *skb, nlmsghdr *nlh, void *)
{
	net *net = sock_net(skb->sk);
	fib_config cfg;
	int err = rtm_to_fib_config(net, skb, nlh, &cfg);
	if (err < 0)
		return err;
	fib_table *tb = fib_get_table(net, cfg.fc_table);
	if (!tb)
		return -ESRCH;
	return tb->tb_delete(tb, &cfg);
}

// A dump may take several calls. args[0] and args[1] keep the chain and the position in it, and
// the remaining slots belong to the table's own dump. If the second table of chain 1 fills the
// buffer, 1 and 1 are saved, and the next call skips one table of that chain and resumes.
int inet_dump_fib(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	if (cb->nlh->nlmsg_len >= (u32)NLMSG_LENGTH(sizeof(rtmsg)) &&
	    (((rtmsg *)nlmsg_data(cb->nlh))->rtm_flags & RTM_F_CLONED))
		return ip_rt_dump(skb, cb);
	unsigned s_h = (unsigned)cb->args[0], h;
	int s_e = (int)cb->args[1], e = 0;
	bool dumped = false;
	for (h = s_h; h < FIB_TABLE_HASHSZ; h++, s_e = 0) {
		e = 0;
		for (hlist_node *n = net->ipv4.fib_table_hash[h].first; n; n = n->next) {
			fib_table *tb = table_of(n);
			if (e < s_e)
				goto next;
			// Every table after the first one of this round starts from its beginning.
			if (dumped)
				memset(&cb->args[2], 0, sizeof(cb->args) - 2 * sizeof(cb->args[0]));
			dumped = true;
			if (tb->tb_dump(tb, skb, cb) < 0)
				goto out;
		next:
			e++;
		}
	}
out:
	cb->args[1] = e;
	cb->args[0] = h;
	return (int)skb->len;
}

void fib_flush(net *net)
{
	int flushed = 0;
	for (unsigned h = 0; h < FIB_TABLE_HASHSZ; h++)
		for (hlist_node *n = net->ipv4.fib_table_hash[h].first; n; n = n->next)
			flushed += table_of(n)->tb_flush(table_of(n));
	if (flushed)
		rt_cache_flush(net, -1);
}

void fib_add_ifaddr(in_ifaddr *ifa)
{
	in_device *in_dev = ifa->ifa_dev;
	net_device *dev = in_dev->dev;
	in_ifaddr *prim = ifa;
	__be32 mask = ifa->ifa_mask;
	__be32 addr = ifa->ifa_local;
	__be32 prefix = ifa->ifa_address & mask;
	if (ifa->ifa_flags & IFA_F_SECONDARY) {
		prim = inet_ifa_byprefix(in_dev, prefix, mask);
		if (!prim) {
			printk(KERN_WARNING "fib_add_ifaddr: bug: prim == NULL\n");
			return;
		}
	}
	fib_magic(RTM_NEWROUTE, RTN_LOCAL, addr, 32, prim);
	if (!(dev->flags & IFF_UP))
		return;
	if (ifa->ifa_broadcast && ifa->ifa_broadcast != htonl(0xFFFFFFFF))
		fib_magic(RTM_NEWROUTE, RTN_BROADCAST, ifa->ifa_broadcast, 32, prim);
	// A /32 whose prefix is the address itself has no network to reach, but a /32 with a different
	// peer address still gets a route to the peer.
	if (!ipv4_is_zeronet(prefix) && !(ifa->ifa_flags & IFA_F_SECONDARY) &&
	    (prefix != addr || ifa->ifa_prefixlen < 32)) {
		fib_magic(RTM_NEWROUTE, (dev->flags & IFF_LOOPBACK) ? RTN_LOCAL : RTN_UNICAST, prefix,
			  ifa->ifa_prefixlen, prim);
		if (ifa->ifa_prefixlen < 31) {
			fib_magic(RTM_NEWROUTE, RTN_BROADCAST, prefix, 32, prim);
			fib_magic(RTM_NEWROUTE, RTN_BROADCAST, prefix | ~mask, 32, prim);
		}
	}
}

void ip_fib_init(void)
{
	rtnl_register(AF_INET, RTM_NEWROUTE, inet_rtm_newroute, nullptr);
	rtnl_register(AF_INET, RTM_DELROUTE, inet_rtm_delroute, nullptr);
	rtnl_register(AF_INET, RTM_GETROUTE, nullptr, inet_dump_fib);
	// Comes before the notifiers, because their events add routes and fib_new_table needs the hash
	// that fib_net_init allocates.
	register_pernet_subsys(&fib_net_ops);
	register_netdevice_notifier(&fib_netdev_notifier);
	register_inetaddr_notifier(&fib_inetaddr_notifier);
	fib_hash_init();
}
}
