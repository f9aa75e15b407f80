// Host twins of kernel/pending_fork.cpp and kernel/time/pending_fork.cpp: the services of
// other subsystems that task creation calls, recording and failing on request.
#include "host_kernel.h"
#include "fork_pending_host.h"

#include <asm/desc.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/tick.h>

// Lets task creation run against steps that succeed or fail as a test decides. A step that can
// fail first asks failing() for its planted error; if there is none, it does its work and raises
// its counter in refs, which the matching release lowers again. After a failed creation, counters
// back at their old values show that each completed step was undone. Woken tasks are only appended
// to a list, and all of this state lasts until the reset hook clears it.
struct pid {
	pid_t nr;
};

namespace {
std::vector<task_struct *> woken;
// Indexed by the value of fork_step, 0 meaning success; a step with a value above 4 needs a larger
// array.
int fail_error[5];
bool grant = true;
fork_refs refs;
int last_pid;

int failing(fork_step s) { return fail_error[(int)s]; }

void fork_pending_host_reset()
{
	woken.clear();
	for (int &e : fail_error)
		e = 0;
	grant = true;
	refs = {};
	last_pid = 0;
}
HOST_RESET_HOOK(fork_pending_host_reset);
}  // namespace

const std::vector<task_struct *> &host_woken_tasks(void) { return woken; }
void host_fork_fail(fork_step step, int error) { fail_error[(int)step] = error; }
void host_set_capable(bool yes) { grant = yes; }
fork_refs host_fork_refs(void) { return refs; }

extern "C" {
pid init_struct_pid = {0};
nsproxy init_nsproxy = {.count = ATOMIC_INIT(1)};
struct pid_namespace {
	int unused;
};
pid_namespace init_pid_ns;

void sched_fork(task_struct *p, int) { p->state = TASK_RUNNING; }
void wake_up_new_task(task_struct *p, unsigned long) { woken.push_back(p); }
void schedule_tail(task_struct *) {}
void init_idle(task_struct *idle, int) { idle->state = TASK_RUNNING; }
void do_exit(long) { __builtin_trap(); }

int copy_creds(task_struct *p, unsigned long)
{
	if (int e = failing(fork_step::creds))
		return e;
	// Raised only on success: a caller that also ran exit_creds after a failed copy would leave
	// the counter at -1.
	refs.creds++;
	return 0;
}
void exit_creds(task_struct *) { refs.creds--; }

int ub_task_charge(task_struct *, task_struct *)
{
	if (int e = failing(fork_step::ub_charge))
		return e;
	refs.ub++;
	return 0;
}
// Leaves the counter alone, because ub_task_put lowers it; lowering it in both would count one
// release twice.
void ub_task_uncharge(task_struct *) {}
void ub_task_put(task_struct *) { refs.ub--; }

void cgroup_fork(task_struct *) { refs.cgroups++; }
void cgroup_fork_callbacks(task_struct *) {}
void cgroup_post_fork(task_struct *) {}
void cgroup_exit(task_struct *, int) { refs.cgroups--; }

int capable(int) { return grant; }

pid *alloc_pid(pid_namespace *, pid_t vpid)
{
	// The planted value only selects failure here: the caller gets a null pid and has to choose
	// the error code itself.
	if (failing(fork_step::alloc_pid))
		return nullptr;
	auto *p = (pid *)kmalloc(sizeof(pid), GFP_KERNEL);
	if (!p)
		return nullptr;
	// A nonzero vpid is used as given and leaves last_pid alone. Otherwise last_pid is incremented
	// first, so the numbers after a reset run 1001, 1002 and so on.
	p->nr = vpid ? vpid : ++last_pid + 1000;
	refs.pids++;
	return p;
}
void free_pid(pid *p)
{
	refs.pids--;
	kfree(p);
}
void attach_pid(task_struct *, enum pid_type, pid *) {}
pid_t pid_nr(pid *p) { return p ? p->nr : 0; }
pid_t pid_nr_ns(pid *p, pid_namespace *) { return pid_nr(p); }
pid_t __task_pid_nr_ns(task_struct *task, enum pid_type, pid_namespace *) { return task->pid; }
pid *task_pgrp(task_struct *) { return &init_struct_pid; }
pid *task_session(task_struct *) { return &init_struct_pid; }

int copy_namespaces(unsigned long, task_struct *tsk, int)
{
	if (int e = failing(fork_step::namespaces))
		return e;
	refs.ns++;
	return 0;
}
void exit_task_namespaces(task_struct *) { refs.ns--; }

int copy_sighand(unsigned long, task_struct *tsk)
{
	tsk->sighand = nullptr;
	return 0;
}
void __cleanup_sighand(sighand_struct *) {}

int copy_signal(unsigned long clone_flags, task_struct *tsk)
{
	// A task joining its creator's group keeps the signal pointer it already holds, so nothing is
	// allocated.
	if (clone_flags & FORK_SAME_GROUP)
		return 0;
	auto *sig = (signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	if (!sig)
		return -ENOMEM;
	sig->live.counter = 1;
	sig->count.counter = 1;
	tsk->signal = sig;
	return 0;
}
void __cleanup_signal(signal_struct *sig) { kmem_cache_free(signal_cachep, sig); }
void recalc_sigpending(void) {}

int do_set_thread_area(task_struct *, int, user_desc *, int) { return failing(fork_step::set_tls); }

void tick_nohz_restart_sched_tick(void) {}
}
