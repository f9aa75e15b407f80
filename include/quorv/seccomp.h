// Strict secure computing: a task in mode 1 may only read, write, exit and return from a signal.
#pragma once

#define SECCOMP_MODE_DISABLED 0
#define SECCOMP_MODE_STRICT 1

extern "C" {
// Called by the system-call entry before every call while the task's THR_SECCOMP flag is set;
// a call outside the allowed list ends the task as if killed by SIGKILL.
void __secure_computing(int this_syscall);
// prctl options 21 and 22: the current mode; enter mode 1 (0, -EPERM when already in a mode,
// -EINVAL for another mode).
long prctl_get_seccomp(void);
long prctl_set_seccomp(unsigned long seccomp_mode);
}
