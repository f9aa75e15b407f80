// Destruction of states: the last reference queues a state on its namespace's garbage list,
// and the work frees it with what it holds (algorithms, modes, type).
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/module.h>
#include <quorv/net_namespace.h>
#include <quorv/slab.h>
#include <quorv/wait.h>

#include "xfrm_internal.h"

namespace {

// Frees dead states in two steps: __xfrm_state_destroy puts a state on its namespace's list and
// schedules the work, and xfrm_state_gc_task takes the whole list and frees each entry. The lock
// guards only the lists, so the slow teardown runs without it.
DEFINE_SPINLOCK(xfrm_state_gc_lock);

void xfrm_state_gc_destroy(xfrm_state *x)
{
	// Waits for a handler that is still running, since both timers work on x, which is freed
	// below.
	del_timer_sync(&x->timer);
	del_timer_sync(&x->rtimer);
	kfree(x->aalg);
	kfree(x->ealg);
	kfree(x->calg);
	kfree(x->aead);
	kfree(x->encap);
	kfree(x->coaddr);
	if (x->inner_mode)
		xfrm_put_mode(x->inner_mode);
	if (x->inner_mode_iaf)
		xfrm_put_mode(x->inner_mode_iaf);
	if (x->outer_mode)
		xfrm_put_mode(x->outer_mode);
	// The destructor is code of the type, so it must run before the reference on the type's module
	// is dropped.
	if (x->type) {
		if (x->type->destructor)
			x->type->destructor(x);
		xfrm_put_type(x->type);
	}
	kfree(x);
}

}  // namespace

void xfrm_put_mode(xfrm_mode *mode) { module_put(mode->owner); }
void xfrm_put_type(const xfrm_type *type) { module_put(type->owner); }

void xfrm_state_gc_task(work_struct *work)
{
	net *net = container_of(work, struct net, xfrm.state_gc_work);
	spin_lock_bh(&xfrm_state_gc_lock);
	hlist_node *n = net->xfrm.state_gc_list.first;
	net->xfrm.state_gc_list.first = nullptr;
	spin_unlock_bh(&xfrm_state_gc_lock);
	while (n) {
		// The list node lies inside the state, so next must be read before the state is freed.
		hlist_node *next = n->next;
		xfrm_state_gc_destroy(container_of(n, xfrm_state, gclist));
		n = next;
	}
	wake_up(&net->xfrm.km_waitq);
}

void __xfrm_state_destroy(xfrm_state *x)
{
	WARN_ON(x->km.state != XFRM_STATE_DEAD);
	net *net = xs_net(x);
	spin_lock_bh(&xfrm_state_gc_lock);
	hlist_add_head(&x->gclist, &net->xfrm.state_gc_list);
	spin_unlock_bh(&xfrm_state_gc_lock);
	schedule_work(&net->xfrm.state_gc_work);
}
EXPORT_SYMBOL(__xfrm_state_destroy);
