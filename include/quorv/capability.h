// Capabilities: privileges tested by number against the caller's effective set.
#pragma once

#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SYS_ADMIN 21
#define CAP_SYS_RESOURCE 24

extern "C" {
// Nonzero when the current task holds capability cap.
int capable(int cap);
}
