// The virtual file system: its start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void vfs_caches_init_early(void);
void vfs_caches_init(unsigned long mempages);
// One line per registered type into a 4096-byte page: "nodev\t<name>" or "\t<name>".
int get_filesystem_list(char *buf);
}
