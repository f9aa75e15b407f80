// The pending tests the sleeping paths ask: a task's pending flag, and a pending SIGKILL.
#include <quorv/export.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" {
int signal_pending(task_struct *p) { return test_tsk_sigpending(p); }
EXPORT_SYMBOL(signal_pending);

int fatal_signal_pending(task_struct *p)
{
	return signal_pending(p) && sigismember(&p->pending.signal, SIGKILL);
}
}
