// Task creation: the task caches, copy_process with its fork entries, idle tasks, and the
// final release of a task record.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <quorv/audit.h>
#include <quorv/beancounter.h>
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/cgroup.h>
#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/cred.h>
#include <quorv/delayacct.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fairsched.h>
#include <quorv/ipc.h>
#include <quorv/fdtable.h>
#include <quorv/freezer.h>
#include <quorv/fs_struct.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/ioprio.h>
#include <quorv/perf_event.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/nsproxy.h>
#include <quorv/profile.h>
#include <quorv/percpu.h>
#include <quorv/personality.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/ptrace.h>
#include <trace/sched.h>
#include <quorv/random.h>
#include <quorv/posix-timers.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/taskstats.h>
#include <quorv/tsacct.h>
#include <quorv/tty.h>
#include <quorv/slub_def.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>

// The fork tracepoint fired below.
DEFINE_TRACE(sched_process_fork)


extern "C" {
DEFINE_RWLOCK(tasklist_lock);
EXPORT_SYMBOL(tasklist_lock);
int nr_threads;
int max_threads;
unsigned long total_forks;
DEFINE_PER_CPU(unsigned long, process_counts);

kmem_cache *sighand_cachep;
kmem_cache *signal_cachep;
kmem_cache *files_cachep;
kmem_cache *fs_cachep;
}

namespace {
kmem_cache *task_struct_cachep;

// The object sizes of the handler, file-table and fs caches are fixed; each record must fit its
// cache's objects.
constexpr size_t sighand_object_size = 1300;
constexpr size_t files_object_size = 224;
constexpr size_t fs_object_size = 32;
constexpr size_t cache_line = 64;
static_assert(sizeof(sighand_struct) <= sighand_object_size);
static_assert(sizeof(files_struct) <= files_object_size);
static_assert(sizeof(fs_struct) <= fs_object_size);

// Budget of the deprecation message of FORK_START_STOPPED.
int start_stopped_warnings = 100;

inline void atomic_inc(atomic_t *v) { __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }

thread_info *alloc_thread_info(void)
{
	static_assert(THREAD_SIZE == 2 * PAGE_SIZE);
	return (thread_info *)__get_free_pages(GFP_KERNEL | GFP_UBC, 1);
}

void account_kernel_stack(thread_info *ti, int delta)
{
	mod_zone_page_state(page_zone(virt_to_page(ti)), NR_KERNEL_STACK, delta);
}

// A copy of orig with its own kernel stack and thread record, referenced twice.
task_struct *dup_task_struct(task_struct *orig)
{
	prepare_to_copy(orig);

	auto *tsk = (task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!tsk)
		return nullptr;
	thread_info *ti = alloc_thread_info();
	if (!ti) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	// On failure the copy holds no state area of its own: only stack and record go.
	if (arch_dup_task_struct(tsk, orig)) {
		free_pages((unsigned long)ti, 1);
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	tsk->stack = ti;
	*ti = *task_thread_info(orig);
	ti->task = tsk;
	*end_of_stack(tsk) = STACK_END_MAGIC;

	tsk->stack_canary = random32();
	tsk->usage.counter = 2;
	tsk->splice_pipe = nullptr;
	tsk->fs_excl.counter = 0;
	tsk->scm_work_list = nullptr;
	tsk->reclaim_state = nullptr;
	tsk->backing_dev_info = nullptr;
	// A new task has dirtied nothing yet.
	(void)prop_local_init_single(&tsk->dirties);
	account_kernel_stack(ti, 1);
	return tsk;
}

int copy_mm(unsigned long clone_flags, task_struct *tsk)
{
	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->last_switch_count = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;

	// A kernel thread has no space; it borrows whatever space is loaded when it runs.
	mm_struct *oldmm = current->mm;
	if (!oldmm)
		return 0;
	mm_struct *mm;
	if (clone_flags & FORK_SHARE_MM) {
		atomic_inc(&oldmm->mm_users);
		mm = oldmm;
	} else {
		mm = dup_mm(tsk);
		if (!mm)
			return -ENOMEM;
	}
	mm->token_priority = 0;
	mm->last_interval = 0;
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}


// The child's root, working directory and umask: shared with FORK_SHARE_FS (refused while an
// exec is setting the shared record up), else a private copy. A task without one (before the
// mount tree exists) passes none on.
int copy_fs(unsigned long clone_flags, task_struct *tsk)
{
	fs_struct *fs = current->fs;
	if (!fs)
		return 0;
	if (clone_flags & FORK_SHARE_FS) {
		write_lock(&fs->lock);
		if (fs->in_exec) {
			write_unlock(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		write_unlock(&fs->lock);
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

// The I/O scheduler's context: shared with FORK_SHARE_IO, else a fresh one when the parent's
// priority has a class, so that the child keeps the priority it was started with.
int copy_io(unsigned long clone_flags, task_struct *tsk)
{
	io_context *ioc = current->io_context;
	tsk->io_context = nullptr;
	if (!ioc)
		return 0;
	if (clone_flags & FORK_SHARE_IO) {
		// A context whose last reference is going cannot be shared any more.
		long c = __atomic_load_n(&ioc->refcount, __ATOMIC_SEQ_CST);
		do {
			if (!c)
				return -ENOMEM;
		} while (!__atomic_compare_exchange_n(&ioc->refcount, &c, c + 1, false, __ATOMIC_SEQ_CST,
						      __ATOMIC_SEQ_CST));
		__atomic_add_fetch(&ioc->nr_tasks, 1, __ATOMIC_SEQ_CST);
		tsk->io_context = ioc;
	} else if (IOPRIO_PRIO_CLASS(ioc->ioprio) != IOPRIO_CLASS_NONE) {
		tsk->io_context = alloc_io_context(GFP_KERNEL, -1);
		if (!tsk->io_context)
			return -ENOMEM;
		tsk->io_context->ioprio = ioc->ioprio;
	}
	return 0;
}

// Undoes copy_io for a child that never ran: its task count and its reference.
void uncopy_io(task_struct *tsk)
{
	io_context *ioc = tsk->io_context;
	if (!ioc)
		return;
	tsk->io_context = nullptr;
	__atomic_sub_fetch(&ioc->nr_tasks, 1, __ATOMIC_SEQ_CST);
	put_io_context(ioc);
}

// The creator's user over its process limit, unless privileged or root.
bool over_process_limit(task_struct *p)
{
	user_struct *user = p->real_cred->user;
	if (!user || user == &root_user)
		return false;
	if ((unsigned long)user->processes.counter < task_rlimit(p, RLIMIT_NPROC))
		return false;
	return !capable(CAP_SYS_ADMIN) && !capable(CAP_SYS_RESOURCE);
}

exec_domain *task_exec_domain(task_struct *p) { return task_thread_info(p)->exec_domain; }

// Handler tables are freed through RCU, so the lock and queue keep their state across reuse.
void sighand_ctor(void *data)
{
	auto *sighand = (sighand_struct *)data;
	spin_lock_init(&sighand->siglock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}
}  // namespace

extern "C" {
void fork_init(unsigned long mempages)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(task_struct), 16, SLAB_PANIC | SLAB_UBC,
					       nullptr);
	arch_task_cache_init();

	// At most half of memory in kernel stacks: each takes THREAD_SIZE / PAGE_SIZE pages.
	max_threads = mempages / (8 * THREAD_SIZE / PAGE_SIZE);
	if (max_threads < 20)
		max_threads = 20;

	init_task.signal->rlim[RLIMIT_NPROC].rlim_cur = max_threads / 2;
	init_task.signal->rlim[RLIMIT_NPROC].rlim_max = max_threads / 2;
	init_task.signal->rlim[RLIMIT_SIGPENDING] = init_task.signal->rlim[RLIMIT_NPROC];
}

void proc_caches_init(void)
{
	const unsigned long flags = SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_UBC;
	sighand_cachep = kmem_cache_create("sighand_cache", sighand_object_size, cache_line,
					   flags | SLAB_DESTROY_BY_RCU, sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(signal_struct), cache_line, flags, nullptr);
	files_cachep = kmem_cache_create("files_cache", files_object_size, cache_line, flags, nullptr);
	fs_cachep = kmem_cache_create("fs_cache", fs_object_size, cache_line, flags, nullptr);
	mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), cache_line, flags, nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(vm_area_struct), 4, SLAB_PANIC | SLAB_UBC,
					   nullptr);
	mmap_init();
}

int copy_sighand(unsigned long clone_flags, task_struct *tsk)
{
	if (clone_flags & FORK_SHARE_HANDLERS) {
		__atomic_add_fetch(&current->sighand->count.counter, 1, __ATOMIC_SEQ_CST);
		tsk->sighand = current->sighand;
		return 0;
	}
	auto *sig = (sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	tsk->sighand = sig;
	if (!sig)
		return -ENOMEM;
	sig->count.counter = 1;
	memcpy(sig->action, current->sighand->action, sizeof(sig->action));
	return 0;
}

void __cleanup_sighand(sighand_struct *sighand)
{
	if (__atomic_sub_fetch(&sighand->count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		kmem_cache_free(sighand_cachep, sighand);
}

int copy_signal(unsigned long clone_flags, task_struct *tsk)
{
	if (clone_flags & FORK_SAME_GROUP)
		return 0;
	auto *sig = (signal_struct *)kmem_cache_zalloc(signal_cachep, GFP_KERNEL);
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;
	sig->count.counter = 1;
	sig->live.counter = 1;
	init_waitqueue_head(&sig->wait_chldexit);
	sig->flags = (clone_flags & FORK_NEW_PIDS) ? SIGGRP_INIT_PROTECTED : 0;
	sig->curr_target = tsk;
	init_sigpending(&sig->shared_pending);
	INIT_LIST_HEAD(&sig->posix_timers);
	sig->oom_adj = current->signal->oom_adj;
	// Its callback is set when setitimer first arms it.
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);

	task_struct *leader = current->group_leader;
	spin_lock(&leader->alloc_lock);
	memcpy(sig->rlim, current->signal->rlim, sizeof(sig->rlim));
	spin_unlock(&leader->alloc_lock);
	posix_cpu_timers_init_group(sig);
	acct_init_pacct(&sig->pacct);
	tty_audit_fork(sig);
	return 0;
}

void __cleanup_signal(signal_struct *sig)
{
	taskstats_free_group(sig);
	tty_kref_put(sig->tty);
	kmem_cache_free(signal_cachep, sig);
}

int nr_processes(void)
{
	unsigned long total = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		total += per_cpu(process_counts, cpu);
	return (int)total;
}

void free_task(task_struct *tsk)
{
	auto *ti = (thread_info *)tsk->stack;
	account_kernel_stack(ti, -1);
	free_thread_info(ti);
	kmem_cache_free(task_struct_cachep, tsk);
}
EXPORT_SYMBOL(free_task);

void __put_task_struct(task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(tsk->usage.counter);
	WARN_ON(tsk == current);

	ub_task_put(tsk);
	exit_creds(tsk);
	__delayacct_tsk_free(tsk);
	put_ve(tsk->ve_task_info.owner_env);
	// A profiling tool may keep the task and free it later itself.
	if (!profile_handoff_task(tsk))
		free_task(tsk);
}
EXPORT_SYMBOL(__put_task_struct);

// Called with the task list locked. The node may not go while the child runs in it; the one
// copied with the task may have lost its last task (and been removed) since, so the child
// counts in its parent's node now. True if that node is not the one the child was set up in.
static bool adopt_parents_node(task_struct *p)
{
	bool moved = p->fsched_node != current->fsched_node;
	p->fsched_node = current->fsched_node;
	if (p->fsched_node)
		p->fsched_node->refcnt++;
	return moved;
}

// The child's priority-inheritance state: no waiters, blocked on nothing.
static void init_child_pi_state(task_struct *p)
{
	spin_lock_init(&p->pi_lock);
	plist_head_init(&p->pi_waiters);
	p->pi_blocked_on = nullptr;
}

// Flag combinations a fork refuses.
static bool clone_flags_valid(unsigned long clone_flags)
{
	if ((clone_flags & (FORK_NEW_MOUNTS | FORK_SHARE_FS)) == (FORK_NEW_MOUNTS | FORK_SHARE_FS))
		return false;
	// Threads share handlers, and shared handlers need a shared address space.
	if ((clone_flags & FORK_SAME_GROUP) && !(clone_flags & FORK_SHARE_HANDLERS))
		return false;
	if ((clone_flags & FORK_SHARE_HANDLERS) && !(clone_flags & FORK_SHARE_MM))
		return false;
	// A namespace or container init may not create siblings it could not reap.
	if ((clone_flags & FORK_AS_SIBLING) && current->signal &&
	    (current->signal->flags & SIGGRP_INIT_PROTECTED))
		return false;
	return true;
}

// The child's own state, which dup_task_struct copied from the parent: lists, times,
// counters and flags start afresh.
static void init_child_state(task_struct *p, unsigned long clone_flags)
{
	p->did_exec = 0;
	p->delays = nullptr;
	if (delayacct_on)
		__delayacct_tsk_init(p);
	p->flags &= ~TASKF_USED_SUPERPRIV;
	p->flags |= TASKF_NO_EXEC_YET | TASKF_STARTING;
	clear_bit(THR_FREEZE, &task_thread_info(p)->flags);

	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->tasks);
	INIT_LIST_HEAD(&p->ve_task_info.vetask_list);
	p->vfork_done = nullptr;
	spin_lock_init(&p->alloc_lock);
	init_sigpending(&p->pending);
	p->utime = p->stime = p->gtime = 0;
	p->utimescaled = p->stimescaled = 0;
	p->prev_utime = p->prev_stime = 0;
	p->ioac = {};
	acct_clear_integrals(p);
	posix_cpu_timers_init(p);
	p->default_timer_slack_ns = current->timer_slack_ns;
	p->lock_depth = -1;
	ktime_get_ts(&p->start_time);
	p->real_start_time = p->start_time;
	monotonic_to_bootbased(&p->real_start_time);
	p->audit_context = nullptr;
	cgroup_fork(p);
	sched_fork(p, clone_flags);
}

// The child's ids, its thread-id addresses and how its exit is signalled.
static void init_child_ids(task_struct *p, pid *pid, unsigned long clone_flags, int *child_tidptr)
{
	p->pid = pid_nr(pid);
	p->tgid = p->pid;
	if (clone_flags & FORK_SAME_GROUP)
		p->tgid = current->tgid;

	p->set_child_tid = (clone_flags & FORK_TID_TO_CHILD) ? child_tidptr : nullptr;
	p->clear_child_tid = (clone_flags & FORK_TID_CLEAR_AT_EXIT) ? child_tidptr : nullptr;
	p->robust_list = nullptr;
	INIT_LIST_HEAD(&p->pi_state_list);
	p->pi_state_cache = nullptr;
	// A thread sharing the space but not waiting for it must not share the signal stack.
	if ((clone_flags & (FORK_SHARE_MM | FORK_WAIT_RELEASE)) == FORK_SHARE_MM)
		p->sas_ss_sp = p->sas_ss_size = 0;

	clear_bit(THR_SYSCALL_TRACE, &task_thread_info(p)->flags);
	clear_bit(THR_SYSCALL_EMU, &task_thread_info(p)->flags);

	p->pdeath_signal = 0;
	p->exit_signal = (clone_flags & FORK_SAME_GROUP) ? -1 : (int)(clone_flags & FORK_EXIT_SIGNAL_MASK);
	p->exit_state = 0;
	p->group_leader = p;
	INIT_LIST_HEAD(&p->thread_group);
}

// The /proc of a new pid namespace, hidden when the creator's namespace hides its children's.
static int prepare_new_pid_ns(pid_namespace *ns)
{
	int retval = pid_ns_prepare_proc(ns);
	if (retval < 0)
		return retval;
	pid_namespace *active = ns_of_pid(task_pid(current));
	if (active && (active->flags & PID_NS_HIDE_CHILD))
		ns->flags |= PID_NS_HIDDEN;
	return 0;
}

// A sibling or a thread has the caller's parent; any other child has the caller.
static void choose_real_parent(task_struct *p, unsigned long clone_flags)
{
if (clone_flags & (FORK_AS_SIBLING | FORK_SAME_GROUP)) {
	p->real_parent = current->real_parent;
	p->parent_exec_id = current->parent_exec_id;
} else {
	p->real_parent = current;
	p->parent_exec_id = current->self_exec_id;
}
}

// The child joins its parent's children, its tracer, its group, session and the task list.
static void link_child(task_struct *p, pid *pid, unsigned long clone_flags, int trace)
{
	list_add_tail(&p->sibling, &p->real_parent->children);
	INIT_LIST_HEAD(&p->ptraced);
	INIT_LIST_HEAD(&p->ptrace_entry);
	p->parent = p->real_parent;
	p->ptrace = 0;
	if ((clone_flags & FORK_TRACE_CHILD) || trace) {
		p->ptrace = current->ptrace;
		if (p->ptrace)
			__ptrace_link(p, current->parent);
	}
	if (thread_group_leader(p)) {
		// The first task of a new pid namespace is its init: it adopts the orphans, and
		// its exit tears the namespace down.
		if ((clone_flags & FORK_NEW_PIDS) && p->nsproxy)
			p->nsproxy->pid_ns->child_reaper = p;
		// The group's real-time interval timer signals the process through it.
		p->signal->leader_pid = pid;
		p->signal->tty = tty_kref_get(current->signal->tty);
		attach_pid(p, PIDTYPE_PGID, task_pgrp(current->group_leader));
		attach_pid(p, PIDTYPE_SID, task_session(current->group_leader));
		list_add_tail(&p->tasks, &init_task.tasks);
		if (p->ve_task_info.owner_env)
			list_add_tail(&p->ve_task_info.vetask_list, &p->ve_task_info.owner_env->vetask_lh);
		__get_cpu_var(process_counts)++;
	}
	attach_pid(p, PIDTYPE_PID, pid);
	nr_threads++;
}

// The new task joins its thread group, its parent and the task lists, and counts in its
// container. Called with the task-list lock held for writing.
static void link_new_task(task_struct *p, pid *pid, unsigned long clone_flags, int trace)
{
if (clone_flags & FORK_SAME_GROUP) {
	atomic_inc(&current->signal->count);
	atomic_inc(&current->signal->live);
	p->group_leader = current->group_leader;
	list_add_tail(&p->thread_group, &p->group_leader->thread_group);
}

if (p->pid)
	link_child(p, pid, clone_flags, trace);

if (ve_struct *ve = p->ve_task_info.owner_env) {
	atomic_inc(&ve->counter);
	atomic_inc(&ve->pcounter);
}
total_forks++;
}

task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, pt_regs *regs,
			  unsigned long stack_size, int *child_tidptr, pid *pid, pid_t vpid, int trace)
{
	int retval;
	int cgroup_callbacks_done = 0;

	if (!clone_flags_valid(clone_flags))
		return ERR_PTR(-EINVAL);

	task_struct *p = dup_task_struct(current);
	if (!p)
		return ERR_PTR(-ENOMEM);

	init_child_pi_state(p);

	retval = ub_task_charge(current, p);
	if (retval)
		goto bad_fork_free;
	// The child still shares the parent's group record here: its limit is the parent's.
	retval = -EAGAIN;
	if (over_process_limit(p))
		goto bad_fork_uncharge;
	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_uncharge;

	// Read without the lock: forks in flight may overshoot by their number.
	retval = -EAGAIN;
	if (nr_threads >= max_threads)
		goto bad_fork_cleanup_count;
	if (task_exec_domain(p) && !try_module_get(task_exec_domain(p)->module))
		goto bad_fork_cleanup_count;

	init_child_state(p, clone_flags);

	retval = perf_event_init_task(p);
	if (retval)
		goto bad_fork_cleanup_perf;
	retval = audit_alloc(p);
	if (retval)
		goto bad_fork_cleanup_perf;
	retval = copy_semundo(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_audit;
	retval = copy_files(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_semundo;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(clone_flags, p, 0);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_io(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_namespaces;
	retval = copy_thread(clone_flags, stack_start, stack_size, p, regs);
	if (retval)
		goto bad_fork_cleanup_io;

	if (pid != &init_struct_pid) {
		retval = -ENOMEM;
		pid = alloc_pid(p->nsproxy ? p->nsproxy->pid_ns : &init_pid_ns, vpid);
		if (!pid)
			goto bad_fork_cleanup_io;
	}
	if ((clone_flags & FORK_NEW_PIDS) && p->nsproxy) {
		retval = prepare_new_pid_ns(p->nsproxy->pid_ns);
		if (retval < 0)
			goto bad_fork_free_pid;
	}

	init_child_ids(p, pid, clone_flags, child_tidptr);

	cgroup_fork_callbacks(p);
	cgroup_callbacks_done = 1;

	write_lock_irq(&tasklist_lock);

	choose_real_parent(p, clone_flags);

	// A signal that reached the parent while the child was built would miss the child: the
	// fork starts again after it is handled (not for a task restored under a chosen pid).
	recalc_sigpending();
	if (signal_pending(current) && !vpid) {
		write_unlock_irq(&tasklist_lock);
		retval = -ERESTARTNOINTR;
		goto bad_fork_free_pid;
	}

	link_new_task(p, pid, clone_flags, trace);
	if (adopt_parents_node(p)) {
		write_unlock_irq(&tasklist_lock);
		sched_move_task(p);
	} else {
		write_unlock_irq(&tasklist_lock);
	}

	cgroup_post_fork(p);
	perf_event_fork(p);
	return p;

bad_fork_free_pid:
	// The new name space's /proc mount holds the name space: it goes with the failed child.
	if ((clone_flags & FORK_NEW_PIDS) && p->nsproxy)
		pid_ns_release_proc(p->nsproxy->pid_ns);
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_io:
	uncopy_io(p);
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & FORK_SAME_GROUP))
		__cleanup_signal(p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_semundo:
	exit_sem(p);
bad_fork_cleanup_audit:
	audit_free(p);
bad_fork_cleanup_perf:
	perf_event_free_task(p);
	cgroup_exit(p, cgroup_callbacks_done);
	__delayacct_tsk_free(p);
	if (task_exec_domain(p))
		module_put(task_exec_domain(p)->module);
bad_fork_cleanup_count:
	if (p->real_cred->user)
		__atomic_sub_fetch(&p->real_cred->user->processes.counter, 1, __ATOMIC_SEQ_CST);
	exit_creds(p);
bad_fork_uncharge:
	ub_task_uncharge(p);
	ub_task_put(p);
bad_fork_free:
	free_task(p);
	return ERR_PTR(retval);
}

task_struct *fork_idle(int cpu)
{
	pt_regs regs;
	idle_regs(&regs);
	task_struct *task = copy_process(FORK_SHARE_MM, 0, &regs, 0, nullptr, &init_struct_pid, 0, 0);
	if (!IS_ERR(task))
		init_idle(task, cpu);
	return task;
}

long do_fork_pid(unsigned long clone_flags, unsigned long stack_start, pt_regs *regs,
		 unsigned long stack_size, int *parent_tidptr, int *child_tidptr, pid_t vpid)
{
	long nr;
	int trace = 0;

	if (clone_flags & FORK_NEW_USERS) {
		if (clone_flags & FORK_SAME_GROUP)
			return -EINVAL;
		if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SETUID) || !capable(CAP_SETGID))
			return -EPERM;
	}

	if ((clone_flags & FORK_START_STOPPED) && start_stopped_warnings > 0 && printk_ratelimit()) {
		start_stopped_warnings--;
		printk("<6>fork(): process `%s' used deprecated clone flags 0x%lx\n", current->comm,
		       clone_flags & FORK_START_STOPPED);
	}

	int vi = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_DOFORK, (void *)clone_flags);
	if (vi & 2)
		return -ENOBUFS;
	if (vi & 1)
		return -ERESTARTNOINTR;

	// Only forks from user mode can be reported to a tracer.
	if ((regs->cs & 3) == 3 && !(clone_flags & FORK_NO_FORCED_TRACE)) {
		if (clone_flags & FORK_WAIT_RELEASE)
			trace = (current->ptrace & TRACEF_VFORK) ? PTRACE_EVENT_VFORK : 0;
		else if ((clone_flags & FORK_EXIT_SIGNAL_MASK) != SIGCHLD)
			trace = (current->ptrace & TRACEF_CLONE) ? PTRACE_EVENT_CLONE : 0;
		else
			trace = (current->ptrace & TRACEF_FORK) ? PTRACE_EVENT_FORK : 0;
	}

	task_struct *p = copy_process(clone_flags, stack_start, regs, stack_size, child_tidptr, nullptr, vpid,
				      trace);
	if (!IS_ERR(p)) {
		completion vfork;

		trace_sched_process_fork(current, p);
		audit_finish_fork(p);
		nr = __task_pid_nr_ns(p, PIDTYPE_PID, nullptr);
		if (clone_flags & FORK_TID_TO_PARENT) {
			int tid = (int)nr;
			(void)copy_to_user(parent_tidptr, &tid, sizeof(tid));
		}
		if (clone_flags & FORK_WAIT_RELEASE) {
			p->vfork_done = &vfork;
			init_completion(&vfork);
		}
		// A traced child stops for its tracer before it runs any code of its own.
		if (p->ptrace) {
			sigaddset(&p->pending.signal, SIGSTOP);
			set_bit(THR_SIGPENDING, &task_thread_info(p)->flags);
		}
		p->flags &= ~TASKF_STARTING;
		virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_DOFORKRET, p);

		if (clone_flags & FORK_START_STOPPED) {
			sigaddset(&p->pending.signal, SIGSTOP);
			set_bit(THR_SIGPENDING, &task_thread_info(p)->flags);
			p->state = __TASK_STOPPED | TASK_WAKEKILL;
		} else {
			wake_up_new_task(p, clone_flags);
		}

		if (trace) {
			current->ptrace_message = (unsigned long)nr;
			ptrace_notify(ptrace_event_code(trace));
		}
		if (clone_flags & FORK_WAIT_RELEASE) {
			if (current->mm)
				current->flags |= TASKF_FREEZER_SKIP;
			wait_for_completion(&vfork);
			if (current->mm) {
				current->flags &= ~TASKF_FREEZER_SKIP;
				// The freezer counted the waiting parent as frozen: a freeze under way
				// takes it here, before it runs on.
				try_to_freeze();
			}
			if (current->ptrace & TRACEF_VFORK_DONE) {
				current->ptrace_message = (unsigned long)nr;
				ptrace_notify(ptrace_event_code(PTRACE_EVENT_VFORK_DONE));
			}
		}
	} else {
		nr = PTR_ERR(p);
	}

	virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_DOFORKPOST, (void *)nr);
	return nr;
}
EXPORT_SYMBOL(do_fork_pid);

long do_fork(unsigned long clone_flags, unsigned long stack_start, pt_regs *regs, unsigned long stack_size,
	     int *parent_tidptr, int *child_tidptr)
{
	return do_fork_pid(clone_flags, stack_start, regs, stack_size, parent_tidptr, child_tidptr, 0);
}

long sys_unshare(unsigned long unshare_flags)
{
	// What sharing one thing implies for the others.
	if (unshare_flags & FORK_SAME_GROUP)
		unshare_flags |= FORK_SHARE_MM;
	if (unshare_flags & FORK_SHARE_MM)
		unshare_flags |= FORK_SHARE_HANDLERS;
	if ((unshare_flags & FORK_SHARE_HANDLERS) && current->signal->count.counter > 1)
		unshare_flags |= FORK_SAME_GROUP;
	if (unshare_flags & FORK_NEW_MOUNTS)
		unshare_flags |= FORK_SHARE_FS;

	// A multi-threaded caller cannot unshare its handlers or its address space.
	if ((unshare_flags & ~(FORK_SHARE_MM | FORK_SHARE_FS | FORK_SHARE_FILES | FORK_SHARE_HANDLERS |
			       FORK_SAME_GROUP | FORK_NEW_MOUNTS | FORK_SHARE_SEMUNDO | FORK_NEW_UTS |
			       FORK_NEW_IPC | FORK_NEW_NET)) ||
	    (unshare_flags & FORK_SAME_GROUP))
		return -EINVAL;

	fs_struct *new_fs = nullptr;
	files_struct *new_fd = nullptr;
	struct nsproxy *new_nsproxy = nullptr;
	int err = 0;
	fs_struct *fs = current->fs;
	if ((unshare_flags & FORK_SHARE_FS) && fs && fs->users > 1) {
		new_fs = copy_fs_struct(fs);
		if (!new_fs)
			return -ENOMEM;
	}
	if (((unshare_flags & FORK_SHARE_HANDLERS) && current->sighand->count.counter > 1) ||
	    ((unshare_flags & FORK_SHARE_MM) && current->mm && current->mm->mm_users.counter > 1)) {
		err = -EINVAL;
		goto out;
	}
	err = unshare_fd(unshare_flags, &new_fd);
	if (err)
		goto out;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, new_fs);
	if (err) {
		drop_unshared_fd(new_fd);
		goto out;
	}
	// A task leaving its IPC name space, or its undo-list group, applies its undo records now.
	if (unshare_flags & (FORK_SHARE_SEMUNDO | FORK_NEW_IPC))
		exit_sem(current);
	if (new_nsproxy) {
		switch_task_namespaces(current, new_nsproxy);
		new_nsproxy = nullptr;
	}
	if (new_fs) {
		// The old record is freed below if this task was its last user.
		spin_lock(&current->alloc_lock);
		write_lock(&fs->lock);
		current->fs = new_fs;
		new_fs = --fs->users ? nullptr : fs;
		write_unlock(&fs->lock);
		spin_unlock(&current->alloc_lock);
	}
	if (new_fd)
		switch_task_files(current, new_fd);
out:
	if (new_fs)
		free_fs_struct(new_fs);
	return err;
}

int sys_set_tid_address(int *tidptr)
{
	current->clear_child_tid = tidptr;
	return __task_pid_nr_ns(current, PIDTYPE_PID, nullptr);
}
}
