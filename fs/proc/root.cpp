// /proc (placeholder until the pseudo file systems).
#include <quorv/proc_fs.h>

extern "C" {
void proc_root_init(void) {}
}
