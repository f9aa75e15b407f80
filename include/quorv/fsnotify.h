// File-system event hooks the VFS calls at open, close, reads and writes. No listener exists
// yet (neither the event core nor in-kernel watches), so the hooks deliver nothing.
#pragma once

#include <quorv/types.h>

// Event bits.
#define FS_ACCESS 0x00000001
#define FS_MODIFY 0x00000002
#define FS_ATTRIB 0x00000004
#define FS_CLOSE_WRITE 0x00000008
#define FS_CLOSE_NOWRITE 0x00000010
#define FS_OPEN 0x00000020
#define FS_IN_ISDIR 0x40000000

extern "C" {
struct dentry;
struct file;
}

// Data was read from the dentry's inode.
inline void fsnotify_access(dentry *) {}
// Data was written to the dentry's inode.
inline void fsnotify_modify(dentry *) {}
// An extended attribute of the dentry's inode changed (FS_ATTRIB).
inline void fsnotify_xattr(dentry *) {}
// The dentry's inode was opened.
inline void fsnotify_open(dentry *) {}
// The last reference of the file is gone (FS_CLOSE_WRITE or FS_CLOSE_NOWRITE).
inline void fsnotify_close(file *) {}
