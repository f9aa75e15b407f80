// The control-group frame: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void cgroup_init_early(void);
int cgroup_init(void);
}
