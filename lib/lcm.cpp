// Least common multiple through the greatest common divisor.
#include <quorv/gcd.h>
#include <quorv/lcm.h>

extern "C" unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return a / gcd(a, b) * b;  // dividing first keeps every representable result exact
	return b ? b : a;
}
