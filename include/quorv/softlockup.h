// Soft-lockup watchdog: its tunables and the threshold test of the tick.
#pragma once

extern "C" {
// Seconds a CPU may go without scheduling before it is reported; 0 or less turns reports off.
extern int softlockup_thresh;
extern unsigned int softlockup_panic;
extern int nosoftlockup;
// Set by a panic: no more reports.
extern int softlockup_did_panic;
// Renews this CPU's stamp.
void __touch_softlockup_watchdog(void);

void touch_all_softlockup_watchdogs(void);
// For a stamp and the time now (seconds): 2 when the threshold has passed (report), 1 when
// half of it has (wake the watchdog thread), else 0.
int softlockup_due(unsigned long touch_ts, unsigned long now, int thresh);
}
