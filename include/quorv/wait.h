// Wait queues: a task queues an entry on a head, sets its state and sleeps; a waker walks the
// queue calling each entry's wake function. Bit waits sleep on a hashed queue until a bit clears.
#pragma once

#include <quorv/bitops.h>
#include <quorv/compiler.h>
#include <quorv/errno.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>
#include <stddef.h>

extern "C" {
struct lock_class_key;
struct task_struct;
struct __wait_queue;
typedef struct __wait_queue wait_queue_t;
typedef int (*wait_queue_func_t)(wait_queue_t *wait, unsigned mode, int flags, void *key);

#define WQ_FLAG_EXCLUSIVE 0x01

// The entry is linked in place, not copied, so its memory must stay valid until it is off the
// queue. private_ may be null when func does not wake a task, as init_waitqueue_func_entry leaves
// it.
struct __wait_queue {
	unsigned int flags;
	void *private_;  // the waiting task
	wait_queue_func_t func;
	list_head task_list;
};
// Three 4-byte fields and an 8-byte list node. A field added or moved stops the build here.
static_assert(sizeof(__wait_queue) == 20);
static_assert(offsetof(__wait_queue, func) == 8 && offsetof(__wait_queue, task_list) == 12);

struct __wait_queue_head {
	spinlock_t lock;
	list_head task_list;
};
typedef struct __wait_queue_head wait_queue_head_t;
static_assert(sizeof(wait_queue_head_t) == 12);

// Word address and bit number together name what is awaited. Bit waits on unrelated words can hash
// to one queue, and the key is what tells them apart.
struct wait_bit_key {
	void *flags;  // the word holding the bit
	int bit_nr;
};

// A wake function is handed just the wait_queue_t; keeping the key in the same object lets it get
// from wait to key.
struct wait_bit_queue {
	wait_bit_key key;
	wait_queue_t wait;
};

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, lock_class_key *key);
void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait);
void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait);
// __wait_event calls this again on each pass with the same entry, so it has to accept one that is
// still queued as well as one that a wake-up has taken off.
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state);
void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state);
void finish_wait(wait_queue_head_t *q, wait_queue_t *wait);
// The way out for an exclusive waiter that gives up. A wake-up limited to one exclusive waiter may
// already have been spent on it, and would be lost to the others if it left through finish_wait.
void abort_exclusive_wait(wait_queue_head_t *q, wait_queue_t *wait, unsigned int mode, void *key);
int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key);
int wake_bit_function(wait_queue_t *wait, unsigned mode, int sync, void *key);

// Waiter and waker must pass the same word and bit to arrive at the same queue.
wait_queue_head_t *bit_waitqueue(void *word, int bit);
void __wake_up_bit(wait_queue_head_t *wq, void *word, int bit);
void wake_up_bit(void *word, int bit);
// wq has to be the queue that bit_waitqueue gives for the word and bit in q->key; on another queue
// the sleeper would miss the wake-up for its bit.
int __wait_on_bit(wait_queue_head_t *wq, wait_bit_queue *q, int (*action)(void *), unsigned mode);
int __wait_on_bit_lock(wait_queue_head_t *wq, wait_bit_queue *q, int (*action)(void *), unsigned mode);
int out_of_line_wait_on_bit(void *word, int bit, int (*action)(void *), unsigned mode);
int out_of_line_wait_on_bit_lock(void *word, int bit, int (*action)(void *), unsigned mode);

// The waking walk belongs to the scheduler.
int default_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key);
void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_common(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, int wake_flags, void *key);
void __wake_up_locked(wait_queue_head_t *q, unsigned int mode);
void __wake_up_locked_key(wait_queue_head_t *q, unsigned int mode, void *key);
void __wake_up_sync_key(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync(wait_queue_head_t *q, unsigned int mode, int nr_exclusive);
// One sleep on the queue; the result is what is left of the timeout.
void sleep_on(wait_queue_head_t *q);
long sleep_on_timeout(wait_queue_head_t *q, long timeout);
void interruptible_sleep_on(wait_queue_head_t *q);
long interruptible_sleep_on_timeout(wait_queue_head_t *q, long timeout);
}

// The zone's bit-wait table for the page holding word, and its size in bits.
wait_queue_head_t *zone_bit_wait_table(const void *word, unsigned int *bits);

// The null links mean the entry is not a list yet: queue it before removing it or testing its
// list. DEFINE_WAIT differs here, as its entry starts out linked to itself.
#define __WAITQUEUE_INITIALIZER(name, tsk) \
	{ .flags = 0, .private_ = (tsk), .func = default_wake_function, .task_list = { nullptr, nullptr } }
#define DECLARE_WAITQUEUE(name, tsk) wait_queue_t name = __WAITQUEUE_INITIALIZER(name, tsk)

// An empty list is a node that points to itself, so name must be the head variable itself. A head
// copied elsewhere would still point to the old one.
#define __WAIT_QUEUE_HEAD_INITIALIZER(name) \
	{ .lock = __SPIN_LOCK_UNLOCKED(name.lock), .task_list = { &(name).task_list, &(name).task_list } }
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#define init_waitqueue_head(q) __init_waitqueue_head((q), #q, nullptr)

// task_list is left untouched, so the entry must be added to a queue before anything unlinks it.
inline void init_waitqueue_entry(wait_queue_t *q, task_struct *p)
{
	q->flags = 0;
	q->private_ = p;
	q->func = default_wake_function;
}

// For a callback instead of a sleeping task: func runs from the waker's walk, and with private_
// null it must find its own data from the entry's address.
inline void init_waitqueue_func_entry(wait_queue_t *q, wait_queue_func_t func)
{
	q->flags = 0;
	q->private_ = nullptr;
	q->func = func;
}

// Takes no lock, so the answer may be stale at once. A waker that skips the wake-up on 0 needs a
// full memory barrier between changing the condition and this test; otherwise it can see an empty
// queue while the sleeper still saw the old condition.
inline int waitqueue_active(wait_queue_head_t *q) { return !list_empty(&q->task_list); }

// The unlocked forms: the caller holds q->lock.
inline void __add_wait_queue(wait_queue_head_t *head, wait_queue_t *n) { list_add(&n->task_list, &head->task_list); }
// Goes behind the entries already queued, where __add_wait_queue goes in front of them. It does
// not set WQ_FLAG_EXCLUSIVE; a caller that wants an exclusive entry sets the flag itself.
inline void __add_wait_queue_tail(wait_queue_head_t *head, wait_queue_t *n) { list_add_tail(&n->task_list, &head->task_list); }
// The head is not used, since the entry unlinks through its own neighbours, but the lock held must
// be that of the queue it is on.
inline void __remove_wait_queue(wait_queue_head_t *, wait_queue_t *old) { list_del(&old->task_list); }

// current is taken where the variable is defined, so the defining task must be the one that
// sleeps. As a local variable the entry must be off the queue before its scope ends, which
// finish_wait sees to.
#define DEFINE_WAIT_FUNC(name, function)                                        \
	wait_queue_t name = { .flags = 0, .private_ = current, .func = (function), \
			      .task_list = { &(name).task_list, &(name).task_list } }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

#define __WAIT_BIT_KEY_INITIALIZER(word, bit) { .flags = (word), .bit_nr = (bit) }
#define DEFINE_WAIT_BIT(name, word, bit)                                                     \
	wait_bit_queue name = { .key = __WAIT_BIT_KEY_INITIALIZER(word, bit),                 \
				.wait = { .flags = 0, .private_ = current, .func = wake_bit_function, \
					  .task_list = { &(name).wait.task_list, &(name).wait.task_list } } }

// The number is the limit on exclusive waiters woken: 1 here, nr in the _nr forms, and 0 for no
// limit in the _all forms. TASK_NORMAL covers interruptible and uninterruptible sleepers.
#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x) __wake_up_locked((x), TASK_NORMAL)
// Passes over uninterruptible sleepers, so a task in wait_event or wait_event_killable is not
// woken by the interruptible forms.
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, nullptr)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)
// The event mask m travels as the key pointer; it is a number, not an address to follow.
#define wake_up_poll(x, m) __wake_up(x, TASK_NORMAL, 1, (void *)(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, (void *)(m))

// Sleep until condition holds; the condition is tested after the state is set, so a
// waker that changes it and then wakes the queue cannot be missed.
#define __wait_event(wq, condition, state, exclusive, ret, sleep)            \
	do {                                                                  \
		DEFINE_WAIT(__wait);                                          \
		for (;;) {                                                    \
			if (exclusive)                                        \
				prepare_to_wait_exclusive(&(wq), &__wait, state); \
			else                                                  \
				prepare_to_wait(&(wq), &__wait, state);       \
			if (condition)                                        \
				break;                                        \
			if (signal_pending_state(state, current)) {           \
				ret = -ERESTARTSYS;                           \
				break;                                        \
			}                                                     \
			sleep;                                                \
		}                                                             \
		if ((exclusive) && ret)                                       \
			abort_exclusive_wait(&(wq), &__wait, state, nullptr); \
		else                                                          \
			finish_wait(&(wq), &__wait);                          \
	} while (0)

// condition is evaluated once before queueing and again on each pass, so it must bear repetition,
// and the later tests run with the task state already set. Signals do not end this wait, hence no
// result.
#define wait_event(wq, condition) ({                                                 \
	long __ret = 0;                                                              \
	if (!(condition))                                                            \
		__wait_event(wq, condition, TASK_UNINTERRUPTIBLE, 0, __ret, schedule()); \
	(void)__ret;                                                                 \
})

// Gives 0 once the condition holds, or -ERESTARTSYS. The condition is tested before the signal, so
// when both are present the result is 0.
#define wait_event_interruptible(wq, condition) ({                                 \
	int __ret = 0;                                                             \
	if (!(condition))                                                          \
		__wait_event(wq, condition, TASK_INTERRUPTIBLE, 0, __ret, schedule()); \
	__ret;                                                                     \
})

// As above, but queued as an exclusive waiter, so a plain wake_up rouses one such task instead of
// all. After a signal it leaves through abort_exclusive_wait.
#define wait_event_interruptible_exclusive(wq, condition) ({                       \
	int __ret = 0;                                                             \
	if (!(condition))                                                          \
		__wait_event(wq, condition, TASK_INTERRUPTIBLE, 1, __ret, schedule()); \
	__ret;                                                                     \
})

// Just a fatal signal ends this sleep early, again with -ERESTARTSYS.
#define wait_event_killable(wq, condition) ({                                  \
	int __ret = 0;                                                         \
	if (!(condition))                                                      \
		__wait_event(wq, condition, TASK_KILLABLE, 0, __ret, schedule()); \
	__ret;                                                                 \
})

// The timed forms return the jiffies left (at least 1 when the condition came true in
// time), 0 on time-out, or -ERESTARTSYS when a signal interrupted the interruptible form.
#define __wait_event_timeout(wq, condition, state, ret)                           \
	do {                                                                      \
		long __left = ret;                                                \
		int __err = 0;                                                    \
		__wait_event(wq, condition, state, 0, __err, ({                   \
			__left = schedule_timeout(__left);                        \
			if (!__left) {                                            \
				if (condition)                                    \
					__left = 1;                               \
				break;                                            \
			}                                                         \
		}));                                                              \
		ret = __err ? __err : __left;                                     \
	} while (0)

// Time carries over between wake-ups: of 100 jiffies, a wake-up with 40 left and the condition
// still false sleeps for at most 40 more. When the time runs out the condition is tested once
// more, and the break inside the sleep expression leaves the loop of __wait_event, so finish_wait
// still runs.
#define wait_event_timeout(wq, condition, timeout) ({                               \
	long __ret = (timeout);                                                     \
	if (!(condition))                                                           \
		__wait_event_timeout(wq, condition, TASK_UNINTERRUPTIBLE, __ret);   \
	__ret;                                                                      \
})

// Keep the result in a signed variable: a negative value means a signal, and as unsigned it would
// look like plenty of time left.
#define wait_event_interruptible_timeout(wq, condition, timeout) ({                 \
	long __ret = (timeout);                                                     \
	if (!(condition))                                                           \
		__wait_event_timeout(wq, condition, TASK_INTERRUPTIBLE, __ret);     \
	__ret;                                                                      \
})

// Wait until the bit is clear; action sleeps and a non-zero result ends the wait.
inline int wait_on_bit(void *word, int bit, int (*action)(void *), unsigned mode)
{
	// The quick way out for a clear bit touches no queue or lock. The bit may be set again by the
	// time the caller goes on, as nothing here holds it.
	if (!test_bit(bit, (unsigned long *)word))
		return 0;
	return out_of_line_wait_on_bit(word, bit, action, mode);
}

// Wait until this task could set the bit; 0 means it is set and ours.
inline int wait_on_bit_lock(void *word, int bit, int (*action)(void *), unsigned mode)
{
	// Test and set are one atomic step. If two tasks race for a clear bit, one gets the old value
	// 0 and owns it, the other gets 1 and goes to sleep. The owner must later clear the bit and
	// wake its waiters.
	if (!test_and_set_bit(bit, (unsigned long *)word))
		return 0;
	// A non-zero result means the wait was given up: the bit is not ours and must not be cleared.
	return out_of_line_wait_on_bit_lock(word, bit, action, mode);
}
