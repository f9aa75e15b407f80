// The tick side of the idle loop until tickless idle is built: the tick never stops.
#include <quorv/tick.h>

extern "C" void tick_nohz_restart_sched_tick(void) {}
