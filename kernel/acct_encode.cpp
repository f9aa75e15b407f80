// The accounting record's number formats: comp_t (a base-8 exponent over a 13-bit mantissa,
// rounded) and the elapsed time's single-precision float bits.
#include <quorv/acct.h>

extern "C" {
comp_t encode_comp_t(unsigned long value)
{
	int exp = 0, rnd = 0;
	while (value > 0x1fff) {
		rnd = (int)(value & (1 << 2));  // the bit shifted out last decides the rounding
		value >>= 3;
		exp++;
	}
	if (rnd && (++value > 0x1fff)) {
		value >>= 3;
		exp++;
	}
	return (comp_t)((exp << 13) + value);
}

u32 encode_float(u64 value)
{
	if (!value)
		return 0;
	unsigned int exp = 190;
	while ((s64)value > 0) {
		value <<= 1;
		exp--;
	}
	return (exp << 23) | (u32)((value >> 40) & 0x7fffffULL);
}
}
