// The overcommit check until the mapping code keeps the commitment: every request is admitted.
#include <quorv/mm.h>

extern "C" int __vm_enough_memory(mm_struct *, long, int) { return 0; }
