// Files with no name in any file system (event sets, signal, timer and event descriptors) all
// share one inode of a small internal file system.
#pragma once

extern "C" {
struct file;
struct file_operations;

#define ANON_INODE_FS_MAGIC 0x09041934

int anon_inode_init(void);
// A file on the shared inode: read and write mode, f_flags O_RDWR plus flags' O_NONBLOCK.
file *anon_inode_getfile(const char *name, const file_operations *fops, void *priv, int flags);
// The same, installed in a fresh descriptor (O_CLOEXEC in flags honoured).
int anon_inode_getfd(const char *name, const file_operations *fops, void *priv, int flags);
}
