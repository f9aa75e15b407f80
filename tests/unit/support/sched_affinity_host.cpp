// Host stand-in of the scheduler's CPU binding: the host threads run wherever the host puts
// them, so the request is accepted and nothing moves.
#include <quorv/sched.h>

extern "C" int set_cpus_allowed_ptr(task_struct *, const cpumask *) { return 0; }
