// IPC name spaces: creation for a new container, release with the last user, and the
// automatic message-queue count limit that follows the number of name spaces.
#include <asm/page_types.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/ipc.h>
#include <quorv/mm.h>
#include <quorv/mqueue.h>
#include <quorv/nsproxy.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

BLOCKING_NOTIFIER_HEAD(ipcns_chain);

int ipcns_callback(notifier_block *self, unsigned long action, void *arg)
{
	(void)arg;
	switch (action) {
	case IPCNS_MEMCHANGED:
	case IPCNS_CREATED:
	case IPCNS_REMOVED:
		recompute_msgmni(container_of(self, ipc_namespace, ipcns_nb));
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

int nr_ipc_ns_read() { return __atomic_load_n(&nr_ipc_ns.counter, __ATOMIC_SEQ_CST); }

ipc_namespace *create_ipc_ns(void)
{
	auto *ns = static_cast<ipc_namespace *>(kzalloc(sizeof(ipc_namespace), GFP_KERNEL));
	if (!ns)
		return (ipc_namespace *)ERR_PTR(-ENOMEM);
	ns->count.counter = 1;
	int err = mq_init_ns(ns);
	if (err) {
		kfree(ns);
		return (ipc_namespace *)ERR_PTR(err);
	}
	__atomic_add_fetch(&nr_ipc_ns.counter, 1, __ATOMIC_SEQ_CST);
	sem_init_ns(ns);
	msg_init_ns(ns);
	shm_init_ns(ns);
	ipcns_notify(IPCNS_CREATED);
	register_ipcns_notifier(ns);
	return ns;
}

void free_ipc_ns(ipc_namespace *ns)
{
	// Off the chain first, so no recomputation runs against a name space being destroyed.
	unregister_ipcns_notifier(ns);
	sem_exit_ns(ns);
	msg_exit_ns(ns);
	shm_exit_ns(ns);
	kfree(ns);
	__atomic_sub_fetch(&nr_ipc_ns.counter, 1, __ATOMIC_SEQ_CST);
	ipcns_notify(IPCNS_REMOVED);
}

}  // namespace

extern "C" {

constinit atomic_t nr_ipc_ns = {1};

ipc_namespace *copy_ipcs(unsigned long flags, ipc_namespace *ns)
{
	if (!(flags & FORK_NEW_IPC))
		return get_ipc_ns(ns);
	return create_ipc_ns();
}

// The queue lock is taken only for the last reference: the queue file system finds the name
// space through its super block under that lock, and must not find a dying one.
void put_ipc_ns(ipc_namespace *ns)
{
	if (!ns || ns == &init_ipc_ns) {
		if (ns)
			__atomic_sub_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST);
		return;
	}
	if (atomic_dec_and_lock(&ns->count, &mq_lock)) {
		mq_clear_sbinfo(ns);
		spin_unlock(&mq_lock);
		mq_put_mnt(ns);
		free_ipc_ns(ns);
	}
}

void recompute_msgmni(ipc_namespace *ns)
{
	int nb_ns = nr_ipc_ns_read();
	if (nb_ns < 1)
		nb_ns = 1;
	unsigned long long lowmem = totalram_pages - totalhigh_pages;
	unsigned long long allowed = (lowmem / 32) * PAGE_SIZE / MSGMNB / (unsigned)nb_ns;
	if (allowed < MSGMNI_MIN)
		ns->msg_ctlmni = MSGMNI_MIN;
	else if (allowed > (unsigned)(IPCMNI / nb_ns))
		ns->msg_ctlmni = IPCMNI / nb_ns;
	else
		ns->msg_ctlmni = (int)allowed;
}

int register_ipcns_notifier(ipc_namespace *ns)
{
	ns->ipcns_nb = {};
	ns->ipcns_nb.notifier_call = ipcns_callback;
	int rc = blocking_notifier_chain_register(&ipcns_chain, &ns->ipcns_nb);
	if (!rc)
		ns->auto_msgmni = 1;
	return rc;
}

int cond_register_ipcns_notifier(ipc_namespace *ns)
{
	ns->ipcns_nb.notifier_call = ipcns_callback;
	ns->ipcns_nb.priority = 0;
	int rc = blocking_notifier_chain_cond_register(&ipcns_chain, &ns->ipcns_nb);
	if (!rc)
		ns->auto_msgmni = 1;
	return rc;
}

void unregister_ipcns_notifier(ipc_namespace *ns)
{
	blocking_notifier_chain_unregister(&ipcns_chain, &ns->ipcns_nb);
	ns->auto_msgmni = 0;
}

int ipcns_notify(unsigned long event)
{
	return blocking_notifier_call_chain(&ipcns_chain, event, nullptr);
}

int ipc_init(void)
{
	sem_init();
	msg_init();
	shm_init();
	register_ipcns_notifier(&init_ipc_ns);
	return 0;
}
__initcall(ipc_init);

}
