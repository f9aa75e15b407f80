// A task's root, working directory and file-creation mask; shared by tasks that share
// their file-system state.
#pragma once

#include <quorv/path.h>
#include <quorv/spinlock.h>

extern "C" {
struct task_struct;

struct fs_struct {
	int users;  // tasks using it, changed under the task lock and `lock`
	rwlock_t lock;  // guards root, pwd and in_exec
	int umask;
	int in_exec;  // an exec of a process using it is in progress
	path root, pwd;
};

extern fs_struct init_fs;

int current_umask(void);
fs_struct *copy_fs_struct(fs_struct *old);
void set_fs_root(fs_struct *fs, path *p);
void set_fs_pwd(fs_struct *fs, path *p);
void chroot_fs_refs(path *old_root, path *new_root);
void free_fs_struct(fs_struct *fs);
void exit_fs(task_struct *tsk);
void daemonize_fs_struct(void);
int unshare_fs_struct(void);
// Sets the file-creation mask to mask & 0777 and returns the old one.
long sys_umask(int mask);
// Creates the "fs_cache" cache.
void fs_struct_cache_init(void);
}

// The root and working directory, read under the record's lock with new references.
inline void get_fs_root(fs_struct *fs, path *root)
{
	read_lock(&fs->lock);
	*root = fs->root;
	path_get(root);
	read_unlock(&fs->lock);
}

inline void get_fs_pwd(fs_struct *fs, path *pwd)
{
	read_lock(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
	read_unlock(&fs->lock);
}
