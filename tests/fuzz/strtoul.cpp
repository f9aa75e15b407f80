// Number parsing of outside text (sysfs and /proc writes, boot options): the strict parsers
// must agree with the simple ones they build on, and formatting the text back must stay bounded.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <quorv/errno.h>
#include <quorv/sprintf.h>

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 256)
		return 0;
	static const unsigned bases[] = {0, 8, 10, 16};
	unsigned base = bases[data[0] & 3];
	char text[258];
	memcpy(text, data + 1, size - 1);
	text[size - 1] = '\0';
	size_t len = strlen(text);

	unsigned long ul;
	char *end;
	if (strict_strtoul(text, base, &ul) == 0) {
		check(simple_strtoul(text, &end, base) == ul);
		check(*end == '\0' || (*end == '\n' && end == text + len - 1));
	} else {
		check(ul == 0);
	}
	unsigned long long ull;
	if (strict_strtoull(text, base, &ull) == 0)
		check((unsigned long)ull == ul);
	long l;
	if (strict_strtol(text, base, &l) == 0)
		check(simple_strtol(text, nullptr, base) == l);
	long long ll;
	if (strict_strtoll(text, base, &ll) == 0)
		check(simple_strtoll(text, nullptr, base) == ll);

	char out[32];
	int n = scnprintf(out, sizeof(out), "%s|%.5s|%-20s", text, text, text);
	check(n >= 0 && n < (int)sizeof(out) && out[n] == '\0');
	return 0;
}
