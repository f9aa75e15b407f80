// Steal and idle ticks straight into the CPU's usage counters, without the scheduler's run
// queues (no task waits for I/O here, so idle ticks are never I/O wait).
#include <quorv/kernel_stat.h>
#include <quorv/sched.h>

extern "C" {
void account_steal_ticks(unsigned long ticks) { kstat_this_cpu.cpustat.steal += ticks; }
void account_idle_ticks(unsigned long ticks) { kstat_this_cpu.cpustat.idle += ticks; }
}
