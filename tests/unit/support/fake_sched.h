// A small stand-in for the scheduler: each task is a host thread, schedule() blocks the
// thread until wake_up_process() makes its task runnable again.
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
// Marks a signal pending (or not) for p; a pending signal wakes an interruptible sleep.
void fake_task_set_signal(task_struct *p, bool pending);
// True while p sleeps in schedule().
bool fake_task_sleeping(task_struct *p);
