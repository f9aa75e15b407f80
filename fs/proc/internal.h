// What the parts of /proc share: the /proc inode, the row tables of the per-process
// directories, and the producers those rows point at.
#pragma once

#include <quorv/compiler.h>
#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/kernel.h>
#include <quorv/proc_fs.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct ctl_table;
struct ctl_table_header;
struct dentry;
struct dentry_operations;
struct kmem_cache;
struct nameidata;
struct path;
struct pid;
struct pid_namespace;
struct seq_file;
struct task_struct;

// The callback of a per-process inode: a link resolver, a text producer filling one page,
// or the producer of a one-record seq file.
union proc_op {
	int (*proc_get_link)(inode *, path *);
	int (*proc_read)(task_struct *task, char *page);
	int (*proc_show)(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
};

struct proc_inode {
	pid *pid;               // counted; empty for registry inodes other than the root
	int fd;                 // descriptor number under fd/ and fdinfo/
	proc_op op;
	proc_dir_entry *pde;    // counted: the global entry (or the only one)
	ctl_table_header *sysctl;  // counted
	ctl_table *sysctl_entry;
	proc_dir_entry *lpde;   // counted: the local tree's entry at the same path, or empty
	inode vfs_inode;
};

// An open regular registry file whose entry has a release still owed to it.
struct pde_opener {
	inode *inode;
	file *file;
	int (*release)(struct inode *, struct file *);
	list_head lh;
};

// One row of a per-process directory table.
struct pid_entry {
	const char *name;
	int len;
	umode_t mode;
	const inode_operations *iop;
	const file_operations *fop;
	proc_op op;
};
}

inline proc_inode *PROC_I(const inode *inode)
{
	return container_of(const_cast<struct inode *>(inode), proc_inode, vfs_inode);
}

inline proc_dir_entry *PDE(const inode *inode) { return PROC_I(inode)->pde; }
inline proc_dir_entry *LPDE(const inode *inode) { return PROC_I(inode)->lpde; }
inline pid *proc_pid(const inode *inode) { return PROC_I(inode)->pid; }

// Row makers for the tables: the name's length is counted at compile time.
#define NOD(NAME, MODE, IOP, FOP, OP) \
	{ .name = (NAME), .len = sizeof(NAME) - 1, .mode = (umode_t)(MODE), .iop = IOP, .fop = FOP, .op = OP }
#define DIR(NAME, MODE, iops, fops) NOD(NAME, (S_IFDIR | (MODE)), &iops, &fops, {})
#define LNK(NAME, get_link) \
	NOD(NAME, (S_IFLNK | S_IRWXUGO), &proc_pid_link_inode_operations, nullptr, \
	    { .proc_get_link = get_link })
#define REG(NAME, MODE, fops) NOD(NAME, (S_IFREG | (MODE)), nullptr, &fops, {})
#define INF(NAME, MODE, read) \
	NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_info_file_operations, { .proc_read = read })
#define ONE(NAME, MODE, show) \
	NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_single_file_operations, { .proc_show = show })

// The /proc file system's magic number and the start of the per-process root listing.
#define PROC_SUPER_MAGIC 0x9fa0
#define PROC_ROOT_INO 1
#define FIRST_PROCESS_ENTRY 256

extern "C" {
// Guards subdir, next and parent of every entry in both trees.
extern spinlock_t proc_subdir_lock;
// The child of dir with this name (newest first); the caller holds proc_subdir_lock.
proc_dir_entry *proc_find_child_locked(proc_dir_entry *dir, const char *name, unsigned int len);

// Operations an entry gets by its type when its creator left them empty.
struct proc_entry_defaults {
	const file_operations *dir_fops;
	const inode_operations *dir_iops;
	const inode_operations *link_iops;
	const file_operations *file_fops;
	const inode_operations *file_iops;
};
// Installs them, filling in the entries registered so far.
void proc_set_default_ops(const proc_entry_defaults *defaults);

// Registry side: inodes, merged lookup and listing of the global and local trees.
extern const file_operations proc_reg_file_ops;
extern const dentry_operations proc_dentry_operations;
// Entering an entry's operations: false when it is being removed; leaving wakes its remover.
bool pde_enter(proc_dir_entry *pde);
void pde_users_dec(proc_dir_entry *pde);
extern const inode_operations proc_link_inode_operations;
extern const inode_operations proc_dir_inode_operations;
extern const file_operations proc_dir_operations;
extern const inode_operations proc_file_inode_operations;
extern const file_operations proc_file_operations;
extern const super_operations proc_sops;
extern vfsmount *proc_mnt;
extern kmem_cache *proc_inode_cachep;

inode *proc_get_inode(super_block *sb, unsigned int ino, proc_dir_entry *de, proc_dir_entry *lde);
int proc_fill_super(super_block *s);
void proc_init_inodecache(void);
dentry *proc_lookup(inode *dir, dentry *dentry, nameidata *nd);
dentry *proc_lookup_de(proc_dir_entry *de, proc_dir_entry *lde, inode *dir, dentry *dentry);
int proc_readdir(file *filp, void *dirent, filldir_t filldir);
int proc_readdir_de(proc_dir_entry *de, proc_dir_entry *lde, file *filp, void *dirent,
		    filldir_t filldir);
int proc_getattr(vfsmount *mnt, dentry *dentry, kstat *stat);
int proc_notify_change(dentry *dentry, iattr *iattr);
void *proc_follow_link(dentry *dentry, nameidata *nd);
ssize_t proc_file_read(file *file, char *buf, size_t nbytes, loff_t *ppos);
ssize_t proc_file_write(file *file, const char *buffer, size_t count, loff_t *ppos);
loff_t proc_file_lseek(file *file, loff_t offset, int orig);

// Per-process side.
extern const inode_operations proc_pid_link_inode_operations;
extern const inode_operations proc_def_inode_operations;
extern const file_operations proc_info_file_operations;
extern const file_operations proc_single_file_operations;
dentry *proc_pid_lookup(inode *dir, dentry *dentry, nameidata *nd);
int proc_pid_readdir(file *filp, void *dirent, filldir_t filldir);
inode *proc_pid_make_inode(super_block *sb, task_struct *task);
int pid_revalidate(dentry *dentry, nameidata *nd);
int pid_delete_dentry(dentry *dentry);
int pid_getattr(vfsmount *mnt, dentry *dentry, kstat *stat);
int proc_setattr(dentry *dentry, iattr *attr);
// The task a per-process inode stands for, with a reference, or null once it is gone.
task_struct *get_proc_task(inode *inode);
// A process number from a /proc name: the value, or ~0U when the name is refused.
unsigned name_to_int(const dentry *dentry);

// Producers the per-process tables point at, built with the status and map files.
int proc_pid_status(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
int proc_tgid_stat(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
int proc_tid_stat(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
int proc_pid_statm(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task);
extern const file_operations proc_maps_operations;
extern const file_operations proc_smaps_operations;
extern const file_operations proc_clear_refs_operations;
extern const file_operations proc_pagemap_operations;

// Start-up pieces of the other /proc areas, called from proc_root_init in this order.
void proc_tty_init(void);
int proc_sys_init(void);
}

// Status and memory-map files: the shared pieces behind the producers above.
extern "C" {
struct mm_struct;
// The whole-group (whole = 1) or single-thread (whole = 0) form of stat.
int do_task_stat(seq_file *m, pid_namespace *ns, pid *pid, task_struct *task, int whole);
// Address-space summaries for status, statm and stat.
void task_mem(seq_file *m, mm_struct *mm);
unsigned long task_statm(mm_struct *mm, int *shared, int *text, int *data, int *resident);
unsigned long task_vsize(mm_struct *mm);
// The task's address space for reading (its own, or the reader may trace it), or null.
mm_struct *mm_for_maps(task_struct *task);

struct vmalloc_info {
	unsigned long used;
	unsigned long largest_chunk;
};
void get_vmalloc_info(vmalloc_info *vmi);

// Whether the current task may look at (mode 1, read) or control (mode 2, attach) the task.
}
