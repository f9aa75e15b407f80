// A fake clock in place of the timer wheel: the timer calls keep armed timers in a list, and
// moving jiffies on runs every timer that has come due, detached first as the wheel detaches it.
#pragma once

// Sets jiffies to j and runs the timers due by then, earliest first.
void host_timers_advance_to(unsigned long j);
// The expiry of the earliest armed timer in *j; false when none is armed.
bool host_timers_next(unsigned long *j);
