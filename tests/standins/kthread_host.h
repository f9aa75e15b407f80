// Host kernel threads: each is a fake-scheduler thread that sleeps until woken, then runs its
// function. Tests reap them, and can make creation fail.
#pragma once

struct task_struct;

// The next n creations fail with -ENOMEM (0: none fails).
void host_kthread_fail_next(int n);
// Creations still to fail.
int host_kthread_failures_left(void);
// Stops threads never woken and waits for every thread created so far to end.
void host_kthreads_reap(void);
// Waits until k (woken) has returned from its function.
void host_kthread_wait_returned(task_struct *k);
// Threads created so far and not yet reaped.
int host_kthreads_live(void);
// The task of the thread created last and not yet reaped (null when none is live).
task_struct *host_kthread_newest(void);
// Waits until every live thread sleeps in schedule() in the given state (not yet woken); one
// whose function has returned never does.
void host_kthreads_wait_asleep(long state);
// The next thread created gets its stop request, with the wake-up, just after its first look
// at kthread_should_stop() has found none: the window a sleep loop must close.
void host_kthread_stop_next_after_look(void);
// Once that stop has come: waits until k's function has returned (true) or k sleeps
// interruptibly with the stop missed (false; it is then woken once more, so that it can end).
bool host_kthread_ends_after_stop(task_struct *k);
