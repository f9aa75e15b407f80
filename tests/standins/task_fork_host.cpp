// Host forking of kernel threads: a fake-scheduler task per fork; do_exit records the exit
// code, completes vfork_done as the exit path does and leaves the task's function. Stands in
// for kernel_thread of arch/x86/kernel/process_32.cpp, which the tests of kernel threads never reach
// otherwise.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"
#include "task_fork_host.h"

#include <quorv/completion.h>
#include <quorv/errno.h>
#include <quorv/exit.h>
#include <quorv/kthread.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/string.h>

namespace {
std::mutex forked_lock;
std::vector<fake_task *> forked;
int fail_next;
int next_pid = 100;
thread_local jmp_buf *exit_point;
fake_task *kthreadd_thread;

void task_fork_host_reset() { fail_next = 0; }
HOST_RESET_HOOK(task_fork_host_reset);
}  // namespace

void host_start_kthreadd(void)
{
	kthreadd_thread = fake_task_start("kthreadd", [] {
		jmp_buf env;
		exit_point = &env;
		if (!setjmp(env))
			kthreadd(nullptr);
	});
	fake_task_wait_sleeping(kthreadd_thread);
	kthreadd_task = fake_task_struct(kthreadd_thread);
}

namespace {
bool kthreadd_must_exit;
int kthreadd_exit_fn(void *) { return 0; }
}

// kthreadd never returns: the fork it makes for this last request is its way out.
void host_stop_kthreadd(void)
{
	// kthreadd may still be returning from the fork of an earlier request: only once it sleeps
	// again is the next fork the last one.
	fake_task_wait_sleeping(kthreadd_thread);
	__atomic_store_n(&kthreadd_must_exit, true, __ATOMIC_SEQ_CST);
	task_struct *k = kthread_create(kthreadd_exit_fn, nullptr, "last");
	if (!IS_ERR(k))
		kthread_stop(k);
	fake_task_join(kthreadd_thread);
	kthreadd_thread = nullptr;
	kthreadd_task = nullptr;
	__atomic_store_n(&kthreadd_must_exit, false, __ATOMIC_SEQ_CST);
}

void host_fork_fail_next(int n) { fail_next = n; }

void host_forked_join_all(void)
{
	std::vector<fake_task *> all;
	{
		std::lock_guard<std::mutex> g(forked_lock);
		all.swap(forked);
	}
	for (fake_task *t : all)
		fake_task_join(t);
}

int host_forked_live(void)
{
	std::lock_guard<std::mutex> g(forked_lock);
	return (int)forked.size();
}

extern "C" {
int kernel_thread(int (*fn)(void *), void *arg, unsigned long)
{
	if (fail_next > 0) {
		fail_next--;
		return -ENOMEM;
	}
	int pid = __atomic_add_fetch(&next_pid, 1, __ATOMIC_SEQ_CST);
	fake_task *t = fake_task_start("kthread", [fn, arg] {
		jmp_buf env;
		exit_point = &env;
		if (!setjmp(env))
			do_exit(fn(arg));
	});
	fake_task_struct(t)->pid = pid;
	{
		std::lock_guard<std::mutex> g(forked_lock);
		forked.push_back(t);
	}
	if (current == kthreadd_task && __atomic_load_n(&kthreadd_must_exit, __ATOMIC_SEQ_CST))
		longjmp(*exit_point, 1);
	return pid;
}

void do_exit(long code)
{
	task_struct *tsk = current;
	tsk->exit_code = (int)code;
	completion *vfork_done = __atomic_exchange_n(&tsk->vfork_done, nullptr, __ATOMIC_SEQ_CST);
	if (vfork_done)
		complete(vfork_done);
	// kthread_stop may still be inside the completion that lives in this frame.
	fake_task_exit_hold();
	longjmp(*exit_point, 1);
}

void set_task_comm(task_struct *tsk, const char *buf) { strlcpy(tsk->comm, buf, sizeof(tsk->comm)); }
void ignore_signals(task_struct *) {}
}
