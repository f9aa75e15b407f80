// 64-bit atomics built on cmpxchg8b: guess a value, compute the new one from the guess, and
// retry with the value found until the exchange succeeds. The first guess is 0.
#include <asm/atomic64.h>

extern "C" {

u64 cmpxchg8b(volatile u64 *ptr, u64 old_val, u64 new_val)
{
	u64 prev;
	__asm__ __volatile__("lock; cmpxchg8b %1"
			     : "=A"(prev), "+m"(*ptr)
			     : "b"((u32)new_val), "c"((u32)(new_val >> 32)), "0"(old_val)
			     : "memory");
	return prev;
}
}

namespace {
volatile u64 *counter_of(atomic64_t *ptr)
{
	return (volatile u64 *)&ptr->counter;
}

// Runs next(old) through the exchange loop; returns the value that was replaced.
template <typename F>
inline u64 atomic64_update(atomic64_t *ptr, F next)
{
	u64 guess = 0;
	for (;;) {
		u64 found = cmpxchg8b(counter_of(ptr), guess, next(guess));
		if (found == guess)
			return guess;
		guess = found;
	}
}
}

extern "C" {

u64 atomic64_cmpxchg(atomic64_t *ptr, u64 old_val, u64 new_val)
{
	return cmpxchg8b(counter_of(ptr), old_val, new_val);
}

u64 atomic64_xchg(atomic64_t *ptr, u64 new_val)
{
	return atomic64_update(ptr, [=](u64) { return new_val; });
}

void atomic64_set(atomic64_t *ptr, u64 new_val)
{
	atomic64_xchg(ptr, new_val);
}

// Exchanging a value with itself reads all 64 bits at once.
u64 atomic64_read(atomic64_t *ptr)
{
	return atomic64_update(ptr, [](u64 v) { return v; });
}

u64 atomic64_add_return(u64 delta, atomic64_t *ptr)
{
	return atomic64_update(ptr, [=](u64 v) { return v + delta; }) + delta;
}

u64 atomic64_sub_return(u64 delta, atomic64_t *ptr)
{
	return atomic64_add_return(-delta, ptr);
}

u64 atomic64_inc_return(atomic64_t *ptr)
{
	return atomic64_add_return(1, ptr);
}

u64 atomic64_dec_return(atomic64_t *ptr)
{
	return atomic64_sub_return(1, ptr);
}

void atomic64_add(u64 delta, atomic64_t *ptr)
{
	atomic64_add_return(delta, ptr);
}

void atomic64_sub(u64 delta, atomic64_t *ptr)
{
	atomic64_sub_return(delta, ptr);
}

void atomic64_inc(atomic64_t *ptr)
{
	atomic64_inc_return(ptr);
}

void atomic64_dec(atomic64_t *ptr)
{
	atomic64_dec_return(ptr);
}

int atomic64_sub_and_test(u64 delta, atomic64_t *ptr)
{
	return atomic64_sub_return(delta, ptr) == 0;
}

int atomic64_dec_and_test(atomic64_t *ptr)
{
	return atomic64_dec_return(ptr) == 0;
}

int atomic64_inc_and_test(atomic64_t *ptr)
{
	return atomic64_inc_return(ptr) == 0;
}

int atomic64_add_negative(u64 delta, atomic64_t *ptr)
{
	return (s64)atomic64_add_return(delta, ptr) < 0;
}
}
