// Searches for set and clear bits in bitmaps: whole words are skipped, the partial
// words at either end are masked, and the bit-scan instruction finds the bit in a word.
#include <quorv/bitops.h>

namespace {
// The first set bit at or after offset in the words XORed with invert: 0 finds a set bit,
// ~0UL a clear one. size if there is none.
unsigned long find_next_inverted(const unsigned long *addr, unsigned long size, unsigned long offset,
				 unsigned long invert)
{
	if (offset >= size)
		return size;
	const unsigned long *p = addr + BIT_WORD(offset);
	unsigned long result = offset & ~(BITS_PER_LONG - 1UL);
	unsigned long word;

	size -= result;
	offset %= BITS_PER_LONG;
	if (offset) {
		word = (*p++ ^ invert) & (~0UL << offset);
		if (size < BITS_PER_LONG)
			goto last_word;
		if (word)
			return result + __ffs(word);
		size -= BITS_PER_LONG;
		result += BITS_PER_LONG;
	}
	while (size >= BITS_PER_LONG) {
		word = *p++ ^ invert;
		if (word)
			return result + __ffs(word);
		size -= BITS_PER_LONG;
		result += BITS_PER_LONG;
	}
	if (!size)
		return result;
	word = *p ^ invert;
last_word:
	word &= ~0UL >> (BITS_PER_LONG - size);
	if (!word)
		return result + size;
	return result + __ffs(word);
}
}

extern "C" {

unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next_inverted(addr, size, offset, 0);
}

unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
				 unsigned long offset)
{
	return find_next_inverted(addr, size, offset, ~0UL);
}

unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_bit(addr, size, 0);
}

unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_zero_bit(addr, size, 0);
}

unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	unsigned long words = BITS_TO_LONGS(size);
	unsigned long tail = size % BITS_PER_LONG;

	while (words) {
		unsigned long word = addr[--words];
		if (tail) {
			word &= ~0UL >> (BITS_PER_LONG - tail);
			tail = 0;
		}
		if (word)
			return words * BITS_PER_LONG + __fls(word);
	}
	return size;
}

}
