// The event notification core: groups (listeners), marks (a group's interest in one inode) and
// events queued on a group until its reader takes them.
#pragma once

#include <quorv/srcu.h>
#include <quorv/idr.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/path.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/wait.h>

// Event bits; the user interfaces share their values.
#define FS_ACCESS 0x00000001
#define FS_MODIFY 0x00000002
#define FS_ATTRIB 0x00000004
#define FS_CLOSE_WRITE 0x00000008
#define FS_CLOSE_NOWRITE 0x00000010
#define FS_OPEN 0x00000020
#define FS_MOVED_FROM 0x00000040
#define FS_MOVED_TO 0x00000080
#define FS_CREATE 0x00000100
#define FS_DELETE 0x00000200
#define FS_DELETE_SELF 0x00000400
#define FS_MOVE_SELF 0x00000800
#define FS_UNMOUNT 0x00002000
#define FS_Q_OVERFLOW 0x00004000
#define FS_IN_IGNORED 0x00008000
#define FS_EVENT_ON_CHILD 0x08000000
#define FS_DN_RENAME 0x10000000
#define FS_DN_MULTISHOT 0x20000000
#define FS_IN_ISDIR 0x40000000
#define FS_IN_ONESHOT 0x80000000

// What a directory can hear about its children.
#define FS_EVENTS_POSS_ON_CHILD 0x000003ffU

// What an event carries beside its inode.
#define FSNOTIFY_EVENT_NONE 0
#define FSNOTIFY_EVENT_PATH 1
#define FSNOTIFY_EVENT_INODE 2
// A file is stored as its path.
#define FSNOTIFY_EVENT_FILE 3

extern "C" {
struct dentry;
struct fasync_struct;
struct file;
struct inode;
struct user_struct;
struct vfsmount;
struct fsnotify_group;
struct fsnotify_event;
struct fsnotify_mark_entry;
struct fsnotify_event_private_data;

struct fsnotify_ops {
	bool (*should_send_event)(fsnotify_group *group, inode *inode, u32 mask);
	int (*handle_event)(fsnotify_group *group, fsnotify_event *event);
	void (*free_group_priv)(fsnotify_group *group);
	void (*freeing_mark)(fsnotify_mark_entry *entry, fsnotify_group *group);
	void (*free_event_priv)(fsnotify_event_private_data *priv);
	void (*detach_mnt)(fsnotify_mark_entry *entry);
};

struct inotify_group_private_data {
	spinlock_t idr_lock;
	struct idr idr;
	u32 last_wd;
	fasync_struct *fa;
	user_struct *user;
};

struct fsnotify_group {
	list_head group_list;  // in fsnotify_groups, read under SRCU
	u32 mask;              // union of its marks' masks
	atomic_t refcnt;
	unsigned int group_num;
	const fsnotify_ops *ops;
	mutex notification_mutex;  // guards the queue
	list_head notification_list;
	wait_queue_head_t notification_waitq;
	unsigned int q_len;
	unsigned int max_events;
	spinlock_t mark_lock;  // guards mark_entries
	atomic_t num_marks;    // marks, plus one while listed
	list_head mark_entries;
	bool on_group_list;
	union {
		void *private_;
		inotify_group_private_data inotify_data;
	};
};

struct fsnotify_event_holder {
	fsnotify_event *event;
	list_head event_list;
};

// A group's own data on a shared event.
struct fsnotify_event_private_data {
	fsnotify_group *group;
	list_head event_list;
};

struct fsnotify_event {
	fsnotify_event_holder holder;  // the first queue's link
	spinlock_t lock;
	inode *to_tell;
	union {
		struct path path;
		struct inode *inode;
	};
	int data_type;
	atomic_t refcnt;
	u32 mask;
	u32 sync_cookie;
	char *file_name;
	size_t name_len;
	list_head private_data_list;
};

struct fsnotify_mark_entry {
	u32 mask;
	atomic_t refcnt;
	struct inode *inode;
	fsnotify_group *group;
	hlist_node i_list;
	list_head g_list;
	spinlock_t lock;
	list_head free_i_list;
	list_head free_g_list;
	void (*free_mark)(fsnotify_mark_entry *entry);
};

extern list_head fsnotify_groups;
extern mutex fsnotify_grp_mutex;
extern srcu_struct fsnotify_grp_srcu;
extern u32 fsnotify_mask;
extern fsnotify_event q_overflow_event;

// Start-up: the group list's SRCU and the event caches.
int fsnotify_init(void);

// Delivery.
void fsnotify(inode *to_tell, u32 mask, void *data, int data_is, const char *name, u32 cookie);
void __fsnotify_parent(dentry *dentry, u32 mask);
void __fsnotify_inode_delete(inode *inode);
u32 fsnotify_get_cookie(void);
void __fsnotify_update_child_dentry_flags(inode *inode);
// Sets or clears the child-watched flag of a dentry from its parent; dentry's d_lock is held.
void __fsnotify_d_instantiate(dentry *dentry);

// Events and queues.
fsnotify_event *fsnotify_create_event(inode *to_tell, u32 mask, void *data, int data_is,
				      const char *name, u32 cookie, gfp_t gfp);
void fsnotify_get_event(fsnotify_event *event);
void fsnotify_put_event(fsnotify_event *event);
int fsnotify_add_notify_event(fsnotify_group *group, fsnotify_event *event,
			      fsnotify_event_private_data *priv);
bool fsnotify_notify_queue_is_empty(fsnotify_group *group);
fsnotify_event *fsnotify_peek_notify_event(fsnotify_group *group);
fsnotify_event *fsnotify_remove_notify_event(fsnotify_group *group);
fsnotify_event_private_data *fsnotify_remove_priv_from_event(fsnotify_group *group,
							      fsnotify_event *event);
void fsnotify_flush_notify(fsnotify_group *group);
void fsnotify_notification_init(void);

// Groups.
fsnotify_group *fsnotify_obtain_group(unsigned int group_num, u32 mask, const fsnotify_ops *ops);
void fsnotify_put_group(fsnotify_group *group);
void fsnotify_recalc_group_mask(fsnotify_group *group);
void fsnotify_recalc_global_mask(void);
void fsnotify_evict_group(fsnotify_group *group);
void fsnotify_final_destroy_group(fsnotify_group *group);
// A mark left the group: its share of the group's life goes with it.
void fsnotify_group_mark_gone(fsnotify_group *group);

// Marks.
void fsnotify_init_mark(fsnotify_mark_entry *entry, void (*free_mark)(fsnotify_mark_entry *));
int fsnotify_add_mark(fsnotify_mark_entry *entry, fsnotify_group *group, inode *inode);
fsnotify_mark_entry *fsnotify_find_mark_entry(fsnotify_group *group, inode *inode);
void fsnotify_get_mark(fsnotify_mark_entry *entry);
void fsnotify_put_mark(fsnotify_mark_entry *entry);
void fsnotify_destroy_mark_by_entry(fsnotify_mark_entry *entry);
void fsnotify_recalc_inode_mask(inode *inode);
void fsnotify_clear_marks_by_inode(inode *inode);
void fsnotify_clear_marks_by_group(fsnotify_group *group);

// Unmounting: the super block's inode list (inode_lock held, released and retaken inside).
void fsnotify_unmount_inodes(list_head *list);
void fsnotify_unmount_mnt(vfsmount *mnt);
}
