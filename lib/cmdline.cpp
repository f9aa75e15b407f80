// Readers of boot-option text: integers, comma lists with ranges, and sizes with K/M/G.
#include <quorv/kernel.h>
#include <quorv/sprintf.h>

extern "C" {

// 0: no number (nothing consumed); 1: a number; 2: one followed by a comma (consumed);
// 3: one followed by "-" (left for the caller: a range).
int get_option(char **str, int *pint)
{
	char *cur = *str;
	if (!cur || !*cur)
		return 0;
	char *end;
	long value = simple_strtol(cur, &end, 0);
	if (end == cur)
		return 0;
	*pint = (int)value;
	*str = end;
	if (*end == ',') {
		(*str)++;
		return 2;
	}
	if (*end == '-')
		return 3;
	return 1;
}

char *get_options(const char *str, int nints, int *ints)
{
	char *cur = (char *)str;
	int i = 1;

	while (i < nints) {
		int r = get_option(&cur, ints + i);
		if (r == 0)
			break;
		if (r == 3) {
			// a-b: store a .. b-1 here; b itself is read by the next round.
			long long a = ints[i];
			long long b = simple_strtol(cur + 1, nullptr, 0);
			cur++;
			for (long long v = a, slot = i; v < b && slot < nints; v++, slot++)
				ints[slot] = (int)v;
			if (b < a)
				break;
			long long next = i + (b - a);
			// Past the array: only what fits was stored.
			i = next < nints ? (int)next : nints;
			if (i >= nints)
				break;
			continue;
		}
		i++;
		if (r == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *end;
	unsigned long long ret = simple_strtoull(ptr, &end, 0);

	switch (*end) {
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		end++;
		break;
	default:
		break;
	}
	if (retptr)
		*retptr = end;
	return ret;
}

} // extern "C"
