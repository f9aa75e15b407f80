// The register and stack switch from one task to another: switch_to(prev, next, last) returns
// on next's stack, with last set to the task that ran before next.
#pragma once

#include <quorv/sched.h>

#ifdef QUORV_IMAGE
extern "C" task_struct *__switch_to(task_struct *prev_p, task_struct *next_p);
#define switch_to(prev, next, last) ((last) = __switch_to((prev), (next)))
#else
// The host build has no stacks to switch: the switch is recorded, and the caller goes on as
// next (its current task becomes next).
extern "C" task_struct *host_switch_to(task_struct *prev, task_struct *next);
#define switch_to(prev, next, last) ((last) = host_switch_to((prev), (next)))
#endif
