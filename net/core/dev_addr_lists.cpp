// The three address lists a device filters received frames by: its own addresses, secondary
// unicast addresses and multicast addresses, with the copies stacked devices keep in the lists
// of the device below them.
#include <quorv/errno.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/rtnetlink.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

void ha_rcu_free(rcu_head *head) { kfree(container_of(head, netdev_hw_addr, rcu_head)); }

int __hw_addr_add(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type)
{
	if (addr_len > MAX_ADDR_LEN)
		return -EINVAL;
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (!memcmp(ha->addr, addr, addr_len) && ha->type == type) {
			ha->refcount++;
			return 0;
		}
	}
	ha = (netdev_hw_addr *)kzalloc(sizeof(*ha), GFP_ATOMIC);
	if (!ha)
		return -ENOMEM;
	memcpy(ha->addr, addr, addr_len);
	ha->type = type;
	ha->refcount = 1;
	list_add_tail(&ha->list, &list->list);
	list->count++;
	return 0;
}

void hw_addr_drop(netdev_hw_addr_list *list, netdev_hw_addr *ha)
{
	if (--ha->refcount)
		return;
	list_del(&ha->list);
	call_rcu(&ha->rcu_head, ha_rcu_free);
	list->count--;
}

// Type 0 matches an entry of any type.
netdev_hw_addr *hw_addr_find(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list)
		if (!memcmp(ha->addr, addr, addr_len) && (ha->type == type || !type))
			return ha;
	return nullptr;
}

int __hw_addr_del(netdev_hw_addr_list *list, const u8 *addr, int addr_len, u8 type)
{
	netdev_hw_addr *ha = hw_addr_find(list, addr, addr_len, type);
	if (!ha)
		return -ENOENT;
	hw_addr_drop(list, ha);
	return 0;
}

void __hw_addr_del_multiple(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len,
			    u8 type, netdev_hw_addr *stop = nullptr)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &from->list, list) {
		if (ha == stop)
			return;
		__hw_addr_del(to, ha->addr, addr_len, type ? type : ha->type);
	}
}

int __hw_addr_add_multiple(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len,
			   u8 type)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &from->list, list) {
		int err = __hw_addr_add(to, ha->addr, addr_len, type ? type : ha->type);
		if (err) {
			__hw_addr_del_multiple(to, from, addr_len, type, ha);
			return err;
		}
	}
	return 0;
}

// Entries of from not yet in to are added and held; those from no longer uses go from both.
int __hw_addr_sync(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len)
{
	netdev_hw_addr *ha, *next;
	list_for_each_entry_safe(ha, next, &from->list, list) {
		if (!ha->synced) {
			int err = __hw_addr_add(to, ha->addr, addr_len, ha->type);
			if (err)
				return err;
			ha->synced = true;
			ha->refcount++;
		} else if (ha->refcount == 1) {
			__hw_addr_del(to, ha->addr, addr_len, ha->type);
			hw_addr_drop(from, ha);
		}
	}
	return 0;
}

void __hw_addr_unsync(netdev_hw_addr_list *to, netdev_hw_addr_list *from, int addr_len)
{
	netdev_hw_addr *ha, *next;
	list_for_each_entry_safe(ha, next, &from->list, list) {
		if (!ha->synced)
			continue;
		__hw_addr_del(to, ha->addr, addr_len, ha->type);
		ha->synced = false;
		hw_addr_drop(from, ha);
	}
}

void __hw_addr_flush(netdev_hw_addr_list *list)
{
	netdev_hw_addr *ha, *next;
	list_for_each_entry_safe(ha, next, &list->list, list) {
		list_del(&ha->list);
		call_rcu(&ha->rcu_head, ha_rcu_free);
	}
	list->count = 0;
}

// The multicast entries, newest first; a global reference is user space's, held once.
int __dev_addr_add(dev_addr_list **list, int *count, const void *addr, int alen, int glbl)
{
	if (alen > MAX_ADDR_LEN)
		return -EINVAL;
	for (dev_addr_list *da = *list; da; da = da->next) {
		if (da->da_addrlen != alen || memcmp(da->da_addr, addr, alen))
			continue;
		if (glbl) {
			if (da->da_gusers)
				return 0;
			da->da_gusers = 1;
		}
		da->da_users++;
		return 0;
	}
	auto *da = (dev_addr_list *)kzalloc(sizeof(dev_addr_list), GFP_ATOMIC);
	if (!da)
		return -ENOMEM;
	memcpy(da->da_addr, addr, alen);
	da->da_addrlen = (u8)alen;
	da->da_users = 1;
	da->da_gusers = glbl ? 1 : 0;
	da->next = *list;
	*list = da;
	(*count)++;
	return 0;
}

int __dev_addr_delete(dev_addr_list **list, int *count, const void *addr, int alen, int glbl)
{
	for (dev_addr_list **link = list; *link; link = &(*link)->next) {
		dev_addr_list *da = *link;
		if (da->da_addrlen != alen || memcmp(da->da_addr, addr, alen))
			continue;
		if (glbl) {
			if (!da->da_gusers)
				return -ENOENT;
			da->da_gusers = 0;
		}
		if (--da->da_users)
			return 0;
		*link = da->next;
		kfree(da);
		(*count)--;
		return 0;
	}
	return -ENOENT;
}

int __dev_addr_sync(dev_addr_list **to, int *to_count, dev_addr_list **from, int *from_count)
{
	dev_addr_list *next;
	for (dev_addr_list *da = *from; da; da = next) {
		next = da->next;
		if (!da->da_synced) {
			int err = __dev_addr_add(to, to_count, da->da_addr, da->da_addrlen, 0);
			if (err)
				return err;
			da->da_synced = 1;
			da->da_users++;
		} else if (da->da_users == 1) {
			__dev_addr_delete(to, to_count, da->da_addr, da->da_addrlen, 0);
			__dev_addr_delete(from, from_count, da->da_addr, da->da_addrlen, 0);
		}
	}
	return 0;
}

void __dev_addr_unsync(dev_addr_list **to, int *to_count, dev_addr_list **from, int *from_count)
{
	dev_addr_list *next;
	for (dev_addr_list *da = *from; da; da = next) {
		next = da->next;
		if (!da->da_synced)
			continue;
		__dev_addr_delete(to, to_count, da->da_addr, da->da_addrlen, 0);
		da->da_synced = 0;
		__dev_addr_delete(from, from_count, da->da_addr, da->da_addrlen, 0);
	}
}

// A device whose own address changed tells the others.
int changed_addr(net_device *dev, int err)
{
	if (!err)
		call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return err;
}
}  // namespace

extern "C" {
int dev_addr_add(net_device *dev, const unsigned char *addr, unsigned char addr_type)
{
	ASSERT_RTNL();
	return changed_addr(dev, __hw_addr_add(&dev->dev_addrs, addr, dev->addr_len, addr_type));
}

int dev_addr_del(net_device *dev, const unsigned char *addr, unsigned char addr_type)
{
	ASSERT_RTNL();
	// The first entry holds dev_addr: it stays while only the device holds it.
	netdev_hw_addr *ha = hw_addr_find(&dev->dev_addrs, addr, dev->addr_len, addr_type);
	if (ha && ha->addr == dev->dev_addr && ha->refcount == 1)
		return -ENOENT;
	return changed_addr(dev, __hw_addr_del(&dev->dev_addrs, addr, dev->addr_len, addr_type));
}

int dev_addr_add_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type)
{
	ASSERT_RTNL();
	if (from_dev->addr_len != to_dev->addr_len)
		return -EINVAL;
	return changed_addr(to_dev, __hw_addr_add_multiple(&to_dev->dev_addrs,
							   &from_dev->dev_addrs,
							   to_dev->addr_len, addr_type));
}

int dev_addr_del_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type)
{
	ASSERT_RTNL();
	if (from_dev->addr_len != to_dev->addr_len)
		return -EINVAL;
	__hw_addr_del_multiple(&to_dev->dev_addrs, &from_dev->dev_addrs, to_dev->addr_len,
			       addr_type);
	return changed_addr(to_dev, 0);
}

int dev_unicast_add(net_device *dev, const void *addr)
{
	ASSERT_RTNL();
	spin_lock_bh(&dev->addr_list_lock);
	int err = __hw_addr_add(&dev->uc, (const u8 *)addr, dev->addr_len,
				NETDEV_HW_ADDR_T_UNICAST);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_unicast_delete(net_device *dev, const void *addr)
{
	ASSERT_RTNL();
	spin_lock_bh(&dev->addr_list_lock);
	int err = __hw_addr_del(&dev->uc, (const u8 *)addr, dev->addr_len,
				NETDEV_HW_ADDR_T_UNICAST);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_unicast_sync(net_device *to, net_device *from)
{
	if (to->addr_len != from->addr_len)
		return -EINVAL;
	spin_lock_bh(&to->addr_list_lock);
	int err = __hw_addr_sync(&to->uc, &from->uc, to->addr_len);
	if (!err)
		__dev_set_rx_mode(to);
	spin_unlock_bh(&to->addr_list_lock);
	return err;
}

void dev_unicast_unsync(net_device *to, net_device *from)
{
	if (to->addr_len != from->addr_len)
		return;
	spin_lock_bh(&from->addr_list_lock);
	spin_lock(&to->addr_list_lock);
	__hw_addr_unsync(&to->uc, &from->uc, to->addr_len);
	__dev_set_rx_mode(to);
	spin_unlock(&to->addr_list_lock);
	spin_unlock_bh(&from->addr_list_lock);
}

void dev_unicast_flush(net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	__hw_addr_flush(&dev->uc);
	spin_unlock_bh(&dev->addr_list_lock);
}

int dev_mc_add(net_device *dev, const void *addr, int alen, int glbl)
{
	spin_lock_bh(&dev->addr_list_lock);
	int err = __dev_addr_add(&dev->mc_list, &dev->mc_count, addr, alen, glbl);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_mc_delete(net_device *dev, const void *addr, int alen, int glbl)
{
	spin_lock_bh(&dev->addr_list_lock);
	int err = __dev_addr_delete(&dev->mc_list, &dev->mc_count, addr, alen, glbl);
	if (!err)
		__dev_set_rx_mode(dev);
	spin_unlock_bh(&dev->addr_list_lock);
	return err;
}

int dev_mc_sync(net_device *to, net_device *from)
{
	spin_lock_bh(&to->addr_list_lock);
	int err = __dev_addr_sync(&to->mc_list, &to->mc_count, &from->mc_list, &from->mc_count);
	if (!err)
		__dev_set_rx_mode(to);
	spin_unlock_bh(&to->addr_list_lock);
	return err;
}

void dev_mc_unsync(net_device *to, net_device *from)
{
	spin_lock_bh(&from->addr_list_lock);
	spin_lock(&to->addr_list_lock);
	__dev_addr_unsync(&to->mc_list, &to->mc_count, &from->mc_list, &from->mc_count);
	__dev_set_rx_mode(to);
	spin_unlock(&to->addr_list_lock);
	spin_unlock_bh(&from->addr_list_lock);
}

void dev_mc_discard(net_device *dev)
{
	spin_lock_bh(&dev->addr_list_lock);
	while (dev_addr_list *da = dev->mc_list) {
		dev->mc_list = da->next;
		if (da->da_users > da->da_gusers)
			printk("__dev_addr_discard: address leakage! da_users=%d\n", da->da_users);
		kfree(da);
	}
	dev->mc_count = 0;
	spin_unlock_bh(&dev->addr_list_lock);
}
}
