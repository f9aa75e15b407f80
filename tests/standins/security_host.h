// Capability checks on the host: tests decide whether the caller holds the privileges.
#pragma once

// Whether cap_syslog grants the actions that need privileges (true at the start of a test).
void host_set_syslog_allowed(bool allowed);
// Whether capable() grants every capability (true at the start of a test).
void host_set_capable(bool allowed);
