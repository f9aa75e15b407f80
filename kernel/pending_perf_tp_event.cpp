// Trace-event samples for performance events (placeholder until performance events exist: no
// event counts a trace event yet, so every sample is dropped).
#include <quorv/perf_event.h>

extern "C" {
void perf_tp_event(int, u64, u64, void *, int) {}
}
