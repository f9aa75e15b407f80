// Host forking of kernel threads for the tests of the real kernel-thread code: each forked
// thread is a fake-scheduler task that runs its function and then the exit path's
// hand-shake (exit code, vfork_done). A creator thread kthreadd runs for the time of a test.
#pragma once

// Starts a kthreadd and sets kthreadd_task; a test stops it before it ends.
void host_start_kthreadd(void);
void host_stop_kthreadd(void);
// The next n forks fail with -ENOMEM.
void host_fork_fail_next(int n);
// Waits for every forked thread to end; threads still asleep must have been stopped first.
void host_forked_join_all(void);
// Threads forked and not joined.
int host_forked_live(void);
