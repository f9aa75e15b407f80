// 64-bit atomic counters on a 32-bit processor: every access is a cmpxchg8b.
#pragma once

#include <quorv/types.h>

extern "C" {
// Stores new_val at *ptr if it holds old_val; returns what *ptr held.
u64 cmpxchg8b(volatile u64 *ptr, u64 old_val, u64 new_val);

u64 atomic64_cmpxchg(atomic64_t *ptr, u64 old_val, u64 new_val);
u64 atomic64_xchg(atomic64_t *ptr, u64 new_val);
void atomic64_set(atomic64_t *ptr, u64 new_val);
u64 atomic64_read(atomic64_t *ptr);
u64 atomic64_add_return(u64 delta, atomic64_t *ptr);
u64 atomic64_sub_return(u64 delta, atomic64_t *ptr);
u64 atomic64_inc_return(atomic64_t *ptr);
u64 atomic64_dec_return(atomic64_t *ptr);
void atomic64_add(u64 delta, atomic64_t *ptr);
void atomic64_sub(u64 delta, atomic64_t *ptr);
void atomic64_inc(atomic64_t *ptr);
void atomic64_dec(atomic64_t *ptr);
int atomic64_sub_and_test(u64 delta, atomic64_t *ptr);
int atomic64_dec_and_test(atomic64_t *ptr);
int atomic64_inc_and_test(atomic64_t *ptr);
int atomic64_add_negative(u64 delta, atomic64_t *ptr);
}

// One atomic 8-byte store, so no other CPU or page-table walker sees half of the value.
inline void store64_atomic(u64 *p, u64 v)
{
	u64 old = *(volatile u64 *)p;
	for (;;) {
		u64 found = __sync_val_compare_and_swap(p, old, v);
		if (found == old)
			return;
		old = found;
	}
}
