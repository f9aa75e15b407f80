// Socket-option ranges that netfilter modules claim, found by family and option number.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/netfilter.h>

namespace {
LIST_HEAD(nf_sockopts);
DEFINE_MUTEX(nf_sockopt_mutex);

// Ranges are half-open, so neighbours may touch: [64, 70) against [70, 80) tests 70 > 70, which is
// false, and both can register.
bool overlap(int min1, int max1, int min2, int max2) { return max1 > min2 && min1 < max2; }

// Hands back the entry with a reference on its owner module; nf_setsockopt and nf_getsockopt drop
// it once the handler has returned. A null result leaves the reason in err.
nf_sockopt_ops *nf_sockopt_find(u8 pf, int val, bool get, int *err)
{
	if (mutex_lock_interruptible(&nf_sockopt_mutex)) {
		*err = -EINTR;
		return nullptr;
	}
	nf_sockopt_ops *found = nullptr;
	*err = -ENOPROTOOPT;
	nf_sockopt_ops *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		if (ops->pf != pf)
			continue;
		bool in = get ? val >= ops->get_optmin && val < ops->get_optmax
			      : val >= ops->set_optmin && val < ops->set_optmax;
		if (!in)
			continue;
		// Taken under the mutex, so the handler can run after the unlock without its module
		// unloading. If the module refuses, the caller sees -ENOPROTOOPT, as if no range matched.
		if (try_module_get(ops->owner)) {
			found = ops;
			*err = 0;
		}
		// Registration keeps the ranges of one family apart, so no later entry could match.
		break;
	}
	mutex_unlock(&nf_sockopt_mutex);
	return found;
}
} // namespace

extern "C" {
int nf_register_sockopt(nf_sockopt_ops *reg)
{
	if (mutex_lock_interruptible(&nf_sockopt_mutex))
		return -EINTR;
	int ret = 0;
	nf_sockopt_ops *ops;
	list_for_each_entry(ops, &nf_sockopts, list) {
		// Set and get ranges are compared separately: a set range may coincide with another
		// entry's get range.
		if (ops->pf == reg->pf &&
		    (overlap(ops->set_optmin, ops->set_optmax, reg->set_optmin, reg->set_optmax) ||
		     overlap(ops->get_optmin, ops->get_optmax, reg->get_optmin, reg->get_optmax))) {
			ret = -EBUSY;
			break;
		}
	}
	if (!ret)
		list_add(&reg->list, &nf_sockopts);
	mutex_unlock(&nf_sockopt_mutex);
	return ret;
}
EXPORT_SYMBOL(nf_register_sockopt);

void nf_unregister_sockopt(nf_sockopt_ops *reg)
{
	mutex_lock(&nf_sockopt_mutex);
	list_del(&reg->list);
	mutex_unlock(&nf_sockopt_mutex);
}
EXPORT_SYMBOL(nf_unregister_sockopt);

int nf_setsockopt(sock *sk, u8 pf, int val, char *opt, unsigned int len)
{
	int err;
	nf_sockopt_ops *ops = nf_sockopt_find(pf, val, false, &err);
	if (!ops)
		return err;
	err = ops->set(sk, val, opt, len);
	module_put(ops->owner);
	return err;
}

int nf_getsockopt(sock *sk, u8 pf, int val, char *opt, int *len)
{
	int err;
	nf_sockopt_ops *ops = nf_sockopt_find(pf, val, true, &err);
	if (!ops)
		return err;
	err = ops->get(sk, val, opt, len);
	module_put(ops->owner);
	return err;
}
}
