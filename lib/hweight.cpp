// Population counts by the parallel method: pairs, then nibbles, then bytes.
#include <quorv/bitops.h>

extern "C" {

unsigned int hweight32(unsigned int w)
{
	w -= (w >> 1) & 0x55555555;
	w = (w & 0x33333333) + ((w >> 2) & 0x33333333);
	w = (w + (w >> 4)) & 0x0f0f0f0f;
	w += w >> 8;
	return (w + (w >> 16)) & 0xff;
}

unsigned int hweight16(unsigned int w)
{
	w &= 0xffff;
	w -= (w >> 1) & 0x5555;
	w = (w & 0x3333) + ((w >> 2) & 0x3333);
	w = (w + (w >> 4)) & 0x0f0f;
	return (w + (w >> 8)) & 0xff;
}

unsigned int hweight8(unsigned int w)
{
	w &= 0xff;
	w -= (w >> 1) & 0x55;
	w = (w & 0x33) + ((w >> 2) & 0x33);
	return (w + (w >> 4)) & 0x0f;
}

unsigned long hweight64(u64 w)
{
	return hweight32((u32)(w >> 32)) + hweight32((u32)w);
}

}
