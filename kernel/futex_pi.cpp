// Priority-inheritance futexes: the states a task owns, handed on when it dies. No PI state is
// kept yet (the PI commands answer -ENOSYS), so a dying task owns none.
#include <quorv/bug.h>
#include <quorv/futex.h>
#include <quorv/list.h>
#include <quorv/sched.h>

extern "C" void exit_pi_state_list(task_struct *curr) { WARN_ON(!list_empty(&curr->pi_state_list)); }
