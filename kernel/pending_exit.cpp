// Services of the scheduler that exit and signals call, until it exists: the one-CPU answers.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
// One CPU: only the current task runs, and it sees its own flags.
int task_curr(const task_struct *p) { return p == current; }
void kick_process(task_struct *) {}

}
