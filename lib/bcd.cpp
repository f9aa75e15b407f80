// Conversions between binary and binary-coded decimal bytes.
#include <quorv/bcd.h>

extern "C" {

unsigned bcd2bin(unsigned char val)
{
	return (val & 0x0f) + (val >> 4) * 10;
}

unsigned char bin2bcd(unsigned val)
{
	return (unsigned char)(((val / 10) << 4) + val % 10);
}
}
