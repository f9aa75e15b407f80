// The namespace bundle of a task: uts, IPC, mount, pid and network namespaces, shared by
// reference between tasks created without new-namespace flags.
#pragma once

#include <quorv/sched.h>
#include <quorv/types.h>

// The fork flags that ask for new namespaces, and those unshare accepts.
#define FORK_NAMESPACES_MASK 0x6c020000UL
#define FORK_UNSHARE_NAMESPACES_MASK 0x4c020000UL

extern "C" {
struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct fs_struct;

struct nsproxy {
	atomic_t count;
	uts_namespace *uts_ns;
	ipc_namespace *ipc_ns;
	mnt_namespace *mnt_ns;
	pid_namespace *pid_ns;
	net *net_ns;
};
static_assert(sizeof(nsproxy) == 24);

extern struct nsproxy init_nsproxy;

int copy_namespaces(unsigned long flags, task_struct *tsk, int force_admin);
struct nsproxy *create_new_namespaces(unsigned long flags, task_struct *tsk, fs_struct *new_fs);
int unshare_nsproxy_namespaces(unsigned long unshare_flags, struct nsproxy **new_nsp, fs_struct *new_fs);
void switch_task_namespaces(task_struct *p, struct nsproxy *new_ns);
void exit_task_namespaces(task_struct *p);
void free_nsproxy(struct nsproxy *ns);
mnt_namespace *get_task_mnt_ns(task_struct *tsk);
int nsproxy_cache_init(void);
}

inline void get_nsproxy(struct nsproxy *ns) { __atomic_add_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST); }
inline void put_nsproxy(struct nsproxy *ns)
{
	if (__atomic_sub_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		free_nsproxy(ns);
}
inline struct nsproxy *task_nsproxy(task_struct *tsk) { return __atomic_load_n(&tsk->nsproxy, __ATOMIC_ACQUIRE); }
