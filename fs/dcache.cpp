// Dentry and inode caches (placeholder until the file-system core exists).
#include <quorv/fs.h>

extern "C" {
void vfs_caches_init_early(void) {}
void vfs_caches_init(unsigned long) {}
}
