// Services of task creation that other subsystems provide, in their simplest sound form
// until those subsystems are built: one scheduler-less CPU, the boot credentials, one
// namespace bundle, no beancounter or control-group charges, pids numbered upwards.
#include <asm/desc.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>

struct pid {
	pid_t nr;
};

extern "C" {
pid init_struct_pid = {0};
nsproxy init_nsproxy = {.count = ATOMIC_INIT(1)};
struct pid_namespace {
	int last_pid;
};
pid_namespace init_pid_ns;

// Nothing but the current task runs until the scheduler exists: a new task cannot start.
void sched_fork(task_struct *p, int) { p->state = TASK_RUNNING; }
void wake_up_new_task(task_struct *, unsigned long) { panic("kernel_thread is not built yet"); }
void schedule_tail(task_struct *) {}
void init_idle(task_struct *idle, int) { idle->state = TASK_RUNNING; }
void do_exit(long) { panic("do_exit is not built yet"); }

int copy_creds(task_struct *p, unsigned long)
{
	get_cred(p->real_cred);
	get_cred(p->cred);
	return 0;
}
void exit_creds(task_struct *tsk)
{
	put_cred(tsk->real_cred);
	put_cred(tsk->cred);
}

int ub_task_charge(task_struct *, task_struct *) { return 0; }
void ub_task_uncharge(task_struct *) {}
void ub_task_put(task_struct *) {}

void cgroup_fork(task_struct *) {}
void cgroup_fork_callbacks(task_struct *) {}
void cgroup_post_fork(task_struct *) {}
void cgroup_exit(task_struct *, int) {}

// Only the kernel itself runs: it holds every capability.
int capable(int) { return 1; }

pid *alloc_pid(pid_namespace *ns, pid_t vpid)
{
	auto *p = (pid *)kmalloc(sizeof(pid), GFP_KERNEL);
	if (!p)
		return nullptr;
	p->nr = vpid ? vpid : ++ns->last_pid;
	return p;
}
void free_pid(pid *p) { kfree(p); }
void attach_pid(task_struct *, enum pid_type, pid *) {}
pid_t pid_nr(pid *p) { return p ? p->nr : 0; }
pid_t pid_nr_ns(pid *p, pid_namespace *) { return pid_nr(p); }
pid_t __task_pid_nr_ns(task_struct *task, enum pid_type, pid_namespace *) { return task->pid; }
pid *task_pgrp(task_struct *) { return &init_struct_pid; }
pid *task_session(task_struct *) { return &init_struct_pid; }

int copy_namespaces(unsigned long flags, task_struct *tsk, int)
{
	if (flags & (FORK_NEW_MOUNTS | FORK_NEW_UTS | FORK_NEW_IPC | FORK_NEW_USERS | FORK_NEW_PIDS | FORK_NEW_NET))
		return -EINVAL;
	if (tsk->nsproxy)
		__atomic_add_fetch(&tsk->nsproxy->count.counter, 1, __ATOMIC_SEQ_CST);
	return 0;
}
void exit_task_namespaces(task_struct *p)
{
	if (p->nsproxy)
		__atomic_sub_fetch(&p->nsproxy->count.counter, 1, __ATOMIC_SEQ_CST);
	p->nsproxy = nullptr;
}

// No handler tables exist yet: every task runs with the default actions.
int copy_sighand(unsigned long, task_struct *tsk)
{
	tsk->sighand = nullptr;
	return 0;
}
void __cleanup_sighand(sighand_struct *) {}

int copy_signal(unsigned long clone_flags, task_struct *tsk)
{
	if (clone_flags & FORK_SAME_GROUP)
		return 0;
	auto *sig = (signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	if (!sig)
		return -ENOMEM;
	sig->live.counter = 1;
	sig->count.counter = 1;
	sig->flags = (clone_flags & FORK_NEW_PIDS) ? SIGGRP_INIT_PROTECTED : 0;
	tsk->signal = sig;
	return 0;
}
void __cleanup_signal(signal_struct *sig) { kmem_cache_free(signal_cachep, sig); }
void recalc_sigpending(void) {}

// Thread-local descriptors come with their system call.
int do_set_thread_area(task_struct *, int, user_desc *, int) { return -ENOSYS; }
}
