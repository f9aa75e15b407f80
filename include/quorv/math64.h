// 64-bit division on a 32-bit machine: by 32-bit divisors exactly, by 64-bit ones
// approximately, and the in-place division macro.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
// dividend / divisor, the remainder in *remainder.
u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder);
// Truncates towards zero; the remainder takes the dividend's sign.
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
// Exact for divisors up to 32 bits; above that both operands lose the divisor's extra low
// bits first, so the quotient is approximate.
u64 div64_u64(u64 dividend, u64 divisor);
// Repeated subtraction: for quotients known to be small.
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
// Shift-and-subtract division of *n by base in place; the remainder.
u32 __div64_32(u64 *n, u32 base);
}

inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

// Divides the 64-bit lvalue n by the 32-bit base in place and yields the remainder.
#define do_div(n, base) ({                                              \
	u32 __base = (base);                                            \
	u32 __rem;                                                      \
	static_assert(sizeof(n) == 8, "do_div needs a 64-bit dividend"); \
	if (likely(((n) >> 32) == 0)) {                                 \
		__rem = (u32)(n) % __base;                              \
		(n) = (u32)(n) / __base;                                \
	} else {                                                        \
		__rem = __div64_32((u64 *)&(n), __base);                \
	}                                                               \
	__rem;                                                          \
})
