// Task statistics, a placeholder until the taskstats netlink family is built (the tracing core
// does not provide it): no per-task record is set up.
#include <quorv/taskstats.h>

extern "C" {
void taskstats_init_early(void) {}
}
