// The container system's late start-up, until its fair-scheduler nodes and container set-up
// exist: the host container is all there is.
#include <quorv/fairsched.h>
#include <quorv/ve.h>

extern "C" {
void fairsched_init_late(void) {}
int init_ve_system(void) { return 0; }
}
