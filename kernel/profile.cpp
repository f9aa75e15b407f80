// Kernel profiling (placeholder until tracing).
#include <quorv/profile.h>

extern "C" {
int profile_init(void) { return 0; }
}
