// Host stand-in of the soft-lockup check: no watchdog thread runs on the host, so the tick has
// nothing to check and no stamp to renew; the tunables keep what their table writes.
#include <quorv/sched.h>
#include <quorv/softlockup.h>

extern "C" {
int softlockup_thresh = 60;
unsigned int softlockup_panic;
int nosoftlockup;
int softlockup_did_panic;
void __touch_softlockup_watchdog(void) {}
void touch_softlockup_watchdog(void) {}
void touch_all_softlockup_watchdogs(void) {}
void softlockup_tick(void) {}
}
