// atomic_dec_and_lock: the lock is taken only for the decrement that may reach zero.
#include <quorv/spinlock.h>

extern "C" int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	int count = READ_ONCE(atomic->counter);
	while (count != 1) {
		if (__atomic_compare_exchange_n(&atomic->counter, &count, count - 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return 0;
	}
	spin_lock(lock);
	if (__atomic_sub_fetch(&atomic->counter, 1, __ATOMIC_SEQ_CST) == 0)
		return 1;
	spin_unlock(lock);
	return 0;
}
