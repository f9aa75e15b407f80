// Host wait_task_inactive: by default a task in the expected state is off the CPU with switch
// count 1; tests replace the answer to show a task that ran meanwhile.
#pragma once

#include <functional>

#include <quorv/sched.h>

void host_set_wait_task_inactive(std::function<unsigned long(task_struct *, long)> fn);
