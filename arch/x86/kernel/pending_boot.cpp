// Kernel threads until thread creation and switching exist: kernel_thread only records the
// request and hands out the pid the thread will have; run_pending_kernel_threads then runs
// the recorded functions one after the other on the caller's stack, the caller's task
// carrying each thread's pid meanwhile.
#include <quorv/errno.h>
#include <quorv/sched.h>

namespace {
struct pending_thread {
	int (*fn)(void *);
	void *arg;
	pid_t pid;
};
constexpr int max_pending = 4;
pending_thread pending[max_pending];
int nr_pending;
pid_t last_pid;
}  // namespace

extern "C" {

int kernel_thread(int (*fn)(void *), void *arg, unsigned long)
{
	if (nr_pending == max_pending)
		return -EAGAIN;
	pending[nr_pending++] = {fn, arg, ++last_pid};
	return last_pid;
}

void run_pending_kernel_threads(void)
{
	task_struct *tsk = current;
	pid_t pid = tsk->pid, tgid = tsk->tgid;
	for (int i = 0; i < nr_pending; i++) {
		tsk->pid = tsk->tgid = pending[i].pid;
		pending[i].fn(pending[i].arg);
	}
	nr_pending = 0;
	tsk->pid = pid;
	tsk->tgid = tgid;
}
}
