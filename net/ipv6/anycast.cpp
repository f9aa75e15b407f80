// IPv6 anycast addresses of devices: each counted by its users, with an anycast route in the
// local table while held.
#include <quorv/addrconf.h>
#include <quorv/anycast.h>
#include <quorv/errno.h>
#include <quorv/ip6_route.h>
#include <quorv/jiffies.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

void aca_put(ifacaddr6 *ac)
{
	if (__atomic_sub_fetch(&ac->aca_refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		in6_dev_put(ac->aca_idev);
		if (ac->aca_rt)
			dst_release(&ac->aca_rt->dst);
		kfree(ac);
	}
}

bool dev_has_acast(inet6_dev *idev, const in6_addr *addr)
{
	bool found = false;
	read_lock_bh(&idev->lock);
	for (ifacaddr6 *ac = idev->ac_list; ac && !found; ac = ac->aca_next)
		found = ipv6_addr_equal(&ac->aca_addr, addr);
	read_unlock_bh(&idev->lock);
	return found;
}

}  // namespace

extern "C" {

int ipv6_dev_ac_inc(net_device *dev, const in6_addr *addr)
{
	inet6_dev *idev = in6_dev_get(dev);
	if (!idev)
		return -EINVAL;
	write_lock_bh(&idev->lock);
	int err = 0;
	if (idev->dead) {
		err = -ENODEV;
		goto out;
	}
	for (ifacaddr6 *ac = idev->ac_list; ac; ac = ac->aca_next) {
		if (ipv6_addr_equal(&ac->aca_addr, addr)) {
			ac->aca_users++;
			goto out;
		}
	}
	{
		auto *ac = (ifacaddr6 *)kzalloc(sizeof(ifacaddr6), GFP_ATOMIC);
		if (!ac) {
			err = -ENOMEM;
			goto out;
		}
		rt6_info *rt = addrconf_dst_alloc(idev, addr, true);
		if (IS_ERR(rt)) {
			kfree(ac);
			err = (int)PTR_ERR(rt);
			goto out;
		}
		ac->aca_addr = *addr;
		ac->aca_idev = idev;
		in6_dev_hold(idev);
		ac->aca_rt = rt;
		ac->aca_users = 1;
		ac->aca_refcnt.counter = 1;
		spin_lock_init(&ac->aca_lock);
		ac->aca_cstamp = ac->aca_tstamp = jiffies;
		ac->aca_next = idev->ac_list;
		idev->ac_list = ac;
		write_unlock_bh(&idev->lock);
		dst_hold(&rt->dst);
		if (ip6_ins_rt(rt))
			dst_release(&rt->dst);
		in6_dev_put(idev);
		return 0;
	}
out:
	write_unlock_bh(&idev->lock);
	in6_dev_put(idev);
	return err;
}

int __ipv6_dev_ac_dec(inet6_dev *idev, const in6_addr *addr)
{
	write_lock_bh(&idev->lock);
	for (ifacaddr6 **p = &idev->ac_list; *p; p = &(*p)->aca_next) {
		ifacaddr6 *ac = *p;
		if (!ipv6_addr_equal(&ac->aca_addr, addr))
			continue;
		if (--ac->aca_users > 0) {
			write_unlock_bh(&idev->lock);
			return 0;
		}
		*p = ac->aca_next;
		write_unlock_bh(&idev->lock);
		if (ac->aca_rt && ac->aca_rt->rt6i_node) {
			dst_hold(&ac->aca_rt->dst);
			ip6_del_rt(ac->aca_rt);
		}
		aca_put(ac);
		return 0;
	}
	write_unlock_bh(&idev->lock);
	return -ENOENT;
}

int ipv6_chk_acast_addr(net *net, net_device *dev, const in6_addr *addr)
{
	if (dev) {
		inet6_dev *idev = in6_dev_get(dev);
		if (!idev)
			return 0;
		bool found = dev_has_acast(idev, addr);
		in6_dev_put(idev);
		return found;
	}
	bool found = false;
	read_lock(&dev_base_lock);
	for_each_netdev(net, dev) {
		inet6_dev *idev = __in6_dev_get(dev);
		if (idev && dev_has_acast(idev, addr)) {
			found = true;
			break;
		}
	}
	read_unlock(&dev_base_lock);
	return found;
}

}  // extern "C"
