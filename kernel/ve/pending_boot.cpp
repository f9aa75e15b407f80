// The container system's late start-up, until its fair-scheduler nodes exist: the host
// container's root node is all there is.
#include <quorv/fairsched.h>
#include <quorv/ve.h>

extern "C" {
void fairsched_init_late(void) {}
}
