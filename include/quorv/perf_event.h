// Performance events of a task, as the process controls reach them, and the samples trace
// events hand them.
#pragma once

#include <quorv/types.h>

extern "C" {
// Disable or enable every event the calling task opened (with their inherited copies): 0.
int perf_event_task_disable(void);
int perf_event_task_enable(void);
// A sample of trace event EVENT_ID: RECORD of ENTRY_SIZE bytes, counted COUNT times at ADDR.
void perf_tp_event(int event_id, u64 addr, u64 count, void *record, int entry_size);
}
