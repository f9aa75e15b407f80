// Inotify descriptors: a readable file of the file-system events of the inodes it watches.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

// Event bits of the records (the core's bits of the same value).
#define IN_ACCESS 0x00000001
#define IN_MODIFY 0x00000002
#define IN_ATTRIB 0x00000004
#define IN_CLOSE_WRITE 0x00000008
#define IN_CLOSE_NOWRITE 0x00000010
#define IN_OPEN 0x00000020
#define IN_MOVED_FROM 0x00000040
#define IN_MOVED_TO 0x00000080
#define IN_CREATE 0x00000100
#define IN_DELETE 0x00000200
#define IN_DELETE_SELF 0x00000400
#define IN_MOVE_SELF 0x00000800
#define IN_UNMOUNT 0x00002000
#define IN_Q_OVERFLOW 0x00004000
#define IN_IGNORED 0x00008000
#define IN_ONLYDIR 0x01000000
#define IN_DONT_FOLLOW 0x02000000
#define IN_MASK_ADD 0x20000000
#define IN_ISDIR 0x40000000
#define IN_ONESHOT 0x80000000
#define IN_ALL_EVENTS 0x00000fffU

// inotify_init1's flags.
#define IN_CLOEXEC 0x80000
#define IN_NONBLOCK 0x800

#define INOTIFYFS_SUPER_MAGIC 0x2BAD1DEA

extern "C" {
struct ctl_table;
struct file_operations;
struct fsnotify_group;
struct path;

// One record as the reader sees it; len bytes of name, NUL and padding follow.
struct inotify_event {
	s32 wd;
	u32 mask;
	u32 cookie;
	u32 len;
};

extern int inotify_max_user_instances;
extern int inotify_max_user_watches;
extern int inotify_max_queued_events;
extern ctl_table inotify_table[];
extern const file_operations inotify_fops;

long sys_inotify_init1(int flags);
long sys_inotify_init(void);
long sys_inotify_add_watch(int fd, const char __user *pathname, u32 mask);
long sys_inotify_rm_watch(int fd, s32 wd);

// Adds a watch of the group on the path's inode with an already converted mask; wd -1 takes
// the next free descriptor, another value asks for that one (EBUSY when taken).
int __inotify_new_watch(fsnotify_group *group, path *path, u32 mask, int wd);
// Registers and mounts inotifyfs, makes the caches and sets the limits.
int inotify_user_setup(void);
}
