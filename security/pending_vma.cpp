// The mapping checks of the capability model until it has them: the overcommit check with the
// administrator reserve, and the lowest mappable address for unprivileged tasks.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/security.h>

extern "C" {
unsigned long mmap_min_addr = 65536;

int cap_vm_enough_memory(mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, capable(CAP_SYS_ADMIN));
}

int cap_file_mmap(file *, unsigned long, unsigned long, unsigned long, unsigned long addr, unsigned long)
{
	if (addr < mmap_min_addr && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}
}
