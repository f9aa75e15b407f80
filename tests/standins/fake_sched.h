// The fake scheduler: each task is a host thread, schedule() blocks the thread until
// wake_up_process() makes its task runnable again. Reset before every test.
#pragma once

#include <functional>

#include <quorv/sched.h>

struct fake_task;

// Starts fn on a new thread whose current is a fresh task of the given priority.
fake_task *fake_task_start(const char *name, std::function<void()> fn, int prio = DEFAULT_PRIO);
task_struct *fake_task_struct(fake_task *t);
// Blocks until the task sleeps in schedule().
void fake_task_wait_sleeping(fake_task *t);
// Waits for the task's function to return, then frees the task.
void fake_task_join(fake_task *t);
// The two halves of fake_task_join, for a task whose record others still hold after it ends.
void fake_task_wait_ended(fake_task *t);
void fake_task_free(fake_task *t);
// Called by an exiting task: its frames (a kernel thread's own record, a completion others
// still wait on) stay until the task is joined, as a kernel stack lives until its task is
// freed. Returns at once on a thread that fake_task_start did not make.
void fake_task_exit_hold(void);
// Runs fn on the calling thread with p as the current task.
void fake_task_run_as(task_struct *p, const std::function<void()> &fn);
// Marks a signal pending (or not) for p; a pending signal wakes an interruptible sleep, and a
// killable one: every signal here is fatal.
void fake_task_set_signal(task_struct *p, bool pending);
// True while p sleeps in schedule().
bool fake_task_sleeping(task_struct *p);
// Waits until p sleeps in schedule() in the given state (not yet woken) and returns the
// timeout of that sleep in jiffies (MAX_SCHEDULE_TIMEOUT for none).
long fake_task_wait_asleep(task_struct *p, long state);
// Ends p's timed sleep as if its time had run out, and waits until p has left it.
void fake_task_time_out(task_struct *p);
// While on, a timed sleep ends only by a wake-up or fake_task_time_out, never by the host's
// clock, so that a test steps a periodic thread one period at a time. Off after each test.
void host_hold_timeouts(bool on);

// Sets the calling thread's need-reschedule flag.
void host_set_need_resched(bool on);
// What the scheduler tells the idle governors of this CPU: tasks waiting for I/O, and the load
// average (11 fraction bits). Both 0 after each test.
void host_set_cpu_load(unsigned long iowait, unsigned long load);
// What the container times' cycle counter reads; 0 after each test.
void host_set_cycles(u64 cycles);
// Replaces wait_task_inactive's answer (by default a task in the expected state is off the
// CPU with switch count 1), to show a task that ran meanwhile.
void host_set_wait_task_inactive(std::function<unsigned long(task_struct *, long)> fn);

// The tickless balancer CPU the scheduler names (-1 for none), and how often
// wake_up_idle_cpu was called for a CPU.
void host_set_nohz_balancer(int cpu);
int host_idle_kicks(int cpu);
