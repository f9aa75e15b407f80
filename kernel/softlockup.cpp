// Soft-lockup detection (placeholder until the watchdog threads exist).
#include <quorv/sched.h>

extern "C" void touch_softlockup_watchdog(void) {}
