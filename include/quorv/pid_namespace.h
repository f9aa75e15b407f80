// Pid namespaces: each has its own number bitmap and its own init; a pid has one number in each
// namespace from the top level down to the one it was created in.
#pragma once

#include <quorv/kref.h>
#include <quorv/pid.h>
#include <quorv/types.h>

// Namespace flags.
#define PID_NS_HIDE_CHILD 0x1  // namespaces created from this one hide their pids from the ancestors
#define PID_NS_HIDDEN 0x2  // pids of this namespace have no hash entries above it

extern "C" {
struct kmem_cache;
struct vfsmount;

struct pidmap {
	atomic_t nr_free;
	void *page;  // the bitmap, allocated on first use; bit n set = number n in use
};

struct pid_namespace {
	kref kref;
	pidmap pidmap[PIDMAP_ENTRIES];
	int last_pid;
	task_struct *child_reaper;
	kmem_cache *pid_cachep;
	unsigned int level;
	pid_namespace *parent;
	unsigned int flags;
	vfsmount *proc_mnt;
	void *bacct;
};
static_assert(sizeof(pid_namespace) == 44);

extern pid_namespace init_pid_ns;

pid_namespace *copy_pid_ns(unsigned long flags, pid_namespace *old_ns);
void free_pid_ns(kref *kref);
void zap_pid_ns_processes(pid_namespace *pid_ns);
int pid_ns_attach_task(pid_namespace *ns, task_struct *tsk);
int pid_ns_attach_init(pid_namespace *ns, task_struct *tsk);
int __pid_ns_attach_task(pid_namespace *ns, task_struct *tsk, pid_t nr);
int pid_namespaces_init(void);
// The pid cache for records with nr_ids numbers ("pid" for 1, else "pid_%d"), shared by
// every namespace of that depth; null when it cannot be created.
kmem_cache *create_pid_cachep(int nr_ids);
}

inline pid_namespace *get_pid_ns(pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		kref_get(&ns->kref);
	return ns;
}

inline void put_pid_ns(pid_namespace *ns)
{
	if (ns != &init_pid_ns)
		kref_put(&ns->kref, free_pid_ns);
}
