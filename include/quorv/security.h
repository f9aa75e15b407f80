// The capability checks of the security layer that other subsystems call.
#pragma once

extern "C" {
// Whether the caller may perform syslog action type: 0 or -EPERM.
int cap_syslog(int type);
}
