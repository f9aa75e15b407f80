// /proc's start-up (placeholder until /proc can be mounted: only the registry exists).
#include <quorv/proc_fs.h>

extern "C" void proc_root_init(void) {}
