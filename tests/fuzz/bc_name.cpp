// Names looked up under /proc/bc: a name is read within its length only (the buffer here ends
// where the name does), and an accepted one prints back as itself but for leading zeros.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quorv/beancounter_proc.h>
#include <quorv/errno.h>

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

// The name without the leading zeros of each number.
static size_t canonical(const char *name, size_t len, char *out)
{
	size_t n = 0;
	bool start = true;
	for (size_t i = 0; i < len; i++) {
		char c = name[i];
		bool last_digit = i + 1 == len || name[i + 1] == '.';
		if (start && c == '0' && !last_digit)
			continue;
		start = c == '.';
		out[n++] = c;
	}
	return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 128)
		return 0;
	int sub = data[0] & 1;
	size_t len = size - 1;
	char *name = static_cast<char *>(malloc(len ? len : 1));
	memcpy(name, data + 1, len);
	uid_t id = 0xdeadbeef, subid = 0xdeadbeef;
	int ret = bc_parse_name(name, (unsigned)len, sub, &id, &subid);
	check(ret == 0 || ret == -ENOENT);
	if (ret == 0) {
		char printed[32], want[128];
		int n = sub ? snprintf(printed, sizeof(printed), "%u.%u", id, subid)
			    : snprintf(printed, sizeof(printed), "%u", id);
		size_t w = canonical(name, len, want);
		check((size_t)n == w && !memcmp(printed, want, w));
		if (!sub)
			check(subid == 0xdeadbeef);
	}
	free(name);
	return 0;
}
