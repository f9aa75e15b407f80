// The out-of-line lock operations with their interrupt and bottom-half forms, all in the
// lock-text region so that time spent spinning can be charged to the caller.
#include <quorv/export.h>
#include <quorv/lock_balance.h>
#include <quorv/spinlock.h>

extern "C" {

// Null unless the test image installs its lock-balance check.
const lock_balance_ops *lock_balance;

__lockfunc void _spin_lock(spinlock_t *lock)
{
	__raw_spin_lock(&lock->raw_lock);
	lock_balance_acquired(lock);
}
EXPORT_SYMBOL(_spin_lock);

// Interrupts go off before the ticket is taken and stay off while spinning.
__lockfunc void _spin_lock_irq(spinlock_t *lock)
{
	local_irq_disable();
	__raw_spin_lock(&lock->raw_lock);
	lock_balance_acquired(lock);
}

__lockfunc unsigned long _spin_lock_irqsave(spinlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	__raw_spin_lock(&lock->raw_lock);
	lock_balance_acquired(lock);
	return flags;
}
EXPORT_SYMBOL(_spin_lock_irqsave);

__lockfunc void _spin_lock_bh(spinlock_t *lock)
{
	local_bh_disable();
	__raw_spin_lock(&lock->raw_lock);
	lock_balance_acquired(lock);
}
EXPORT_SYMBOL(_spin_lock_bh);

__lockfunc int _spin_trylock(spinlock_t *lock)
{
	if (!__raw_spin_trylock(&lock->raw_lock))
		return 0;
	lock_balance_acquired(lock);
	return 1;
}

__lockfunc int _spin_trylock_bh(spinlock_t *lock)
{
	local_bh_disable();
	if (__raw_spin_trylock(&lock->raw_lock)) {
		lock_balance_acquired(lock);
		return 1;
	}
	local_bh_enable();
	return 0;
}

__lockfunc void _spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	__raw_spin_unlock(&lock->raw_lock);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(_spin_unlock_irqrestore);

__lockfunc void _spin_unlock_bh(spinlock_t *lock)
{
	__raw_spin_unlock(&lock->raw_lock);
	local_bh_enable();
}
EXPORT_SYMBOL(_spin_unlock_bh);

__lockfunc void _read_lock(rwlock_t *lock) { __raw_read_lock(lock); }
EXPORT_SYMBOL(_read_lock);

__lockfunc void _read_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	__raw_read_lock(lock);
}

__lockfunc unsigned long _read_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	__raw_read_lock(lock);
	return flags;
}

__lockfunc void _read_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	__raw_read_lock(lock);
}

__lockfunc void _write_lock(rwlock_t *lock) { __raw_write_lock(lock); }
EXPORT_SYMBOL(_write_lock);

__lockfunc void _write_lock_irq(rwlock_t *lock)
{
	local_irq_disable();
	__raw_write_lock(lock);
}
EXPORT_SYMBOL(_write_lock_irq);

__lockfunc unsigned long _write_lock_irqsave(rwlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	__raw_write_lock(lock);
	return flags;
}

__lockfunc void _write_lock_bh(rwlock_t *lock)
{
	local_bh_disable();
	__raw_write_lock(lock);
}

__lockfunc int _read_trylock(rwlock_t *lock) { return __raw_read_trylock(lock); }
__lockfunc int _write_trylock(rwlock_t *lock) { return __raw_write_trylock(lock); }

__lockfunc void _read_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	__raw_read_unlock(lock);
	local_irq_restore(flags);
}

__lockfunc void _write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	__raw_write_unlock(lock);
	local_irq_restore(flags);
}

__lockfunc void _read_unlock_bh(rwlock_t *lock)
{
	__raw_read_unlock(lock);
	local_bh_enable();
}

__lockfunc void _write_unlock_bh(rwlock_t *lock)
{
	__raw_write_unlock(lock);
	local_bh_enable();
}

// The linker brackets the lock text: the image's script names the ends, the host linker
// provides start and stop symbols for a section named like an identifier.
#ifndef QUORV_IMAGE
extern char __start_spinlock_text[], __stop_spinlock_text[];
#endif

int in_lock_functions(unsigned long addr)
{
#ifdef QUORV_IMAGE
	return addr >= (unsigned long)__lock_text_start && addr < (unsigned long)__lock_text_end;
#else
	return addr >= (unsigned long)__start_spinlock_text && addr < (unsigned long)__stop_spinlock_text;
#endif
}
}
