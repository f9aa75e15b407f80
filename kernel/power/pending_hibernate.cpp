// Hibernation to disk (no image can be written until a swap device exists).
#include <quorv/errno.h>
#include <quorv/suspend.h>

extern "C" int hibernate(void) { return -ENOSYS; }
