// What the futex command code and the priority-inheritance state code share: the bucket of a
// key, the walk over a bucket's waiters and the life cycle of a PI state.
#pragma once

#include <quorv/futex.h>
#include <quorv/list.h>
#include <quorv/plist.h>

namespace futex_internal {

inline bool match_futex(const futex_key *key1, const futex_key *key2)
{
	return key1->both.word == key2->both.word && key1->both.ptr == key2->both.ptr &&
	       key1->both.offset == key2->both.offset;
}

futex_hash_bucket *hash_futex(const futex_key *key);

// Every waiter of hb whose key matches, in priority order, until fn returns false. fn may
// unlink the waiter it is given.
template <typename Fn>
void for_each_waiter(futex_hash_bucket *hb, const futex_key *key, Fn fn)
{
	list_head *pos = hb->chain.node_list.next;
	while (pos != &hb->chain.node_list) {
		list_head *next = pos->next;
		futex_q *q = container_of(plist_node_of(pos), futex_q, list);
		if (match_futex(&q->key, key) && !fn(q))
			return;
		pos = next;
	}
}

// A spare PI state for the current task, made before any spinlock is taken: 0 or -ENOMEM.
int refill_pi_state_cache(void);
// Takes the spare; refill_pi_state_cache must have succeeded.
futex_pi_state *alloc_pi_state(void);
// Drops a reference; the last one detaches the state from its owner and keeps it as the
// current task's spare, or frees it.
void free_pi_state(futex_pi_state *pi_state);
// The PI state of the futex whose word holds uval: shared with a queued waiter, or made for
// the owner the word names. Caller holds hb's lock. 0, -EINVAL, -ESRCH or -EAGAIN (owner
// exiting).
int lookup_pi_state(u32 uval, futex_hash_bucket *hb, const futex_key *key, futex_pi_state **ps);

}  // namespace futex_internal
