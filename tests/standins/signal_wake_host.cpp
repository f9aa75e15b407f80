// Signals that only wake, for the freezer's fake signal: no signal is ever queued, so a task's
// pending flag is set by a wake-up and recomputed to stay only while a freeze request waits.
#include <quorv/freezer.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" {
int recalc_sigpending_tsk(task_struct *) { return 0; }

void recalc_sigpending(void)
{
	if (!freezing(current))
		clear_tsk_sigpending(current);
}

void signal_wake_up(task_struct *t, int resume)
{
	set_tsk_sigpending(t);
	wake_up_state(t, TASK_INTERRUPTIBLE | (resume ? TASK_WAKEKILL : 0));
}
}
