// Trace-event samples for performance events (placeholder until the event core can create
// tracepoint events: only hardware events exist, so no event counts a trace event and every
// sample is dropped).
#include <quorv/perf_event.h>

extern "C" {
void perf_tp_event(int, u64, u64, void *, int) {}
}
