// Trace-event samples for performance events (placeholder until tracepoint events exist: only
// hardware events can be created, so no event counts a trace event yet and every sample is
// dropped).
#include <quorv/perf_event.h>

extern "C" {
void perf_tp_event(int, u64, u64, void *, int) {}
}
