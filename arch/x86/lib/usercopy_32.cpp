// Placeholder user-memory routines until user address spaces exist: no range is valid.
#include <quorv/uaccess.h>

extern "C" {

struct movsl_mask movsl_mask;

int access_ok(int, const void __user *, unsigned long) { return 0; }

unsigned long copy_from_user(void *to, const void __user *, unsigned long n)
{
	unsigned char *p = (unsigned char *)to;
	for (unsigned long i = 0; i < n; i++)
		p[i] = 0;
	return n;
}

unsigned long copy_to_user(void __user *, const void *, unsigned long n) { return n; }

}
