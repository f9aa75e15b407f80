// Host kernel threads: each is a fake-scheduler thread that sleeps until woken, then runs its
// function. Tests reap them, and can make creation fail.
#pragma once

// The next n creations fail with -ENOMEM (0: none fails).
void host_kthread_fail_next(int n);
// Creations still to fail.
int host_kthread_failures_left(void);
// Stops threads never woken and waits for every thread created so far to end.
void host_kthreads_reap(void);
// Threads created so far and not yet reaped.
int host_kthreads_live(void);
