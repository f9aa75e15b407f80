// Delay accounting: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void delayacct_init(void);
// Run-delay accounting is on (the scheduler keeps each task's sched_info).
extern int delayacct_on;
}
