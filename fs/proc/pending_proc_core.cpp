// /proc/sys until the sysctl tree can show itself there: nothing is added.
#include "internal.h"

extern "C" int proc_sys_init(void) { return 0; }
