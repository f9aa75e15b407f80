// Host user-memory routines: user memory is the test's own memory, except the first page,
// which stands for an address that faults.
#include <cstring>

#include <quorv/errno.h>
#include <quorv/uaccess.h>

namespace {
// Address 4095 is bad and 4096 is good. The second test catches a range whose end wraps past the
// top of the address space, where the sum comes out below the start.
bool bad_range(const void *addr, unsigned long size)
{
	unsigned long a = (unsigned long)addr;
	return a < 4096 || a + size < a;
}
}

extern "C" {

struct movsl_mask movsl_mask;

int access_ok(int, const void __user *addr, unsigned long size) { return !bad_range(addr, size); }

// The result is the number of bytes not copied, and here it is all or nothing: 0 or n. On a fault
// the destination is zeroed, so the caller cannot go on with stale contents.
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

unsigned long __copy_to_user_ll(void __user *to, const void *from, unsigned long n)
{
	return copy_to_user(to, from, n);
}

unsigned long __copy_from_user_ll(void *to, const void __user *from, unsigned long n)
{
	return copy_from_user(to, from, n);
}

// Unlike copy_from_user, a fault leaves the destination as it was.
unsigned long __copy_from_user_ll_nozero(void *to, const void __user *from, unsigned long n)
{
	if (bad_range(from, n))
		return n;
	memcpy(to, from, n);
	return 0;
}

unsigned long __copy_from_user_ll_nocache(void *to, const void __user *from, unsigned long n)
{
	return copy_from_user(to, from, n);
}

unsigned long __copy_from_user_ll_nocache_nozero(void *to, const void __user *from, unsigned long n)
{
	return __copy_from_user_ll_nozero(to, from, n);
}

long strncpy_from_user(char *dst, const char __user *src, long count)
{
	long i = 0;
	for (; i < count; i++) {
		// Each byte is checked just before it is read, so bytes beyond the closing zero are never
		// touched. On a fault, dst keeps what was copied so far.
		if (bad_range(src + i, 1))
			return -EFAULT;
		dst[i] = src[i];
		if (!src[i])
			return i;
	}
	// No zero was found within count, so dst is not terminated. For "abc", a count of 8 gives 3
	// with the zero written, while a count of 3 gives 3 without it: a result equal to count means
	// cut off.
	return count;
}

long __strncpy_from_user(char *dst, const char __user *src, long count)
{
	return strncpy_from_user(dst, src, count);
}

// The length includes the closing zero, which leaves 0 free to mean a fault: "abc" with n 8 gives
// 4.
long strnlen_user(const char __user *s, long n)
{
	for (long i = 0; i < n; i++) {
		if (bad_range(s + i, 1))
			return 0;
		if (!s[i])
			return i + 1;
	}
	// No zero in n bytes gives n + 1, a value above the limit. The address is tested again because
	// with n 0 the loop never looked at it.
	return bad_range(s, 1) ? 0 : n + 1;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	if (bad_range(to, n))
		return n;
	memset(to, 0, n);
	return 0;
}

unsigned long __clear_user(void __user *to, unsigned long n) { return clear_user(to, n); }

}
