// Capabilities: the numbers the kernel checks and the check itself.
#pragma once

#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SYS_ADMIN 21
#define CAP_SYS_RESOURCE 24

extern "C" {
// Non-zero when the current task may use capability cap.
int capable(int cap);
}
