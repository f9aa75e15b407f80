// The virtual file system: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void vfs_caches_init_early(void);
void vfs_caches_init(unsigned long mempages);
}
