// Host stand-ins of the services of other subsystems that task creation calls, recording and
// failing on request.
#include "host_kernel.h"
#include "fork_services_host.h"

#include <asm/desc.h>
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/nsproxy.h>
#include <quorv/pid.h>
#include <quorv/ptrace.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/tick.h>

namespace {
// Stands in for the resource-taking steps of task creation and keeps a balance of what they took.
// Each step that can fail checks its planted error before it counts anything, so a failure leaves
// the balance untouched and only completed steps need a release. A test plants an error, runs a
// creation and compares the balance with its earlier value. The reset hook clears planted errors,
// balance and pid numbering together.
int fail_error[5];
fork_refs refs;
int last_pid;

int failing(fork_step s) { return fail_error[(int)s]; }

void fork_services_host_reset()
{
	for (int &e : fail_error)
		e = 0;
	refs = {};
	last_pid = 0;
}
HOST_RESET_HOOK(fork_services_host_reset);
}  // namespace

void host_fork_fail(fork_step step, int error) { fail_error[(int)step] = error; }
fork_refs host_fork_refs(void) { return refs; }

extern "C" {
void do_exit(long) { __builtin_trap(); }

int copy_creds(task_struct *p, unsigned long)
{
	if (int e = failing(fork_step::creds))
		return e;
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
void ub_task_uncharge(task_struct *) {}
// The put, not the uncharge, ends what ub_task_charge counted.
void ub_task_put(task_struct *) { refs.ub--; }

void cgroup_fork(task_struct *) { refs.cgroups++; }
void cgroup_fork_callbacks(task_struct *) {}
void cgroup_post_fork(task_struct *) {}
void cgroup_exit(task_struct *, int) { refs.cgroups--; }


pid *alloc_pid(pid_namespace *, pid_t vpid)
{
	if (failing(fork_step::alloc_pid))
		return nullptr;
	// Zeroed memory, so whatever is not set below starts as zero.
	auto *p = (pid *)kzalloc(sizeof(pid), GFP_KERNEL);
	if (!p)
		return nullptr;
	p->count.counter = 1;
	// With vpid 0 the first pid after a reset is 1001; a vpid of 5 gives 5 and does not advance
	// last_pid.
	p->numbers[0].nr = vpid ? vpid : ++last_pid + 1000;
	refs.pids++;
	return p;
}
void free_pid(pid *p)
{
	// Frees the record at once, without consulting its count.
	refs.pids--;
	kfree(p);
}
void attach_pid(task_struct *, enum pid_type, pid *) {}
pid_t pid_nr_ns(pid *p, pid_namespace *) { return pid_nr(p); }
// Ignores the requested type: a query for a group or session also gets the task's own pid.
pid_t __task_pid_nr_ns(task_struct *task, enum pid_type, pid_namespace *) { return task->pid; }

int copy_namespaces(unsigned long, task_struct *tsk, int)
{
	if (int e = failing(fork_step::namespaces))
		return e;
	refs.ns++;
	return 0;
}
void exit_task_namespaces(task_struct *) { refs.ns--; }
// unshare asks for no namespace the host tests could build.
int unshare_nsproxy_namespaces(unsigned long, struct nsproxy **, fs_struct *) { return 0; }
void switch_task_namespaces(task_struct *, struct nsproxy *) {}

void recalc_sigpending(void) {}
// The host tests fork untraced callers: no trace event ever stops one.
void ptrace_notify(int) { __builtin_trap(); }

int do_set_thread_area(task_struct *, int, user_desc *, int) { return failing(fork_step::set_tls); }

void tick_nohz_restart_sched_tick(void) {}
}
