// Signals: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void signals_init(void);

struct task_struct;
struct signal_struct;
struct sighand_struct;
// The signal side of a new task: the handler table (shared or copied) and the group's state
// (shared by threads of one group, new for a new group); their final release.
int copy_sighand(unsigned long clone_flags, task_struct *tsk);
int copy_signal(unsigned long clone_flags, task_struct *tsk);
void __cleanup_sighand(sighand_struct *sighand);
void __cleanup_signal(signal_struct *sig);
// Recomputes the current task's signal-pending flag.
void recalc_sigpending(void);
}
