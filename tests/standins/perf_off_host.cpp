// Host twin of the performance counters and events: no simulated processor has a PMU unless a
// test sets one up, so hardware events are refused and there is nothing to stop, start or load
// on a CPU; no task or CPU has events, so the scheduler, fork, exit, exec, mapping, fault and
// trace hooks find nothing to count and no work is ever left pending.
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

int perf_max_events = 1;
atomic_t nr_mmap_events;
atomic_t perf_swevent_enabled[PERF_COUNT_SW_MAX];
void perf_disable(void) {}
void perf_enable(void) {}
void perf_event_do_pending(void) {}
void perf_event_init(void) {}
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }
void perf_event_task_sched_out(task_struct *, task_struct *, int) {}
void perf_event_task_sched_in(task_struct *, int) {}
void perf_event_task_tick(task_struct *, int) {}
int perf_event_init_task(task_struct *) { return 0; }
void perf_event_free_task(task_struct *) {}
void perf_event_exit_task(task_struct *) {}
void perf_event_fork(task_struct *) {}
void perf_event_comm(task_struct *) {}
void __perf_event_mmap(vm_area_struct *) {}
void __perf_sw_event(u32, u64, int, pt_regs *, u64) {}
void perf_tp_event(int, u64, u64, void *, int) {}
}
