// Futexes: keys of user lock words, the hashed wait queues, and the wait, wake, requeue and
// wake-with-operation commands of sys_futex, and the priority-inheritance commands on top of
// the rt-mutexes.
#include "futex_internal.h"

#include <asm/futex.h>
#include <asm/page_types.h>
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/futex.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/pagemap.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/syscalls.h>
#include <quorv/timekeeping.h>
#include <quorv/uaccess.h>

namespace {
// The buckets are ready from the start (empty chains, unlocked), so a wake-up that comes
// before futex_init finds nobody instead of unset lists.
struct futex_table {
	futex_hash_bucket b[1 << FUTEX_HASHBITS];
	constexpr futex_table() : b{}
	{
		for (futex_hash_bucket &hb : b) {
			hb.chain.prio_list = {&hb.chain.prio_list, &hb.chain.prio_list};
			hb.chain.node_list = {&hb.chain.node_list, &hb.chain.node_list};
		}
	}
};
constinit futex_table futex_table_init;
futex_hash_bucket (&futex_queues)[1 << FUTEX_HASHBITS] = futex_table_init.b;

// lookup2 mixing of three words.
inline void jhash_mix(u32 &a, u32 &b, u32 &c)
{
	a -= b; a -= c; a ^= (c >> 13);
	b -= c; b -= a; b ^= (a << 8);
	c -= a; c -= b; c ^= (b >> 13);
	a -= b; a -= c; a ^= (c >> 12);
	b -= c; b -= a; b ^= (a << 16);
	c -= a; c -= b; c ^= (b >> 5);
	a -= b; a -= c; a ^= (c >> 3);
	b -= c; b -= a; b ^= (a << 10);
	c -= a; c -= b; c ^= (b >> 15);
}

// The hash of two words with an initial value.
u32 jhash_2words_lookup2(u32 w0, u32 w1, u32 initval)
{
	u32 a = 0x9e3779b9u, b = 0x9e3779b9u, c = initval + 8;
	a += w0;
	b += w1;
	jhash_mix(a, b, c);
	return c;
}

}  // namespace

futex_hash_bucket *futex_internal::hash_futex(const futex_key *key)
{
	u32 hash = jhash_2words_lookup2((u32)key->both.word, (u32)(unsigned long)key->both.ptr, (u32)key->both.offset);
	return &futex_queues[hash & ((1 << FUTEX_HASHBITS) - 1)];
}

using namespace futex_internal;

namespace {
// Page faults are not taken while a bucket lock is held (pagefault_disable): a faulting access
// resumes through its fix-up instead.

// A shared key pins what it names, so that the inode or the address space cannot be freed and
// its address reused by another futex while a caller or a waiter holds the key. A waiter holds
// the one reference it got with its key until it returns.
void get_futex_key_refs(const futex_key *key)
{
	switch (key->both.offset & (FUT_OFF_INODE | FUT_OFF_MMSHARED)) {
	case FUT_OFF_INODE:
		__atomic_add_fetch(&key->shared.inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
		break;
	case FUT_OFF_MMSHARED:
		__atomic_add_fetch(&key->priv.mm->mm_count.counter, 1, __ATOMIC_SEQ_CST);
		break;
	}
}

void drop_futex_key_refs(const futex_key *key)
{
	switch (key->both.offset & (FUT_OFF_INODE | FUT_OFF_MMSHARED)) {
	case FUT_OFF_INODE:
		iput(key->shared.inode);
		break;
	case FUT_OFF_MMSHARED:
		mmdrop(key->priv.mm);
		break;
	}
}

// The key of the word at uaddr. A private one is its address in the caller's space. A shared
// one is its page: the page's file (a file or shmem page, which every process mapping it sees
// alike, at whatever address) or, for an anonymous page, the caller's space. A shared key holds
// a reference, dropped with put_futex_key.
int get_futex_key(u32 __user *uaddr, int fshared, futex_key *key)
{
	unsigned long address = (unsigned long)uaddr;
	key->both.offset = (int)(address % PAGE_SIZE);
	if (unlikely((address % sizeof(u32)) != 0))
		return -EINVAL;
	address -= (unsigned long)key->both.offset;
	if (!access_ok(VERIFY_WRITE, uaddr, sizeof(u32)))
		return -EFAULT;

	if (!fshared) {
		key->priv.mm = current->mm;
		key->priv.address = address;
		return 0;
	}

	for (;;) {
		page *pg;
		int err = get_user_pages_fast(address, 1, 1, &pg);
		if (err < 0)
			return err;
		pg = compound_head(pg);
		lock_page(pg);
		// Truncation took the page from its file meanwhile: look again.
		if (!pg->mapping) {
			unlock_page(pg);
			put_page(pg);
			continue;
		}
		if (PageAnon(pg)) {
			key->both.offset |= FUT_OFF_MMSHARED;
			key->priv.mm = current->mm;
			key->priv.address = address;
		} else {
			key->both.offset |= FUT_OFF_INODE;
			key->shared.inode = pg->mapping->host;
			key->shared.pgoff = pg->index;
		}
		get_futex_key_refs(key);
		unlock_page(pg);
		put_page(pg);
		return 0;
	}
}

inline void put_futex_key(futex_key *key) { drop_futex_key_refs(key); }

// Faults the word's page in for writing: a compare-and-exchange that never changes the value,
// taken with page faults allowed. 0 or -EFAULT.
int fault_in_user_writeable(u32 __user *uaddr)
{
	u32 curval;
	return futex_atomic_cmpxchg_inatomic(&curval, uaddr, 0, 0) ? -EFAULT : 0;
}

int get_futex_value(u32 *dest, u32 __user *from) { return copy_from_user(dest, from, sizeof(u32)) ? -EFAULT : 0; }

int get_futex_value_locked(u32 *dest, u32 __user *from)
{
	pagefault_disable();
	unsigned long ret = copy_from_user(dest, from, sizeof(u32));
	pagefault_enable();
	return ret ? -EFAULT : 0;
}

// Wakes the waiter and takes it off its bucket; the caller holds the bucket lock.
void wake_futex(futex_q *q)
{
	task_struct *p = q->task;
	get_task_struct(p);
	futex_hash_bucket *hb = container_of(q->lock_ptr, futex_hash_bucket, lock);
	plist_del(&q->list, &hb->chain);
	// The waiter may return and free q as soon as lock_ptr is null.
	__atomic_store_n(&q->lock_ptr, nullptr, __ATOMIC_RELEASE);
	wake_up_state(p, TASK_NORMAL);
	put_task_struct(p);
}

// Both bucket locks, in address order; one when they coincide.
void double_lock_hb(futex_hash_bucket *hb1, futex_hash_bucket *hb2)
{
	if (hb1 <= hb2) {
		spin_lock(&hb1->lock);
		if (hb1 < hb2)
			spin_lock_nested(&hb2->lock, 1);
	} else {
		spin_lock(&hb2->lock);
		spin_lock_nested(&hb1->lock, 1);
	}
}

void double_unlock_hb(futex_hash_bucket *hb1, futex_hash_bucket *hb2)
{
	spin_unlock(&hb1->lock);
	if (hb1 != hb2)
		spin_unlock(&hb2->lock);
}

bool is_pi_waiter(const futex_q *q) { return q->pi_state || q->rt_waiter; }

// Queues the waiter and releases the bucket lock taken by queue_lock.
void queue_me(futex_q *q, futex_hash_bucket *hb)
{
	int prio = current->normal_prio < MAX_RT_PRIO ? current->normal_prio : MAX_RT_PRIO;
	plist_node_init(&q->list, prio);
	plist_add(&q->list, &hb->chain);
	q->task = current;
	spin_unlock(&hb->lock);
}

// 1 if the waiter took itself off its queue, 0 if a waker already did.
int unqueue_me(futex_q *q)
{
	int ret = 0;
	for (;;) {
		spinlock_t *lock_ptr = __atomic_load_n(&q->lock_ptr, __ATOMIC_ACQUIRE);
		if (!lock_ptr)
			break;
		spin_lock(lock_ptr);
		// A requeue may have moved the waiter to another bucket meanwhile.
		if (unlikely(lock_ptr != q->lock_ptr)) {
			spin_unlock(lock_ptr);
			continue;
		}
		futex_hash_bucket *hb = container_of(lock_ptr, futex_hash_bucket, lock);
		plist_del(&q->list, &hb->chain);
		spin_unlock(lock_ptr);
		ret = 1;
		break;
	}
	return ret;
}

futex_hash_bucket *queue_lock(futex_q *q)
{
	futex_hash_bucket *hb = hash_futex(&q->key);
	q->lock_ptr = &hb->lock;
	spin_lock(&hb->lock);
	return hb;
}

void queue_unlock(futex_hash_bucket *hb) { spin_unlock(&hb->lock); }

void futex_wait_queue_me(futex_hash_bucket *hb, futex_q *q, hrtimer_sleeper *timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	queue_me(q, hb);
	if (timeout) {
		hrtimer_start_expires(&timeout->timer, HRTIMER_MODE_ABS);
		if (!hrtimer_active(&timeout->timer))
			timeout->task = nullptr;
	}
	// A waker that came first has unqueued the waiter: no sleep then.
	if (likely(!plist_node_empty(&q->list))) {
		if (!timeout || timeout->task)
			schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// Takes the key and the bucket lock and checks the word; 0 with the lock held, or an error
// (-EWOULDBLOCK when the word differs) with nothing held.
int futex_wait_setup(u32 __user *uaddr, u32 val, int fshared, futex_q *q, futex_hash_bucket **hb)
{
	for (;;) {
		q->key = futex_key{};
		int ret = get_futex_key(uaddr, fshared, &q->key);
		if (unlikely(ret != 0))
			return ret;

		*hb = queue_lock(q);
		u32 uval;
		ret = get_futex_value_locked(&uval, uaddr);
		if (ret) {
			queue_unlock(*hb);
			ret = get_futex_value(&uval, uaddr);
			put_futex_key(&q->key);
			if (ret)
				return ret;
			continue;
		}
		if (uval != val) {
			queue_unlock(*hb);
			put_futex_key(&q->key);
			return -EWOULDBLOCK;
		}
		return 0;
	}
}

int futex_wait(u32 __user *uaddr, int fshared, u32 val, ktime_t *abs_time, u32 bitset, int clockrt)
{
	if (!bitset)
		return -EINVAL;

	hrtimer_sleeper timeout, *to = nullptr;
	if (abs_time) {
		to = &timeout;
		hrtimer_init(&to->timer, clockrt ? CLOCK_REALTIME : CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_init_sleeper(to, current);
		hrtimer_set_expires_range_ns(&to->timer, *abs_time, current->timer_slack_ns);
	}

	futex_q q{};
	q.bitset = bitset;
	int ret;
	for (;;) {
		futex_hash_bucket *hb;
		ret = futex_wait_setup(uaddr, val, fshared, &q, &hb);
		if (ret)
			goto out;
		futex_wait_queue_me(hb, &q, to);

		ret = 0;
		if (!unqueue_me(&q))
			goto out_put_key;  // woken by a waker
		ret = -ETIMEDOUT;
		if (to && !to->task)
			goto out_put_key;
		// Neither woken nor timed out, and no signal: a spurious wake-up.
		if (!signal_pending(current)) {
			put_futex_key(&q.key);
			continue;
		}
		ret = -ERESTARTSYS;
		if (!abs_time)
			goto out_put_key;

		restart_block *restart = &current_thread_info()->restart_block;
		restart->fn = futex_wait_restart;
		restart->futex.uaddr = uaddr;
		restart->futex.val = val;
		restart->futex.time = (u64)*abs_time;
		restart->futex.bitset = bitset;
		restart->futex.flags = FLAGS_HAS_TIMEOUT;
		if (fshared)
			restart->futex.flags |= FLAGS_SHARED;
		if (clockrt)
			restart->futex.flags |= FLAGS_CLOCKRT;
		ret = -ERESTART_RESTARTBLOCK;
		goto out_put_key;
	}

out_put_key:
	put_futex_key(&q.key);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

int futex_wake(u32 __user *uaddr, int fshared, int nr_wake, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	futex_key key = FUTEX_KEY_INIT;
	int ret = get_futex_key(uaddr, fshared, &key);
	if (unlikely(ret != 0))
		return ret;

	futex_hash_bucket *hb = hash_futex(&key);
	spin_lock(&hb->lock);
	int woken = 0;
	for_each_waiter(hb, &key, [&](futex_q *q) {
		if (is_pi_waiter(q)) {
			ret = -EINVAL;
			return false;
		}
		if (!(q->bitset & bitset))
			return true;
		wake_futex(q);
		// Checked after the wake-up: a count of 0 or less still wakes one.
		return ++woken < nr_wake;
	});
	spin_unlock(&hb->lock);
	put_futex_key(&key);
	return ret ? ret : woken;
}

// Wakes up to nr waiters of the key without looking at bitsets. PI waiters are passed over:
// they sleep on an rt-mutex and still need their bucket after it.
int wake_plain(futex_hash_bucket *hb, const futex_key *key, int nr)
{
	int woken = 0;
	for_each_waiter(hb, key, [&](futex_q *q) {
		if (is_pi_waiter(q))
			return true;
		wake_futex(q);
		return ++woken < nr;
	});
	return woken;
}

int futex_wake_op(u32 __user *uaddr1, int fshared, u32 __user *uaddr2, int nr_wake, int nr_wake2, int op)
{
	futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	int ret;
	for (;;) {
		ret = get_futex_key(uaddr1, fshared, &key1);
		if (unlikely(ret != 0))
			return ret;
		ret = get_futex_key(uaddr2, fshared, &key2);
		if (unlikely(ret != 0)) {
			put_futex_key(&key1);
			return ret;
		}
		futex_hash_bucket *hb1 = hash_futex(&key1);
		futex_hash_bucket *hb2 = hash_futex(&key2);
		double_lock_hb(hb1, hb2);
		pagefault_disable();
		int op_ret = futex_atomic_op_inuser(op, uaddr2);
		pagefault_enable();

		if (unlikely(op_ret < 0)) {
			double_unlock_hb(hb1, hb2);
			if (op_ret != -EFAULT) {
				ret = op_ret;
				goto out_put_keys;
			}
			ret = fault_in_user_writeable(uaddr2);
			if (ret)
				goto out_put_keys;
			put_futex_key(&key2);
			put_futex_key(&key1);
			continue;
		}

		ret = wake_plain(hb1, &key1, nr_wake);
		if (op_ret > 0)
			ret += wake_plain(hb2, &key2, nr_wake2);
		double_unlock_hb(hb1, hb2);
		goto out_put_keys;
	}
out_put_keys:
	put_futex_key(&key2);
	put_futex_key(&key1);
	return ret;
}

int cmpxchg_futex_value_locked(u32 *curval, u32 __user *uaddr, u32 uval, u32 newval)
{
	pagefault_disable();
	int ret = futex_atomic_cmpxchg_inatomic(curval, uaddr, uval, newval);
	pagefault_enable();
	return ret;
}

// The most important waiter of the key, or null. Caller holds hb's lock.
futex_q *futex_top_waiter(futex_hash_bucket *hb, const futex_key *key)
{
	futex_q *top = nullptr;
	for_each_waiter(hb, key, [&](futex_q *q) {
		top = q;
		return false;
	});
	return top;
}

// The atomic part of taking a PI futex for task, under hb's lock: 1 when the word now names
// task, 0 with *ps set when task must block on the PI state, or an error. set_waiters also
// marks the waiters bit when the word is free (more waiters are on their way).
int futex_lock_pi_atomic(u32 __user *uaddr, futex_hash_bucket *hb, const futex_key *key, futex_pi_state **ps,
			 task_struct *task, int set_waiters)
{
	const u32 vpid = (u32)task_pid_vnr(task);
	bool ownerdied = false;

	for (;;) {
		u32 curval, uval, newval;
		newval = vpid;
		if (set_waiters)
			newval |= FUTEX_WAITERS;
		if (unlikely(cmpxchg_futex_value_locked(&curval, uaddr, 0, newval)))
			return -EFAULT;
		if (unlikely((curval & FUTEX_TID_MASK) == vpid))
			return -EDEADLK;
		if (unlikely(!curval))
			return 1;

		// Owned: mark that somebody waits, so the owner's unlock comes to the kernel. A word
		// without owner, or whose owner died, is taken over instead.
		uval = curval;
		newval = curval | FUTEX_WAITERS;
		bool take_over = ownerdied || !(curval & FUTEX_TID_MASK);
		if (take_over)
			newval = (curval & ~FUTEX_TID_MASK) | vpid;
		if (unlikely(cmpxchg_futex_value_locked(&curval, uaddr, uval, newval)))
			return -EFAULT;
		if (unlikely(curval != uval))
			continue;
		if (take_over)
			return 1;

		int ret = lookup_pi_state(uval, hb, key, ps);
		if (ret == -ESRCH) {
			// The owner is gone; if it died holding the lock, take it over.
			if (get_futex_value_locked(&curval, uaddr))
				return -EFAULT;
			if (curval & FUTEX_OWNER_DIED) {
				ownerdied = true;
				continue;
			}
		}
		return ret;
	}
}

// Makes newowner the owner of q's PI state and of the user word (keeping the owner-died bit).
// Caller holds q's bucket lock; it is dropped around a fault.
int fixup_pi_state_owner(u32 __user *uaddr, futex_q *q, task_struct *newowner)
{
	futex_pi_state *pi_state = q->pi_state;
	task_struct *oldowner = pi_state->owner;
	u32 newtid = (u32)task_pid_vnr(newowner) | FUTEX_WAITERS;
	if (!pi_state->owner)
		newtid |= FUTEX_OWNER_DIED;

	for (;;) {
		u32 uval, curval, newval;
		bool fault = get_futex_value_locked(&uval, uaddr) != 0;
		while (!fault) {
			newval = (uval & FUTEX_OWNER_DIED) | newtid;
			if (cmpxchg_futex_value_locked(&curval, uaddr, uval, newval)) {
				fault = true;
				break;
			}
			if (curval == uval)
				break;
			uval = curval;
		}
		if (!fault)
			break;

		spin_unlock(q->lock_ptr);
		int ret = fault_in_user_writeable(uaddr);
		spin_lock(q->lock_ptr);
		// Somebody else fixed the owner meanwhile.
		if (pi_state->owner != oldowner)
			return 0;
		if (ret)
			return ret;
	}

	if (pi_state->owner) {
		spin_lock_irq(&pi_state->owner->pi_lock);
		WARN_ON(list_empty(&pi_state->list));
		list_del_init(&pi_state->list);
		spin_unlock_irq(&pi_state->owner->pi_lock);
	}
	pi_state->owner = newowner;
	spin_lock_irq(&newowner->pi_lock);
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &newowner->pi_state_list);
	spin_unlock_irq(&newowner->pi_lock);
	return 0;
}

// After blocking on (or trying) the rt-mutex: make the PI state and the word agree with who
// really owns the rt-mutex. 1 if the caller holds the lock, 0 if not, or an error.
int fixup_owner(u32 __user *uaddr, futex_q *q, int locked)
{
	futex_pi_state *pi_state = q->pi_state;
	int ret = 0;

	if (locked) {
		// Took the rt-mutex, possibly by a steal from the owner the state names.
		if (pi_state->owner != current)
			ret = fixup_pi_state_owner(uaddr, q, current);
		return ret ? ret : 1;
	}
	if (pi_state->owner == current) {
		// Named as owner but the rt-mutex was not got: try once more, else hand the state
		// to whoever holds the rt-mutex now.
		if (rt_mutex_trylock(&pi_state->pi_mutex))
			return 1;
		spin_lock(&pi_state->pi_mutex.wait_lock);
		task_struct *owner = rt_mutex_owner(&pi_state->pi_mutex);
		spin_unlock(&pi_state->pi_mutex.wait_lock);
		if (owner)
			ret = fixup_pi_state_owner(uaddr, q, owner);
		return ret;
	}
	WARN_ON(rt_mutex_owner(&pi_state->pi_mutex) == current);
	return 0;
}

// Takes a PI waiter off its bucket, drops its state and the bucket lock.
void unqueue_me_pi(futex_q *q)
{
	futex_hash_bucket *hb = container_of(q->lock_ptr, futex_hash_bucket, lock);
	WARN_ON(plist_node_empty(&q->list));
	plist_del(&q->list, &hb->chain);
	free_pi_state(q->pi_state);
	q->pi_state = nullptr;
	spin_unlock(q->lock_ptr);
}

void futex_abs_timer(hrtimer_sleeper *to, ktime_t *abs_time, int clockrt, unsigned long slack)
{
	hrtimer_init(&to->timer, clockrt ? CLOCK_REALTIME : CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_init_sleeper(to, current);
	hrtimer_set_expires_range_ns(&to->timer, *abs_time, slack);
}

int futex_lock_pi(u32 __user *uaddr, int fshared, int detect, ktime_t *abs_time, int trylock)
{
	hrtimer_sleeper timeout, *to = nullptr;
	futex_hash_bucket *hb;
	futex_q q{};
	int ret;

	if (refill_pi_state_cache())
		return -ENOMEM;
	if (abs_time) {
		to = &timeout;
		futex_abs_timer(to, abs_time, 1, 0);
	}

	for (;;) {
		q.key = futex_key{};
		ret = get_futex_key(uaddr, fshared, &q.key);
		if (unlikely(ret != 0))
			goto out;

		hb = queue_lock(&q);
		ret = futex_lock_pi_atomic(uaddr, hb, &q.key, &q.pi_state, current, 0);
		if (likely(!ret))
			break;
		queue_unlock(hb);
		if (ret == 1) {
			ret = 0;
			goto out_put_key;
		}
		if (ret == -EFAULT) {
			ret = fault_in_user_writeable(uaddr);
			if (ret)
				goto out_put_key;
			put_futex_key(&q.key);
			continue;
		}
		if (ret == -EAGAIN) {
			// The owner is exiting: let it finish handing its states on.
			put_futex_key(&q.key);
			cond_resched();
			continue;
		}
		goto out_put_key;
	}

	queue_me(&q, hb);
	WARN_ON(!q.pi_state);
	if (!trylock)
		ret = rt_mutex_timed_lock(&q.pi_state->pi_mutex, to, 1);
	else
		ret = rt_mutex_trylock(&q.pi_state->pi_mutex) ? 0 : -EWOULDBLOCK;

	{
		spin_lock(q.lock_ptr);
		int res = fixup_owner(uaddr, &q, !ret);
		if (res)
			ret = res < 0 ? res : 0;
		// Failed, yet the rt-mutex came to us meanwhile: let it go on.
		if (ret && rt_mutex_owner(&q.pi_state->pi_mutex) == current)
			rt_mutex_unlock(&q.pi_state->pi_mutex);
		unqueue_me_pi(&q);
	}

out_put_key:
	put_futex_key(&q.key);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret != -EINTR ? ret : -ERESTARTNOINTR;
}

// Hands the PI futex to the next waiter: the rt-mutex's top waiter, or this one.
int wake_futex_pi(u32 __user *uaddr, u32 uval, futex_q *q)
{
	futex_pi_state *pi_state = q->pi_state;
	if (!pi_state)
		return -EINVAL;

	spin_lock(&pi_state->pi_mutex.wait_lock);
	task_struct *new_owner = rt_mutex_next_owner(&pi_state->pi_mutex);
	if (!new_owner)
		new_owner = q->task;
	if (pi_state->owner != current) {
		spin_unlock(&pi_state->pi_mutex.wait_lock);
		return -EINVAL;
	}
	if (!(uval & FUTEX_OWNER_DIED)) {
		u32 curval, newval = FUTEX_WAITERS | (u32)task_pid_vnr(new_owner);
		int ret = 0;
		if (cmpxchg_futex_value_locked(&curval, uaddr, uval, newval))
			ret = -EFAULT;
		else if (curval != uval)
			ret = -EINVAL;
		if (ret) {
			spin_unlock(&pi_state->pi_mutex.wait_lock);
			return ret;
		}
	}

	spin_lock_irq(&pi_state->owner->pi_lock);
	WARN_ON(list_empty(&pi_state->list));
	list_del_init(&pi_state->list);
	spin_unlock_irq(&pi_state->owner->pi_lock);

	spin_lock_irq(&new_owner->pi_lock);
	WARN_ON(!list_empty(&pi_state->list));
	list_add(&pi_state->list, &new_owner->pi_state_list);
	pi_state->owner = new_owner;
	spin_unlock_irq(&new_owner->pi_lock);

	spin_unlock(&pi_state->pi_mutex.wait_lock);
	rt_mutex_unlock(&pi_state->pi_mutex);
	return 0;
}

int futex_unlock_pi(u32 __user *uaddr, int fshared)
{
	const u32 vpid = (u32)task_pid_vnr(current);
	futex_key key = FUTEX_KEY_INIT;
	int ret;

	for (;;) {
		u32 uval;
		if (get_futex_value(&uval, uaddr))
			return -EFAULT;
		if ((uval & FUTEX_TID_MASK) != vpid)
			return -EPERM;
		ret = get_futex_key(uaddr, fshared, &key);
		if (unlikely(ret != 0))
			return ret;

		futex_hash_bucket *hb = hash_futex(&key);
		spin_lock(&hb->lock);
		ret = 0;
		bool done = false;
		// Nobody waits: the word goes back to 0 and that is all.
		if (!(uval & FUTEX_OWNER_DIED)) {
			if (cmpxchg_futex_value_locked(&uval, uaddr, vpid, 0))
				ret = -EFAULT;
			else if (uval == vpid)
				done = true;
		}
		if (!ret && !done) {
			futex_q *q = futex_top_waiter(hb, &key);
			if (q) {
				ret = wake_futex_pi(uaddr, uval, q);
			} else {
				// Waiters bit or owner died, but nobody queued: the kernel frees the word.
				u32 oldval;
				if (cmpxchg_futex_value_locked(&oldval, uaddr, uval, 0))
					ret = -EFAULT;
				else if (oldval != uval)
					ret = -EAGAIN;
			}
		}
		spin_unlock(&hb->lock);
		put_futex_key(&key);
		if (ret != -EFAULT)
			return ret;
		ret = fault_in_user_writeable(uaddr);
		if (ret)
			return ret;
	}
}

// A requeue-to-PI waiter that got the PI futex at once: it leaves its bucket as owner, with
// the PI futex's key, and is woken.
void requeue_pi_wake_futex(futex_q *q, const futex_key *key, futex_hash_bucket *hb)
{
	get_futex_key_refs(key);
	drop_futex_key_refs(&q->key);
	q->key = *key;
	futex_hash_bucket *old = container_of(q->lock_ptr, futex_hash_bucket, lock);
	WARN_ON(plist_node_empty(&q->list));
	plist_del(&q->list, &old->chain);
	WARN_ON(!q->rt_waiter);
	q->rt_waiter = nullptr;
	q->lock_ptr = &hb->lock;
	wake_up_state(q->task, TASK_NORMAL);
}

// Tries to give the PI futex at pifutex to the top waiter of key1 without blocking: 1 when it
// got it (and was woken), 0 when nobody waits or it must block (*ps then names the state),
// or an error. Both bucket locks are held.
int futex_proxy_trylock_atomic(u32 __user *pifutex, futex_hash_bucket *hb1, futex_hash_bucket *hb2,
			       const futex_key *key1, const futex_key *key2, futex_pi_state **ps, int set_waiters)
{
	u32 curval;
	if (get_futex_value_locked(&curval, pifutex))
		return -EFAULT;
	futex_q *top_waiter = futex_top_waiter(hb1, key1);
	if (!top_waiter)
		return 0;
	// Only a waiter that asked to be moved to exactly this PI futex.
	if (!top_waiter->rt_waiter || !match_futex(top_waiter->requeue_pi_key, key2))
		return -EINVAL;
	int ret = futex_lock_pi_atomic(pifutex, hb2, key2, ps, top_waiter->task, set_waiters);
	if (ret == 1)
		requeue_pi_wake_futex(top_waiter, key2, hb2);
	return ret;
}

// Moves a waiter from hb1 to hb2 under the new key; both buckets are locked.
void requeue_futex(futex_q *q, futex_hash_bucket *hb1, futex_hash_bucket *hb2, const futex_key *key2)
{
	if (likely(&hb1->chain != &hb2->chain)) {
		plist_del(&q->list, &hb1->chain);
		plist_add(&q->list, &hb2->chain);
		q->lock_ptr = &hb2->lock;
	}
	// The waiter's reference moves with it; the caller holds both keys, so the drop is never
	// the last.
	get_futex_key_refs(key2);
	drop_futex_key_refs(&q->key);
	q->key = *key2;
}

int futex_requeue(u32 __user *uaddr1, int fshared, u32 __user *uaddr2, int nr_wake, int nr_requeue,
		  u32 *cmpval, int requeue_pi)
{
	futex_key key1 = FUTEX_KEY_INIT, key2 = FUTEX_KEY_INIT;
	futex_pi_state *pi_state = nullptr;
	int ret, task_count;

	if (requeue_pi) {
		if (refill_pi_state_cache())
			return -ENOMEM;
		// Only one waiter may be handed the PI futex at once; the rest are moved.
		if (nr_wake != 1)
			return -EINVAL;
		// A word cannot be both the one waited on and the PI lock.
		if (uaddr1 == uaddr2)
			return -EINVAL;
	}

	for (;;) {
		if (pi_state) {
			free_pi_state(pi_state);
			pi_state = nullptr;
		}
		ret = get_futex_key(uaddr1, fshared, &key1);
		if (unlikely(ret != 0))
			return ret;
		ret = get_futex_key(uaddr2, fshared, &key2);
		if (unlikely(ret != 0)) {
			put_futex_key(&key1);
			return ret;
		}
		futex_hash_bucket *hb1 = hash_futex(&key1);
		futex_hash_bucket *hb2 = hash_futex(&key2);
		double_lock_hb(hb1, hb2);

		if (cmpval) {
			u32 curval;
			ret = get_futex_value_locked(&curval, uaddr1);
			if (unlikely(ret)) {
				double_unlock_hb(hb1, hb2);
				put_futex_key(&key2);
				put_futex_key(&key1);
				ret = get_futex_value(&curval, uaddr1);
				if (ret)
					return ret;
				continue;
			}
			if (curval != *cmpval) {
				double_unlock_hb(hb1, hb2);
				ret = -EAGAIN;
				goto out_put_keys;
			}
		}

		task_count = 0;
		if (requeue_pi) {
			// The top waiter may take the PI futex outright; the waiters bit is set when more
			// are to follow it.
			ret = futex_proxy_trylock_atomic(uaddr2, hb1, hb2, &key1, &key2, &pi_state, nr_requeue);
			if (ret == 1) {
				task_count++;
				ret = 0;
				if (nr_requeue > 0) {
					u32 curval;
					ret = get_futex_value_locked(&curval, uaddr2);
					if (!ret)
						ret = lookup_pi_state(curval, hb2, &key2, &pi_state);
				}
			}
			if (ret == -EFAULT) {
				double_unlock_hb(hb1, hb2);
				put_futex_key(&key2);
				put_futex_key(&key1);
				ret = fault_in_user_writeable(uaddr2);
				if (ret)
					goto out;
				continue;
			}
			if (ret == -EAGAIN) {
				double_unlock_hb(hb1, hb2);
				put_futex_key(&key2);
				put_futex_key(&key1);
				cond_resched();
				continue;
			}
			if (ret) {
				double_unlock_hb(hb1, hb2);
				goto out_put_keys;
			}
		}

		for_each_waiter(hb1, &key1, [&](futex_q *q) {
			if (task_count - nr_wake >= nr_requeue)
				return false;
			// Each command moves only its own kind of waiter.
			if (requeue_pi ? !q->rt_waiter : is_pi_waiter(q)) {
				ret = -EINVAL;
				return false;
			}
			if (++task_count <= nr_wake && !requeue_pi) {
				wake_futex(q);
				return true;
			}
			if (requeue_pi) {
				if (!match_futex(q->requeue_pi_key, &key2) || !pi_state) {
					ret = -EINVAL;
					return false;
				}
				__atomic_add_fetch(&pi_state->refcount.counter, 1, __ATOMIC_SEQ_CST);
				q->pi_state = pi_state;
				int r = rt_mutex_start_proxy_lock(&pi_state->pi_mutex, q->rt_waiter, q->task, 1);
				if (r == 1) {
					requeue_pi_wake_futex(q, &key2, hb2);
					return true;
				}
				if (r) {
					q->pi_state = nullptr;
					free_pi_state(pi_state);
					ret = r;
					return false;
				}
			}
			requeue_futex(q, hb1, hb2, &key2);
			return true;
		});
		double_unlock_hb(hb1, hb2);
		if (!ret)
			ret = task_count;
		goto out_put_keys;
	}
out_put_keys:
	put_futex_key(&key2);
	put_futex_key(&key1);
out:
	if (pi_state)
		free_pi_state(pi_state);
	return ret;
}

// A requeue-to-PI waiter woke before it was moved: by a time-out, a signal or a plain wake.
// 0 when it was moved. Caller holds hb's lock.
int handle_early_requeue_pi_wakeup(futex_hash_bucket *hb, futex_q *q, const futex_key *key2,
				   hrtimer_sleeper *timeout)
{
	if (match_futex(&q->key, key2))
		return 0;
	if (!q->lock_ptr)
		return -EWOULDBLOCK;  // woken on the first futex
	WARN_ON(&hb->lock != q->lock_ptr);
	plist_del(&q->list, &hb->chain);
	if (timeout && !timeout->task)
		return -ETIMEDOUT;
	return -ERESTARTNOINTR;
}

int futex_wait_requeue_pi(u32 __user *uaddr, int fshared, u32 val, ktime_t *abs_time, u32 bitset, int clockrt,
			  u32 __user *uaddr2)
{
	hrtimer_sleeper timeout, *to = nullptr;
	rt_mutex_waiter rt_waiter;
	futex_key key2 = FUTEX_KEY_INIT;
	futex_hash_bucket *hb;
	futex_q q{};
	int ret;

	if (!bitset || uaddr == uaddr2)
		return -EINVAL;
	if (abs_time) {
		to = &timeout;
		futex_abs_timer(to, abs_time, clockrt, current->timer_slack_ns);
	}
	// The waiter that rt_mutex_start_proxy_lock queues for us.
	rt_waiter.task = nullptr;
	rt_waiter.lock = nullptr;
	plist_node_init(&rt_waiter.list_entry, MAX_PRIO);
	plist_node_init(&rt_waiter.pi_list_entry, MAX_PRIO);

	ret = get_futex_key(uaddr2, fshared, &key2);
	if (unlikely(ret != 0))
		goto out;
	q.bitset = bitset;
	q.rt_waiter = &rt_waiter;
	q.requeue_pi_key = &key2;

	ret = futex_wait_setup(uaddr, val, fshared, &q, &hb);
	if (ret)
		goto out_key2;
	futex_wait_queue_me(hb, &q, to);

	spin_lock(&hb->lock);
	ret = handle_early_requeue_pi_wakeup(hb, &q, &key2, to);
	spin_unlock(&hb->lock);
	if (ret)
		goto out_put_keys;

	if (!q.rt_waiter) {
		// The requeue gave us the PI futex already; we may still have to name ourselves in
		// the state we were given.
		if (q.pi_state) {
			spin_lock(q.lock_ptr);
			if (q.pi_state->owner != current)
				ret = fixup_pi_state_owner(uaddr2, &q, current);
			free_pi_state(q.pi_state);
			q.pi_state = nullptr;
			spin_unlock(q.lock_ptr);
		}
	} else {
		// Queued on the rt-mutex by the requeue: finish taking it.
		rt_mutex *pi_mutex = &q.pi_state->pi_mutex;
		ret = rt_mutex_finish_proxy_lock(pi_mutex, to, &rt_waiter, 1);
		spin_lock(q.lock_ptr);
		int res = fixup_owner(uaddr2, &q, !ret);
		if (res)
			ret = res < 0 ? res : 0;
		if (ret && rt_mutex_owner(pi_mutex) == current)
			rt_mutex_unlock(pi_mutex);
		unqueue_me_pi(&q);
		// A signal ends the wait; the caller retries from user space.
		if (ret == -EINTR)
			ret = -EWOULDBLOCK;
	}

out_put_keys:
	put_futex_key(&q.key);
out_key2:
	put_futex_key(&key2);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

long futex_wait_restart_fn(restart_block *restart)
{
	u32 __user *uaddr = restart->futex.uaddr;
	ktime_t t = (ktime_t)restart->futex.time;
	ktime_t *tp = (restart->futex.flags & FLAGS_HAS_TIMEOUT) ? &t : nullptr;
	return (long)futex_wait(uaddr, restart->futex.flags & FLAGS_SHARED, restart->futex.val, tp,
				restart->futex.bitset, restart->futex.flags & FLAGS_CLOCKRT);
}
}  // namespace

extern "C" {
int futex_cmpxchg_enabled;

long futex_wait_restart(restart_block *restart) { return futex_wait_restart_fn(restart); }


long do_futex(u32 __user *uaddr, int op, u32 val, ktime_t *timeout, u32 __user *uaddr2, u32 val2, u32 val3)
{
	int clockrt = 0;
	int fshared = 0;
	int cmd = op & FUTEX_CMD_MASK;

	if (!(op & FUTEX_PRIVATE_FLAG))
		fshared = 1;
	if (op & FUTEX_CLOCK_REALTIME) {
		clockrt = 1;
		if (cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI)
			return -ENOSYS;
	}

	switch (cmd) {
	case FUTEX_WAIT:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAIT_BITSET:
		return futex_wait(uaddr, fshared, val, timeout, val3, clockrt);
	case FUTEX_WAKE:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAKE_BITSET:
		return futex_wake(uaddr, fshared, (int)val, val3);
	case FUTEX_REQUEUE:
		return futex_requeue(uaddr, fshared, uaddr2, (int)val, (int)val2, nullptr, 0);
	case FUTEX_CMP_REQUEUE:
		return futex_requeue(uaddr, fshared, uaddr2, (int)val, (int)val2, &val3, 0);
	case FUTEX_WAKE_OP:
		return futex_wake_op(uaddr, fshared, uaddr2, (int)val, (int)val2, (int)val3);
	case FUTEX_LOCK_PI:
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
		return futex_lock_pi(uaddr, fshared, (int)val, timeout, 0);
	case FUTEX_UNLOCK_PI:
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
		return futex_unlock_pi(uaddr, fshared);
	case FUTEX_TRYLOCK_PI:
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
		return futex_lock_pi(uaddr, fshared, 0, timeout, 1);
	case FUTEX_WAIT_REQUEUE_PI:
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
		return futex_wait_requeue_pi(uaddr, fshared, val, timeout, FUTEX_BITSET_MATCH_ANY, clockrt, uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
		return futex_requeue(uaddr, fshared, uaddr2, (int)val, (int)val2, &val3, 1);
	default:
		return -ENOSYS;
	}
}

long sys_futex(u32 __user *uaddr, int op, u32 val, timespec __user *utime, u32 __user *uaddr2, u32 val3)
{
	ktime_t t, *tp = nullptr;
	u32 val2 = 0;
	int cmd = op & FUTEX_CMD_MASK;

	if (utime && (cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_WAIT_BITSET ||
		      cmd == FUTEX_WAIT_REQUEUE_PI)) {
		timespec ts;
		if (copy_from_user(&ts, utime, sizeof(ts)) != 0)
			return -EFAULT;
		if (!timespec_valid(&ts))
			return -EINVAL;
		t = timespec_to_ktime(ts);
		// A plain wait's time is relative to now on the monotonic clock.
		if (cmd == FUTEX_WAIT)
			t = ktime_add_safe(ktime_get(), t);
		tp = &t;
	}
	// For these the time argument is the count val2.
	if (cmd == FUTEX_REQUEUE || cmd == FUTEX_CMP_REQUEUE || cmd == FUTEX_CMP_REQUEUE_PI || cmd == FUTEX_WAKE_OP)
		val2 = (u32)(unsigned long)utime;

	return do_futex(uaddr, op, val, tp, uaddr2, val2, val3);
}

void futex_init(void)
{
	u32 curval;
	// The compare-and-exchange must fault on address 0; then the PI and robust features work.
	pagefault_disable();
	if (futex_atomic_cmpxchg_inatomic(&curval, nullptr, 0, 0) == -EFAULT)
		futex_cmpxchg_enabled = 1;
	pagefault_enable();

	for (futex_hash_bucket &hb : futex_queues) {
		plist_head_init(&hb.chain);
		spin_lock_init(&hb.lock);
	}
}
}

static int __init futex_init_call(void)
{
	futex_init();
	return 0;
}
__initcall(futex_init_call);
