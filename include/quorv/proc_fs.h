// The /proc entry registry: fixed files, directories and links that kernel code registers,
// in the global tree every container sees and the host's local tree.
#pragma once

#include <quorv/file_mode.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// Inode numbers of registered entries start here; the two static roots have 1.
#define PROC_DYNAMIC_FIRST 0xF0000000U

extern "C" {
struct completion;
struct file;
struct file_operations;
struct inode_operations;

typedef int(read_proc_t)(char *page, char **start, long off, int count, int *eof, void *data);
typedef int(write_proc_t)(file *file, const char *buffer, unsigned long count, void *data);

struct proc_dir_entry {
	unsigned int low_ino;
	unsigned short namelen;
	const char *name;
	umode_t mode;
	unsigned short nlink;
	uid_t uid;
	gid_t gid;
	loff_t size;
	const inode_operations *proc_iops;
	const file_operations *proc_fops;  // cleared while the entry is being removed
	proc_dir_entry *next, *parent, *subdir;
	void *data;
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	atomic_t count;
	int pde_users;  // callers inside one of its file operations
	spinlock_t pde_unload_lock;
	completion *pde_unload_completion;
	list_head pde_openers;
};

// The host's local root and the global root.
extern proc_dir_entry proc_root;
extern proc_dir_entry glob_proc_root;

void proc_root_init(void);

struct pid_namespace;
struct task_struct;
// A kernel-internal /proc for a new pid name space (kept in its proc_mnt), and its release.
int pid_ns_prepare_proc(pid_namespace *ns);
void pid_ns_release_proc(pid_namespace *ns);
// Drops the cached /proc dentries of a task being released.
void proc_flush_task(task_struct *task);

// Creation: an empty parent means proc_root; the name may hold '/'-separated components,
// all but the last already registered directories. Each gives the entry or null.
proc_dir_entry *create_proc_entry(const char *name, umode_t mode, proc_dir_entry *parent);
proc_dir_entry *proc_create_data(const char *name, umode_t mode, proc_dir_entry *parent,
				 const file_operations *proc_fops, void *data);
proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, proc_dir_entry *parent);
proc_dir_entry *proc_mkdir(const char *name, proc_dir_entry *parent);
proc_dir_entry *proc_symlink(const char *name, proc_dir_entry *parent, const char *dest);
struct net;
proc_dir_entry *proc_net_mkdir(net *net, const char *name, proc_dir_entry *parent);
// Files of a namespace's /proc/net; the global link "net" and the per-namespace directories.
struct file_operations;
proc_dir_entry *proc_net_fops_create(net *net, const char *name, umode_t mode,
				     const file_operations *fops);
void proc_net_remove(net *net, const char *name);
int proc_net_init(void);
// Unlinks the named entry, waits for those inside its operations and drops the tree's reference.
void remove_proc_entry(const char *name, proc_dir_entry *parent);

// The data given when the entry behind a /proc inode was created.
struct inode;
void *proc_inode_data(const inode *inode);

proc_dir_entry *de_get(proc_dir_entry *de);
void de_put(proc_dir_entry *de);
void free_proc_entry(proc_dir_entry *de);
// The registered child of dir with this name (newest first), or null; no reference is taken.
proc_dir_entry *proc_find_child(proc_dir_entry *dir, const char *name, unsigned int len);
// The proc type; a container mounts its own copy of it.
struct file_system_type;
extern file_system_type proc_fs_type;
// For a container checkpoint module: the operations of a restored process file whose task is
// gone (reads and writes fail with ESRCH), and whether a /proc dentry stands for a dead task.
struct dentry;
extern const file_operations dummy_proc_pid_file_operations;
int proc_dentry_of_dead_task(dentry *dentry);
}

inline proc_dir_entry *proc_create(const char *name, umode_t mode, proc_dir_entry *parent,
				   const file_operations *proc_fops)
{
	return proc_create_data(name, mode, parent, proc_fops, nullptr);
}

// An entry served through the old page interface.
inline proc_dir_entry *create_proc_read_entry(const char *name, umode_t mode, proc_dir_entry *base,
					      read_proc_t *read_proc, void *data)
{
	proc_dir_entry *res = create_proc_entry(name, mode, base);
	if (res) {
		res->read_proc = read_proc;
		res->data = data;
	}
	return res;
}

// Terminal drivers' files under /proc/tty/driver.
extern "C" {
struct tty_driver;
void proc_tty_register_driver(tty_driver *driver);
void proc_tty_unregister_driver(tty_driver *driver);
}
