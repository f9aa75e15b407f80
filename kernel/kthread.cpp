// Kernel threads (placeholder until processes exist: the creator thread never runs, and no
// thread can be made, so every request fails).
#include <quorv/errno.h>
#include <quorv/kthread.h>

extern "C" {
int kthreadd(void *) { return 0; }

task_struct *kthread_create_ve(ve_struct *, int (*)(void *), void *, const char *, ...)
{
	return ERR_PTR(-ENOSYS);
}

int kthread_should_stop(void) { return 0; }
int kthread_stop(task_struct *) { return -EINTR; }
}
