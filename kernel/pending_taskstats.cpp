// Task statistics (placeholder until tracing).
#include <quorv/taskstats.h>

extern "C" {
void taskstats_init_early(void) {}
}
