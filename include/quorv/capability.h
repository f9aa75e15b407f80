// Capabilities: numbers 0..33 in the two-word sets of the credentials, and the checks.
#pragma once

#include <quorv/cred.h>
#include <quorv/types.h>

#define CAP_CHOWN 0
#define CAP_DAC_OVERRIDE 1
#define CAP_DAC_READ_SEARCH 2
#define CAP_FOWNER 3
#define CAP_FSETID 4
#define CAP_KILL 5
#define CAP_SETGID 6
#define CAP_SETUID 7
#define CAP_SETPCAP 8
#define CAP_LINUX_IMMUTABLE 9
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_BROADCAST 11
#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK 14
#define CAP_IPC_OWNER 15
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_PACCT 20
#define CAP_SYS_ADMIN 21
#define CAP_SYS_BOOT 22
#define CAP_SYS_NICE 23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME 25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD 27
#define CAP_LEASE 28
#define CAP_AUDIT_WRITE 29
#define CAP_VE_ADMIN 30  // container administration
#define CAP_SETFCAP 31
#define CAP_MAC_OVERRIDE 32
#define CAP_MAC_ADMIN 33
#define CAP_LAST_CAP CAP_MAC_ADMIN

#define cap_valid(x) ((x) >= 0 && (x) <= CAP_LAST_CAP)

inline bool cap_raised(const kernel_cap_t &c, int flag) { return c.cap[flag >> 5] & (1u << (flag & 31)); }
inline void cap_raise(kernel_cap_t &c, int flag) { c.cap[flag >> 5] |= 1u << (flag & 31); }
inline void cap_lower(kernel_cap_t &c, int flag) { c.cap[flag >> 5] &= ~(1u << (flag & 31)); }

extern "C" {
struct task_struct;

// 1 when the current task's subjective credentials hold cap (and the task is marked as
// having used privilege), else 0.
int capable(int cap);
// 0 when cred's effective set holds cap, else -EPERM.
int cap_capable(struct task_struct *tsk, const struct cred *cred, int cap, int audit);
}
