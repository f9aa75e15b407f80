// Control-group frame (placeholder until the containers issue).
#include <quorv/cgroup.h>

extern "C" {
void cgroup_init_early(void) {}
int cgroup_init(void) { return 0; }
}
