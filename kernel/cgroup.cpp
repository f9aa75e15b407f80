// Control-group frame (placeholder until control groups exist).
#include <quorv/cgroup.h>

extern "C" {
void cgroup_init_early(void) {}
int cgroup_init(void) { return 0; }
}
