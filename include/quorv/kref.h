// Reference counts with a release callback run when the last reference goes.
#pragma once

#include <quorv/types.h>

struct kref {
	atomic_t refcount;
};

inline void kref_init(kref *k) { __atomic_store_n(&k->refcount.counter, 1, __ATOMIC_SEQ_CST); }
inline void kref_get(kref *k) { __atomic_add_fetch(&k->refcount.counter, 1, __ATOMIC_SEQ_CST); }
// Drops a reference; returns 1 when it was the last and release ran.
inline int kref_put(kref *k, void (*release)(kref *k))
{
	if (__atomic_sub_fetch(&k->refcount.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		release(k);
		return 1;
	}
	return 0;
}
