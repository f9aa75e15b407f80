// The exit side of futexes until they exist: a task can own no robust or priority-inheritance
// futex, so there is nothing to release.
#include <quorv/futex.h>

extern "C" {
void exit_robust_list(task_struct *) {}
void exit_pi_state_list(task_struct *) {}
}
