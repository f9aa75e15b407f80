// Kernel profiling (placeholder until tracing).
#include <quorv/profile.h>

extern "C" {
int profile_init(void) { return 0; }
// Nothing is profiled until /proc/profile exists.
void profile_tick(int) {}
}
