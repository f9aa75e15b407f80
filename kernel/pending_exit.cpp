// Services of credentials and the scheduler that exit and signals call, until those exist:
// the capability test on the effective set, and the one-CPU answers of the scheduler.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
int capable(int cap)
{
	const struct cred *c = current->cred;
	if (!c || cap < 0 || cap >= 64)
		return 0;
	return (c->cap_effective.cap[cap / 32] >> (cap % 32)) & 1;
}

// One CPU: only the current task runs, and it sees its own flags.
int task_curr(const task_struct *p) { return p == current; }
void kick_process(task_struct *) {}

}
