// System V semaphore sets: the set, its pending operation groups and undo records, and the
// user records of semop and semctl.
#pragma once

#include <quorv/ipc.h>
#include <quorv/list.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

// Describes semaphore sets as the kernel keeps them and as user space sees them. A set's
// semaphores hang off sem_base and its sleeping operation groups off sem_pending. An undo record
// is linked twice, through list_id to its set and through list_proc to the sem_undo_list that ulp
// points at.
#define SEM_UNDO 010000
#define GETPID 11
#define GETVAL 12
#define GETALL 13
#define GETNCNT 14
#define GETZCNT 15
#define SETVAL 16
#define SETALL 17
#define SEM_STAT 18
#define SEM_INFO 19
#define SEMMNU SEMMNS
#define SEMMAP SEMMNS
#define SEMUME SEMOPM
#define SEMUSZ 20
#define SEMOPM_FAST 64
#define SEMMSL_FAST 256

extern "C" {

struct sem {
	int semval;
	int sempid;
};

struct sem_array {
	kern_ipc_perm sem_perm;
	long sem_otime;
	long sem_ctime;
	sem *sem_base;
	list_head sem_pending;
	list_head list_id;
	int sem_nsems;
};

// A positive sem_op adds to the semaphore, a negative one takes from it, and zero waits for the
// value 0.
struct sembuf {
	u16 sem_num;
	s16 sem_op;
	s16 sem_flg;
};
static_assert(sizeof(sembuf) == 6);

struct sem_undo;

struct sem_queue {
	list_head list;
	task_struct *sleeper;
	sem_undo *undo;
	int pid;
	int status;
	sembuf *sops;
	int nsops;
	int alter;
};

struct sem_undo {
	list_head list_proc;
	rcu_head rcu;
	struct sem_undo_list *ulp;
	list_head list_id;
	int semid;
	// One adjustment per semaphore of the set, added back at exit: a SEM_UNDO operation of -1
	// leaves +1 here.
	short *semadj;
};

struct sem_undo_list {
	atomic_t refcnt;
	spinlock_t lock;
	list_head list_proc;
};

struct semid64_ds {
	ipc64_perm sem_perm;
	u32 sem_otime, __unused1;
	u32 sem_ctime, __unused2;
	u32 sem_nsems;
	u32 __unused3, __unused4;
};
// 36 bytes of sem_perm plus seven 4-byte fields; user programs depend on this layout.
static_assert(sizeof(semid64_ds) == 64);

struct semid_ds {
	ipc_perm sem_perm;
	s32 sem_otime;
	s32 sem_ctime;
	u32 sem_base, sem_pending, sem_pending_last, undo;
	u16 sem_nsems;
	u16 __pad;
};
static_assert(sizeof(semid_ds) == 44);

struct seminfo {
	int semmap, semmni, semmns, semmnu, semmsl, semopm, semume, semusz, semvmx, semaem;
};
static_assert(sizeof(seminfo) == 40);

int try_atomic_semop(sem_array *sma, sembuf *sops, int nsops, sem_undo *un, int pid);
}
