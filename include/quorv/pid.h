// Process identifiers: the pid record shared by a task and the groups it leads, its number in
// every pid namespace level, the global hash from (number, namespace) to pid, and the lookups.
#pragma once

#include <quorv/list.h>
#include <quorv/rcupdate.h>
#include <quorv/types.h>

#define PID_MAX_DEFAULT 0x8000
#define PID_MAX_LIMIT 0x8000
// Numbers below this are handed out only until the allocator first wraps.
#define RESERVED_PIDS 300
#define BITS_PER_PAGE 32768  // one 4096-byte bitmap page
#define BITS_PER_PAGE_MASK (BITS_PER_PAGE - 1)
#define PIDMAP_ENTRIES ((PID_MAX_LIMIT + BITS_PER_PAGE - 1) / BITS_PER_PAGE)

extern "C" {
struct task_struct;
struct pid_namespace;
struct user_beancounter;

enum pid_type {
	PIDTYPE_PID,
	PIDTYPE_PGID,
	PIDTYPE_SID,
	PIDTYPE_MAX,
};

// One number of a pid: its value in one namespace, hashed under (nr, ns).
struct upid {
	int nr;
	pid_namespace *ns;
	hlist_node pid_chain;
};
static_assert(sizeof(upid) == 16);

struct pid {
	atomic_t count;
	unsigned int level;  // depth of the namespace it was allocated in
	hlist_head tasks[PIDTYPE_MAX];  // tasks attached by type
	user_beancounter *ub;
	rcu_head rcu;
	upid numbers[1];  // level + 1 entries, level 0 first
};
static_assert(sizeof(pid) == 48);

// A task's link to the pid of one type.
struct pid_link {
	hlist_node node;
	struct pid *pid;
};

// The pid of the boot and idle tasks: number 0 in the top-level namespace.
extern struct pid init_struct_pid;
extern int pid_max;
extern int pid_max_min;
extern int pid_max_max;
extern hlist_head *pid_hash;
extern unsigned int pidhash_shift;

void pidhash_init(void);
void pidmap_init(void);

struct pid *alloc_pid(pid_namespace *ns, int vpid);
int alloc_pidmap(pid_namespace *ns);
// Takes the chosen number nr: nr, -EBUSY when in use, -EINVAL outside 1 .. pid_max - 1,
// -ENOMEM without a bitmap page.
int set_pidmap(pid_namespace *pid_ns, int nr);
void free_pidmap(upid *upid);
int next_pidmap(pid_namespace *pid_ns, int last);
void free_pid(struct pid *pid);
void put_pid(struct pid *pid);

void attach_pid(task_struct *task, enum pid_type type, struct pid *pid);
void detach_pid(task_struct *task, enum pid_type type);
void change_pid(task_struct *task, enum pid_type type, struct pid *pid);
void transfer_pid(task_struct *old_task, task_struct *new_task, enum pid_type type);

struct pid *find_pid_ns(int nr, pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(pid_t nr);
struct pid *find_ge_pid(int nr, pid_namespace *ns);
task_struct *pid_task(struct pid *pid, enum pid_type type);
task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct pid *get_task_pid(task_struct *task, enum pid_type type);
task_struct *find_task_by_pid_ns(pid_t nr, pid_namespace *ns);
task_struct *find_task_by_vpid(pid_t vnr);

pid_t pid_nr_ns(struct pid *pid, pid_namespace *ns);
pid_t pid_vnr(struct pid *pid);
pid_t __task_pid_nr_ns(task_struct *task, enum pid_type type, pid_namespace *ns);
pid_t task_tgid_nr_ns(task_struct *tsk, pid_namespace *ns);
pid_namespace *task_active_pid_ns(task_struct *tsk);
int is_container_init(task_struct *tsk);
pid_t pid_to_vpid(pid_t nr);
}

inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		__atomic_add_fetch(&pid->count.counter, 1, __ATOMIC_SEQ_CST);
	return pid;
}

// The number in the top-level namespace.
inline pid_t pid_nr(struct pid *pid) { return pid ? pid->numbers[0].nr : 0; }

// The namespace the pid was allocated in.
inline pid_namespace *ns_of_pid(struct pid *pid) { return pid ? pid->numbers[pid->level].ns : nullptr; }

// Whether any task is attached to the pid with that type.
inline bool pid_has_task(struct pid *pid, enum pid_type type) { return pid && !hlist_empty(&pid->tasks[type]); }
