// Reference counts: the count and its barriers, and the checks on how objects are released.
#include <quorv/bug.h>
#include <quorv/kref.h>
#include <quorv/slab.h>

extern "C" {

void kref_init(kref *k) { kref_set(k, 1); }

void kref_set(kref *k, int num)
{
	__atomic_store_n(&k->refcount.counter, num, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void kref_get(kref *k)
{
	WARN_ON(!__atomic_load_n(&k->refcount.counter, __ATOMIC_SEQ_CST));
	__atomic_add_fetch(&k->refcount.counter, 1, __ATOMIC_SEQ_CST);
}

int kref_put(kref *k, void (*release)(kref *))
{
	WARN_ON(release == nullptr);
	// The object holding the count is freed through its own type, never as the count itself.
	WARN_ON((void *)release == (void *)&kfree);
	if (__atomic_sub_fetch(&k->refcount.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return 0;
	// Without a release routine the object is left rather than called through null.
	if (release)
		release(k);
	return 1;
}
}
