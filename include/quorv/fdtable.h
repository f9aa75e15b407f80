// Descriptor tables: the small integers a task uses to name its open files, their growth,
// their copy at fork and their release.
#pragma once

#include <quorv/bitops.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

// Slots in the table embedded in every files_struct.
#define NR_OPEN_DEFAULT 32

extern "C" {
struct file;
struct task_struct;

// One word of descriptor bits: what the embedded table needs.
struct embedded_fd_set {
	unsigned long fds_bits[1];
};

// A bit set of max_fds bits (the allocation decides the length).
struct fd_set_bits {
	unsigned long fds_bits[1];
};

struct fdtable {
	unsigned int max_fds;
	file **fd;
	fd_set_bits *close_on_exec;
	fd_set_bits *open_fds;
	rcu_head rcu;
	fdtable *next;
};

struct files_struct {
	atomic_t count;
	fdtable *fdt;
	fdtable fdtab;
	spinlock_t file_lock;
	int next_fd;
	embedded_fd_set close_on_exec_init;
	embedded_fd_set open_fds_init;
	file *fd_array[NR_OPEN_DEFAULT];
};

// Replaced tables whose arrays are freed from a work item (virtual memory cannot be freed
// from an RCU callback).
struct fdtable_defer {
	spinlock_t lock;
	work_struct wq;
	fdtable *next;
};

extern files_struct init_files;
extern int sysctl_nr_open;
extern int sysctl_nr_open_min;
extern int sysctl_nr_open_max;

int alloc_fd(unsigned start, unsigned flags);
int get_unused_fd(void);
void put_unused_fd(unsigned int fd);
void fd_install(unsigned int fd, file *file);
int expand_files(files_struct *files, int nr);
void set_close_on_exec(unsigned int fd, int flag);
files_struct *dup_fd(files_struct *oldf, int *errorp);
void free_fdtable_rcu(rcu_head *rcu);
void files_defer_init(void);

// The table's users: tasks take and drop references; the last put closes every file.
files_struct *get_files_struct(task_struct *task);
void put_files_struct(files_struct *files);
void reset_files_struct(files_struct *files);
// Fork and exit: the child shares (FORK_SHARE_FILES) or copies the parent's table; exit drops it.
int copy_files(unsigned long clone_flags, task_struct *tsk);
void exit_files(task_struct *tsk);
// Gives the caller a private open-file table when its own is shared; the displaced one comes
// back.
int unshare_files(files_struct **displaced);
// sys_unshare's table: a private copy of a shared one (null when not shared), then either the
// switch to it, which drops the table it displaces, or dropping the unused copy.
int unshare_fd(unsigned long unshare_flags, files_struct **new_fdp);
void switch_task_files(task_struct *tsk, files_struct *files);
void drop_unshared_fd(files_struct *files);
}

// The file in a descriptor slot; inside an RCU read section or under file_lock.
inline file *fcheck_files(files_struct *files, unsigned int fd)
{
	fdtable *fdt = rcu_dereference(files->fdt);
	if (fd < fdt->max_fds)
		return rcu_dereference(fdt->fd[fd]);
	return nullptr;
}

inline fdtable *files_fdtable(files_struct *files) { return rcu_dereference(files->fdt); }

inline bool fd_is_open(unsigned int fd, const fdtable *fdt)
{
	return (fdt->open_fds->fds_bits[fd / BITS_PER_LONG] >> (fd % BITS_PER_LONG)) & 1;
}
