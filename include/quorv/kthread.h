// Kernel threads: created stopped in a container by the creator thread, started by waking them.
#pragma once

#include <quorv/err.h>
#include <quorv/task_state.h>
#include <quorv/ve.h>

extern "C" {
struct ve_struct;

// A new task running threadfn(data) once woken, named from the format; or an error pointer.
task_struct *kthread_create_ve(ve_struct *ve, int (*threadfn)(void *data), void *data,
			       const char *namefmt, ...) __attribute__((format(printf, 4, 5)));
int kthread_should_stop(void);
// The thread's exit code, or -EINTR when it was stopped before it ever ran its function.
int kthread_stop(task_struct *k);
// Binds a created thread, not yet woken, to one CPU.
void kthread_bind(task_struct *k, unsigned int cpu);
// The creator thread's body.
int kthreadd(void *unused);

extern task_struct *kthreadd_task;
// Moves the calling thread into a container; installed by the container management module.
extern int (*do_ve_enter_hook)(ve_struct *ve, unsigned int flags);
}

// Threads created from inside the system belong to the host.
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_ve(&ve0, (threadfn), (data), namefmt, ##__VA_ARGS__)

#define kthread_run(threadfn, data, namefmt, ...) ({                               \
	task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
	if (!IS_ERR(__k))                                                          \
		wake_up_process(__k);                                              \
	__k;                                                                       \
})
