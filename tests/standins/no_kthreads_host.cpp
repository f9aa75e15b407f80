// For scheduler tests that start no kernel threads: the migration and interrupt-thread code the scheduler
// links to finds creation failing and nothing to stop.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kthread.h>

extern "C" {
task_struct *kthread_create_ve(ve_struct *, int (*)(void *), void *, const char *, ...)
{
	return (task_struct *)ERR_PTR(-ENOMEM);
}
int kthread_should_stop(void) { return 1; }
int kthread_stop(task_struct *) { return 0; }
void kthread_bind(task_struct *, unsigned int) {}
}
