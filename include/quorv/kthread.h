// Kernel threads: created stopped in a container by the creator thread, started by waking them.
#pragma once

#include <quorv/err.h>
#include <quorv/sched.h>

extern "C" {
struct ve_struct;

// A new task running threadfn(data) once woken, named from the format; or an error pointer.
task_struct *kthread_create_ve(ve_struct *ve, int (*threadfn)(void *data), void *data,
			       const char *namefmt, ...) __attribute__((format(printf, 4, 5)));
int kthread_should_stop(void);
int kthread_stop(task_struct *k);
// Binds a created, not yet started thread to one CPU.
void kthread_bind(task_struct *k, unsigned int cpu);
int kthreadd(void *unused);
}
