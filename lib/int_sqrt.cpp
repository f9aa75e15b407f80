// Integer square root by the bit-by-bit method: one result bit per step, no division.
#include <quorv/kernel.h>

extern "C" unsigned long int_sqrt(unsigned long x)
{
	unsigned long op = x, res = 0, one = 1UL << (BITS_PER_LONG - 2);

	while (one > op)
		one >>= 2;
	while (one != 0) {
		if (op >= res + one) {
			op -= res + one;
			res += 2 * one;
		}
		res /= 2;
		one /= 4;
	}
	return res;
}
