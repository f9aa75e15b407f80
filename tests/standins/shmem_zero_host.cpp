// The tmpfs object behind a shared /dev/zero mapping, for tests of the memory devices that map
// nothing: tmpfs and its beancounter charges stay out of the link.
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/shmem_fs.h>

extern "C" {
int shmem_zero_setup(vm_area_struct *) { return -ENOSYS; }
}
