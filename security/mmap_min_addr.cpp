// The sysctl of the lowest address a user mapping may use without CAP_SYS_RAWIO, and the
// copy of it that the memory manager reads.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/security.h>
#include <quorv/sysctl.h>

extern "C" {

int mmap_min_addr_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	mmap_min_addr = dac_mmap_min_addr;
	return ret;
}

int init_mmap_min_addr(void)
{
	mmap_min_addr = dac_mmap_min_addr;
	return 0;
}
pure_initcall(init_mmap_min_addr);

}
