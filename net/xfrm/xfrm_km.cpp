// Key managers: the list outside modules register on, the notifications that fan out to them,
// and the transform-policy socket option they compile.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

#include "xfrm_internal.h"

namespace {

DEFINE_RWLOCK(xfrm_km_lock);
list_head xfrm_km_list = {&xfrm_km_list, &xfrm_km_list};

}  // namespace

int xfrm_register_km(xfrm_mgr *km)
{
	write_lock_bh(&xfrm_km_lock);
	list_add_tail(&km->list, &xfrm_km_list);
	write_unlock_bh(&xfrm_km_lock);
	return 0;
}
EXPORT_SYMBOL(xfrm_register_km);

int xfrm_unregister_km(xfrm_mgr *km)
{
	write_lock_bh(&xfrm_km_lock);
	list_del(&km->list);
	write_unlock_bh(&xfrm_km_lock);
	return 0;
}
EXPORT_SYMBOL(xfrm_unregister_km);

void km_state_notify(xfrm_state *x, km_event *c)
{
	read_lock(&xfrm_km_lock);
	for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
		if (km->notify)
			km->notify(x, c);
	}
	read_unlock(&xfrm_km_lock);
}

void km_policy_notify(xfrm_policy *xp, int dir, km_event *c)
{
	read_lock(&xfrm_km_lock);
	for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
		if (km->notify_policy)
			km->notify_policy(xp, dir, c);
	}
	read_unlock(&xfrm_km_lock);
}

void km_state_expired(xfrm_state *x, int hard, u32 pid)
{
	km_event c = {};
	c.data = hard;
	c.pid = pid;
	c.event = XFRM_MSG_EXPIRE;
	km_state_notify(x, &c);
	if (hard)
		wake_up(&xs_net(x)->xfrm.km_waitq);
}

void km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 pid)
{
	km_event c = {};
	c.data = hard;
	c.pid = pid;
	c.event = XFRM_MSG_POLEXPIRE;
	km_policy_notify(pol, dir, &c);
	if (hard)
		wake_up(&xp_net(pol)->xfrm.km_waitq);
}

int km_query(xfrm_state *x, xfrm_tmpl *t, xfrm_policy *pol)
{
	int err = -EINVAL;
	read_lock(&xfrm_km_lock);
	for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
		if (km->acquire(x, t, pol, XFRM_POLICY_OUT) == 0)
			err = 0;
	}
	read_unlock(&xfrm_km_lock);
	return err;
}

int km_new_mapping(xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport)
{
	int err = -EINVAL;
	read_lock(&xfrm_km_lock);
	for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
		if (!km->new_mapping)
			continue;
		err = km->new_mapping(x, ipaddr, sport);
		if (!err)
			break;
	}
	read_unlock(&xfrm_km_lock);
	return err;
}

int km_report(net *net, u8 proto, xfrm_selector *sel, xfrm_address_t *addr)
{
	int err = -EINVAL;
	read_lock(&xfrm_km_lock);
	for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
		if (km->report && km->report(net, proto, sel, addr) == 0)
			err = 0;
	}
	read_unlock(&xfrm_km_lock);
	return err;
}

int km_migrate(xfrm_selector *sel, u8 dir, u8 type, struct xfrm_migrate *m, int num_bundles, xfrm_kmaddress *k)
{
	int err = -EINVAL;
	read_lock(&xfrm_km_lock);
	for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
		if (km->migrate && km->migrate(sel, dir, type, m, num_bundles, k) == 0)
			err = 0;
	}
	read_unlock(&xfrm_km_lock);
	return err;
}

int xfrm_user_policy(sock *sk, int optname, u8 __user *optval, int optlen)
{
	if (optlen <= 0 || optlen > XFRM_USER_POLICY_MAX)
		return -EMSGSIZE;
	auto *data = static_cast<u8 *>(kmalloc(optlen, GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	int err = -EFAULT;
	if (copy_from_user(data, optval, optlen))
		goto out;
	{
		xfrm_policy *pol = nullptr;
		err = -EINVAL;
		read_lock(&xfrm_km_lock);
		for (xfrm_mgr *km : list_entries(&xfrm_km_list, &xfrm_mgr::list)) {
			pol = km->compile_policy(sk, optname, data, optlen, &err);
			if (err >= 0)
				break;
		}
		read_unlock(&xfrm_km_lock);
		if (err >= 0) {
			err = xfrm_sk_policy_insert(sk, err, pol);
			if (pol) {
				// A refused policy was never linked: the compile reference is its last.
				if (err)
					pol->walk.dead = 1;
				xfrm_pol_put(pol);
			}
		}
	}
out:
	kfree(data);
	return err;
}
