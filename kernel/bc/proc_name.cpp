// The names of /proc/bc: a beancounter's id, or a parent's id and a sub-beancounter's id.
#include <quorv/beancounter_proc.h>
#include <quorv/errno.h>

namespace {
// Reads the digits of name up to len or the first other character: the count read, or -1
// when there are none or the number does not fit 32 bits.
int read_id(const char *name, unsigned int len, uid_t *id)
{
	unsigned long long v = 0;
	unsigned int i = 0;
	for (; i < len && name[i] >= '0' && name[i] <= '9'; i++) {
		v = v * 10 + (unsigned)(name[i] - '0');
		if (v > 0xffffffffULL)
			return -1;
	}
	if (!i)
		return -1;
	*id = (uid_t)v;
	return (int)i;
}
}  // namespace

extern "C" int bc_parse_name(const char *name, unsigned int len, int sub, uid_t *id, uid_t *subid)
{
	int n = read_id(name, len, id);
	if (n < 0)
		return -ENOENT;
	if (!sub)
		return (unsigned)n == len ? 0 : -ENOENT;
	if ((unsigned)n >= len || name[n] != '.')
		return -ENOENT;
	int m = read_id(name + n + 1, len - n - 1, subid);
	if (m < 0 || (unsigned)(n + 1 + m) != len)
		return -ENOENT;
	return 0;
}
