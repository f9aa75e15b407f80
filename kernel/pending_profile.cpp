// Kernel profiling, a placeholder until /proc/profile and its tick sampling are built (the
// tracing core does not provide them).
#include <quorv/profile.h>

extern "C" {
int profile_init(void) { return 0; }
// Nothing is profiled: there is no /proc/profile to read it.
void profile_tick(int) {}
}
