// Ranged bitmap lists from outside ("0-3,5" in CPU-list files and boot options): the parser
// must stop at the end of the text and stay inside the map, and an accepted list must print
// and parse back to the same map. The first two bytes choose the map size.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <quorv/bitmap.h>

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size > 4096)
		return 0;
	int nbits = (data[0] | data[1] << 8) % 300;
	size_t len = size - 2;
	size_t words = BITS_TO_LONGS(nbits);

	char *text = (char *)malloc(len + 1);
	memcpy(text, data + 2, len);
	text[len] = '\0';
	unsigned long *mask = (unsigned long *)malloc(words ? words * sizeof(long) : 1);
	unsigned long *back = (unsigned long *)malloc(words ? words * sizeof(long) : 1);

	if (bitmap_parselist(text, mask, nbits) == 0) {
		check(nbits > 0);
		check((mask[words - 1] & ~BITMAP_LAST_WORD_MASK(nbits)) == 0);
		char out[4 * 300 + 16];
		int n = bitmap_scnlistprintf(out, sizeof(out), mask, nbits);
		check(n > 0 && (size_t)n < sizeof(out) && out[n] == '\0');
		check(bitmap_parselist(out, back, nbits) == 0);
		check(bitmap_equal(mask, back, nbits));
	}
	free(back);
	free(mask);
	free(text);
	return 0;
}
