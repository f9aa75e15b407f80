// Host user-memory routines: user memory is the test's own memory, except the first page,
// which stands for an address that faults.
#include <cstring>

#include <quorv/uaccess.h>

namespace {
bool bad_range(const void *addr, unsigned long size)
{
	unsigned long a = (unsigned long)addr;
	return a < 4096 || a + size < a;
}
}

extern "C" {

struct movsl_mask movsl_mask;

int access_ok(int, const void __user *addr, unsigned long size) { return !bad_range(addr, size); }

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (bad_range(from, n)) {
		memset(to, 0, n);
		return n;
	}
	memcpy(to, from, n);
	return 0;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (bad_range(to, n))
		return n;
	memcpy(to, from, n);
	return 0;
}

}
