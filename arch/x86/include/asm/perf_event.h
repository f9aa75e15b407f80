// Performance counters as the local APIC set-up sees them.
#pragma once

extern "C" {
// Points the performance-counter LVT at the counters' vector.
void perf_events_lapic_init(void);
// The counters' state, as SysRq's register dump prints it after the registers.
void perf_event_print_debug(void);
}
