// Ending tasks: the exit sequence, reparenting of children, the death notice to the parent,
// release of dead tasks, and the wait family that reports and reaps children.
#include <stdarg.h>

#include <quorv/acct.h>
#include <quorv/audit.h>
#include <quorv/blkdev.h>
#include <quorv/export.h>
#include <quorv/hrtimer.h>
#include <quorv/profile.h>

#include <quorv/perf_event.h>
#include <quorv/posix-timers.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/cgroup.h>
#include <quorv/completion.h>
#include <quorv/coredump.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/fairsched.h>
#include <quorv/ipc.h>
#include <quorv/fdtable.h>
#include <quorv/fs_struct.h>
#include <quorv/exit.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/kthread.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/personality.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/ptrace.h>
#include <trace/sched.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/taskstats.h>
#include <quorv/tsacct.h>
#include <quorv/tty.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>
#include <quorv/wait.h>

// The tracepoints of exit, reaping and waiting fired below.
DEFINE_TRACE(sched_process_free)
DEFINE_TRACE(sched_process_exit)
DEFINE_TRACE(sched_process_wait)

#include <asm/mmu_context.h>

extern "C" {
int nr_zombie;
EXPORT_SYMBOL(nr_zombie);
atomic_t nr_dead;
EXPORT_SYMBOL(nr_dead);
}

namespace {
// One wait request.
struct wait_opts {
	enum pid_type wo_type;  // PIDTYPE_MAX: any child
	int wo_flags;
	struct pid *wo_pid;
	siginfo_t __user *wo_info;
	int __user *wo_stat;
	rusage __user *wo_rusage;
	wait_queue_t child_wait;
	int notask_error;
};

void delayed_put_task_struct(rcu_head *rhp)
{
	task_struct *tsk = container_of(rhp, task_struct, rcu);
	trace_sched_process_free(tsk);
	put_task_struct(tsk);
}

void __unhash_process(task_struct *p)
{
	nr_threads--;
	detach_pid(p, PIDTYPE_PID);
	if (thread_group_leader(p)) {
		detach_pid(p, PIDTYPE_PGID);
		detach_pid(p, PIDTYPE_SID);
		list_del_init(&p->tasks);
		if (!list_empty(&p->ve_task_info.vetask_list))
			list_del_init(&p->ve_task_info.vetask_list);
		__get_cpu_var(process_counts)--;
	}
	list_del_init(&p->thread_group);
	list_del_init(&p->sibling);
}

// Detaches p's signal state under its siglock; frees the group's record with the last thread.
void __exit_signal(task_struct *p)
{
	signal_struct *sig = p->signal;
	BUG_ON(!sig);
	BUG_ON(!__atomic_load_n(&sig->count.counter, __ATOMIC_RELAXED));
	sighand_struct *sighand = p->sighand;
	spin_lock(&sighand->siglock);
	// The thread's CPU timers, and with the last thread the process's, leave their lists.
	posix_cpu_timers_exit(p);
	bool last = __atomic_sub_fetch(&sig->count.counter, 1, __ATOMIC_SEQ_CST) == 0;
	// The old leader released by a threaded exec still carries the group's pid: the process
	// timers leave with it.
	if (last || p->pid == p->tgid)
		posix_cpu_timers_exit_group(p);
	if (!last) {
		if (sig->group_exit_task && __atomic_load_n(&sig->count.counter, __ATOMIC_RELAXED) == sig->notify_count)
			wake_up_process(sig->group_exit_task);
		if (p == sig->curr_target) {
			sig->curr_target = next_thread(p);
			// A thread group never spans two containers.
			BUG_ON(sig->curr_target->ve_task_info.owner_env != p->ve_task_info.owner_env);
		}
		sig->utime += p->utime;
		sig->stime += p->stime;
		sig->gtime += p->gtime;
		sig->min_flt += p->min_flt;
		sig->maj_flt += p->maj_flt;
		sig->nvcsw += p->nvcsw;
		sig->nivcsw += p->nivcsw;
		sig->inblock += (unsigned long)(p->ioac.read_bytes >> 9);
		sig->oublock += (unsigned long)(p->ioac.write_bytes >> 9);
		task_io_accounting_add(&sig->ioac, &p->ioac);
		// A thread reaping itself is still running: its time since the last update is counted
		// too, as its own clock already showed it.
		sig->sum_sched_runtime += task_sched_runtime(p);
	}
	__unhash_process(p);
	flush_sigqueue(&p->pending);
	p->signal = nullptr;
	p->sighand = nullptr;
	spin_unlock(&sighand->siglock);
	__cleanup_sighand(sighand);
	clear_tsk_sigpending(p);
	if (last) {
		flush_sigqueue(&sig->shared_pending);
		// The task's last switch may still be charging its run time to the group on its
		// CPU, under that CPU's run-queue lock.
		task_rq_unlock_wait(p);
		__cleanup_signal(sig);
	}
}

// Whether pgrp becomes orphaned: no member other than ignored_task has a parent in another
// group of the same session.
bool will_become_orphaned_pgrp(struct pid *pgrp, task_struct *ignored_task)
{
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node);
		if (p == ignored_task || (p->exit_state && thread_group_empty(p)) ||
		    task_pid_nr_ns(p->real_parent, &init_pid_ns) == 1)
			continue;
		if (task_pgrp(p->real_parent) != pgrp && task_session(p->real_parent) == task_session(p))
			return false;
	}
	return true;
}

bool has_stopped_jobs(struct pid *pgrp)
{
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *p = container_of(n, task_struct, pids[PIDTYPE_PGID].node);
		if (p->state & __TASK_STOPPED)
			return true;
	}
	return false;
}

// A group that becomes orphaned with stopped members gets SIGHUP, then SIGCONT.
void kill_orphaned_pgrp(task_struct *tsk, task_struct *parent)
{
	struct pid *pgrp = task_pgrp(tsk);
	task_struct *ignored_task = tsk;
	if (!parent)
		parent = tsk->real_parent;
	else
		ignored_task = nullptr;
	if (pgrp && task_pgrp(parent) != pgrp && task_session(parent) == task_session(tsk) &&
	    will_become_orphaned_pgrp(pgrp, ignored_task) && has_stopped_jobs(pgrp)) {
		__kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		__kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

// Under the tasklist write lock: the task that adopts father's children.
task_struct *find_new_reaper(task_struct *father)
{
	pid_namespace *pid_ns = task_active_pid_ns(father);
	task_struct *thread = father;
	while ((thread = next_thread(thread)) != father) {
		BUG_ON(thread->ve_task_info.owner_env != father->ve_task_info.owner_env);
		if (thread->flags & TASKF_EXITING)
			continue;
		if (pid_ns->child_reaper == father)
			pid_ns->child_reaper = thread;
		return thread;
	}
	if (pid_ns->child_reaper == father) {
		write_unlock_irq(&tasklist_lock);
		if (pid_ns == &init_pid_ns)
			panic("Attempted to kill init!");
		zap_pid_ns_processes(pid_ns);
		write_lock_irq(&tasklist_lock);
		// The namespace is empty now; what is left goes to the top-level init.
		pid_ns->child_reaper = init_pid_ns.child_reaper;
	}
	return pid_ns->child_reaper;
}

void reparent_leader(task_struct *father, task_struct *p, list_head *dead)
{
	if (task_detached(p))
		return;
	p->exit_signal = SIGCHLD;
	// An untraced zombie with no threads is reported to its new parent at once.
	if (!p->ptrace && p->exit_state == EXIT_ZOMBIE && thread_group_empty(p)) {
		do_notify_parent(p, p->exit_signal);
		if (task_detached(p)) {
			p->exit_state = EXIT_DEAD;
			list_move_tail(&p->sibling, dead);
		}
	}
	kill_orphaned_pgrp(p, father);
}

void forget_original_parent(task_struct *father)
{
	LIST_HEAD(dead_children);
	exit_ptrace(father);
	write_lock_irq(&tasklist_lock);
	task_struct *reaper = find_new_reaper(father);
	while (!list_empty(&father->children)) {
		task_struct *p = container_of(father->children.next, task_struct, sibling);
		p->real_parent = reaper;
		if (p->parent == father) {
			BUG_ON(p->ptrace);
			p->parent = p->real_parent;
		}
		if (p->pdeath_signal)
			group_send_sig_info(p->pdeath_signal, SEND_SIG_NOINFO, p);
		list_move_tail(&p->sibling, &reaper->children);
		if (!same_thread_group(reaper, father))
			reparent_leader(father, p, &dead_children);
	}
	write_unlock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&father->children));
	while (!list_empty(&dead_children)) {
		task_struct *p = container_of(dead_children.next, task_struct, sibling);
		list_del_init(&p->sibling);
		release_task(p);
	}
}

void exit_notify(task_struct *tsk, int group_dead)
{
	forget_original_parent(tsk);
	exit_task_namespaces(tsk);

	write_lock_irq(&tasklist_lock);
	if (group_dead)
		kill_orphaned_pgrp(tsk->group_leader, nullptr);

	// A stale exit signal must not reach a parent that has since run another program.
	if (tsk->exit_signal != SIGCHLD && !task_detached(tsk) &&
	    (tsk->parent_exec_id != tsk->real_parent->self_exec_id || tsk->self_exec_id != tsk->parent_exec_id))
		tsk->exit_signal = SIGCHLD;
	if (!task_detached(tsk) && tsk == init_pid_ns.child_reaper)
		tsk->exit_signal = SIGCHLD;

	int signal;
	if (task_detached(tsk))
		signal = tsk->ptrace ? SIGCHLD : -1;
	else if (thread_group_empty(tsk) && tsk->parent == tsk->real_parent)
		signal = tsk->exit_signal;
	else
		signal = tsk->ptrace ? SIGCHLD : 0;
	if (signal > 0)
		signal = do_notify_parent(tsk, signal);

	tsk->exit_state = signal == -1 ? EXIT_DEAD : EXIT_ZOMBIE;
	nr_zombie++;

	if (thread_group_leader(tsk) && tsk->signal->group_exit_task && tsk->signal->notify_count < 0)
		wake_up_process(tsk->signal->group_exit_task);
	write_unlock_irq(&tasklist_lock);

	if (signal == -1)
		release_task(tsk);
}

bool eligible_pid(wait_opts *wo, task_struct *p)
{
	return wo->wo_type == PIDTYPE_MAX || task_pid(p) == wo->wo_pid || task_pgrp(p) == wo->wo_pid;
}

bool eligible_child(wait_opts *wo, task_struct *p)
{
	if (wo->wo_type != PIDTYPE_MAX) {
		struct pid *mine = wo->wo_type == PIDTYPE_PID ? task_pid(p) : task_pgrp(p);
		if (mine != wo->wo_pid)
			return false;
	}
	// WAITF_CLONE asks for exactly the children that do not report with SIGCHLD.
	if (((p->exit_signal != SIGCHLD) ^ !!(wo->wo_flags & WAITF_CLONE)) && !(wo->wo_flags & WAITF_ALL))
		return false;
	return true;
}

uid_t task_uid_of(task_struct *p) { return p->real_cred ? p->real_cred->uid : 0; }

// Stores the six siginfo words of a wait result; 0 or -EFAULT.
int put_wait_info(siginfo_t __user *infop, int why, pid_t pid, uid_t uid, int status)
{
	int words[6] = {SIGCHLD, 0, why & 0xffff, pid, (int)uid, status};
	return copy_to_user(infop, words, sizeof(words)) ? -EFAULT : 0;
}

int wait_noreap_copyout(wait_opts *wo, task_struct *p, pid_t pid, uid_t uid, int why, int status)
{
	int retval = wo->wo_rusage ? getrusage(p, RUSAGE_BOTH, wo->wo_rusage) : 0;
	put_task_struct(p);
	if (!retval && wo->wo_info)
		retval = put_wait_info(wo->wo_info, why, pid, uid, status);
	return retval ? retval : pid;
}

int status_code(int exit_code, int *status)
{
	if ((exit_code & 0x7f) == 0) {
		*status = exit_code >> 8;
		return CLD_EXITED;
	}
	*status = exit_code & 0x7f;
	return (exit_code & 0x80) ? CLD_DUMPED : CLD_KILLED;
}

int wait_task_zombie(wait_opts *wo, task_struct *p)
{
	pid_t pid = task_pid_vnr(p);
	uid_t uid = task_uid_of(p);
	if (!(wo->wo_flags & WEXITED))
		return 0;

	if (wo->wo_flags & WNOWAIT) {
		int exit_code = p->exit_code, status;
		get_task_struct(p);
		read_unlock(&tasklist_lock);
		int why = status_code(exit_code, &status);
		return wait_noreap_copyout(wo, p, pid, uid, why, status);
	}

	// Only one waiter reaps a zombie.
	int state = __atomic_exchange_n(&p->exit_state, EXIT_DEAD, __ATOMIC_SEQ_CST);
	if (state != EXIT_ZOMBIE) {
		BUG_ON(state != EXIT_DEAD);
		return 0;
	}

	bool traced = p->real_parent != p->parent;
	if (!traced && !task_detached(p)) {
		signal_struct *psig = p->real_parent->signal, *sig = p->signal;
		spin_lock_irq(&p->real_parent->sighand->siglock);
		// The group's times as it reported them itself: rescaled from the precise run time.
		cputime_t tgutime, tgstime;
		thread_group_times(p, &tgutime, &tgstime);
		psig->cutime += tgutime + sig->cutime;
		psig->cstime += tgstime + sig->cstime;
		psig->cgtime += p->gtime + sig->gtime + sig->cgtime;
		psig->cmin_flt += p->min_flt + sig->min_flt + sig->cmin_flt;
		psig->cmaj_flt += p->maj_flt + sig->maj_flt + sig->cmaj_flt;
		psig->cnvcsw += p->nvcsw + sig->nvcsw + sig->cnvcsw;
		psig->cnivcsw += p->nivcsw + sig->nivcsw + sig->cnivcsw;
		psig->cinblock += (unsigned long)(p->ioac.read_bytes >> 9) + sig->inblock + sig->cinblock;
		psig->coublock += (unsigned long)(p->ioac.write_bytes >> 9) + sig->oublock + sig->coublock;
		unsigned long maxrss = sig->maxrss > sig->cmaxrss ? sig->maxrss : sig->cmaxrss;
		if (psig->cmaxrss < maxrss)
			psig->cmaxrss = maxrss;
		task_io_accounting_add(&psig->ioac, &p->ioac);
		task_io_accounting_add(&psig->ioac, &sig->ioac);
		spin_unlock_irq(&p->real_parent->sighand->siglock);
	}
	read_unlock(&tasklist_lock);

	int retval = wo->wo_rusage ? getrusage(p, RUSAGE_BOTH, wo->wo_rusage) : 0;
	int exit_code = (p->signal->flags & SIGGRP_EXITING) ? p->signal->group_exit_code : p->exit_code;
	if (!retval && wo->wo_stat && copy_to_user(wo->wo_stat, &exit_code, sizeof(exit_code)))
		retval = -EFAULT;
	if (!retval && wo->wo_info) {
		int status;
		int why = status_code(exit_code, &status);
		retval = put_wait_info(wo->wo_info, why, pid, uid, status);
	}
	if (!retval)
		retval = pid;

	if (traced) {
		write_lock_irq(&tasklist_lock);
		// The tracer has reaped it; the real parent gets its turn.
		__ptrace_unlink(p);
		if (!task_detached(p)) {
			do_notify_parent(p, p->exit_signal);
			if (!task_detached(p)) {
				p->exit_state = EXIT_ZOMBIE;
				p = nullptr;
			}
		}
		write_unlock_irq(&tasklist_lock);
	}
	if (p)
		release_task(p);
	return retval;
}

int *task_stopped_code(task_struct *p, bool ptrace)
{
	if (ptrace) {
		if (p->state & (__TASK_STOPPED | __TASK_TRACED))
			return &p->exit_code;
	} else if (p->signal->flags & SIGGRP_STOPPED) {
		return &p->signal->group_exit_code;
	}
	return nullptr;
}

int wait_task_stopped(wait_opts *wo, bool ptrace, task_struct *p)
{
	if (!ptrace && !(wo->wo_flags & WUNTRACED))
		return 0;
	int exit_code = 0;
	spin_lock_irq(&p->sighand->siglock);
	int *p_code = task_stopped_code(p, ptrace);
	if (p_code) {
		exit_code = *p_code;
		if (exit_code && !(wo->wo_flags & WNOWAIT))
			*p_code = 0;  // a stop is reported once
	}
	uid_t uid = task_uid_of(p);
	spin_unlock_irq(&p->sighand->siglock);
	if (!exit_code)
		return 0;

	get_task_struct(p);
	pid_t pid = task_pid_vnr(p);
	int why = ptrace ? CLD_TRAPPED : CLD_STOPPED;
	read_unlock(&tasklist_lock);

	if (wo->wo_flags & WNOWAIT)
		return wait_noreap_copyout(wo, p, pid, uid, why, exit_code);

	int retval = wo->wo_rusage ? getrusage(p, RUSAGE_BOTH, wo->wo_rusage) : 0;
	int stat = (exit_code << 8) | 0x7f;
	if (!retval && wo->wo_stat && copy_to_user(wo->wo_stat, &stat, sizeof(stat)))
		retval = -EFAULT;
	if (!retval && wo->wo_info)
		retval = put_wait_info(wo->wo_info, why, pid, uid, exit_code);
	put_task_struct(p);
	return retval ? retval : pid;
}

int wait_task_continued(wait_opts *wo, task_struct *p)
{
	if (!(wo->wo_flags & WCONTINUED))
		return 0;
	if (!(p->signal->flags & SIGGRP_CONTINUED))
		return 0;
	spin_lock_irq(&p->sighand->siglock);
	if (!(p->signal->flags & SIGGRP_CONTINUED)) {
		spin_unlock_irq(&p->sighand->siglock);
		return 0;
	}
	if (!(wo->wo_flags & WNOWAIT))
		p->signal->flags &= ~SIGGRP_CONTINUED;
	uid_t uid = task_uid_of(p);
	spin_unlock_irq(&p->sighand->siglock);

	pid_t pid = task_pid_vnr(p);
	get_task_struct(p);
	read_unlock(&tasklist_lock);

	if (!wo->wo_info) {
		int retval = wo->wo_rusage ? getrusage(p, RUSAGE_BOTH, wo->wo_rusage) : 0;
		put_task_struct(p);
		int stat = 0xffff;
		if (!retval && wo->wo_stat && copy_to_user(wo->wo_stat, &stat, sizeof(stat)))
			retval = -EFAULT;
		return retval ? retval : pid;
	}
	return wait_noreap_copyout(wo, p, pid, uid, CLD_CONTINUED, SIGCONT);
}

// 0 to go on; else a pid or an error, and the tasklist read lock has been released.
int wait_consider_task(wait_opts *wo, bool ptrace, task_struct *p)
{
	if (!eligible_child(wo, p))
		return 0;
	if (!ptrace && p->ptrace) {
		// Its tracer reports it; the real parent waits for it meanwhile.
		wo->notask_error = 0;
		return 0;
	}
	if (p->exit_state == EXIT_DEAD)
		return 0;
	if (p->exit_state == EXIT_ZOMBIE && !(thread_group_leader(p) && !thread_group_empty(p)))
		return wait_task_zombie(wo, p);

	wo->notask_error = 0;
	// A task still stopped has no continue to report, even when its stop was reported.
	if (task_stopped_code(p, ptrace))
		return wait_task_stopped(wo, ptrace, p);
	return wait_task_continued(wo, p);
}

int do_wait_thread(wait_opts *wo, task_struct *tsk)
{
	for (task_struct *p : list_entries(&tsk->children, &task_struct::sibling)) {
		if (task_detached(p))
			continue;
		int ret = wait_consider_task(wo, false, p);
		if (ret)
			return ret;
	}
	return 0;
}

int ptrace_do_wait(wait_opts *wo, task_struct *tsk)
{
	for (task_struct *p : list_entries(&tsk->ptraced, &task_struct::ptrace_entry)) {
		int ret = wait_consider_task(wo, true, p);
		if (ret)
			return ret;
	}
	return 0;
}

int child_wait_callback(wait_queue_t *wait, unsigned mode, int sync, void *key)
{
	wait_opts *wo = container_of(wait, wait_opts, child_wait);
	task_struct *p = static_cast<task_struct *>(key);
	if (!eligible_pid(wo, p))
		return 0;
	if ((wo->wo_flags & WAITF_NO_THREAD) && wait->private_ != p->parent)
		return 0;
	return default_wake_function(wait, mode, sync, key);
}

long do_wait(wait_opts *wo)
{
	trace_sched_process_wait(wo->wo_pid);
	task_struct *tsk = current;
	init_waitqueue_func_entry(&wo->child_wait, child_wait_callback);
	wo->child_wait.private_ = current;
	add_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	long retval;
repeat:
	wo->notask_error = -ECHILD;
	if (wo->wo_type < PIDTYPE_MAX && (!wo->wo_pid || hlist_empty(&wo->wo_pid->tasks[wo->wo_type])))
		goto notask;

	set_current_state(TASK_INTERRUPTIBLE);
	read_lock(&tasklist_lock);
	tsk = current;
	do {
		BUG_ON(tsk->ve_task_info.owner_env != current->ve_task_info.owner_env);
		retval = do_wait_thread(wo, tsk);
		if (retval)
			goto end;
		retval = ptrace_do_wait(wo, tsk);
		if (retval)
			goto end;
		if (wo->wo_flags & WAITF_NO_THREAD)
			break;
		tsk = next_thread(tsk);
	} while (tsk != current);
	read_unlock(&tasklist_lock);

notask:
	retval = wo->notask_error;
	if (!retval && !(wo->wo_flags & WNOHANG)) {
		retval = -ERESTARTSYS;
		if (!signal_pending(current)) {
			schedule();
			goto repeat;
		}
	}
end:
	__set_current_state(TASK_RUNNING);
	remove_wait_queue(&current->signal->wait_chldexit, &wo->child_wait);
	return retval;
}
}

extern "C" {
void __wake_up_parent(task_struct *p, task_struct *parent)
{
	__wake_up(&parent->signal->wait_chldexit, TASK_INTERRUPTIBLE, 1, p);
}

void release_task(task_struct *p)
{
	task_struct *leader;
	int zap_leader;
repeat:
	if (p->real_cred && p->real_cred->user)
		__atomic_sub_fetch(&p->real_cred->user->processes.counter, 1, __ATOMIC_SEQ_CST);
	proc_flush_task(p);
	write_lock_irq(&tasklist_lock);
	BUG_ON(!list_empty(&p->ptraced));
	if (p->ptrace)
		__ptrace_unlink(p);
	__exit_signal(p);
	nr_zombie--;
	__atomic_add_fetch(&nr_dead.counter, 1, __ATOMIC_SEQ_CST);

	// A zombie leader whose last thread this was is reported to its parent now.
	zap_leader = 0;
	leader = p->group_leader;
	if (leader != p && thread_group_empty(leader) && leader->exit_state == EXIT_ZOMBIE) {
		BUG_ON(task_detached(leader));
		do_notify_parent(leader, leader->exit_signal);
		zap_leader = task_detached(leader);
		if (zap_leader)
			leader->exit_state = EXIT_DEAD;
	}
	if (p->fsched_node)
		p->fsched_node->refcnt--;
	write_unlock_irq(&tasklist_lock);
	release_thread(p);
	ub_task_uncharge(p);

	// The container's last task is gone: its clean-up thread takes it down.
	ve_struct *ve = p->ve_task_info.owner_env;
	if (ve && __atomic_sub_fetch(&ve->pcounter.counter, 1, __ATOMIC_SEQ_CST) == 0)
		ve_cleanup_schedule(ve);

	call_rcu(&p->rcu, delayed_put_task_struct);

	p = leader;
	if (zap_leader)
		goto repeat;
}

void do_exit(long code)
{
	task_struct *tsk = current;
	// Checked before the exit notifiers run: their chain may sleep, which an interrupt handler
	// or the idle task must not do, and the panic would then never be printed.
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (!tsk->pid)
		panic("Attempted to kill the idle task!");
	profile_task_exit(tsk);
	WARN_ON(__atomic_load_n(&tsk->fs_excl.counter, __ATOMIC_RELAXED));
	task_thread_info(tsk)->addr_limit = USER_ADDR_LIMIT;

	// The tracer sees the exit before anything is torn down.
	if (tsk->ptrace & TRACEF_EXIT) {
		tsk->ptrace_message = (unsigned long)code;
		ptrace_notify(ptrace_event_code(PTRACE_EVENT_EXIT));
	}

	virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_EXIT, nullptr);

	if (tsk->flags & TASKF_EXITING) {
		printk(KERN_ALERT "Fixing recursive fault but reboot is needed!\n");
		tsk->flags |= TASKF_EXIT_PI_DONE;
		set_current_state(TASK_UNINTERRUPTIBLE);
		for (;;)
			schedule();
	}

	exit_irq_thread();
	exit_signals(tsk);  // sets TASKF_EXITING

	// No priority-inheritance walk may still look at the task.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	spin_unlock_wait(&tsk->pi_lock);

	int preempt = preempt_count() & ~PREEMPT_ACTIVE;
	if (preempt)
		printk(KERN_INFO "note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid, preempt);
	acct_update_integrals(tsk);

	int group_dead = __atomic_sub_fetch(&tsk->signal->live.counter, 1, __ATOMIC_SEQ_CST) == 0;
	if (group_dead) {
		// The process's timers may not fire into a freed group.
		hrtimer_cancel(&tsk->signal->real_timer);
		exit_itimers(tsk->signal);
	}
	if (group_dead && tsk->mm) {
		unsigned long rss = get_mm_rss(tsk->mm);
		unsigned long peak = tsk->mm->hiwater_rss > rss ? tsk->mm->hiwater_rss : rss;
		if (tsk->signal->maxrss < peak)
			tsk->signal->maxrss = peak;
	}
	acct_collect(code, group_dead);
	if (group_dead)
		tty_audit_exit();
	if (tsk->audit_context)
		audit_free(tsk);
	tsk->exit_code = (int)code;
	taskstats_exit(tsk, group_dead);
	// Releasing the address space also releases the thread's robust and PI futexes.
	exit_mm(tsk);
	if (group_dead)
		acct_process();
	trace_sched_process_exit(tsk);
	exit_sem(tsk);
	exit_files(tsk);
	exit_fs(tsk);
	// The I/O-permission bitmap goes with the thread, and its ports close in the TSS.
	exit_thread();
	cgroup_exit(tsk, 1);
	if (group_dead && tsk->signal->leader)
		disassociate_ctty(1);
	if (exec_domain *ed = task_thread_info(tsk)->exec_domain)
		module_put(ed->module);
	// Before the parent can wait: its inherited events hold the child's counts by then.
	perf_event_exit_task(tsk);

	if (tsk->flags & TASKF_EXIT_SILENT) {
		write_lock_irq(&tasklist_lock);
		tsk->exit_state = EXIT_ZOMBIE;
		nr_zombie++;
		write_unlock_irq(&tasklist_lock);
		exit_task_namespaces(tsk);
	} else {
		exit_notify(tsk, group_dead);
	}

	if (tsk->pi_state_cache) {
		kfree(tsk->pi_state_cache);
		tsk->pi_state_cache = nullptr;
	}
	tsk->flags |= TASKF_EXIT_PI_DONE;
	exit_io_context();
	if (tsk->splice_pipe) {
		__free_pipe_info(tsk->splice_pipe);
		tsk->splice_pipe = nullptr;
	}
	// The scheduler drops the task's own reference once it has switched away.
	tsk->state = TASK_DEAD;
	schedule();
	BUG();
	for (;;)
		;
}

void complete_and_exit(completion *comp, long code)
{
	if (comp)
		complete(comp);
	do_exit(code);
}

long sys_exit(int error_code) { do_exit((error_code & 0xff) << 8); }

void do_group_exit(int exit_code)
{
	BUG_ON(exit_code & 0x80);
	signal_struct *sig = current->signal;
	// An exec taking the group over counts as the group exiting: the threads it kills must
	// not turn round and kill the exec'ing one.
	auto group_exiting = [sig] { return (sig->flags & SIGGRP_EXITING) || sig->group_exit_task; };
	if (group_exiting())
		exit_code = sig->group_exit_code;
	else if (!thread_group_empty(current)) {
		sighand_struct *const sighand = current->sighand;
		spin_lock_irq(&sighand->siglock);
		if (group_exiting()) {
			exit_code = sig->group_exit_code;  // another thread got here first
		} else {
			sig->group_exit_code = exit_code;
			sig->flags = SIGGRP_EXITING;
			zap_other_threads(current);
		}
		spin_unlock_irq(&sighand->siglock);
	}
	do_exit(exit_code);
}

long sys_exit_group(int error_code) { do_group_exit((error_code & 0xff) << 8); }

void exit_mm(task_struct *tsk)
{
	// Wakes whoever waits for the task to let go: a vfork parent, kthread_stop.
	mm_struct *mm = tsk->mm;
	mm_release(tsk, mm);
	if (!mm)
		return;
	// The OOM killer's victim: its episode ends when this space is released.
	if (test_bit(THR_MEMDIE, &task_thread_info(tsk)->flags))
		mm->oom_killed = 1;
	// A core dump of the space waits for every user: join it before letting go.
	down_read(&mm->mmap_sem);
	if (mm->core_state)
		coredump_park(tsk, mm);
	// The task keeps the space as active_mm, with a record reference, until it is switched away.
	__atomic_add_fetch(&mm->mm_count.counter, 1, __ATOMIC_SEQ_CST);
	BUG_ON(mm != tsk->active_mm);
	spin_lock(&tsk->alloc_lock);
	tsk->mm = nullptr;
	up_read(&mm->mmap_sem);
	enter_lazy_tlb(mm, current);
	// The request was the user task's: what runs on (the rest of an exit, a daemonized
	// thread) does not stop for it.
	clear_bit(THR_FREEZE, &task_thread_info(tsk)->flags);
	spin_unlock(&tsk->alloc_lock);
	mmput(mm);
}

long sys_wait4(pid_t upid, int __user *stat_addr, int options, rusage __user *ru)
{
	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | WAITF_NO_THREAD | WAITF_ALL | (int)WAITF_CLONE))
		return -EINVAL;
	enum pid_type type;
	struct pid *pid = nullptr;
	if (upid == -1) {
		type = PIDTYPE_MAX;
	} else if (upid < 0) {
		type = PIDTYPE_PGID;
		// INT_MIN has no positive counterpart: no group has it, so no child is waited for.
		if (upid != INT_MIN)
			pid = find_get_pid(-upid);
	} else if (upid == 0) {
		type = PIDTYPE_PGID;
		pid = get_task_pid(current, PIDTYPE_PGID);
	} else {
		type = PIDTYPE_PID;
		pid = find_get_pid(upid);
	}
	wait_opts wo{};
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options | WEXITED;
	wo.wo_info = nullptr;
	wo.wo_stat = stat_addr;
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	put_pid(pid);
	return ret;
}

long sys_waitpid(pid_t upid, int __user *stat_addr, int options) { return sys_wait4(upid, stat_addr, options, nullptr); }

long sys_waitid(int which, pid_t upid, siginfo_t __user *infop, int options, rusage __user *ru)
{
	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	enum pid_type type;
	struct pid *pid = nullptr;
	switch (which) {
	case P_ALL:
		type = PIDTYPE_MAX;
		break;
	case P_PID:
		type = PIDTYPE_PID;
		if (upid <= 0)
			return -EINVAL;
		break;
	case P_PGID:
		type = PIDTYPE_PGID;
		if (upid <= 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (type < PIDTYPE_MAX)
		pid = find_get_pid(upid);
	wait_opts wo{};
	wo.wo_type = type;
	wo.wo_pid = pid;
	wo.wo_flags = options;
	wo.wo_info = infop;
	wo.wo_stat = nullptr;
	wo.wo_rusage = ru;
	long ret = do_wait(&wo);
	if (ret > 0) {
		ret = 0;
	} else if (ret == 0 && infop) {
		// Nothing was ready: the caller sees a zeroed siginfo.
		int zero[6] = {};
		if (copy_to_user(infop, zero, sizeof(zero)))
			ret = -EFAULT;
	}
	put_pid(pid);
	return ret;
}

int is_current_pgrp_orphaned(void)
{
	read_lock(&tasklist_lock);
	struct pid *pgrp = task_pgrp(current);
	int retval = pgrp ? will_become_orphaned_pgrp(pgrp, nullptr) : 1;
	read_unlock(&tasklist_lock);
	return retval;
}

struct pid *session_of_pgrp(struct pid *pgrp)
{
	task_struct *p = pid_task(pgrp, PIDTYPE_PGID);
	if (!p)
		p = pid_task(pgrp, PIDTYPE_PID);
	return p ? task_session(p) : nullptr;
}

int allow_signal(int sig)
{
	if (!valid_signal(sig) || sig < 1)
		return -EINVAL;
	spin_lock_irq(&current->sighand->siglock);
	sigdelset(&current->blocked, sig);
	// Queued and taken by the kernel thread itself, never turned into a default action.
	current->sighand->action[sig - 1].sa.sa_handler = SIG_KTHREAD;
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
	return 0;
}

int disallow_signal(int sig)
{
	if (!valid_signal(sig) || sig < 1)
		return -EINVAL;
	spin_lock_irq(&current->sighand->siglock);
	current->sighand->action[sig - 1].sa.sa_handler = SIG_IGN;
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);
	return 0;
}

void daemonize(const char *name, ...)
{
	virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_EXIT, nullptr);

	va_list args;
	va_start(args, name);
	char comm[TASK_COMM_LEN];
	vsnprintf(comm, sizeof(comm), name, args);
	va_end(args);
	spin_lock(&current->alloc_lock);
	memcpy(current->comm, comm, sizeof(comm));
	spin_unlock(&current->alloc_lock);

	exit_mm(current);
	current->flags |= TASKF_NO_FREEZE | TASKF_FREEZER_NOSIG | TASKF_KERNEL_THREAD;

	if (current->nsproxy != &init_nsproxy) {
		get_nsproxy(&init_nsproxy);
		switch_task_namespaces(current, &init_nsproxy);
	}

	write_lock_irq(&tasklist_lock);
	task_struct *leader = current->group_leader;
	if (task_session(current) != &init_struct_pid)
		change_pid(leader, PIDTYPE_SID, &init_struct_pid);
	if (task_pgrp(current) != &init_struct_pid)
		change_pid(leader, PIDTYPE_PGID, &init_struct_pid);
	write_unlock_irq(&tasklist_lock);

	proc_clear_tty(current);
	spin_lock_irq(&current->sighand->siglock);
	sigfillset(&current->blocked);
	spin_unlock_irq(&current->sighand->siglock);
	flush_signals(current);
	daemonize_fs_struct();
	exit_files(current);
	__atomic_add_fetch(&init_files.count.counter, 1, __ATOMIC_RELAXED);
	task_lock(current);
	current->files = &init_files;
	task_unlock(current);

	write_lock_irq(&tasklist_lock);
	if (current->ptrace)
		__ptrace_unlink(current);
	current->real_parent = current->parent = kthreadd_task;
	list_move_tail(&current->sibling, &kthreadd_task->children);
	current->exit_signal = SIGCHLD;
	if (task_nice(current) < 0)
		set_user_nice(current, 0);
	memcpy(current->signal->rlim, init_task.signal->rlim, sizeof(current->signal->rlim));
	write_unlock_irq(&tasklist_lock);
	// Outside the lock: a change of identity reaches the key rings, which may sleep.
	commit_creds(get_new_cred(&init_cred));
}
}
