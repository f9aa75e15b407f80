// Placeholder user-memory routines until user address spaces exist. No user range is valid;
// only a kernel thread working under the kernel's limit (start-up code passing its own
// strings and buffers to the file calls) may name kernel memory, which is always mapped.
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include <asm/page_types.h>
#include <asm/thread_info.h>

namespace {
bool kernel_range_ok(const void __user *addr, unsigned long size)
{
	unsigned long start = (unsigned long)addr;
	unsigned long limit = current_thread_info()->addr_limit;
	if (start < PAGE_OFFSET || start > limit)
		return false;
	return size == 0 || size - 1 <= limit - start;
}
}  // namespace

extern "C" {

struct movsl_mask movsl_mask;

int access_ok(int, const void __user *addr, unsigned long size) { return kernel_range_ok(addr, size); }

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (kernel_range_ok(from, n)) {
		memcpy(to, (const void *)from, n);
		return 0;
	}
	memset(to, 0, n);
	return n;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!kernel_range_ok(to, n))
		return n;
	memcpy((void *)to, from, n);
	return 0;
}

}
