// The block-I/O control-group controller: what other subsystems set through it.
#pragma once

#include <quorv/types.h>

extern "C" {
struct cgroup;
// Sets the group's block-I/O weight (100..1000): 0 or a negative error.
int blkiocg_set_weight(cgroup *cgroup, u64 val);
}
