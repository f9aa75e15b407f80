// Kernel threads: every one is forked by the creator thread kthreadd on request, reports
// back to the requester and sleeps until the requester wakes it.
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/export.h>
#include <quorv/kthread.h>
#include <quorv/list.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/ve.h>
#include <trace/sched.h>

// The tracepoints of stopping a kernel thread fired below.
DEFINE_TRACE(sched_kthread_stop)
DEFINE_TRACE(sched_kthread_stop_ret)

#include <stdarg.h>

namespace {
// A request, on the requester's stack until done is completed.
struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	ve_struct *ve;
	task_struct *result;
	completion done;
	list_head list;
};

// On the new thread's stack; the task's vfork_done points at exited.
struct kthread {
	int should_stop;
	completion exited;
};

// Share the creator's file-system context and descriptor table; SIGCHLD on exit.
constexpr unsigned long kthread_clone_flags = 0x00000200 | 0x00000400 | 17;

DEFINE_SPINLOCK(kthread_create_lock);
LIST_HEAD(kthread_create_list);

kthread *to_kthread(task_struct *k) { return container_of(k->vfork_done, kthread, exited); }

int kthread_start(void *_create)
{
	auto *create = static_cast<kthread_create_info *>(_create);
	int (*threadfn)(void *data) = create->threadfn;
	void *data = create->data;
	kthread self;

	self.should_stop = 0;
	init_completion(&self.exited);
	current->vfork_done = &self.exited;

	if (create->ve != &ve0) {
		BUG_ON(!do_ve_enter_hook);
		int err = do_ve_enter_hook(create->ve, 0);
		if (err < 0) {
			create->result = (task_struct *)ERR_PTR(err);
			complete(&create->done);
			do_exit(err);
		}
	}

	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	complete(&create->done);
	schedule();

	int ret = -EINTR;
	if (!__atomic_load_n(&self.should_stop, __ATOMIC_SEQ_CST))
		ret = threadfn(data);
	// The exit path completes self.exited, so this frame must stay until then.
	do_exit(ret);
}

void create_kthread(kthread_create_info *create)
{
	int pid = kernel_thread(kthread_start, create, kthread_clone_flags);
	if (pid < 0) {
		create->result = (task_struct *)ERR_PTR(pid);
		complete(&create->done);
	}
}
}  // namespace

extern "C" {
task_struct *kthreadd_task;
task_struct *kthread_create_ve(ve_struct *ve, int (*threadfn)(void *data), void *data,
			       const char *namefmt, ...)
{
	kthread_create_info create;

	create.threadfn = threadfn;
	create.data = data;
	create.ve = ve;
	create.result = nullptr;
	init_completion(&create.done);

	spin_lock(&kthread_create_lock);
	list_add_tail(&create.list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);

	wake_up_process(kthreadd_task);
	wait_for_completion(&create.done);

	if (!IS_ERR(create.result)) {
		sched_param param = {0};
		va_list args;
		va_start(args, namefmt);
		vsnprintf(create.result->comm, sizeof(create.result->comm), namefmt, args);
		va_end(args);
		// It inherited kthreadd's policy and CPUs.
		sched_setscheduler_nocheck(create.result, SCHED_NORMAL, &param);
		set_cpus_allowed_ptr(create.result, cpu_possible_mask);
	}
	return create.result;
}
EXPORT_SYMBOL(kthread_create_ve);

void kthread_bind(task_struct *p, unsigned int cpu)
{
	// Must not be running, or the new mask would race with its own migration.
	if (!wait_task_inactive(p, TASK_UNINTERRUPTIBLE)) {
		WARN_ON(1);
		return;
	}
	// Set directly: a CPU's own threads are bound before it comes up, when an affinity change
	// would refuse it as inactive and leave the thread free to run anywhere. The first
	// wake-up places it on the CPU.
	cpumask_copy(&p->cpus_allowed, cpumask_of(cpu));
	p->rt.nr_cpus_allowed = 1;
	p->flags |= PF_THREAD_BOUND;
}

int kthread_should_stop(void)
{
	return __atomic_load_n(&to_kthread(current)->should_stop, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(kthread_should_stop);

int kthread_stop(task_struct *k)
{
	trace_sched_kthread_stop(k);
	get_task_struct(k);
	// Cleared by the exit path once the thread has gone; its stack lives while k is held.
	if (__atomic_load_n(&k->vfork_done, __ATOMIC_SEQ_CST)) {
		kthread *kt = to_kthread(k);
		__atomic_store_n(&kt->should_stop, 1, __ATOMIC_SEQ_CST);
		wake_up_process(k);
		wait_for_completion(&kt->exited);
	}
	int ret = k->exit_code;
	put_task_struct(k);
	trace_sched_kthread_stop_ret(ret);
	return ret;
}
EXPORT_SYMBOL(kthread_stop);

int kthreadd(void *)
{
	task_struct *tsk = current;

	set_task_comm(tsk, "kthreadd");
	ignore_signals(tsk);
	set_cpus_allowed_ptr(tsk, cpu_possible_mask);
	// Never frozen; its children inherit the exemption until they choose otherwise.
	tsk->flags |= TASKF_NO_FREEZE | TASKF_FREEZER_NOSIG;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			auto *create = list_entry(kthread_create_list.next, kthread_create_info, list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
	return 0;
}
}
