// sysfs nodes: their kinds and how a bare one is made. The tree's own code makes its nodes
// through this; a container's manager makes the container's root with it (a directory
// named "", linked nowhere).
#pragma once

#include <quorv/types.h>

// Node kinds (the low byte of a node's flags).
#define SYSFS_TYPE_MASK 0x00ff
#define SYSFS_DIR 0x0001
#define SYSFS_KOBJ_ATTR 0x0002
#define SYSFS_KOBJ_BIN_ATTR 0x0004
#define SYSFS_KOBJ_LINK 0x0008

extern "C" {
struct sysfs_dirent;

// A new node with one reference and a fresh inode number; nothing when out of memory or
// inode numbers.
sysfs_dirent *sysfs_new_dirent(const char *name, umode_t mode, int type);
}
