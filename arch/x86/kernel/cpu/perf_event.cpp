// Performance counters (placeholder until the counter hardware is driven: the LVT stays as the
// local APIC set-up left it).
#include <asm/perf_event.h>

extern "C" void perf_events_lapic_init(void) {}
