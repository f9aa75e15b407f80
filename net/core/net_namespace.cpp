// Network namespaces: creation with every registered per-namespace operation, teardown on the
// "netns" workqueue in reverse order, registration of operations for the namespaces that
// exist, and the generic per-namespace slots. Operations always run as the namespace's owner.
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/mutex.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include <stddef.h>

extern "C" {
LIST_HEAD(net_namespace_list);
}

namespace {
LIST_HEAD(pernet_list);
// Subsystem entries go before it, device entries after: the first device entry, or the
// list head itself while there is none.
list_head *first_device = &pernet_list;
DEFINE_MUTEX(net_mutex);
DEFINE_IDA(net_generic_ids);
kmem_cache *net_cachep;
workqueue_struct *netns_wq;

size_t generic_size(unsigned int slots) { return sizeof(struct net_generic) + slots * sizeof(void *); }

struct net_generic *net_alloc_generic(void)
{
	auto *ng = (struct net_generic *)kzalloc(generic_size(NET_GENERIC_INITIAL_SLOTS), GFP_KERNEL);
	if (ng)
		ng->len = NET_GENERIC_INITIAL_SLOTS;
	return ng;
}

void net_generic_release(rcu_head *rcu)
{
	kfree(container_of(rcu, struct net_generic, rcu));
}

// Runs the operations' exit for the namespace, from the entry before `from` back to the first.
void exit_before(net *ns, list_head *from)
{
	for (list_head *pos = from->prev; pos != &pernet_list; pos = pos->prev) {
		auto *ops = list_entry(pos, pernet_operations, list);
		if (ops->exit)
			ops->exit(ns);
	}
}

// Runs every operation's init for a new namespace; undoes them in reverse on a failure.
int setup_net(net *ns)
{
	__atomic_store_n(&ns->count.counter, 1, __ATOMIC_RELAXED);
	ns->owner_ve = get_exec_env();
	INIT_LIST_HEAD(&ns->rules_ops);
	spin_lock_init(&ns->rules_mod_lock);
	pernet_operations *ops;
	list_for_each_entry(ops, &pernet_list, list) {
		if (!ops->init)
			continue;
		int error = ops->init(ns);
		if (error) {
			exit_before(ns, &ops->list);
			rcu_barrier();
			return error;
		}
	}
	return 0;
}

void cleanup_net(work_struct *work)
{
	net *ns = container_of(work, net, work);
	mutex_lock(&net_mutex);
	// Readers walking the list may still pass through it: its own link stays valid.
	// Under RTNL for its walkers; nothing is unregistered here, so no device release runs.
	rtnl_lock();
	__list_del(ns->list.prev, ns->list.next);
	__rtnl_unlock();
	synchronize_sched();

	{
		exec_env_guard env(ns->owner_ve, "cleanup_net", "net->owner_ve", "old_ve");
		exit_before(ns, &pernet_list);
	}
	mutex_unlock(&net_mutex);

	rcu_barrier();
	completion *done = ns->sysfs_completion;
	kfree(ns->gen);
	kmem_cache_free(net_cachep, ns);
	if (done)
		complete(done);
}

void run_for_each_net(pernet_operations *ops, bool init, net *stop)
{
	net *ns;
	for_each_net(ns) {
		if (ns == stop)
			break;
		set_net_context(ns);
		if (init)
			ops->init(ns);
		else
			ops->exit(ns);
		set_net_context(&init_net);
	}
}

int register_pernet_operations(list_head *before, pernet_operations *ops)
{
	list_add_tail(&ops->list, before);
	if (!ops->init)
		return 0;
	net *ns;
	for_each_net(ns) {
		set_net_context(ns);
		int error = ops->init(ns);
		set_net_context(&init_net);
		if (error) {
			list_del(&ops->list);
			if (ops->exit)
				run_for_each_net(ops, false, ns);
			return error;
		}
	}
	return 0;
}

void unregister_pernet_operations(pernet_operations *ops)
{
	list_del(&ops->list);
	if (ops->exit)
		run_for_each_net(ops, false, nullptr);
}

int register_device_ops(pernet_operations *ops)
{
	int error = register_pernet_operations(&pernet_list, ops);
	if (!error && first_device == &pernet_list)
		first_device = &ops->list;
	return error;
}

void unregister_device_ops(pernet_operations *ops)
{
	if (&ops->list == first_device)
		first_device = first_device->next;
	unregister_pernet_operations(ops);
}

int alloc_generic_id(int *id)
{
	for (;;) {
		if (!ida_pre_get(&net_generic_ids, GFP_KERNEL))
			return -ENOMEM;
		int error = ida_get_new_above(&net_generic_ids, 1, id);
		if (error != -EAGAIN)
			return error;
	}
}

}

extern "C" {
int net_ns_init(void)
{
	net_cachep = kmem_cache_create("net_namespace", sizeof(net), 32,
				       SLAB_PANIC, nullptr);
	netns_wq = create_singlethread_workqueue("netns");
	if (!netns_wq)
		panic("Could not create netns workq");
	init_net.gen = net_alloc_generic();
	if (!init_net.gen)
		panic("Could not allocate generic netns");
	mutex_lock(&net_mutex);
	if (setup_net(&init_net))
		panic("Could not setup the initial network namespace");
	rtnl_lock();
	list_add_tail(&init_net.list, &net_namespace_list);
	__rtnl_unlock();
	mutex_unlock(&net_mutex);
	ve0.ve_netns = &init_net;
	return 0;
}
pure_initcall(net_ns_init);

void set_net_context(net *ns)
{
	// Not scoped: callers switch back by setting the initial namespace's context.
	set_exec_env(exec_env_or_host(ns->owner_ve, "set_net_context", "net->owner_ve"));
	// What the namespace's operations allocate is charged where its loopback's work is.
	if (ns->loopback_dev)
		current->exec_ub = ns->loopback_dev->dev_bc.exec_ub;
}

net *copy_net_ns(unsigned long flags, net *old_net)
{
	if (!(flags & FORK_NEW_NET))
		return get_net(old_net);
	struct net_generic *ng = net_alloc_generic();
	if (!ng)
		return (net *)ERR_PTR(-ENOMEM);
	auto *ns = (net *)kmem_cache_zalloc(net_cachep, GFP_KERNEL);
	if (!ns) {
		kfree(ng);
		return (net *)ERR_PTR(-ENOMEM);
	}
	ns->gen = ng;
	mutex_lock(&net_mutex);
	int error = setup_net(ns);
	if (!error) {
		rtnl_lock();
		list_add_tail(&ns->list, &net_namespace_list);
		__rtnl_unlock();
	}
	mutex_unlock(&net_mutex);
	if (error) {
		kfree(ng);
		kmem_cache_free(net_cachep, ns);
		return (net *)ERR_PTR(error);
	}
	return ns;
}

void __put_net(net *ns)
{
	INIT_WORK(&ns->work, cleanup_net);
	queue_work(netns_wq, &ns->work);
}
EXPORT_SYMBOL(__put_net);

int register_pernet_subsys(pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	return register_pernet_operations(first_device, ops);
}

void unregister_pernet_subsys(pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	unregister_pernet_operations(ops);
}

int register_pernet_device(pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	return register_device_ops(ops);
}

void unregister_pernet_device(pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	unregister_device_ops(ops);
}

int register_pernet_gen_subsys(int *id, pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	int error = alloc_generic_id(id);
	if (!error) {
		error = register_pernet_operations(first_device, ops);
		if (error)
			ida_remove(&net_generic_ids, *id);
	}
	return error;
}

void unregister_pernet_gen_subsys(int id, pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	unregister_pernet_operations(ops);
	ida_remove(&net_generic_ids, id);
}

int register_pernet_gen_device(int *id, pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	int error = alloc_generic_id(id);
	if (!error) {
		error = register_device_ops(ops);
		if (error)
			ida_remove(&net_generic_ids, *id);
	}
	return error;
}

void unregister_pernet_gen_device(int id, pernet_operations *ops)
{
	mutex_guard guard(&net_mutex);
	unregister_device_ops(ops);
	ida_remove(&net_generic_ids, id);
}

int net_assign_generic(net *ns, int id, void *data)
{
	BUG_ON(!mutex_is_locked(&net_mutex));
	BUG_ON(id == 0);
	struct net_generic *ng = ns->gen;
	if ((unsigned int)id > ng->len) {
		auto *bigger = (struct net_generic *)kzalloc(generic_size((unsigned int)id), GFP_KERNEL);
		if (!bigger)
			return -ENOMEM;
		bigger->len = (unsigned int)id;
		memcpy(bigger->ptr, ng->ptr, ng->len * sizeof(void *));
		rcu_assign_pointer(ns->gen, bigger);
		call_rcu(&ng->rcu, net_generic_release);
		ng = bigger;
	}
	ng->ptr[id - 1] = data;
	return 0;
}
}
