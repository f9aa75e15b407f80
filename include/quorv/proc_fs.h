// The /proc tree: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void proc_root_init(void);
}
