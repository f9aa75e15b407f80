// Beancounters: the unit of resource accounting. Every task and every accounted kernel object
// is bound to one; each use of a resource is charged to it and to all of its ancestors.
#pragma once

#include <asm/current.h>
#include <quorv/compiler.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/percpu.h>
#include <quorv/percpu_counter.h>
#include <quorv/rcupdate.h>
#include <quorv/signal_types.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

#define UB_KMEMSIZE 0
#define UB_LOCKEDPAGES 1
#define UB_PRIVVMPAGES 2
#define UB_SHMPAGES 3
#define UB_NUMPROC 5
#define UB_PHYSPAGES 6
#define UB_VMGUARPAGES 7
#define UB_OOMGUARPAGES 8
#define UB_NUMTCPSOCK 9
#define UB_NUMFLOCK 10
#define UB_NUMPTY 11
#define UB_NUMSIGINFO 12
#define UB_TCPSNDBUF 13
#define UB_TCPRCVBUF 14
#define UB_OTHERSOCKBUF 15
#define UB_DGRAMRCVBUF 16
#define UB_NUMOTHERSOCK 17
#define UB_DCACHESIZE 18
#define UB_NUMFILE 19
#define UB_NUMIPTENT 23
#define UB_SWAPPAGES 24
#define UB_RESOURCES 25
// Counters with a name but no barrier or limit.
#define UB_UNUSED_PRIVVMPAGES 25
#define UB_TMPFS_RESPAGES 26
#define UB_HELD_PAGES 27
#define UB_RESOURCES_NAMED 28

#define UB_MAGIC 0x62756275u
#define UB_MAXVALUE 0x7fffffffUL
// Kernel-memory reserve of a task: charged in quanta, trimmed above the keep mark.
#define UB_KMEM_QUANT 0x4000UL
#define UB_MAXKMEMPRECHARGE 0x7fffUL
#define UB_FILE_MINQUANT 3
#define UB_FILE_INIQUANT 4
#define UB_FILE_MAXQUANT 10

extern "C" {
struct task_beancounter;
struct task_struct;
struct kmem_cache;

enum ub_severity { UB_HARD = 0, UB_SOFT = 1, UB_FORCE = 2 };

struct ubparm {
	unsigned long barrier;
	unsigned long limit;
	unsigned long held;
	unsigned long maxheld;
	unsigned long minheld;
	unsigned long failcnt;
};

// Token bucket: at most burst events per interval (jiffies).
struct ub_rate_info {
	int burst;
	int interval;
	int bucket;
	unsigned long last;
};

// Per-CPU I/O and fault counters of a beancounter.
struct ub_percpu_struct {
	unsigned long unmap;
	unsigned long swapin;
	u64 bytes_wrote;
	u64 bytes_read;
	u64 bytes_cancelled;
	unsigned long sync, sync_done;
	unsigned long fsync, fsync_done;
	unsigned long fdsync, fdsync_done;
	unsigned long frsync, frsync_done;
	unsigned long write, read;
	u64 wchar, rchar;
};

// Memory private data.
struct ub_mem_private {
	unsigned long ubp_unused_privvmpages;
	unsigned long ubp_tmpfs_respages;
	unsigned long ubp_pbcs;
	u64 ubp_held_pages;
};

// Socket private data.
struct ub_sock_private {
	unsigned long ubp_rmem_thres;
	unsigned long ubp_wmem_pressure;
	unsigned long ubp_maxadvmss;
	unsigned long ubp_rmem_pressure;
	int ubp_tw_count;
	list_head ubp_other_socks;
	list_head ubp_tcp_socks;
	percpu_counter ubp_orphan_count;
};

struct user_beancounter {
	unsigned long ub_magic;
	atomic_t ub_refcount;
	list_head ub_list;
	list_head ub_hash;
	union {
		rcu_head rcu;
		work_struct cleanup;
	};
	spinlock_t ub_lock;
	uid_t ub_uid;
	unsigned int ub_cookie;
	ub_rate_info ub_limit_rl;
	int ub_oom_noproc;
	ub_mem_private ppriv;
	ub_sock_private spriv;
	user_beancounter *parent;
	int ub_childs;
	void *private_data;
	unsigned long ub_aflags;
	void *proc;
	ubparm ub_parms[UB_RESOURCES];
	ubparm ub_store[UB_RESOURCES];
	ub_percpu_struct *ub_percpu;
	u64 bytes_wrote;
	u64 bytes_dirtied;
	u64 bytes_dirty_missed;
	unsigned long io_pb_held;
};

// Out-of-memory episodes: one kill in flight at a time, beancounters tried worst first.
// Held from the start of an episode to its end.
extern spinlock_t oom_lock;
// Non-zero while a victim is on its way out.
extern int oom_kill_counter;
// Advances each time a victim's address space is released.
extern int oom_generation;
// 0 with the OOM lock held, or -EINVAL (lock released) when the caller should just retry.
int ub_oom_lock(void);
void ub_oom_unlock(void);
// The beancounter furthest above its guarantee not yet tried, with a reference; or null.
user_beancounter *ub_oom_select_worst(void);
// 1 when the task's memory is not charged to ub or a descendant (never with ub null).
int ub_oom_task_skip(user_beancounter *ub, task_struct *tsk);
void ub_oom_mm_killed(user_beancounter *ub);
// Pages a top-level beancounter holds above its guarantee (oomguarpages and kernel buffers).
long ub_oom_overdraft(const user_beancounter *ub);
// Starts a new out-of-memory episode with no beancounter tried.
void ub_clear_oom(void);
// Kills the worst process charged to scope or its descendants, if there is one.
void ub_out_of_memory(user_beancounter *scope);
// The last user released a victim's address space.
void ub_oom_task_dead(task_struct *tsk);

// The host's beancounter: what the host and every interrupt are charged to.
extern user_beancounter ub0;
extern user_beancounter default_beancounter;
extern const char *const ub_rnames[UB_RESOURCES_NAMED];
extern list_head ub_list_head;
extern spinlock_t ub_hash_lock;
extern int ub_count;

void ub_init_early(void);
void ub_init_late(void);
// The cache and the template of new beancounters, with the numproc limit they get.
void __ub_init_defaults(unsigned long numproc);
void ub_init_pbc(void);

user_beancounter *get_beancounter_byuid(uid_t uid, int create);
user_beancounter *get_subbeancounter_byid(user_beancounter *parent, int id, int create);
void __put_beancounter(user_beancounter *ub);
void put_beancounter_safe(user_beancounter *ub);
// A reference on a beancounter found under RCU, unless its count already reached zero.
bool get_beancounter_rcu(user_beancounter *ub);

[[nodiscard]] int charge_beancounter(user_beancounter *ub, int resource, unsigned long val,
				     enum ub_severity strict);
void uncharge_beancounter(user_beancounter *ub, int resource, unsigned long val);
[[nodiscard]] int __charge_beancounter_locked(user_beancounter *ub, int resource, unsigned long val,
					      enum ub_severity strict);
void __uncharge_beancounter_locked(user_beancounter *ub, int resource, unsigned long val);
// What of val may be released from held: all of it, or held with a report of the excess.
unsigned long ub_uncharge_clamp(user_beancounter *ub, int resource, unsigned long held, unsigned long val);
void __charge_beancounter_notop(user_beancounter *ub, int resource, unsigned long val);
void __uncharge_beancounter_notop(user_beancounter *ub, int resource, unsigned long val);
// 1 when the event may be reported, 0 when it is suppressed.
int ub_ratelimit(ub_rate_info *rl);
int print_ub_uid(user_beancounter *ub, char *buf, int size);

struct page;

#define PB_MAGIC 0x62700001u

// One share of a page held by one beancounter.
struct page_beancounter {
	unsigned long pb_magic;
	page *page;
	user_beancounter *ub;
	union {
		page_beancounter *next_hash;
		// As an I/O context: the page's share-record list head, kept while attached.
		page_beancounter *page_pb_list;
	};
	union {
		unsigned long refcount;  // bits 0..23 mappings, bits 24..31 the share exponent
		unsigned long io_debug;  // as an I/O context: free for a debugging mark
	};
	union {
		list_head page_list;
		list_head io_list;  // as an I/O context: free for a caller's list
	};
};

extern spinlock_t pb_lock;
extern page_beancounter **pb_hash_table;
extern unsigned long pb_hash_mask;
extern kmem_cache *pb_cachep;

struct mm_struct;
#define PB_DUP_SAME_UB ((page_beancounter *)1UL)
// Records are allocated before the page-table locks are taken (the calls below run under
// them). pb_alloc: 0, or 1 when none could be had. A list links records through next_hash;
// the list value 1 says the child of a fork shares its parent's beancounter.
int pb_alloc(page_beancounter **pbc);
void pb_free(page_beancounter **pbc);
// At least num records on the list, or -ENOMEM with the list freed.
int pb_alloc_list(page_beancounter **list, int num);
// One record per beancounter existing now.
int pb_alloc_all(page_beancounter **list);
void pb_free_list(page_beancounter **list);
// The page was mapped into (add, dup at fork) or unmapped from (remove) mm.
void pb_add_ref(page *pg, mm_struct *mm, page_beancounter **list);
void pb_dup_ref(page *pg, mm_struct *mm, page_beancounter **list);
void pb_remove_ref(page *pg, mm_struct *mm);
// The beancounter of the page's head share, referenced, or ERR_PTR(-EINVAL) when none.
user_beancounter *pb_grab_page_ub(page *pg);
// Recomputes privvmpages, physpages and oomguarpages held from their parts; ub_lock held.
void set_held_pages(user_beancounter *ub);

// I/O accounting. A page just dirtied records the top-level beancounter that dirtied it
// (bytes counted as dirtied); its dirty state ending gives the record back, crediting the
// written bytes (0 when it is cleaned without write-back). Neither runs in interrupt context.
struct kmem_cache;
void ub_io_save_context(page *pg, size_t bytes_dirtied);
void ub_io_release_context(page *pg, size_t bytes_dirtied);
// Where the page's share-record list head lives: in its I/O context while one is attached.
page_beancounter **page_pblist(page *pg);
// Per-CPU counts of the current task's top-level I/O beancounter (its execution beancounter,
// else its own): bytes read from storage, written directly, and dirtied but never written.
void ub_io_account_read(size_t bytes);
void ub_io_account_write(size_t bytes);
void ub_io_account_cancel(size_t bytes);
// The pool of I/O context records over the share-record cache.
extern struct mempool_s *pb_pool;
void ub_init_io(kmem_cache *cachep);
// The "ioacct" file of each beancounter and the container's own /proc/vmstat page counts.
int bc_ioacct_init(void);

// 0 when the block may be kept (the beancounter charged is recorded in the page), else
// an error and nothing charged.
int ub_page_charge(page *pg, int order, gfp_t mask);
void ub_page_uncharge(page *pg, int order);

// Charges one object of a charged cache to the current task's beancounter and records the
// owner in the object's slot; 0, or -ENOMEM when the charge is refused.
int ub_slab_charge(kmem_cache *cachep, void *objp, gfp_t flags);
// Returns the object's charge to the owner its slot records, if any, and clears the slot.
void ub_slab_uncharge(kmem_cache *cachep, void *objp);

// Kernel memory through the current task's reserve.
[[nodiscard]] int ub_kmemsize_charge(user_beancounter *ub, unsigned long size, enum ub_severity strict);
void ub_kmemsize_uncharge(user_beancounter *ub, unsigned long size);

// Dentries: kmemsize and dcachesize together on every level; 0 or -ENOMEM, nothing kept.
extern int ub_dentry_on;
[[nodiscard]] int charge_dcache(user_beancounter *ub, unsigned long size, enum ub_severity strict);
void uncharge_dcache(user_beancounter *ub, unsigned long size);
// Waits for the dentry allocations that started before the call.
void ub_dentry_alloc_sync(void);
// Settings of the dentry accounting, stored and read back only.
extern int sysctl_ub_dentry_chk;
extern int sysctl_ub_watermark[2];
struct ctl_table;
// The "ubc" directory of the settings, for the sysctl tree to register.
extern ctl_table ub_sysctl_root[];

// The beancounter a kernel object (slab object or vmalloc memory) is charged to, or none.
user_beancounter *mem_ub(void *obj);
user_beancounter *vmalloc_ub(void *obj);

// Tasks: binding and numproc at fork, numproc and precharged files at release, the
// reserve and the references when the record is freed.
void ub_init_task_bc(task_beancounter *tbc);
[[nodiscard]] int ub_task_charge(task_struct *parent, task_struct *task);
void ub_task_uncharge(task_struct *task);
void ub_task_put(task_struct *task);

struct file_lock;
// File locks: one numflock unit on the beancounter the lock record was charged to (none: 0);
// 0 or -ENOMEM, fl_charged set on success. The uncharge gives back a held unit once.
[[nodiscard]] int ub_flock_charge(file_lock *fl, int hard);
void ub_flock_uncharge(file_lock *fl);

struct file;
// Open files: one numfile unit and the object's kernel memory each, served from the task's
// reserve of precharged files when the file is charged to the task's own beancounter.
// Kernel memory one file object costs.
unsigned long ub_file_objuse(void);
// Charges a reserve of 1 << file_quant files to ub (a top beancounter, its lock held) for
// task_bc and adapts the quantum; the number charged (0 on refusal), the memory in *kmemsize.
unsigned long ub_file_precharge(task_beancounter *task_bc, user_beancounter *ub, unsigned long *kmemsize);
// 0 with the beancounter recorded in f_ub, or -ENOMEM with nothing charged.
[[nodiscard]] int ub_file_charge(file *f);
void ub_file_uncharge(file *f);

struct tty_struct;
// A pty master's numpty unit, on the beancounter its tty object was charged to (slaves and
// uncharged objects: nothing); charged once, 0 or -ENOMEM. The uncharge gives a held unit back.
[[nodiscard]] int ub_pty_charge(tty_struct *tty);
void ub_pty_uncharge(tty_struct *tty);

struct sigqueue;
// A queued siginfo: its object's kernel memory and one numsiginfo unit on every level of ub's
// tree (recorded in its sig_ub, referenced); 0 or -ENOMEM with nothing kept.
[[nodiscard]] int ub_siginfo_charge(sigqueue *q, user_beancounter *ub);
void ub_siginfo_uncharge(sigqueue *q);

// Virtual-memory pages of address spaces (lockedpages, privvmpages). Sizes are bytes; a space
// without a beancounter is not accounted and every call succeeds.
struct mm_struct;
struct vm_area_struct;
struct file;
[[nodiscard]] int ub_memory_charge(mm_struct *mm, unsigned long size, unsigned long vm_flags, file *vm_file,
				   int strict);
void ub_memory_uncharge(mm_struct *mm, unsigned long size, unsigned long vm_flags, file *vm_file);
[[nodiscard]] int ub_locked_charge(mm_struct *mm, unsigned long size);
void ub_locked_uncharge(mm_struct *mm, unsigned long size);
// Pages of a private writable region leaving (add) or becoming (sub) present.
void ub_unused_privvm_add(mm_struct *mm, vm_area_struct *vma, unsigned long pages);
void ub_unused_privvm_sub(mm_struct *mm, vm_area_struct *vma, unsigned long pages);
// The owner of each swap slot of an area, charged one "swappages" unit per slot.
struct swap_info_struct;
int ub_swap_init(swap_info_struct *si, unsigned long num);
void ub_swap_fini(swap_info_struct *si);
void ub_swapentry_inc(swap_info_struct *si, unsigned long offset, user_beancounter *ub);
void ub_swapentry_dec(swap_info_struct *si, unsigned long offset);
// A protection change over pages not present: 0 nothing, 1 charged, 2 caller uncharges, -1 refused.
int ub_protected_charge(mm_struct *mm, unsigned long pages, unsigned long newflags, vm_area_struct *vma);
// Gives back pages not present of a protection change: what a charge of 1 took when the
// change fails, or a range's unused pages when the answer was 2. Goes by no area's flags.
void ub_protected_uncharge(mm_struct *mm, unsigned long pages);
// Entries of [start, end) that are present or protection-none and hold a page of their own
// (the zero page counts as not present, as it does for the faults).
unsigned long pages_in_vma_range(vm_area_struct *vma, unsigned long start, unsigned long end);
// tmpfs pages charged to a file's owner: page indexes a file spans (shmpages, refusal -ENOMEM),
// resident tmpfs pages, and segments locked in memory (bytes, refusal -ENOMEM).
struct shmem_inode_info;
[[nodiscard]] int ub_shmpages_charge(shmem_inode_info *info, unsigned long pages);
void ub_shmpages_uncharge(shmem_inode_info *info, unsigned long pages);
void ub_tmpfs_respages_inc(shmem_inode_info *info);
void ub_tmpfs_respages_sub(shmem_inode_info *info, unsigned long pages);
[[nodiscard]] int ub_lockedshm_charge(shmem_inode_info *info, unsigned long size);
void ub_lockedshm_uncharge(shmem_inode_info *info, unsigned long size);
// Pages of a region that stopped being private writable memory not yet touched.
void __ub_unused_privvm_dec(mm_struct *mm, long pages);
// The overcommit answer from the container's guarantee (vmguarpages).
int init_vmguar_notifier(void);
void fini_vmguar_notifier(void);
}

inline user_beancounter *get_beancounter(user_beancounter *ub)
{
	__atomic_add_fetch(&ub->ub_refcount.counter, 1, __ATOMIC_SEQ_CST);
	return ub;
}
inline void put_beancounter(user_beancounter *ub) { __put_beancounter(ub); }

// Charges what the current task allocates to ub for the scope (none: the task's own stays) and
// gives the task its beancounter back at the end. A template so that the task record need not
// be complete here.
template <typename Task = task_struct>
class exec_ub_guard {
public:
	explicit exec_ub_guard(user_beancounter *ub) : task_(current), saved_(task_->exec_ub)
	{
		if (ub)
			task_->exec_ub = ub;
	}
	~exec_ub_guard() { task_->exec_ub = saved_; }
	exec_ub_guard(const exec_ub_guard &) = delete;
	exec_ub_guard &operator=(const exec_ub_guard &) = delete;

private:
	Task *task_;
	user_beancounter *saved_;
};

// Adds n to one of ub's per-CPU I/O and fault counters, on this CPU's block and without a lock
// (only sums are read); nothing for a missing beancounter or one without the blocks.
template <typename T, typename N>
inline void ub_percpu_add(user_beancounter *ub, T ub_percpu_struct::*counter, N n)
{
	if (ub && ub->ub_percpu)
		per_cpu_ptr(ub->ub_percpu, smp_processor_id())->*counter += (T)n;
}

inline user_beancounter *top_beancounter(user_beancounter *ub)
{
	while (ub->parent)
		ub = ub->parent;
	return ub;
}

// Statistics periods: ubstatd closes a period when ubs_timer fires, snapshots every
// beancounter into ub_store and signals the tasks that asked to be told.
// The longest interval in seconds whose jiffies still fit a signed long; also "nobody asked".
#define UBS_MAX_INTERVAL (0x7fffffffL / HZ)
// ubstat functions: the command in bits 16..19, the resource of a single read in bits 0..15.
#define UBSTAT_READ_ONE 0x10000
#define UBSTAT_READ_ALL 0x20000
#define UBSTAT_READ_FULL 0x30000
#define UBSTAT_UBLIST 0x40000
#define UBSTAT_UBPARMNUM 0x50000
#define UBSTAT_GETTIME 0x60000
#define UBSTAT_CMD(func) ((func) & 0xf0000)
#define UBSTAT_PARMID(func) ((func) & 0xffff)

extern "C" {
struct timer_list;
extern spinlock_t ubs_notify_lock;
extern list_head ubs_notify_list;
extern unsigned long ubs_start_time, ubs_end_time;
extern long ubs_min_interval;
extern timer_list ubs_timer;

// One pending notice: task (referenced) gets signum when the running period closes.
struct ub_stat_notify {
	list_head list;
	task_struct *task;
	int signum;
};

// ubstatd's step: ends the running period and starts the next one.
void ubstat_close_period(void);

long sys_getluid(void);
long sys_setluid(uid_t uid);
long sys_setublimit(uid_t uid, unsigned long resource, unsigned long __user *limits);
long sys_ubstat(int func, unsigned long arg1, unsigned long arg2, void __user *buf, long size);
}
