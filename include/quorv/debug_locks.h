// Lock debugging switch: turned off for good at the first reported lock problem.
#pragma once

extern "C" {
extern int debug_locks;
extern int debug_locks_silent;

// 1 when this call switched lock debugging off and the report should be printed.
int debug_locks_off(void);
}
