// Shared anonymous memory until the shared-memory file system exists: such mappings are refused.
#include <quorv/errno.h>
#include <quorv/mm.h>

extern "C" {
int shmem_zero_setup(vm_area_struct *)
{
	return -ENOMEM;
}
}
