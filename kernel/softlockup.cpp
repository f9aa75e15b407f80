// Soft-lockup detection (placeholder until the watchdog threads exist).
#include <quorv/sched.h>

extern "C" void touch_softlockup_watchdog(void) {}
// No watchdog threads to check yet.
extern "C" void softlockup_tick(void) {}
