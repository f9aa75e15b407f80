// The tickless-idle hooks of interrupt entry and exit, until tickless idle exists: the tick
// never stops, so there is no idle period to end or resume.
#include <quorv/tick.h>

extern "C" {
void tick_check_idle(int) {}
void tick_nohz_stop_sched_tick(int) {}
}
