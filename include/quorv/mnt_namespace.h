// Mount name spaces: the tree of mounts a task sees, and the state of a reader of its
// /proc mount tables.
#pragma once

#include <quorv/list.h>
#include <quorv/path.h>
#include <quorv/types.h>
#include <quorv/wait.h>

extern "C" {
struct vfsmount;
struct fs_struct;
struct seq_file;

struct mnt_namespace {
	atomic_t count;
	vfsmount *root;
	list_head list;  // every mount of the name space, in mount order
	wait_queue_head_t poll;
	int event;  // the last change seen
};

struct proc_mounts {
	seq_file *m;
	mnt_namespace *ns;
	path root;  // the reader's root
	int event;
};

mnt_namespace *copy_mnt_ns(unsigned long flags, mnt_namespace *ns, fs_struct *new_fs);
void put_mnt_ns(mnt_namespace *ns);
mnt_namespace *create_mnt_ns(vfsmount *mnt);
void touch_mnt_namespace(mnt_namespace *ns);
}

inline void get_mnt_ns(mnt_namespace *ns) { __atomic_add_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST); }
