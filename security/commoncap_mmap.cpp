// The capability rules of the memory manager: the lowest address a user mapping may use
// without CAP_SYS_RAWIO, and the administrator's reserve in the overcommit check.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/security.h>

extern "C" {
unsigned long dac_mmap_min_addr = 65536;
unsigned long mmap_min_addr = 65536;

int cap_vm_enough_memory(mm_struct *mm, long pages)
{
	// The reserve is a matter of policy, not a use of privilege: no mark on the task.
	int cap_sys_admin = cap_capable(current, current->cred, CAP_SYS_ADMIN, 0) == 0;
	return __vm_enough_memory(mm, pages, cap_sys_admin);
}

int cap_file_mmap(file *, unsigned long, unsigned long, unsigned long, unsigned long addr, unsigned long)
{
	if (addr < dac_mmap_min_addr && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}
}
