// The memory-backed file system (placeholder until the file system layer exists).
#include <quorv/shmem_fs.h>

extern "C" int init_tmpfs(void) { return 0; }
