// Performance events of a task, as the process controls reach them.
#pragma once

extern "C" {
// Disable or enable every event the calling task opened (with their inherited copies): 0.
int perf_event_task_disable(void);
int perf_event_task_enable(void);
}
