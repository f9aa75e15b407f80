// The network device registry: allocation, names and indexes per namespace, registration and
// the two-phase unregistration whose final step waits for the last reference.
#include <quorv/dst.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/kmod.h>
#include <quorv/capability.h>
#include <quorv/sch_generic.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

// Keeps each namespace's devices in a list and two hash tables, changed under both RTNL and
// dev_base_lock, so that holding either one is enough to read them. register_netdevice() prepares
// a device, lists it and tells the notifier chain, whose listeners may refuse it.
// unregister_netdevice() undoes that under RTNL and queues the device; netdev_run_todo() finishes
// the job after dropping RTNL, because other holders may need that lock to give up their
// references. A move between namespaces unlists and relists the same record.
#define NETDEV_HASHENTRIES 256
#define NETDEV_UNITS 32768  // unit numbers a name pattern can give

extern "C" {
rwlock_t dev_base_lock = __RW_LOCK_UNLOCKED(dev_base_lock);
}

namespace {
RAW_NOTIFIER_HEAD(netdev_chain);
LIST_HEAD(net_todo_list);
// Cleared by net_dev_init(). Until then registering a device is a BUG and new notifier blocks have
// no devices to be told about.
int dev_boot_phase = 1;

// The bucket depends on the name alone, so a renamed device must be rehashed. For "lo": 'l' gives
// (1728 + 6) * 11 = 19074, 'o' gives (19074 + 1776 + 6) * 11 = 229416, and the low 8 bits select
// bucket 40.
hlist_head *dev_name_hash(net *net, const char *name)
{
	u32 hash = 0;
	for (int i = 0; i < IFNAMSIZ && name[i]; i++) {
		u32 c = (unsigned char)name[i];
		hash = (hash + (c << 4) + (c >> 4)) * 11;
	}
	return &net->dev_name_head[hash & (NETDEV_HASHENTRIES - 1)];
}

hlist_head *dev_index_hash(net *net, int ifindex)
{
	return &net->dev_index_head[ifindex & (NETDEV_HASHENTRIES - 1)];
}

user_beancounter *netdev_ub_get(user_beancounter *ub) { return ub ? get_beancounter(ub) : nullptr; }

// Clearing the caller's pointer makes a second release harmless.
void netdev_ub_put(user_beancounter *&ub)
{
	if (ub)
		put_beancounter(ub);
	ub = nullptr;
}

void netdev_bc_release(net_device *dev)
{
	netdev_ub_put(dev->dev_bc.exec_ub);
	netdev_ub_put(dev->dev_bc.owner_ub);
}

void list_netdevice(net_device *dev)
{
	net *net = dev_net(dev);
	write_lock_bh(&dev_base_lock);
	list_add_tail(&dev->dev_list, &net->dev_base_head);
	hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
	hlist_add_head(&dev->index_hlist, dev_index_hash(net, dev->ifindex));
	write_unlock_bh(&dev_base_lock);
}

void unlist_netdevice(net_device *dev)
{
	write_lock_bh(&dev_base_lock);
	list_del_init(&dev->dev_list);
	hlist_del_init(&dev->name_hlist);
	hlist_del_init(&dev->index_hlist);
	write_unlock_bh(&dev_base_lock);
}

int dev_new_index(net *net)
{
	for (;;) {
		// Indexes run from 1 to 0x7fffffff and then start over at 1, so 0 and negative values are
		// not handed out. After a wrap the lookup skips those still in use.
		net->ifindex = net->ifindex == 0x7fffffff ? 1 : net->ifindex + 1;
		if (!__dev_get_by_index(net, net->ifindex))
			return net->ifindex;
	}
}

// Parses name against a pattern holding one "%d": the unit, or -1 when it does not fit or
// would not print back to the same name.
int unit_of(const char *pattern, const char *name)
{
	const char *pct = strchr(pattern, '%');
	size_t prefix = pct - pattern;
	if (strncmp(name, pattern, prefix))
		return -1;
	const char *p = name + prefix;
	if (*p < '0' || *p > '9')
		return -1;
	long unit = 0;
	// Stopping at the limit keeps a long run of digits from overflowing unit.
	while (*p >= '0' && *p <= '9' && unit < NETDEV_UNITS)
		unit = unit * 10 + (*p++ - '0');
	if (unit >= NETDEV_UNITS)
		return -1;
	char again[IFNAMSIZ];
	// Printing the unit back exposes other spellings: "eth07" parses as 7 under "eth%d" but prints
	// as "eth7", so it does not occupy unit 7. Text after the number is compared here too.
	snprintf(again, sizeof(again), pattern, (int)unit);
	return strcmp(again, name) ? -1 : (int)unit;
}

int netdev_init(net *net)
{
	net->dev_name_head = (hlist_head *)kzalloc(sizeof(hlist_head) * NETDEV_HASHENTRIES,
						   GFP_KERNEL | GFP_UBC);
	if (!net->dev_name_head)
		return -ENOMEM;
	net->dev_index_head = (hlist_head *)kzalloc(sizeof(hlist_head) * NETDEV_HASHENTRIES,
						    GFP_KERNEL | GFP_UBC);
	if (!net->dev_index_head) {
		kfree(net->dev_name_head);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&net->dev_base_head);
	return 0;
}

// Only the tables go here. The devices have left by then, since default_device_ops is registered
// later and exit handlers run in reverse order.
void netdev_exit(net *net)
{
	kfree(net->dev_name_head);
	kfree(net->dev_index_head);
}

pernet_operations netdev_net_ops = {
	.list = {},
	.init = netdev_init,
	.exit = netdev_exit,
};

// Runs under RTNL and undoes a registration as far as possible without waiting for references. The
// device is closed and unlisted first, so that no new user finds it while listeners, filters and
// the driver let go of it.
void rollback_registered(net_device *dev)
{
	if (dev->reg_state == NETREG_UNINITIALIZED) {
		printk(KERN_DEBUG "unregister_netdevice: device %s/%p never was registered\n",
		       dev->name, (void *)dev);
		WARN_ON(1);
		return;
	}
	BUG_ON(dev->reg_state != NETREG_REGISTERED);
	dev_close(dev);
	unlist_netdevice(dev);
	dev->reg_state = NETREG_UNREGISTERING;
	// Readers that found the device before it was unlisted finish before its queueing disciplines
	// are torn down.
	synchronize_net();
	dev_shutdown(dev);
	call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
	dev_unicast_flush(dev);
	dev_mc_discard(dev);
	if (dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	// Listeners to NETDEV_UNREGISTER are expected to have detached the device from its master by
	// now.
	WARN_ON(dev->master);
	netdev_unregister_kobject(dev);
	synchronize_net();
	// Drops the reference register_netdevice() took for the listing.
	dev_put(dev);
}

void netdev_wait_allrefs(net_device *dev)
{
	unsigned long rebroadcast = jiffies, warning = jiffies;
	while (__atomic_load_n(&dev->refcnt.counter, __ATOMIC_SEQ_CST) != 0) {
		if (time_after(jiffies, rebroadcast + HZ)) {
			rtnl_lock();
			// Once a second the event is repeated, for listeners that picked up a reference after
			// the first one.
			call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
			// A pending link event holds a reference of its own.
			if (test_bit(__LINK_STATE_LINKWATCH_PENDING, &dev->state))
				linkwatch_run_queue();
			__rtnl_unlock();
			rebroadcast = jiffies;
		}
		msleep(250);
		if (time_after(jiffies, warning + 10 * HZ)) {
			printk(KERN_EMERG "unregister_netdevice: waiting for %s to become free. "
					  "Usage count = %d\n",
			       dev->name, __atomic_load_n(&dev->refcnt.counter, __ATOMIC_SEQ_CST));
			warning = jiffies;
		}
	}
}
// Takes back what a new notifier block was told before the device that it refused.
void replay_rollback(notifier_block *nb, net_device *failed)
{
	net *net;
	net_device *dev;
	for_each_net(net) {
		for_each_netdev(net, dev) {
			// The refusing device and those after it were never accepted, so the walk ends here.
			// RTNL, held since the first pass, keeps the order of devices the same.
			if (dev == failed)
				goto out;
			if (dev->flags & IFF_UP) {
				nb->notifier_call(nb, NETDEV_GOING_DOWN, dev);
				nb->notifier_call(nb, NETDEV_DOWN, dev);
			}
			nb->notifier_call(nb, NETDEV_UNREGISTER, dev);
		}
	}
out:
	raw_notifier_chain_unregister(&netdev_chain, nb);
}
// A dying namespace deletes the devices whose link kind can delete them (they were made for
// it) and hands the others back to the initial one; a device that cannot move is unregistered
// instead, so that none is left behind in a namespace being freed.
void default_device_exit(net *net)
{
	rtnl_lock();
	for (;;) {
		// Each pass searches from the start because deleting or moving a device changes the list.
		net_device *dev = nullptr, *d;
		for_each_netdev(net, d) {
			if (!(d->features & NETIF_F_NETNS_LOCAL)) {
				dev = d;
				break;
			}
		}
		if (!dev)
			break;
		auto *kind = static_cast<const rtnl_link_ops *>(dev->rtnl_link_ops);
		if (kind && kind->dellink) {
			// dellink() has to take the device off the list, or the next pass would find it again
			// and the loop would not end.
			kind->dellink(dev);
			continue;
		}
		char fb_name[IFNAMSIZ];
		// The name is used only if the device's own is taken in the initial namespace; a device
		// with index 7 would become "dev7".
		snprintf(fb_name, IFNAMSIZ, "dev%d", dev->ifindex);
		int err = dev_change_net_namespace(dev, &init_net, fb_name);
		if (err) {
			printk(KERN_EMERG "%s: failed to move %s to init_net: %d\n",
			       "default_device_exit", dev->name, err);
			unregister_netdevice(dev);
		}
	}
	rtnl_unlock();
}

pernet_operations default_device_ops = {
	.list = {},
	.init = nullptr,
	.exit = default_device_exit,
};
} // namespace

extern "C" {
// Names also become directory entries in sysfs, which rules out slashes and the two dot names. A
// '%' passes, so patterns such as "eth%d" are valid here and must be resolved by the caller.
int dev_valid_name(const char *name)
{
	if (!*name || strnlen(name, IFNAMSIZ) == IFNAMSIZ)
		return 0;
	if (!strcmp(name, ".") || !strcmp(name, ".."))
		return 0;
	for (; *name; name++)
		if (*name == '/' || *name == ' ' || (*name >= '\t' && *name <= '\r'))
			return 0;
	return 1;
}

// Writes the resulting name to buf and returns its unit, or 0 for a name without a pattern. With
// eth0 and eth2 present, "eth%d" sets bits 0 and 2, and the first clear bit gives eth1.
int __dev_alloc_name(net *net, const char *name, char *buf)
{
	int unit = 0;
	const char *p = strnchr(name, IFNAMSIZ - 1, '%');
	if (p) {
		if (p[1] != 'd' || strchr(p + 2, '%'))
			return -EINVAL;
		// One page of 4096 bytes holds exactly the 32768 bits needed for NETDEV_UNITS.
		unsigned long *inuse = (unsigned long *)get_zeroed_page(GFP_ATOMIC);
		if (!inuse)
			return -ENOMEM;
		net_device *d;
		for_each_netdev(net, d) {
			int i = unit_of(name, d->name);
			if (i >= 0)
				set_bit(i, inuse);
		}
		unit = find_first_zero_bit(inuse, NETDEV_UNITS);
		free_page((unsigned long)inuse);
	}
	snprintf(buf, IFNAMSIZ, name, unit);
	// Still needed after the bitmap: a plain name was not checked above, and a long one cut to
	// IFNAMSIZ may match an existing device.
	return __dev_get_by_name(net, buf) ? -ENFILE : unit;
}

int dev_alloc_name(net_device *dev, const char *name)
{
	BUG_ON(!dev_net(dev));
	// name may be dev->name itself, as in register_netdev(), so the result is built aside and
	// copied only on success.
	char buf[IFNAMSIZ];
	int ret = __dev_alloc_name(dev_net(dev), name, buf);
	if (ret >= 0)
		strlcpy(dev->name, buf, IFNAMSIZ);
	return ret;
}
EXPORT_SYMBOL(dev_alloc_name);

// Takes no reference: the result holds only while the caller keeps RTNL or dev_base_lock.
// dev_get_by_name() is the variant whose result outlives the lock.
net_device *__dev_get_by_name(net *net, const char *name)
{
	hlist_node *p;
	for (p = dev_name_hash(net, name)->first; p; p = p->next) {
		net_device *dev = container_of(p, net_device, name_hlist);
		if (!strncmp(dev->name, name, IFNAMSIZ))
			return dev;
	}
	return nullptr;
}

net_device *dev_get_by_name(net *net, const char *name)
{
	read_lock(&dev_base_lock);
	net_device *dev = __dev_get_by_name(net, name);
	if (dev)
		dev_hold(dev);
	read_unlock(&dev_base_lock);
	return dev;
}

net_device *__dev_get_by_index(net *net, int ifindex)
{
	for (hlist_node *p = dev_index_hash(net, ifindex)->first; p; p = p->next) {
		net_device *dev = container_of(p, net_device, index_hlist);
		if (dev->ifindex == ifindex)
			return dev;
	}
	return nullptr;
}

net_device *dev_getbyhwaddr(net *net, unsigned short type, const unsigned char *ha)
{
	ASSERT_RTNL();
	net_device *dev;
	for_each_netdev(net, dev)
		if (dev->type == type && !memcmp(dev->dev_addr, ha, dev->addr_len))
			return dev;
	return nullptr;
}

net_device *__dev_getfirstbyhwtype(net *net, unsigned short type)
{
	ASSERT_RTNL();
	net_device *dev;
	for_each_netdev(net, dev)
		if (dev->type == type)
			return dev;
	return nullptr;
}
EXPORT_SYMBOL(__dev_getfirstbyhwtype);

net_device *dev_getfirstbyhwtype(net *net, unsigned short type)
{
	rtnl_lock();
	net_device *dev = __dev_getfirstbyhwtype(net, type);
	if (dev)
		dev_hold(dev);
	rtnl_unlock();
	return dev;
}
EXPORT_SYMBOL(dev_getfirstbyhwtype);

net_device *dev_get_by_flags(net *net, unsigned short if_flags, unsigned short mask)
{
	net_device *dev, *found = nullptr;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		// Only bits in mask count. With if_flags IFF_UP and mask IFF_UP | IFF_LOOPBACK, this finds
		// the first device that is up and not a loopback.
		if (!((dev->flags ^ if_flags) & mask)) {
			dev_hold(dev);
			found = dev;
			break;
		}
	}
	read_unlock(&dev_base_lock);
	return found;
}
EXPORT_SYMBOL(dev_get_by_flags);

char *netdev_drivername(const net_device *dev, char *buffer, int len)
{
	if (len <= 0)
		return buffer;
	buffer[0] = '\0';
	const device *parent = dev->dev.parent;
	if (parent && parent->driver && parent->driver->name)
		strlcpy(buffer, parent->driver->name, (size_t)len);
	return buffer;
}
EXPORT_SYMBOL(netdev_drivername);

net_device *dev_get_by_index(net *net, int ifindex)
{
	read_lock(&dev_base_lock);
	net_device *dev = __dev_get_by_index(net, ifindex);
	if (dev)
		dev_hold(dev);
	read_unlock(&dev_base_lock);
	return dev;
}

// A raw chain has no lock of its own; RTNL, which both notifier registration functions take, keeps
// it stable during the walk.
int call_netdevice_notifiers(unsigned long val, net_device *dev)
{
	return raw_notifier_call_chain(&netdev_chain, val, dev);
}

void netdev_state_change(net_device *dev)
{
	if (dev->flags & IFF_UP) {
		call_netdevice_notifiers(NETDEV_CHANGE, dev);
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0);
	}
}

void netdev_features_change(net_device *dev) { call_netdevice_notifiers(NETDEV_FEAT_CHANGE, dev); }

void netdev_bonding_change(net_device *dev, unsigned long event) { call_netdevice_notifiers(event, dev); }
EXPORT_SYMBOL(netdev_bonding_change);

// An interface asked for by a name no device has may come with a module of that name.
void dev_load(net *net, const char *name)
{
	read_lock(&dev_base_lock);
	net_device *dev = __dev_get_by_name(net, name);
	// request_module() sleeps, so the lock goes first. The pointer is only tested afterwards,
	// never followed.
	read_unlock(&dev_base_lock);
	if (!dev && capable(CAP_NET_ADMIN))
		request_module("%s", name);
}

int register_netdevice_notifier(notifier_block *nb)
{
	rtnl_lock();
	int err = raw_notifier_chain_register(&netdev_chain, nb);
	// A late listener is told of the existing devices as if they had just appeared, so it needs no
	// scan of its own. Refusing one takes back the whole registration.
	if (!err && !dev_boot_phase) {
		net *net;
		net_device *dev;
		for_each_net(net) {
			for_each_netdev(net, dev) {
				err = notifier_to_errno(nb->notifier_call(nb, NETDEV_REGISTER, dev));
				if (err) {
					replay_rollback(nb, dev);
					goto unlock;
				}
				if (dev->flags & IFF_UP)
					nb->notifier_call(nb, NETDEV_UP, dev);
			}
		}
	}
unlock:
	rtnl_unlock();
	return err;
}

int unregister_netdevice_notifier(notifier_block *nb)
{
	rtnl_lock();
	// Nothing is replayed here: a departing listener gets no farewell events and cleans up its own
	// per-device state.
	int err = raw_notifier_chain_unregister(&netdev_chain, nb);
	rtnl_unlock();
	return err;
}

// Checks run in order of dependency, so one loss leads to the next: SG and TSO without a checksum
// feature lose SG first, and then TSO because SG is gone. A null name only silences the messages.
unsigned long netdev_fix_features(unsigned long features, const char *name)
{
	if ((features & NETIF_F_SG) && !(features & NETIF_F_ALL_CSUM)) {
		if (name)
			printk(KERN_NOTICE "%s: Dropping NETIF_F_SG since no checksum feature.\n", name);
		features &= ~NETIF_F_SG;
	}
	if ((features & NETIF_F_TSO) && !(features & NETIF_F_SG)) {
		if (name)
			printk(KERN_NOTICE "%s: Dropping NETIF_F_TSO since no SG feature.\n", name);
		features &= ~NETIF_F_TSO;
	}
	if (features & NETIF_F_UFO) {
		if (!(features & (NETIF_F_HW_CSUM | NETIF_F_NO_CSUM))) {
			if (name)
				printk(KERN_ERR "%s: Dropping NETIF_F_UFO since no NETIF_F_HW_CSUM "
						"feature.\n", name);
			features &= ~NETIF_F_UFO;
		} else if (!(features & NETIF_F_SG)) {
			if (name)
				printk(KERN_ERR "%s: Dropping NETIF_F_UFO since no NETIF_F_SG "
						"feature.\n", name);
			features &= ~NETIF_F_UFO;
		}
	}
	return features;
}

net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(net_device *),
			    unsigned int queue_count)
{
	BUG_ON(strlen(name) >= IFNAMSIZ);
	size_t alloc_size = sizeof(net_device);
	if (sizeof_priv)
		alloc_size = ALIGN(alloc_size, NETDEV_ALIGN) + sizeof_priv;
	// kzalloc() promises less than NETDEV_ALIGN, so there is slack to round up in. With an
	// alignment of 32, a block at 0x1008 puts the device at 0x1020 and padded at 24, which
	// free_netdev() subtracts again.
	alloc_size += NETDEV_ALIGN - 1;
	void *p = kzalloc(alloc_size, GFP_KERNEL | GFP_UBC);
	if (!p) {
		printk(KERN_ERR "alloc_netdev: Unable to allocate device.\n");
		return nullptr;
	}
	netdev_queue *tx = nullptr;
	// Guards the multiplication below against wrapping to a small size.
	if (queue_count <= 0xffffffffu / sizeof(netdev_queue))
		tx = (netdev_queue *)kzalloc(sizeof(netdev_queue) * queue_count,
					     GFP_KERNEL | GFP_UBC);
	if (!tx) {
		printk(KERN_ERR "alloc_netdev: Unable to allocate tx qdiscs.\n");
		kfree(p);
		return nullptr;
	}
	net_device *dev = (net_device *)ALIGN((unsigned long)p, NETDEV_ALIGN);
	dev->padded = (char *)dev - (char *)p;

	INIT_LIST_HEAD(&dev->dev_addrs.list);
	netdev_hw_addr *ha = (netdev_hw_addr *)kzalloc(sizeof(*ha), GFP_KERNEL);
	if (!ha) {
		kfree(tx);
		kfree(p);
		return nullptr;
	}
	ha->type = NETDEV_HW_ADDR_T_LAN;
	ha->refcount = 1;
	list_add_tail(&ha->list, &dev->dev_addrs.list);
	dev->dev_addrs.count = 1;
	// dev_addr points into the first list entry, which must exist before setup() might write an
	// address.
	dev->dev_addr = ha->addr;

	INIT_LIST_HEAD(&dev->uc.list);
	INIT_LIST_HEAD(&dev->dev_list);
	INIT_LIST_HEAD(&dev->todo_list);
	dev_net_set(dev, &init_net);
	dev->_tx = tx;
	dev->num_tx_queues = dev->real_num_tx_queues = queue_count;
	dev->gso_max_size = 65536;
	for (unsigned int i = 0; i < queue_count; i++)
		tx[i].dev = dev;
	dev->rx_queue.dev = dev;
	INIT_LIST_HEAD(&dev->napi_list);
	dev->priv_flags = IFF_XMIT_DST_RELEASE;
	// Runs after the defaults so that it can override them; the name is set afterwards and comes
	// from the argument.
	setup(dev);
	strlcpy(dev->name, name, IFNAMSIZ);
	return dev;
}
EXPORT_SYMBOL(alloc_netdev_mq);

// A record never registered, only an anchor for drivers' polling contexts.
void init_dummy_netdev(net_device *dev)
{
	memset((void *)dev, 0, sizeof(*dev));
	INIT_LIST_HEAD(&dev->napi_list);
	// register_netdevice() and free_netdev() both stop with a BUG on a record in this state.
	dev->reg_state = NETREG_DUMMY;
	dev->refcnt.counter = 1;
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	set_bit(__LINK_STATE_START, &dev->state);
}

void free_netdev(net_device *dev)
{
	kfree(dev->_tx);
	dev->_tx = nullptr;
	netdev_hw_addr *ha, *next;
	list_for_each_entry_safe(ha, next, &dev->dev_addrs.list, list) {
		list_del(&ha->list);
		kfree(ha);
	}
	dev->dev_addr = nullptr;
	// The device model does not own a record that never got registered, so it is freed directly,
	// from the start of the original block.
	if (dev->reg_state == NETREG_UNINITIALIZED) {
		kfree(dev->ifalias);
		kfree((char *)dev - dev->padded);
		return;
	}
	BUG_ON(dev->reg_state != NETREG_UNREGISTERED);
	// The device-model object's release frees the record.
	dev->reg_state = NETREG_RELEASED;
	put_device(&dev->dev);
}
EXPORT_SYMBOL(free_netdev);

// Needs RTNL. A failure before the device is listed leaves it NETREG_UNINITIALIZED; a refusal by a
// listener leaves it NETREG_UNREGISTERED. free_netdev() handles both, and freeing stays with the
// caller.
int register_netdevice(net_device *dev)
{
	BUG_ON(dev_boot_phase);
	ASSERT_RTNL();
	BUG_ON(dev->reg_state != NETREG_UNINITIALIZED);
	net *net = dev_net(dev);
	BUG_ON(!net);

	if (!ve_is_super(get_exec_env()) &&
	    !(dev->features & (NETIF_F_CONTAINER_OK | NETIF_F_NETNS_LOCAL)))
		return -EPERM;

	spin_lock_init(&dev->addr_list_lock);
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		spin_lock_init(&dev->_tx[i]._xmit_lock);
		dev->_tx[i].xmit_lock_owner = -1;
	}
	spin_lock_init(&dev->rx_queue._xmit_lock);
	dev->rx_queue.xmit_lock_owner = -1;
	// Lets ndo_init() name a lower device; if it leaves -1, the device's own index is filled in
	// below.
	dev->iflink = -1;

	if (dev->netdev_ops->ndo_init) {
		int ret = dev->netdev_ops->ndo_init(dev);
		// Positive driver results become -EIO, since callers test for negative errors.
		// ndo_uninit() is not called for a failed ndo_init().
		if (ret)
			return ret > 0 ? -EIO : ret;
	}
	int ret;
	if (!dev_valid_name(dev->name)) {
		ret = -EINVAL;
		goto err_uninit;
	}
	dev->ifindex = dev_new_index(net);
	if (dev->iflink == -1)
		dev->iflink = dev->ifindex;
	if (__dev_get_by_name(net, dev->name)) {
		ret = -EEXIST;
		goto err_uninit;
	}

	if ((dev->features & NETIF_F_HW_CSUM) &&
	    (dev->features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		printk(KERN_NOTICE "%s: mixed HW and IP checksum settings.\n", dev->name);
		dev->features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	}
	if ((dev->features & NETIF_F_NO_CSUM) &&
	    (dev->features & (NETIF_F_HW_CSUM | NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM))) {
		printk(KERN_NOTICE "%s: mixed no checksumming and other settings.\n", dev->name);
		dev->features &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM | NETIF_F_HW_CSUM);
	}
	// Comes after the checksum conflicts are settled, because those bits decide whether SG, TSO
	// and UFO may stay.
	dev->features = netdev_fix_features(dev->features, dev->name);
	if (dev->features & NETIF_F_SG)
		dev->features |= NETIF_F_GSO;

	netdev_initialize_kobject(dev);
	ret = netdev_register_kobject(dev);
	if (ret)
		goto err_uninit;

	dev->reg_state = NETREG_REGISTERED;
	set_bit(__LINK_STATE_PRESENT, &dev->state);
	dev_init_scheduler(dev);
	dev->owner_env = get_exec_env();
	dev->dev_bc.owner_ub = netdev_ub_get(current->exec_ub);
	dev->dev_bc.exec_ub = netdev_ub_get(current->exec_ub);
	// The registration's own reference, dropped at the end of rollback_registered().
	dev_hold(dev);
	list_netdevice(dev);

	ret = notifier_to_errno(call_netdevice_notifiers(NETDEV_REGISTER, dev));
	if (ret) {
		rollback_registered(dev);
		netdev_bc_release(dev);
		dev->reg_state = NETREG_UNREGISTERED;
		put_device(&dev->dev);  // the hold the removal took; free_netdev drops the last
	}
	rtmsg_ifinfo(RTM_NEWLINK, dev, ~0U);
	return ret;

err_uninit:
	if (dev->netdev_ops->ndo_uninit)
		dev->netdev_ops->ndo_uninit(dev);
	return ret;
}
EXPORT_SYMBOL(register_netdevice);

int register_netdev(net_device *dev)
{
	int err = 0;
	rtnl_lock();
	if (strchr(dev->name, '%'))
		err = dev_alloc_name(dev, dev->name);
	if (err >= 0)
		err = register_netdevice(dev);
	rtnl_unlock();
	return err;
}
EXPORT_SYMBOL(register_netdev);

void unregister_netdevice(net_device *dev)
{
	ASSERT_RTNL();
	BUG_ON(dev_boot_phase);
	rollback_registered(dev);
	list_add_tail(&dev->todo_list, &net_todo_list);
}
EXPORT_SYMBOL(unregister_netdevice);

void unregister_netdev(net_device *dev)
{
	rtnl_lock();
	unregister_netdevice(dev);
	rtnl_unlock();
}
EXPORT_SYMBOL(unregister_netdev);

// Entered with RTNL held and returns without it. The pending devices move to a private list while
// the lock still protects the shared one, so no two callers finish the same device.
void netdev_run_todo(void)
{
	LIST_HEAD(list);
	list_splice_init(&net_todo_list, &list);
	__rtnl_unlock();

	while (!list_empty(&list)) {
		net_device *dev = list_first_entry(&list, net_device, todo_list);
		list_del_init(&dev->todo_list);
		// Catches devices that rollback_registered() turned away because they were never
		// registered.
		if (dev->reg_state != NETREG_UNREGISTERING) {
			printk(KERN_ERR "network todo '%s' but state %d\n", dev->name,
			       dev->reg_state);
			dump_stack();
			continue;
		}
		exec_env_guard env(dev->owner_env, "netdev_run_todo", "dev->owner_env", "old_ve");
		dev->reg_state = NETREG_UNREGISTERED;
		dev_flush_backlog(dev);
		netdev_wait_allrefs(dev);
		WARN_ON(dev->ip_ptr);
		WARN_ON(dev->ip6_ptr);
		WARN_ON(dev->dn_ptr);
		netdev_bc_release(dev);
		// The destructor may call free_netdev(); the reference taken by the kobject's removal
		// keeps the record alive until the put below.
		if (dev->destructor)
			dev->destructor(dev);
		put_device(&dev->dev);
	}
}

// May sleep, so callers must not hold a spinlock.
void synchronize_net(void)
{
	synchronize_rcu();
}

// Returns the unit for a pattern and 0 for a plain name, so only a negative result is a failure.
// The device must be down.
int dev_change_name(net_device *dev, const char *newname)
{
	ASSERT_RTNL();
	net *net = dev_net(dev);
	BUG_ON(!net);
	if (dev->flags & IFF_UP)
		return -EBUSY;
	if (!dev_valid_name(newname))
		return -EINVAL;
	if (!strncmp(newname, dev->name, IFNAMSIZ))
		return 0;

	char oldname[IFNAMSIZ];
	memcpy(oldname, dev->name, IFNAMSIZ);
	int err = 0;
	if (strchr(newname, '%')) {
		err = dev_alloc_name(dev, newname);
		if (err < 0)
			return err;
	} else if (__dev_get_by_name(net, newname)) {
		return -EEXIST;
	} else {
		strlcpy(dev->name, newname, IFNAMSIZ);
	}
	int ret = err;
	// The second pass runs only to undo the first. If a listener objects to eth0 becoming lan0,
	// the old name is restored and the loop renames, rehashes and notifies once more for eth0; ret
	// keeps the objection. An objection to that is only logged.
	for (int attempt = 0;; attempt++) {
		int moved = device_rename(&dev->dev, dev->name);
		if (moved) {
			memcpy(dev->name, oldname, IFNAMSIZ);
			return moved;
		}
		write_lock_bh(&dev_base_lock);
		hlist_del_init(&dev->name_hlist);
		hlist_add_head(&dev->name_hlist, dev_name_hash(net, dev->name));
		write_unlock_bh(&dev_base_lock);
		int objection =
			notifier_to_errno(call_netdevice_notifiers(NETDEV_CHANGENAME, dev));
		if (!objection)
			break;
		if (attempt) {
			printk(KERN_ERR "%s: name change rollback failed: %d.\n", dev->name,
			       objection);
			break;
		}
		ret = objection;
		memcpy(dev->name, oldname, IFNAMSIZ);
	}
	return ret;
}

int __dev_change_net_namespace(net_device *dev, net *net, const char *pat, user_beancounter *exec_ub)
{
	ASSERT_RTNL();
	// NETREG_REGISTERED is required because the steps below undo and redo a complete registration.
	if ((dev->features & NETIF_F_NETNS_LOCAL) || dev->reg_state != NETREG_REGISTERED)
		return -EINVAL;
	if (dev_net(dev) == net)
		return 0;

	char name[IFNAMSIZ];
	memcpy(name, dev->name, IFNAMSIZ);
	// pat matters only if the current name is taken in the target; otherwise the device keeps its
	// name.
	if (__dev_get_by_name(net, name)) {
		if (!pat || !dev_valid_name(pat))
			return -EEXIST;
		if (strchr(pat, '%')) {
			if (__dev_alloc_name(net, pat, name) < 0)
				return -EEXIST;
		} else {
			strlcpy(name, pat, IFNAMSIZ);
		}
		if (__dev_get_by_name(net, name))
			return -EEXIST;
	}

	const char *func = "__dev_change_net_namespace";
	ve_struct *src_ve = exec_env_or_host(dev->owner_env, func, "src_ve");
	ve_struct *dst_ve = exec_env_or_host(net->owner_ve, func, "dst_ve");

	// Every check that can refuse the move lies above; from here on the device is taken apart and
	// the move is carried through.
	dev_close(dev);
	unlist_netdevice(dev);
	dev->owner_env = dst_ve;
	// Work done for the device is charged to the mover from now on; its owner stays.
	netdev_ub_put(dev->dev_bc.exec_ub);
	dev->dev_bc.exec_ub = netdev_ub_get(exec_ub);
	synchronize_net();
	// The disciplines are the old namespace's configuration: the new one starts from the defaults.
	dev_shutdown(dev);

	{
		// Listeners run in the environment the device is leaving, and dev_net() still gives the
		// old namespace until dev_net_set() below.
		exec_env_guard as_src(src_ve, func, "src_ve", "cur_ve");
		call_netdevice_notifiers(NETDEV_UNREGISTER, dev);
	}
	// The old namespace's filters mean nothing in the new one.
	dev_unicast_flush(dev);
	dev_mc_discard(dev);
	{
		exec_env_guard as_src(src_ve, func, "src_ve", "cur_ve");
		netdev_unregister_kobject(dev);
		put_device(&dev->dev);  // the hold the removal took: the object lives on
	}

	dev_net_set(dev, net);
	memcpy(dev->name, name, IFNAMSIZ);
	// Indexes are unique only within a namespace. A device that was its own iflink must follow its
	// new index, while a link to another device is left alone.
	if (__dev_get_by_index(net, dev->ifindex)) {
		int index = dev_new_index(net);
		if (dev->iflink == dev->ifindex)
			dev->iflink = index;
		dev->ifindex = index;
	}

	{
		exec_env_guard as_dst(dst_ve, func, "dst_ve", "cur_ve");
		if (netdev_register_kobject(dev))
			WARN_ON(1);
	}
	// Lookups in the new namespace can find the device from here on, so name, index and kobject
	// are settled first.
	list_netdevice(dev);
	{
		exec_env_guard as_dst(dst_ve, func, "dst_ve", "cur_ve");
		call_netdevice_notifiers(NETDEV_REGISTER, dev);
	}
	rtmsg_ifinfo(RTM_NEWLINK, dev, ~0U);
	synchronize_net();
	return 0;
}

int dev_change_net_namespace(net_device *dev, net *net, const char *pat)
{
	return __dev_change_net_namespace(dev, net, pat, current->exec_ub);
}

int net_dev_init(void)
{
	if (netdev_kobject_init() || register_pernet_subsys(&netdev_net_ops) || net_dev_rx_init() ||
	    net_tx_init() || dev_proc_init())
		return -ENOMEM;
	net_dev_cpu_init();
	// Must precede the loopback setup, as register_netdevice() refuses to run during the boot
	// phase.
	dev_boot_phase = 0;
	dst_init();
	// Being registered after netdev_net_ops, these exit handlers run before netdev_exit() frees
	// the hash tables.
	if (loopback_net_register() || register_pernet_device(&default_device_ops))
		return -ENOMEM;
	return 0;
}
}

// Subsystem initcalls run before device initcalls, so the registry is ready when drivers at that
// level register.
subsys_initcall(net_dev_init);
