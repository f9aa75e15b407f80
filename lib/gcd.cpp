// Greatest common divisor by Euclid's algorithm.
#include <quorv/gcd.h>

// gcd(a, 0) is a, and gcd(0, 0) is 0.
extern "C" unsigned long gcd(unsigned long a, unsigned long b)
{
	if (a < b) {
		unsigned long t = a;
		a = b;
		b = t;
	}
	while (b) {
		unsigned long r = a % b;
		a = b;
		b = r;
	}
	return a;
}
