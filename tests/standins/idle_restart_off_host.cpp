// The idle loop's restart of the tick, which shares a file with the thread set-up task creation
// uses: nothing idles in host tests.
#include <quorv/tick.h>

extern "C" void tick_nohz_restart_sched_tick(void) {}
