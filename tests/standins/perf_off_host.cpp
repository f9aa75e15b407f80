// Host twin of the performance counters: no simulated processor has a PMU unless a test sets
// one up, so events are refused and there is nothing to stop, start or load on a CPU.
#include <asm/perf_event.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/perf_event.h>

extern "C" {
void init_hw_perf_events(void) {}
void perf_events_lapic_init(void) {}
void hw_perf_disable(void) {}
void hw_perf_enable(void) {}
void hw_perf_event_setup_online(int) {}
void set_perf_event_pending(void) {}
const struct pmu *hw_perf_event_init(perf_event *) { return (const struct pmu *)ERR_PTR(-ENODEV); }
perf_callchain_entry *perf_callchain(pt_regs *) { return nullptr; }
void perf_event_print_debug(void) {}
}
