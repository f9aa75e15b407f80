// 64-bit division helpers. The processor divides 64 by 32 bits only when the quotient fits in
// 32 bits, so the high word is divided on its own first.
#include <quorv/bitops.h>
#include <quorv/math64.h>

namespace {

// EDX:EAX / divisor with hi < divisor, so the quotient fits.
inline u32 divl(u32 hi, u32 lo, u32 divisor, u32 *rem)
{
	u32 q, r;
	__asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(divisor));
	*rem = r;
	return q;
}

} // namespace

extern "C" {

u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	u32 hi = (u32)(dividend >> 32), lo = (u32)dividend;
	u32 q_hi = hi / divisor;
	u32 q_lo = divl(hi % divisor, lo, divisor, remainder);
	return ((u64)q_hi << 32) | q_lo;
}

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u64 abs_dividend = dividend < 0 ? -(u64)dividend : (u64)dividend;
	u32 abs_divisor = divisor < 0 ? -(u32)divisor : (u32)divisor;
	u32 rem;
	u64 quotient = div_u64_rem(abs_dividend, abs_divisor, &rem);
	*remainder = dividend < 0 ? -(s32)rem : (s32)rem;
	return (dividend < 0) != (divisor < 0) ? -(s64)quotient : (s64)quotient;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	u32 high = (u32)(divisor >> 32);
	if (!high)
		return div_u64(dividend, (u32)divisor);
	int shift = fls(high);
	return div_u64(dividend >> shift, (u32)(divisor >> shift));
}

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;
	while (dividend >= divisor) {
		// Keeps the compiler from turning the loop back into a library division.
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

u32 __div64_32(u64 *n, u32 base)
{
	u64 rem = *n, b = base, res = 0, d = 1;
	u32 high = (u32)(rem >> 32);

	if (high >= base) {
		high /= base;
		res = (u64)high << 32;
		rem -= (u64)(high * base) << 32;
	}
	while ((s64)b > 0 && b < rem) {
		b += b;
		d += d;
	}
	do {
		if (rem >= b) {
			rem -= b;
			res += d;
		}
		b >>= 1;
		d >>= 1;
	} while (d);

	*n = res;
	return (u32)rem;
}
}
