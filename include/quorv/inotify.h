// Inotify: readable descriptors of the file-system events of the inodes they watch, and the
// older in-kernel watch layer beside the notification core, whose users get every event
// synchronously through a callback.
#pragma once

#include <quorv/compiler.h>
#include <quorv/idr.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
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
struct dentry;
struct file_operations;
struct inode;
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

// In-kernel watches. A handle holds one reference for its owner and one per watch.
struct inotify_watch;

struct inotify_operations {
	// An event of the watch, called with the inode's inotify_mutex and the handle's mutex held.
	// With IN_IGNORED, and with the event that fires a one-shot watch, the watch is already
	// removed and the reference its lists held passes to the callee.
	void (*handle_event)(inotify_watch *watch, u32 wd, u32 mask, u32 cookie, const char *name,
			     inode *named);
	// The watch's last reference is gone: free the owner's record.
	void (*destroy_watch)(inotify_watch *watch);
};

struct inotify_handle {
	struct idr idr;      // wd -> watch
	struct mutex mutex;  // the handle's watches and the table
	list_head watches;
	atomic_t count;
	s32 last_wd;  // descriptors grow until the counter wraps
	const inotify_operations *in_ops;
};

// Embedded in the owner's record.
struct inotify_watch {
	list_head h_list;  // in the handle's watches
	list_head i_list;  // in the inode's inotify_watches
	atomic_t count;
	inotify_handle *ih;
	inode *inode;      // one reference held
	s32 wd;
	u32 mask;
};

inotify_handle *inotify_init(const inotify_operations *ops);
// Removes every watch without IN_IGNORED and drops the owner's reference.
void inotify_destroy(inotify_handle *ih);
void inotify_init_watch(inotify_watch *watch);
void get_inotify_watch(inotify_watch *watch);
void put_inotify_watch(inotify_watch *watch);
s32 inotify_add_watch(inotify_handle *ih, inotify_watch *watch, inode *inode, u32 mask);
// A second watch of old's handle on old's inode; the caller holds that inode's inotify_mutex.
s32 inotify_clone_watch(inotify_watch *old, inotify_watch *new_watch);
// The handle's watch on the inode, with a reference taken for the caller.
s32 inotify_find_watch(inotify_handle *ih, inode *inode, inotify_watch **watchp);
s32 inotify_find_update_watch(inotify_handle *ih, inode *inode, u32 mask);
int inotify_rm_wd(inotify_handle *ih, u32 wd);
int inotify_rm_watch(inotify_handle *ih, inotify_watch *watch);
// Caller holds the inode's inotify_mutex and the handle's mutex.
void inotify_remove_watch_locked(inotify_handle *ih, inotify_watch *watch);
// Caller holds the inode's inotify_mutex.
void inotify_evict_watch(inotify_watch *watch);
// 1 with an active reference on the super block and a watch reference, 0 when it is going.
int pin_inotify_watch(inotify_watch *watch);
void unpin_inotify_watch(inotify_watch *watch);

// The VFS side: called by the report points before the notification core, with its bits.
void inotify_inode_queue_event(inode *inode, u32 mask, u32 cookie, const char *name,
			       struct inode *named);
void inotify_dentry_parent_queue_event(dentry *dentry, u32 mask, u32 cookie, const char *name);
u32 inotify_get_cookie(void);
// The last link is gone (or a rename replaced it): every watch gets IN_IGNORED.
void inotify_inode_is_dead(inode *inode);
// The super block's inodes are going: IN_UNMOUNT then IN_IGNORED to each watch; inode_lock held.
void inotify_unmount_inodes(list_head *list);
void inotify_d_instantiate(dentry *dentry, inode *inode);
// Caller holds the dentry's d_lock.
void inotify_d_move(dentry *dentry);
}
