// The namespace bundle a task points at, and what fork and exit do with it.
#pragma once

#include <quorv/types.h>

extern "C" {
struct task_struct;
struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;

struct nsproxy {
	atomic_t count;  // one per task using the bundle, plus temporary ones
	uts_namespace *uts_ns;
	ipc_namespace *ipc_ns;
	mnt_namespace *mnt_ns;
	pid_namespace *pid_ns;
	net *net_ns;
};
static_assert(sizeof(nsproxy) == 24);

// The bundle of the boot task and kernel threads, and the top-level pid namespace.
extern nsproxy init_nsproxy;
extern pid_namespace init_pid_ns;

// Gives the child its parent's bundle or a new one (force_admin: the container module asks).
int copy_namespaces(unsigned long flags, task_struct *tsk, int force_admin);
void exit_task_namespaces(task_struct *p);
}
