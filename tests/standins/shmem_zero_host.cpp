// The tmpfs object behind a shared /dev/zero mapping, for tests of the memory devices that map
// nothing: tmpfs and its beancounter charges stay out of the link. Weak, so that a test linking
// tmpfs gets the real one.
#include <quorv/errno.h>
#include <quorv/mm.h>

extern "C" {
__attribute__((weak)) int shmem_zero_setup(vm_area_struct *) { return -ENOSYS; }
}
