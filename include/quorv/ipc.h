// System V IPC: the object header and per-kind registries, the IPC name space with its
// limits, the chunked message buffer, and the entry points of queues, semaphores and segments.
#pragma once

#include <quorv/idr.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/nsproxy.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

#define IPCMNI 32768  // objects of one kind per name space

#define IPC_PRIVATE 0
#define IPC_CREAT 01000
#define IPC_EXCL 02000
#define IPC_NOWAIT 04000

#define IPC_RMID 0
#define IPC_SET 1
#define IPC_STAT 2
#define IPC_INFO 3
#define IPC_64 0x0100
#define IPC_OLD 0

#define IPCNS_MEMCHANGED 1
#define IPCNS_CREATED 2
#define IPCNS_REMOVED 3

#define IPC_SEM_IDS 0
#define IPC_MSG_IDS 1
#define IPC_SHM_IDS 2

// Registry defaults of a new name space.
#define SEMMSL 250
#define SEMMNS 32000
#define SEMOPM 32
#define SEMMNI 128
#define SEMVMX 32767
#define SEMAEM SEMVMX
#define MSGMAX 8192
#define MSGMNB 16384
#define MSGMNI_MIN 16
#define SHMMAX 0x2000000UL
#define SHMALL 0x200000UL
#define SHMMNI 4096

#define MSG_TEXT_FIRST 4072  // text in a message's first block
#define MSG_TEXT_SEG 4092    // text in each continuation block

extern "C" {
struct task_struct;
struct file;
struct file_operations;
struct seq_file;
struct vfsmount;
struct timespec;

struct kern_ipc_perm {
	spinlock_t lock;
	int deleted;
	int id;
	s32 key;
	u32 uid, gid, cuid, cgid;
	u16 mode;
	unsigned long seq;
	void *security;
};

struct ipc_ids {
	int in_use;
	u16 seq;
	u16 seq_max;
	rw_semaphore rw_mutex;
	struct idr ipcs_idr;
};

struct ipc_namespace {
	atomic_t count;
	ipc_ids ids[3];
	int sem_ctls[4];
	int used_sems;
	int msg_ctlmax;
	int msg_ctlmnb;
	int msg_ctlmni;
	atomic_t msg_bytes;
	atomic_t msg_hdrs;
	int auto_msgmni;
	unsigned long shm_ctlmax;
	unsigned long shm_ctlall;
	int shm_ctlmni;
	unsigned long shm_tot;
	notifier_block ipcns_nb;
	vfsmount *mq_mnt;
	unsigned int mq_queues_count;
	unsigned int mq_queues_max;
	unsigned int mq_msg_max;
	unsigned int mq_msgsize_max;
};

#define sc_semmsl sem_ctls[0]
#define sc_semmns sem_ctls[1]
#define sc_semopm sem_ctls[2]
#define sc_semmni sem_ctls[3]

extern ipc_namespace init_ipc_ns;
extern atomic_t nr_ipc_ns;

struct ipc_params {
	s32 key;
	int flg;
	union {
		size_t size;  // segments
		int nsems;    // semaphore sets
	} u;
	int id;  // requested identifier, -1 for any
};

struct ipc_ops {
	int (*getnew)(ipc_namespace *ns, ipc_params *params);
	int (*associate)(kern_ipc_perm *perm, int flg);
	int (*more_checks)(kern_ipc_perm *perm, ipc_params *params);
};

struct msg_msgseg {
	msg_msgseg *next;
	// the text follows
};

struct msg_msg {
	list_head m_list;
	long m_type;
	int m_ts;
	msg_msgseg *next;
	void *security;
	// the text follows
};
static_assert(sizeof(msg_msg) + MSG_TEXT_FIRST == 4096);
static_assert(sizeof(msg_msgseg) + MSG_TEXT_SEG == 4096);

// User records of the permission header.
struct ipc64_perm {
	s32 key;
	u32 uid, gid, cuid, cgid;
	u16 mode;
	u16 __pad1;
	u16 seq;
	u16 __pad2;
	u32 __unused1, __unused2;
};
static_assert(sizeof(ipc64_perm) == 36);

struct ipc_perm {
	s32 key;
	u16 uid, gid, cuid, cgid;
	u16 mode;
	u16 seq;
};
static_assert(sizeof(ipc_perm) == 16);

// Registry and objects.
void ipc_init_ids(ipc_ids *ids);
int ipc_addid(ipc_ids *ids, kern_ipc_perm *newp, int size, int reqid);
void ipc_rmid(ipc_ids *ids, kern_ipc_perm *ipcp);
kern_ipc_perm *ipc_lock(ipc_ids *ids, int id);
kern_ipc_perm *ipc_lock_check(ipc_ids *ids, int id);
void ipc_lock_by_ptr(kern_ipc_perm *perm);
void ipc_unlock(kern_ipc_perm *perm);
int ipcget(ipc_namespace *ns, ipc_ids *ids, const ipc_ops *ops, ipc_params *params);
int ipcperms(kern_ipc_perm *ipcp, short flag);
kern_ipc_perm *ipcctl_pre_down(ipc_ids *ids, int id, int cmd, ipc64_perm *perm, int extra_perm);
void ipc_update_perm(ipc64_perm *in, kern_ipc_perm *out);
void kernel_to_ipc64_perm(kern_ipc_perm *in, ipc64_perm *out);
void ipc64_perm_to_ipc_perm(ipc64_perm *in, ipc_perm *out);
int ipc_parse_version(int *cmd);
int ipc_get_maxid(ipc_ids *ids);
void *ipc_rcu_alloc(int size);
void ipc_rcu_getref(void *ptr);
void ipc_rcu_putref(void *ptr);
void *ipc_alloc(int size);
void ipc_free(void *ptr, int size);
void free_ipcs(ipc_namespace *ns, ipc_ids *ids, void (*free)(ipc_namespace *, kern_ipc_perm *));
// The live object of the lowest slot at or above *slot, locked, with *slot set to it; or null.
kern_ipc_perm *ipc_lock_next(ipc_ids *ids, int *slot);

// Name spaces.
ipc_namespace *copy_ipcs(unsigned long flags, ipc_namespace *ns);
void put_ipc_ns(ipc_namespace *ns);
int ipc_init(void);
void recompute_msgmni(ipc_namespace *ns);
int register_ipcns_notifier(ipc_namespace *ns);
int cond_register_ipcns_notifier(ipc_namespace *ns);
void unregister_ipcns_notifier(ipc_namespace *ns);
int ipcns_notify(unsigned long event);

// /proc/sysvipc listings.
void ipc_init_proc_interface(const char *path, const char *header, int ids,
			     int (*show)(seq_file *, void *));

// Message buffers.
msg_msg *load_msg(const void __user *src, int len);
int store_msg(void __user *dest, msg_msg *msg, int len);
void free_msg(msg_msg *msg);
msg_msg *sysv_msg_load(int (*load)(void *dst, int len, int offset, void *data), int len, void *data);
int sysv_msg_store(msg_msg *msg, int (*store)(void *src, int len, int offset, void *data), int len,
		   void *data);

// Kinds. (The host's C library has a sem_init of its own: host builds give the kernel's
// another symbol.)
#ifndef QUORV_IMAGE
#define sem_init quorv_sem_init
#endif
void sem_init_ns(ipc_namespace *ns);
void sem_exit_ns(ipc_namespace *ns);
void sem_init(void);
void msg_init_ns(ipc_namespace *ns);
void msg_exit_ns(ipc_namespace *ns);
void msg_init(void);
void shm_init_ns(ipc_namespace *ns);
void shm_exit_ns(ipc_namespace *ns);
void shm_init(void);
int copy_semundo(unsigned long clone_flags, task_struct *tsk);
void exit_sem(task_struct *tsk);
bool is_file_shm_hugepages(file *file);
// The operations of a file made by each attach of an ordinary segment.
extern const file_operations shm_file_operations;
long sys_shmat(int shmid, char __user *shmaddr, int shmflg);
long sys_semop(int semid, void __user *sops, unsigned nsops);
long do_msgsnd(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg);
long do_msgrcv(int msqid, long *pmtype, void __user *mtext, size_t msgsz, long msgtyp, int msgflg);

// Checkpoint support.
int sysvipc_walk_msg(int (*func)(int id, kern_ipc_perm *perm, void *arg), void *arg);
int sysvipc_walk_sem(int (*func)(int id, kern_ipc_perm *perm, void *arg), void *arg);
struct shmid_kernel;
int sysvipc_walk_shm(int (*func)(shmid_kernel *shp, void *arg), void *arg);
int sysvipc_setup_msg(s32 key, int id, int flags);
int sysvipc_setup_sem(s32 key, int id, int nsems, int flags);
file *sysvipc_setup_shm(s32 key, int id, size_t size, int flags);
}

inline ipc_namespace *get_ipc_ns(ipc_namespace *ns)
{
	if (ns)
		__atomic_add_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST);
	return ns;
}

// The caller's own IPC name space.
inline ipc_namespace *current_ipc_ns(void)
{
	nsproxy *nsp = current->nsproxy;
	return nsp && nsp->ipc_ns ? nsp->ipc_ns : &init_ipc_ns;
}
