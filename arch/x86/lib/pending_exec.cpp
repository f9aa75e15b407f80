// User string length and clearing, until the user-memory routines exist: as the copy
// routines, they accept only kernel memory under a raised address limit.
#include <asm/page_types.h>
#include <asm/thread_info.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

extern "C" {
long strnlen_user(const char __user *s, long n)
{
	unsigned long start = (unsigned long)s;
	unsigned long limit = current_thread_info()->addr_limit;
	if (start < PAGE_OFFSET || start >= limit)
		return 0;
	unsigned long room = limit - start;
	long i = 0;
	for (; i < n && (unsigned long)i < room; i++) {
		if (!((const char *)s)[i])
			return i + 1;
	}
	return n + 1;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	if (!access_ok(VERIFY_WRITE, to, n))
		return n;
	memset((void *)to, 0, n);
	return 0;
}
}
