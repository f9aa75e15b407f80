// Performance events do not exist yet: a task has no events to disable or enable.
#include <quorv/perf_event.h>

extern "C" {
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }
}
