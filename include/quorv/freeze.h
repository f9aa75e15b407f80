// Frozen file systems as the emergency paths see them.
#pragma once

extern "C" {
// Thaws every frozen file system, from a context that must not sleep.
void emergency_thaw_all(void);
}
