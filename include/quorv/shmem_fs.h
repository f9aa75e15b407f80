// The memory-backed file system.
#pragma once

extern "C" {
// Registers tmpfs and mounts its internal instance.
int init_tmpfs(void);
}
