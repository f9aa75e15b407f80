// The net.ipv4.conf directories ("all", "default" and one per device) and net.ipv4.ip_forward:
// a write marks the setting as the device's own, a write to "default" reaches every device
// that has not set it, and forwarding changes apply to every device at once.
#include <quorv/arp.h>
#include <quorv/errno.h>
#include <quorv/inetdevice.h>
#include <quorv/kernel.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>

#include "devinet_sysctl.h"

namespace {

// Builds one sysctl directory per ipv4_devconf record and ties each entry to that record and its
// namespace, so the same handlers serve "all", "default" and the devices. A text write enters
// through an entry's proc handler, a binary one through its strategy. devinet_conf_proc and
// devinet_conf_sysctl pass a stored value to conf_written, which sets the state bit that
// devinet_copy_dflt_conf later tests. Forwarding has its own proc handler, which needs RTNL unless
// the write is to "default". A registered directory hangs on its record's sysctl pointer, which is
// cleared again before the directory is freed.
constexpr int NET_IPV4_CONF = 16, NET_IPV4_FORWARD = 8;

// The record and namespace an entry belongs to ride in its extra fields.
ipv4_devconf *conf_of(ctl_table *t) { return (ipv4_devconf *)t->extra1; }
net *net_of(ctl_table *t) { return (net *)t->extra2; }
// data points into the record's own array, so the difference is the zero-based slot: the entry
// numbered 3 sits at data[2] and gives 2.
int index_of(ctl_table *t) { return (int)((int *)t->data - conf_of(t)->data); }

// A write to "default" reaches every device that has not set the entry itself.
void devinet_copy_dflt_conf(net *net, int i)
{
	net_device *dev;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		in_device *in_dev = __in_dev_get_rcu(dev);
		// A set bit means the device keeps its own value. Slot 2 is tested with 1u << 2, that is
		// 4.
		if (in_dev && !(in_dev->cnf.state & (1u << i)))
			in_dev->cnf.data[i] = net->ipv4.devconf_dflt->data[i];
	}
	read_unlock(&dev_base_lock);
}

// Runs after the new value is stored, because devinet_copy_dflt_conf reads it back from the
// record.
void conf_written(ctl_table *ctl)
{
	ipv4_devconf *cnf = conf_of(ctl);
	net *net = net_of(ctl);
	int i = index_of(ctl);
	cnf->state |= 1u << i;
	if (cnf == net->ipv4.devconf_dflt)
		devinet_copy_dflt_conf(net, i);
}

int devinet_conf_proc(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	// A text write counts even if it repeats the present value: the entry is marked, and later
	// changes of "default" pass this device by.
	if (write && ret == 0)
		conf_written(ctl);
	return ret;
}

// Returns 0 when there is nothing to store, 1 when the value was stored here, and a negative error
// otherwise. The old value is copied out before the store, so a fault on the way leaves the
// setting as it was.
int devinet_conf_sysctl(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
			size_t newlen)
{
	if (!newval || !newlen)
		return 0;
	if (newlen != sizeof(int))
		return -EINVAL;
	int value;
	if (copy_from_user(&value, newval, sizeof(value)))
		return -EFAULT;
	int *valp = (int *)table->data;
	if (value == *valp)
		return 0;
	if (oldval && oldlenp) {
		size_t len;
		if (get_user(len, oldlenp))
			return -EFAULT;
		if (len) {
			// The entry holds one int: a caller offering 16 bytes gets 4, and 4 is written back to
			// oldlenp.
			if (len > (size_t)table->maxlen)
				len = (size_t)table->maxlen;
			if (copy_to_user(oldval, valp, len))
				return -EFAULT;
			if (put_user(len, oldlenp))
				return -EFAULT;
		}
	}
	*valp = value;
	conf_written(table);
	return 1;
}

int ipv4_doint_and_flush(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int *valp = (int *)ctl->data;
	// Read before proc_dointvec can overwrite it, so that the route cache is flushed only when the
	// number really changed.
	int val = *valp;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && *valp != val)
		rt_cache_flush(net_of(ctl), 0);
	return ret;
}

int ipv4_doint_and_flush_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
				  void __user *newval, size_t newlen)
{
	int ret = devinet_conf_sysctl(table, oldval, oldlenp, newval, newlen);
	if (ret == 1)
		rt_cache_flush(net_of(table), 0);
	return ret;
}

// Forwarding on or off everywhere: "all" turns redirects the other way, "default" follows, and
// every device gets the value as its own.
void inet_forward_change(net *net)
{
	// The caller has already stored the new value in "all". Any nonzero value counts as on: 2 sets
	// accept_redirects of "all" to 0, while the 2 itself goes to "default" and the devices.
	int on = net->ipv4.devconf_all->data[IPV4_DEVCONF_FORWARDING - 1];
	net->ipv4.devconf_all->data[IPV4_DEVCONF_ACCEPT_REDIRECTS - 1] = !on;
	net->ipv4.devconf_dflt->data[IPV4_DEVCONF_FORWARDING - 1] = on;
	net_device *dev;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		// Packets merged by large receive offload must not be forwarded, so LRO goes off before
		// the device gets the new value.
		if (on)
			dev_disable_lro(dev);
		in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev)
			ipv4_devconf_set(in_dev, IPV4_DEVCONF_FORWARDING, on);
	}
	read_unlock(&dev_base_lock);
}

// proc_dointvec stores first and the consequences follow, so val and pos are saved to detect a
// change and to undo it. A change of "default" ends with the store, "all" goes through
// inet_forward_change, and a single device only has LRO turned off when its value is nonzero.
int devinet_sysctl_forward(ctl_table *ctl, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int *valp = (int *)ctl->data;
	int val = *valp;
	loff_t pos = *ppos;
	int ret = proc_dointvec(ctl, write, buffer, lenp, ppos);
	if (write && *valp != val) {
		net *net = net_of(ctl);
		if (valp != &net->ipv4.devconf_dflt->data[IPV4_DEVCONF_FORWARDING - 1]) {
			// Tables are unregistered under RTNL while their writers are waited for:
			// waiting for RTNL here could never end, so the call starts over instead.
			if (!rtnl_trylock()) {
				*valp = val;
				*ppos = pos;
				// The pending flag sends the task through signal handling on its way out, where
				// -ERESTARTNOINTR repeats the system call. The value and offset were put back so
				// that the repeat sees the change again.
				set_tsk_sigpending(current);
				return -ERESTARTNOINTR;
			}
			if (valp == &net->ipv4.devconf_all->data[IPV4_DEVCONF_FORWARDING - 1]) {
				inet_forward_change(net);
			} else if (*valp) {
				// Neither "all" nor "default", so the record is the cnf member of an in_device;
				// container_of would give a wrong pointer for the other two.
				in_device *in_dev = container_of(conf_of(ctl), in_device, cnf);
				dev_disable_lro(in_dev->dev);
			}
			rtnl_unlock();
			rt_cache_flush(net, 0);
		}
	}
	return ret;
}

// One row per setting, shared by every directory. The number counts from 1, and the value lives at
// data[number - 1].
struct conf_entry {
	int number;
	const char *name;
	umode_t mode;
	proc_handler *proc;
	ctl_handler *strategy;
};

// In the order of registration.
constinit const conf_entry conf_entries[] = {
	{IPV4_DEVCONF_FORWARDING, "forwarding", 0644, devinet_sysctl_forward, devinet_conf_sysctl},
	{IPV4_DEVCONF_MC_FORWARDING, "mc_forwarding", 0444, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ACCEPT_REDIRECTS, "accept_redirects", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_SECURE_REDIRECTS, "secure_redirects", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_SHARED_MEDIA, "shared_media", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_RP_FILTER, "rp_filter", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_SEND_REDIRECTS, "send_redirects", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ACCEPT_SOURCE_ROUTE, "accept_source_route", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_SRC_VMARK, "src_valid_mark", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_PROXY_ARP, "proxy_arp", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_MEDIUM_ID, "medium_id", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_BOOTP_RELAY, "bootp_relay", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_LOG_MARTIANS, "log_martians", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_TAG, "tag", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ARPFILTER, "arp_filter", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ARP_ANNOUNCE, "arp_announce", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ARP_IGNORE, "arp_ignore", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ARP_ACCEPT, "arp_accept", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_ARP_NOTIFY, "arp_notify", 0644, devinet_conf_proc, devinet_conf_sysctl},
	{IPV4_DEVCONF_NOXFRM, "disable_xfrm", 0644, ipv4_doint_and_flush, ipv4_doint_and_flush_strategy},
	{IPV4_DEVCONF_NOPOLICY, "disable_policy", 0644, ipv4_doint_and_flush, ipv4_doint_and_flush_strategy},
	{IPV4_DEVCONF_FORCE_IGMP_VERSION, "force_igmp_version", 0644, ipv4_doint_and_flush,
	 ipv4_doint_and_flush_strategy},
	{IPV4_DEVCONF_PROMOTE_SECONDARIES, "promote_secondaries", 0644, ipv4_doint_and_flush,
	 ipv4_doint_and_flush_strategy},
};
constexpr int NR_CONF = sizeof(conf_entries) / sizeof(conf_entries[0]);

// One registered directory: its entries and the name its path holds.
struct devinet_sysctl_table {
	ctl_table_header *hdr;
	// The extra entry stays zero from kzalloc and ends the table.
	ctl_table vars[NR_CONF + 1];
	char name[IFNAMSIZ];
	ctl_path path[5];
};

// Entries, name and path share one allocation because the registered table points into it: path[3]
// uses t->name, a private copy of the caller's string. The block must therefore live until the
// table is unregistered. cnf->sysctl is set only on success.
int __devinet_sysctl_register(net *net, const char *name, int ctl_name, ipv4_devconf *cnf)
{
	auto *t = (devinet_sysctl_table *)kzalloc(sizeof(devinet_sysctl_table), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	for (int i = 0; i < NR_CONF; i++) {
		const conf_entry &e = conf_entries[i];
		t->vars[i] = {e.number, e.name, &cnf->data[e.number - 1], sizeof(int), e.mode, nullptr, nullptr,
			      e.proc, e.strategy, cnf, net};
	}
	strlcpy(t->name, name, IFNAMSIZ);
	t->path[0] = {"net", CTL_NET};
	t->path[1] = {"ipv4", NET_IPV4};
	t->path[2] = {"conf", NET_IPV4_CONF};
	t->path[3] = {t->name, ctl_name};
	t->path[4] = {};
	t->hdr = register_net_sysctl_table(net, t->path, t->vars);
	if (!t->hdr) {
		kfree(t);
		return -ENOMEM;
	}
	cnf->sysctl = t;
	return 0;
}

void __devinet_sysctl_unregister(ipv4_devconf *cnf)
{
	auto *t = (devinet_sysctl_table *)cnf->sysctl;
	// A record without a directory is passed over.
	if (!t)
		return;
	cnf->sysctl = nullptr;
	// The table leaves the tree before the free, since until then its handlers may still use the
	// entries.
	unregister_net_sysctl_table(t->hdr);
	kfree(t);
}

const ctl_path net_ipv4_path[] = {{"net", CTL_NET}, {"ipv4", NET_IPV4}, {}};

// ip_forward is a second name for the forwarding slot of "all"; devinet_sysctl_forward recognises
// it by the address of the value.
ctl_table ctl_forward_entry[] = {
	{NET_IPV4_FORWARD, "ip_forward", &ipv4_devconf_all_init.data[IPV4_DEVCONF_FORWARDING - 1], sizeof(int),
	 0644, nullptr, nullptr, devinet_sysctl_forward, devinet_conf_sysctl, &ipv4_devconf_all_init, &init_net},
	{},
};

}  // namespace

extern "C" {

// The device's ARP parameters under net.ipv4.neigh, then its net.ipv4.conf directory.
void devinet_sysctl_register(in_device *in_dev)
{
	net_device *dev = in_dev->dev;
	if (in_dev->arp_parms)
		neigh_sysctl_register(dev, in_dev->arp_parms, NET_IPV4, NET_IPV4_NEIGH, "ipv4", nullptr, nullptr);
	__devinet_sysctl_register(dev_net(dev), dev->name, dev->ifindex, &in_dev->cnf);
}

void devinet_sysctl_unregister(in_device *in_dev)
{
	__devinet_sysctl_unregister(&in_dev->cnf);
	if (in_dev->arp_parms)
		neigh_sysctl_unregister(in_dev->arp_parms);
}

int devinet_sysctl_net_register(net *net)
{
	int err = __devinet_sysctl_register(net, "all", NET_PROTO_CONF_ALL, net->ipv4.devconf_all);
	if (err)
		return err;
	err = __devinet_sysctl_register(net, "default", NET_PROTO_CONF_DEFAULT, net->ipv4.devconf_dflt);
	if (err)
		goto unreg_all;
	{
		ctl_table *tbl = ctl_forward_entry;
		// init_net uses the static table as it stands. Another namespace takes a copy, closing
		// entry included, and points it at its own "all" record; otherwise a write there would
		// change init_net.
		if (net != &init_net) {
			tbl = (ctl_table *)kmemdup(ctl_forward_entry, sizeof(ctl_forward_entry), GFP_KERNEL);
			if (!tbl) {
				err = -ENOMEM;
				goto unreg_dflt;
			}
			tbl[0].data = &net->ipv4.devconf_all->data[IPV4_DEVCONF_FORWARDING - 1];
			tbl[0].extra1 = net->ipv4.devconf_all;
			tbl[0].extra2 = net;
		}
		net->ipv4.forw_hdr = register_net_sysctl_table(net, net_ipv4_path, tbl);
		if (!net->ipv4.forw_hdr) {
			if (tbl != ctl_forward_entry)
				kfree(tbl);
			err = -ENOMEM;
			goto unreg_dflt;
		}
	}
	return 0;
// The labels undo in reverse: a failure at ip_forward removes "default" and falls through to
// "all", a failure at "default" removes only "all".
unreg_dflt:
	__devinet_sysctl_unregister(net->ipv4.devconf_dflt);
unreg_all:
	__devinet_sysctl_unregister(net->ipv4.devconf_all);
	return err;
}

void devinet_sysctl_net_unregister(net *net)
{
	// Read before unregistering, which gives up the header. Only a copied table may be freed, not
	// the static one.
	ctl_table *tbl = net->ipv4.forw_hdr->ctl_table_arg;
	unregister_net_sysctl_table(net->ipv4.forw_hdr);
	net->ipv4.forw_hdr = nullptr;
	if (tbl != ctl_forward_entry)
		kfree(tbl);
	__devinet_sysctl_unregister(net->ipv4.devconf_dflt);
	__devinet_sysctl_unregister(net->ipv4.devconf_all);
}
}
