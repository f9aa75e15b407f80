// Namespace bundles: shared between tasks by reference, copied when a task asks for new
// namespaces, and released with the last task that uses them.
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/ipc.h>
#include <quorv/mnt_namespace.h>
#include <quorv/net_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/utsname.h>

namespace {
// A task points at one counted bundle of mount, UTS, IPC, PID and network namespaces.
// copy_namespaces() either adds a reference to that bundle or has create_new_namespaces() build
// another, while unshare_nsproxy_namespaces() only builds one and leaves installing it to its
// caller. switch_task_namespaces() swaps a task's bundle and hands the old one to free_nsproxy()
// when its last reference goes. Bundles come from a slab cache set up by an initcall, so none can
// be built before that has run.
kmem_cache *nsproxy_cachep;

struct nsproxy *create_nsproxy(void)
{
	if (!nsproxy_cachep)
		return nullptr;
	auto *nsproxy = static_cast<struct nsproxy *>(kmem_cache_alloc(nsproxy_cachep, GFP_KERNEL));
	if (nsproxy)
		nsproxy->count.counter = 1;
	return nsproxy;
}
}

extern "C" {
// Returns a bundle with a count of one, or an ERR_PTR, never null. The flags go to every copy
// function, and new_fs matters only to the mount copy.
struct nsproxy *create_new_namespaces(unsigned long flags, task_struct *tsk, fs_struct *new_fs)
{
	struct nsproxy *old = tsk->nsproxy;
	// Before the mount tree exists there is nothing to copy.
	if ((flags & FORK_NEW_MOUNTS) && !old->mnt_ns)
		return ERR_PTR(-EINVAL);
	struct nsproxy *new_nsp = create_nsproxy();
	if (!new_nsp)
		return ERR_PTR(-ENOMEM);
	long err;
	// A null mount namespace passes the IS_ERR() test below, so the unwinding has to check for
	// null before putting it.
	new_nsp->mnt_ns = old->mnt_ns ? copy_mnt_ns(flags, old->mnt_ns, new_fs) : nullptr;
	if (IS_ERR(new_nsp->mnt_ns)) {
		err = PTR_ERR(new_nsp->mnt_ns);
		goto out_ns;
	}
	new_nsp->uts_ns = copy_utsname(flags, old->uts_ns);
	if (IS_ERR(new_nsp->uts_ns)) {
		err = PTR_ERR(new_nsp->uts_ns);
		goto out_uts;
	}
	new_nsp->ipc_ns = copy_ipcs(flags, old->ipc_ns);
	if (IS_ERR(new_nsp->ipc_ns)) {
		err = PTR_ERR(new_nsp->ipc_ns);
		goto out_ipc;
	}
	new_nsp->pid_ns = copy_pid_ns(flags, old->pid_ns);
	if (IS_ERR(new_nsp->pid_ns)) {
		err = PTR_ERR(new_nsp->pid_ns);
		goto out_pid;
	}
	new_nsp->net_ns = copy_net_ns(flags, old->net_ns);
	if (IS_ERR(new_nsp->net_ns)) {
		err = PTR_ERR(new_nsp->net_ns);
		goto out_net;
	}
	return new_nsp;

// The labels fall through in reverse order of construction, and each enters just past the step
// that failed. If copy_ipcs() fails, out_ipc puts the UTS and mount namespaces and frees the
// bundle; the error pointer in ipc_ns is never put.
out_net:
	put_pid_ns(new_nsp->pid_ns);
out_pid:
	put_ipc_ns(new_nsp->ipc_ns);
out_ipc:
	put_uts_ns(new_nsp->uts_ns);
out_uts:
	if (new_nsp->mnt_ns)
		put_mnt_ns(new_nsp->mnt_ns);
out_ns:
	kmem_cache_free(nsproxy_cachep, new_nsp);
	return ERR_PTR(err);
}
EXPORT_SYMBOL(create_new_namespaces);

int copy_namespaces(unsigned long flags, task_struct *tsk, int force_admin)
{
	struct nsproxy *old_ns = tsk->nsproxy;
	if (!old_ns)
		return 0;
	// Without namespace flags this reference is the one the sharing task keeps. On the other paths
	// it only pins the old bundle during the copy and is dropped at out.
	get_nsproxy(old_ns);
	if (!(flags & FORK_NAMESPACES_MASK))
		return 0;

	int err = 0;
	if (!force_admin) {
		if (!capable(CAP_SYS_ADMIN)) {
			err = -EPERM;
			goto out;
		}
		if (flags & FORK_NEW_NET) {
			err = -EINVAL;
			goto out;
		}
	}
	// A new IPC namespace cannot share semaphore undo lists with the old one.
	if ((flags & FORK_NEW_IPC) && (flags & FORK_SHARE_SEMUNDO)) {
		err = -EINVAL;
		goto out;
	}
	{
		struct nsproxy *new_ns = create_new_namespaces(flags, tsk, tsk->fs);
		if (IS_ERR(new_ns)) {
			err = (int)PTR_ERR(new_ns);
			goto out;
		}
		tsk->nsproxy = new_ns;
	}
out:
	put_nsproxy(old_ns);
	return err;
}
EXPORT_SYMBOL(copy_namespaces);

void free_nsproxy(struct nsproxy *ns)
{
	if (ns->mnt_ns)
		put_mnt_ns(ns->mnt_ns);
	if (ns->uts_ns)
		put_uts_ns(ns->uts_ns);
	if (ns->ipc_ns)
		put_ipc_ns(ns->ipc_ns);
	if (ns->pid_ns)
		put_pid_ns(ns->pid_ns);
	if (ns->net_ns)
		put_net(ns->net_ns);
	// The initial bundle did not come from the slab cache, so it must not be freed into it.
	if (ns == &init_nsproxy)
		return;
	kmem_cache_free(nsproxy_cachep, ns);
}
EXPORT_SYMBOL(free_nsproxy);

// With no namespace flag set this returns 0 and leaves *new_nsp untouched, so the caller must
// initialise it. After a failed copy *new_nsp holds the error pointer.
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, fs_struct *new_fs)
{
	if (!(unshare_flags & FORK_UNSHARE_NAMESPACES_MASK))
		return 0;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (unshare_flags & FORK_NEW_NET)
		return -EINVAL;
	*new_nsp = create_new_namespaces(unshare_flags, current, new_fs ? new_fs : current->fs);
	if (IS_ERR(*new_nsp))
		return (int)PTR_ERR(*new_nsp);
	return 0;
}

// Takes over the caller's reference to new_ns without raising the count. The new pointer is
// published before the old count drops, so later readers no longer find the old bundle.
void switch_task_namespaces(task_struct *p, struct nsproxy *new_ns)
{
	struct nsproxy *ns = p->nsproxy;
	rcu_assign_pointer(p->nsproxy, new_ns);
	if (ns && __atomic_sub_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		// Lock-free readers of the task's bundle must be done before it goes.
		synchronize_rcu();
		free_nsproxy(ns);
	}
}
EXPORT_SYMBOL(switch_task_namespaces);

void exit_task_namespaces(task_struct *p) { switch_task_namespaces(p, nullptr); }

mnt_namespace *get_task_mnt_ns(task_struct *tsk)
{
	mnt_namespace *ns = nullptr;
	task_lock(tsk);
	if (tsk->nsproxy && tsk->nsproxy->mnt_ns) {
		ns = tsk->nsproxy->mnt_ns;
		get_mnt_ns(ns);
	}
	task_unlock(tsk);
	return ns;
}
EXPORT_SYMBOL(get_task_mnt_ns);

int nsproxy_cache_init(void)
{
	// SLAB_PANIC makes a failed creation fatal, hence no check of the result.
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 0, SLAB_PANIC, nullptr);
	return 0;
}
}
__initcall(nsproxy_cache_init);
