// POSIX CPU-time timers (placeholder until CPU time is accounted: none can expire).
#include <quorv/posix-timers.h>

extern "C" void run_posix_cpu_timers(task_struct *) {}
