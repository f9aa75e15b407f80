// Dentry and inode caches (placeholder until the file-system issue).

extern "C" {
void vfs_caches_init_early(void) {}
void vfs_caches_init(unsigned long) {}
}
