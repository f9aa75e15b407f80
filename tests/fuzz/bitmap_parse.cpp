// Hexadecimal bitmap text from outside (sysfs and /proc writes, boot options): the parser
// must stay inside the given length and the map, and what it accepts must print and parse
// back to the same map. The first two bytes choose the map size.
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

	// Exact-size copies, so that reading or writing one byte too far is caught.
	char *text = (char *)malloc(len ? len : 1);
	memcpy(text, data + 2, len);
	unsigned long *mask = (unsigned long *)malloc(words ? words * sizeof(long) : 1);
	unsigned long *back = (unsigned long *)malloc(words ? words * sizeof(long) : 1);

	for (int is_user = 0; is_user < 2; is_user++) {
		int err = is_user ? bitmap_parse_user(text, len, mask, nbits)
				  : bitmap_parse(text, len, mask, nbits);
		// A zero-bit map can only take zeros: nothing to print back.
		if (err || nbits == 0)
			continue;
		check((mask[words - 1] & ~BITMAP_LAST_WORD_MASK(nbits)) == 0);

		char out[9 * 300 / 32 + 16];
		int n = bitmap_scnprintf(out, sizeof(out), mask, nbits);
		check(n > 0 && (size_t)n < sizeof(out) && out[n] == '\0');
		check(bitmap_parse(out, n, back, nbits) == 0);
		check(bitmap_equal(mask, back, nbits));
	}
	free(back);
	free(mask);
	free(text);
	return 0;
}
