// Pid namespaces: creation with their pid caches, release, and the tear-down that runs when a
// namespace's init exits.
#include <asm/page_types.h>
#include <quorv/acct.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/err.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/pid_namespace.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/exit.h>
#include <quorv/ve.h>

namespace {
// One pid cache per depth, shared by every namespace of that depth.
struct pid_cache {
	int nr_ids;
	char name[16];
	kmem_cache *cachep;
	list_head list;
};

LIST_HEAD(pid_caches_lh);
DEFINE_MUTEX(pid_caches_mutex);
kmem_cache *pid_ns_cachep;

void free_pidmap_page(pid_namespace *ns)
{
	for (auto &map : ns->pidmap)
		kfree(map.page);
}

// The container's own init is exiting: the container stops with it. Tasks that entered it
// from the host have no number in the namespace; they are killed until only the init is left.
void zap_ve_processes(ve_struct *ve)
{
	down_write(&ve->op_sem);
	__atomic_store_n(&ve->is_running, 0, __ATOMIC_SEQ_CST);
	up_write(&ve->op_sem);
	while (__atomic_load_n(&ve->pcounter.counter, __ATOMIC_SEQ_CST) > 1) {
		if (sys_wait4(-1, nullptr, WAITF_ALL | WNOHANG, nullptr) > 0)
			continue;
		if (__atomic_load_n(&ve->pcounter.counter, __ATOMIC_SEQ_CST) <= 1)
			break;
		if (signal_pending(current))
			clear_tsk_sigpending(current);
		schedule_timeout_uninterruptible(1);
		read_lock(&tasklist_lock);
		for (task_struct *p : ve_tasks(ve)) {
			task_struct *t = p;
			do {
				BUG_ON(t->ve_task_info.owner_env != ve);
				if (t != current) {
					if (!t->did_ve_enter)
						printk("Lost task: %d/%s/%p blocked: %lx pending: %lx\n", t->pid, t->comm,
						       t, t->blocked.sig[0], t->pending.signal.sig[0]);
					force_sig_specific(SIGKILL, t);
				}
				t = next_thread(t);
			} while (t != p);
		}
		read_unlock(&tasklist_lock);
	}
}
}

extern "C" {
kmem_cache *create_pid_cachep(int nr_ids)
{
	mutex_lock(&pid_caches_mutex);
	for (pid_cache *pcache : list_entries(&pid_caches_lh, &pid_cache::list)) {
		if (pcache->nr_ids == nr_ids) {
			mutex_unlock(&pid_caches_mutex);
			return pcache->cachep;
		}
	}
	kmem_cache *cachep = nullptr;
	pid_cache *pcache = static_cast<pid_cache *>(kmalloc(sizeof(pid_cache), GFP_KERNEL));
	if (pcache) {
		if (nr_ids == 1)
			strlcpy(pcache->name, "pid", sizeof(pcache->name));
		else
			snprintf(pcache->name, sizeof(pcache->name), "pid_%d", nr_ids);
		cachep = kmem_cache_create(pcache->name, sizeof(struct pid) + (nr_ids - 1) * sizeof(upid), 0,
					   SLAB_HWCACHE_ALIGN | (nr_ids == 1 ? SLAB_PANIC : 0), nullptr);
		if (cachep) {
			pcache->nr_ids = nr_ids;
			pcache->cachep = cachep;
			list_add(&pcache->list, &pid_caches_lh);
		} else {
			kfree(pcache);
		}
	}
	mutex_unlock(&pid_caches_mutex);
	return cachep;
}

pid_namespace *copy_pid_ns(unsigned long flags, pid_namespace *old_ns)
{
	if (!(flags & FORK_NEW_PIDS))
		return get_pid_ns(old_ns);
	if (flags & (FORK_SAME_GROUP | FORK_AS_SIBLING))
		return ERR_PTR(-EINVAL);
	if (!pid_ns_cachep)
		return ERR_PTR(-ENOMEM);
	pid_namespace *ns = static_cast<pid_namespace *>(kmem_cache_alloc(pid_ns_cachep, GFP_KERNEL));
	if (!ns)
		return ERR_PTR(-ENOMEM);
	memset(ns, 0, sizeof(*ns));
	ns->pidmap[0].page = kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!ns->pidmap[0].page)
		goto out_free;
	memset(ns->pidmap[0].page, 0, PAGE_SIZE);
	ns->pid_cachep = create_pid_cachep((int)old_ns->level + 2);
	if (!ns->pid_cachep)
		goto out_free_map;
	kref_init(&ns->kref);
	ns->level = old_ns->level + 1;
	ns->parent = get_pid_ns(old_ns);
	set_bit(0, (unsigned long *)ns->pidmap[0].page);
	ns->pidmap[0].nr_free.counter = BITS_PER_PAGE - 1;
	for (unsigned i = 1; i < PIDMAP_ENTRIES; i++)
		ns->pidmap[i].nr_free.counter = BITS_PER_PAGE;
	return ns;

out_free_map:
	kfree(ns->pidmap[0].page);
out_free:
	kmem_cache_free(pid_ns_cachep, ns);
	return ERR_PTR(-ENOMEM);
}

void free_pid_ns(kref *k)
{
	pid_namespace *ns = container_of(k, pid_namespace, kref);
	pid_namespace *parent = ns->parent;
	free_pidmap_page(ns);
	kmem_cache_free(pid_ns_cachep, ns);
	if (parent)
		put_pid_ns(parent);
}

void zap_pid_ns_processes(pid_namespace *pid_ns)
{
	// Kill everything with a number in the namespace; the exits reparent the orphans to us.
	read_lock(&tasklist_lock);
	for (int nr = next_pidmap(pid_ns, 1); nr > 0; nr = next_pidmap(pid_ns, nr)) {
		task_struct *task = pid_task(find_vpid(nr), PIDTYPE_PID);
		if (task)
			force_sig(SIGKILL, task);
	}
	read_unlock(&tasklist_lock);

	long rc;
	do {
		clear_tsk_sigpending(current);
		rc = sys_wait4(-1, nullptr, WAITF_ALL, nullptr);
	} while (rc != -ECHILD);
	acct_exit_ns(pid_ns);

	ve_struct *ve = get_exec_env();
	if (ve && !ve_is_super(ve) && ve->ve_ns && ve->ve_ns->pid_ns == pid_ns)
		zap_ve_processes(ve);
}

int pid_namespaces_init(void)
{
	pid_ns_cachep = kmem_cache_create("pid_namespace", sizeof(pid_namespace), 0, SLAB_PANIC, nullptr);
	return 0;
}
}
__initcall(pid_namespaces_init);
