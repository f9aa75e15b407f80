// Fast user-space mutexes: the key of a lock word, the hashed wait queues, the states of
// priority-inheritance futexes and the robust lists released when a thread dies.
#pragma once

#include <quorv/compiler.h>
#include <quorv/ktime.h>
#include <quorv/list.h>
#include <quorv/plist.h>
#include <quorv/rtmutex.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>

// Commands of sys_futex.
#define FUTEX_WAIT 0
#define FUTEX_WAKE 1
#define FUTEX_FD 2  // no longer supported
#define FUTEX_REQUEUE 3
#define FUTEX_CMP_REQUEUE 4
#define FUTEX_WAKE_OP 5
#define FUTEX_LOCK_PI 6
#define FUTEX_UNLOCK_PI 7
#define FUTEX_TRYLOCK_PI 8
#define FUTEX_WAIT_BITSET 9
#define FUTEX_WAKE_BITSET 10
#define FUTEX_WAIT_REQUEUE_PI 11
#define FUTEX_CMP_REQUEUE_PI 12

#define FUTEX_PRIVATE_FLAG 128
#define FUTEX_CLOCK_REALTIME 256
#define FUTEX_CMD_MASK (~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME))

// The user lock word of a priority-inheritance futex.
#define FUTEX_WAITERS 0x80000000u
#define FUTEX_OWNER_DIED 0x40000000u
#define FUTEX_TID_MASK 0x3fffffffu

#define FUTEX_BITSET_MATCH_ANY 0xffffffffu

// Robust lists are walked at most this far, so that a circular one ends.
#define ROBUST_LIST_LIMIT 2048

// Offset-word flags of a shared key.
#define FUT_OFF_INODE 1
#define FUT_OFF_MMSHARED 2

// The encoding of FUTEX_WAKE_OP's val3.
#define FUTEX_OP_SET 0
#define FUTEX_OP_ADD 1
#define FUTEX_OP_OR 2
#define FUTEX_OP_ANDN 3
#define FUTEX_OP_XOR 4
#define FUTEX_OP_OPARG_SHIFT 8  // in the 4-bit operation field: the operand is 1 << oparg

#define FUTEX_OP_CMP_EQ 0
#define FUTEX_OP_CMP_NE 1
#define FUTEX_OP_CMP_LT 2
#define FUTEX_OP_CMP_LE 3
#define FUTEX_OP_CMP_GT 4
#define FUTEX_OP_CMP_GE 5

#define FUTEX_OP(op, oparg, cmp, cmparg) \
	((((op) & 0xf) << 28) | (((cmp) & 0xf) << 24) | (((oparg) & 0xfff) << 12) | ((cmparg) & 0xfff))

// Flags of a futex in the restart record.
#define FLAGS_SHARED 0x01
#define FLAGS_CLOCKRT 0x02
#define FLAGS_HAS_TIMEOUT 0x04

extern "C" {
struct inode;
struct mm_struct;
struct task_struct;
struct restart_block;

// One entry of a robust list in user memory; bit 0 of a pointer marks a PI futex.
struct robust_list {
	robust_list __user *next;
};

// The head of a thread's robust list, in user memory.
struct robust_list_head {
	robust_list list;  // circular: the last entry points back at the head
	long futex_offset;  // lock word = entry + futex_offset
	robust_list __user *list_op_pending;
};
static_assert(sizeof(robust_list_head) == 12);

// Identifies a futex: {page address, mm, offset} for private and shared-anonymous ones,
// {page index, inode, offset | 1} for a file page. Two keys match when all words do.
union futex_key {
	struct {
		unsigned long pgoff;
		inode *inode;
		int offset;
	} shared;
	struct {
		unsigned long address;
		mm_struct *mm;
		int offset;
	} priv;
	struct {
		unsigned long word;
		void *ptr;
		int offset;
	} both;
};
static_assert(sizeof(futex_key) == 12);

#define FUTEX_KEY_INIT {.both = {.word = 0, .ptr = nullptr, .offset = 0}}

// Kernel state of a contended priority-inheritance futex.
struct futex_pi_state {
	list_head list;  // in the owner's pi_state_list
	rt_mutex pi_mutex;
	task_struct *owner;  // null once the owner died
	atomic_t refcount;
	futex_key key;
};

// A waiter, on the waiting task's stack.
struct futex_q {
	plist_node list;  // priority: the task's normal priority, capped at 100
	task_struct *task;
	spinlock_t *lock_ptr;  // the bucket lock; null once woken
	futex_key key;
	futex_pi_state *pi_state;
	rt_mutex_waiter *rt_waiter;    // set only while waiting to be requeued to a PI futex
	futex_key *requeue_pi_key;     // the PI futex such a waiter expects
	u32 bitset;
};

struct futex_hash_bucket {
	spinlock_t lock;
	plist_head chain;
};

#define FUTEX_HASHBITS 8

// Non-zero when compare-and-exchange on user memory works; without it the PI commands and
// the robust lists are -ENOSYS.
extern int futex_cmpxchg_enabled;

long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2, u32 val3);
long sys_futex(u32 __user *uaddr, int op, u32 val, timespec __user *utime, u32 __user *uaddr2, u32 val3);
long sys_set_robust_list(robust_list_head __user *head, size_t len);
long sys_get_robust_list(int pid, robust_list_head __user *__user *head_ptr, size_t __user *len_ptr);

// At thread exit: mark the futexes on the dying thread's robust list as owner-died and wake
// one waiter of each; hand on the PI futexes it still owns.
void exit_robust_list(task_struct *curr);
void exit_pi_state_list(task_struct *curr);
// Marks one lock word of a dying thread; pi: the word belongs to a PI futex. 0, or -1 on a fault.
int handle_futex_death(u32 __user *uaddr, task_struct *curr, int pi);
// The restart handler of an interrupted timed wait.
long futex_wait_restart(restart_block *restart);
void futex_init(void);
}
