// Capabilities: numbers and the check of the current task's privileges.
#pragma once

#include <quorv/types.h>

#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_VE_ADMIN 30  // container administration

extern "C" {
// 1 when the current task holds cap, else 0.
int capable(int cap);
}
