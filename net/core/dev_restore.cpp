// The registry through which the outside checkpoint machinery finds how to restore the devices
// of each kind of object in its images; nothing here restores anything itself.
#include <quorv/export.h>
#include <quorv/list.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>

namespace {
LIST_HEAD(dev_cpt_operations);
}

extern "C" {
void register_netdev_rst(netdev_rst *ops)
{
	rtnl_lock();
	list_add_tail(&ops->list, &dev_cpt_operations);
	rtnl_unlock();
}
EXPORT_SYMBOL(register_netdev_rst);

void unregister_netdev_rst(netdev_rst *ops)
{
	rtnl_lock();
	list_del(&ops->list);
	rtnl_unlock();
}
EXPORT_SYMBOL(unregister_netdev_rst);

netdev_rst *netdev_find_rst(int cpt_object, netdev_rst *ops)
{
	list_head *p = ops ? ops->list.next : dev_cpt_operations.next;
	for (; p != &dev_cpt_operations; p = p->next) {
		netdev_rst *entry = list_entry(p, netdev_rst, list);
		if (entry->cpt_object == cpt_object)
			return entry;
	}
	return nullptr;
}
EXPORT_SYMBOL(netdev_find_rst);
}
