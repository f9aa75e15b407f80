// Containers: the container record (with the fields outside modules keep in it), the host
// container ve0 and the hooks run when a container starts and stops. A task runs as the host while its
// execution container is ve0.
#pragma once

#include <asm/current.h>
#include <quorv/cred.h>
#include <quorv/kernel_stat.h>
#include <quorv/list.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>

typedef u32 envid_t;

extern "C" {
struct __wait_queue_head;
struct cgroup;
struct css_set;
struct module;
struct nsproxy;
struct task_struct;
struct user_namespace;

// Bit 0 of ve_struct::flags: a reboot was requested.
#define VE_REBOOT 0

struct ve_struct {
	list_head ve_list;  // link in ve_list_head
	envid_t veid;  // 0 for the host
	list_head vetask_lh;  // the tasks the container owns
	kernel_cap_t ve_cap_bset;  // capability bounding set of the container
	atomic_t pcounter;  // live tasks owned
	atomic_t counter;  // references to the record; the last drop frees it
	unsigned class_id;
	rw_semaphore op_sem;  // serialises the start, stop and entry of the container
	int is_running;
	int is_locked;
	atomic_t suspend;
	unsigned long flags;
	u64 features;
	path root_path;  // the container's root directory; ve0's holds no references

	// /proc: the container's own "proc" type, internal mount and local entry tree.
	struct file_system_type *proc_fstype;
	struct vfsmount *proc_mnt;
	struct proc_dir_entry *proc_root;
	// Pseudo-terminals: the master and slave drivers and the devpts instance their slaves
	// live in (the host's set up at boot, a container's by the container management code).
	struct tty_driver *ptm_driver;
	struct tty_driver *pts_driver;
	void *allocated_ptys;
	struct file_system_type *devpts_fstype;
	struct vfsmount *devpts_mnt;
	struct dentry *devpts_root;
	void *devpts_config;
	void *nfs_context;
	// tmpfs: the internal mount shared memory lives on (an error pointer when it failed).
	struct file_system_type *shmem_fstype;
	struct vfsmount *shmem_mnt;
	// sysfs: the container's own type, internal mount, super block (empty: no sysfs) and root.
	struct file_system_type *sysfs_fstype;
	struct vfsmount *sysfs_mnt;
	struct super_block *sysfs_sb;
	struct sysfs_dirent *_sysfs_root;

	// The device model's roots: the "virtual" directory made on first use, /sys/class,
	// /sys/devices, /sys/dev and its "char" and "block"; the container's own classes.
	struct kobject *_virtual_dir;
	struct kset *class_kset;
	struct kset *devices_kset;
	struct kobject *dev_kobj;
	struct kobject *dev_char_kobj;
	struct kobject *dev_block_kobj;
	struct class_ *tty_class;  // with the container's /dev/ptmx node
	struct class_ *mem_class;
	struct class_ *net_class;  // in its sysfs; the host's is the global class

	int rt_flush_required;
	void *veip;
	struct net_device *_venet_dev;

	timespec start_timespec;  // monotonic time of the start; 0 for the host (boot)
	u64 start_jiffies;
	u64 start_cycles;  // the container times' cycle counter at the start
	unsigned long avenrun[3];  // the container's load averages
	u64 cpu_used_ve;
	kstat_lat_pcpu_struct sched_lat_ve;  // from wake-up to running, per CPU
	void *stat;

	// Firewall state, carried for the filter modules.
	void *_ve_ipt_filter_pf;
	void *_ve_ip6t_filter_pf;
	void *_ipt_mangle_table;
	void *_ip6t_mangle_table;
	list_head *_xt_tables;
	u64 ipt_mask;
	u64 _iptables_modules;
	void *_nf_conntrack;
	void *_ipt_recent;
	void *_xt_hashlimit;

	// The container's log ring; for ve0 these point at the host ring's globals.
	__wait_queue_head *_log_wait;
	unsigned *_log_start;
	unsigned *_log_end;
	unsigned *_logged_chars;
	char *log_buf;

	// The scheduler's per-CPU counters and times; a container without them is not counted.
	struct ve_cpu_stats *cpu_stats;  // NR_CPUS records

	unsigned long down_at;  // jiffies of the stop
	list_head cleanup_list;  // link in ve_cleanup_list

	// FUSE, carried for the file system's module.
	list_head *_fuse_conn_list;
	struct super_block *_fuse_control_sb;
	struct file_system_type *fuse_fs_type;
	struct file_system_type *fuse_ctl_fs_type;

	// Added to jiffies for the TCP clock, so that time stamps stay monotonic for the
	// container's connections wherever it runs; 0 here.
	unsigned long jiffies_fixup;
	// Set when the container's network is switched off: its new IPv6 addresses skip
	// duplicate detection.
	u8 disable_net;
	void *monitor;
	struct proc_dir_entry *monitor_proc;
	unsigned long meminfo_val;
	int _randomize_va_space;

	// The lock manager's service, carried for its module.
	int _nlmsvc_users;
	struct task_struct *_nlmsvc_task;
	unsigned long _nlmsvc_grace_period;
	unsigned long _nlmsvc_timeout;
	void *_nlmsvc_rqst;

	// The binary-format registry, carried for its module.
	struct file_system_type *bm_fs_type;
	struct vfsmount *bm_mnt;
	int bm_enabled;
	int bm_entry_count;
	list_head *bm_entries;

	nsproxy *ve_ns;
	user_namespace *user_ns;
	struct net *ve_netns;  // no reference: its name-space proxy holds one
	cgroup *ve_cgroup;
	css_set *ve_css_set;
};

// The scheduler's counters and times of one container on one CPU (times in TSC cycles).
struct ve_cpu_stats {
	u64 idle_time;
	u64 iowait_time;
	u64 strt_idle_time;  // start of the open idle stretch; 0 if none
	u64 used_time;
	unsigned stat_lock;  // write sequence over the three idle fields
	unsigned long nr_running;  // may wrap below 0 on one CPU; only sums are read
	unsigned long nr_unint;
	unsigned long nr_iowait;
	u64 user, nice, system;
};

// Operations run on every container start (ascending priority) and stop (descending).
struct ve_hook {
	int (*init)(ve_struct *ve);
	void (*fini)(ve_struct *ve);
	module *owner;
	int priority;
	list_head list;
};

// The only hook chain.
#define VE_SS_CHAIN 0
#define VE_MAX_CHAINS 1

extern ve_struct ve0;
// Every container, ve0 first.
extern list_head ve_list_head;
extern rwlock_t ve_list_lock;
extern list_head ve_cleanup_list;
extern spinlock_t ve_cleanup_lock;
extern task_struct *ve_cleanup_thread;
// Supplied by the container management code.
extern void (*do_env_free_hook)(ve_struct *ve);
extern int (*do_ve_enter_hook)(ve_struct *ve, unsigned int flags);
extern int ve_xattr_policy;
extern int ve_area_access_check;
struct proc_dir_entry;
// "zq" in the host's own /proc tree and in the tree every container sees.
extern proc_dir_entry *proc_zq_dir;
extern proc_dir_entry *glob_proc_zq_dir;

// Binds a boot task to the host as owner and execution container.
void prepare_ve0_process(task_struct *tsk);
// Puts ve0 on the container list.
void init_ve0(void);
// From the first kernel thread: ve0's bounding set and its /proc directories.
void init_ve_system(void);
// The last release of a container object.
void do_env_free(ve_struct *ve);
// The container's last task is gone: hand it to the clean-up thread.
void ve_cleanup_schedule(ve_struct *ve);

// For the container management code, which embeds the record in its own. Fills a zeroed record
// as every container starts: its id, lists, one reference (the caller's), bounding set, the
// host's features, per-CPU areas, log ring counters and an empty local /proc tree; 0 or
// -ENOMEM with nothing left allocated.
int init_ve_struct(ve_struct *ve, envid_t veid);
// Frees what the record points at (its log ring too), once no task or file uses it.
void fini_ve_struct(ve_struct *ve);
void ve_list_add(ve_struct *ve);
void ve_list_del(ve_struct *ve);
// A life begins: the start times and running mark, then the start hooks; a failing hook leaves
// the container stopped and its error is the result.
int start_ve(ve_struct *ve);
// A life ends: the stop hooks as the container, then the reboot and running marks are cleared.
void stop_ve(ve_struct *ve);
// Makes the calling task a task of ve, owned by it and executing in it, its run count moved
// to ve; its old owner may go down with it.
void ve_move_task(ve_struct *ve);
// The container's own sysfs (root node, type copy, device trees, tty and net classes) and
// ptys (devpts type copy, pty drivers); fini_ve_devices undoes it however far it got.
int init_ve_devices(ve_struct *ve);
void fini_ve_devices(ve_struct *ve);
// By the container's init, in the container's new name spaces: a network namespace made as the
// container, root (its area marked; the record takes over root's references), name spaces and
// a copy of the proc type. fini_ve_root undoes it however far it got, once no task is left.
int init_ve_root(ve_struct *ve, const path *root);
void fini_ve_root(ve_struct *ve);

// Block-I/O weight of container veid from a priority 0..7: 0, -ERANGE or -ESRCH.
int ve_set_ioprio(int veid, int ioprio);

void ve_hook_register(int chain, ve_hook *vh);
void ve_hook_unregister(ve_hook *vh);
int ve_hook_iterate_init(int chain, ve_struct *ve);
void ve_hook_iterate_fini(int chain, ve_struct *ve);
}

// The caller's execution container, a field of its task record. Templates only so that the
// record (sched.h) is needed where they are called, not by every includer of this header.
template <typename Task = task_struct>
inline ve_struct *get_exec_env(void)
{
	return static_cast<Task *>(current)->ve_task_info.exec_env;
}
// Makes ve the caller's execution container; returns the previous one.
template <typename Task = task_struct>
inline ve_struct *set_exec_env(ve_struct *ve)
{
	Task *tsk = current;
	ve_struct *old = tsk->ve_task_info.exec_env;
	tsk->ve_task_info.exec_env = ve;
	return old;
}
inline bool ve_is_super(const ve_struct *ve) { return ve == &ve0; }

// The container to install for ve: the host when ve is missing, logged with the function and the
// name of the missing expression.
inline ve_struct *exec_env_or_host(ve_struct *ve, const char *func, const char *what)
{
	if (ve)
		return ve;
	printk("%s: NULL exec env (%s)\n", func, what);
	return &ve0;
}

// Runs its scope as container ve and gives the caller's container back at the end; either one
// missing is logged (naming what and saved_what) and the host stands in for it. A template
// for the same reason as set_exec_env.
template <typename Task = task_struct>
class exec_env_guard {
public:
	exec_env_guard(ve_struct *ve, const char *func, const char *what, const char *saved_what)
		: saved_(set_exec_env<Task>(exec_env_or_host(ve, func, what))), func_(func),
		  saved_what_(saved_what)
	{
	}
	~exec_env_guard() { set_exec_env<Task>(exec_env_or_host(saved_, func_, saved_what_)); }
	exec_env_guard(const exec_env_guard &) = delete;
	exec_env_guard &operator=(const exec_env_guard &) = delete;

private:
	ve_struct *saved_;
	const char *func_;
	const char *saved_what_;
};

inline ve_struct *get_ve(ve_struct *ve)
{
	if (ve)
		__atomic_add_fetch(&ve->counter.counter, 1, __ATOMIC_SEQ_CST);
	return ve;
}

inline void put_ve(ve_struct *ve)
{
	if (ve && __atomic_sub_fetch(&ve->counter.counter, 1, __ATOMIC_SEQ_CST) == 0)
		do_env_free(ve);
}
