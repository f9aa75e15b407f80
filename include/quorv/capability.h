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

// Versions of the user records of capget and capset: one 32-bit element, then two.
#define CAP_VERSION_1 0x19980330
#define CAP_VERSION_2 0x20071026  // deprecated
#define CAP_VERSION_3 0x20080522
#define CAP_U32S_1 1
#define CAP_U32S_3 2

struct __user_cap_header_struct {
	u32 version;
	int pid;
};
static_assert(sizeof(__user_cap_header_struct) == 8);

// Element i carries capabilities 32i to 32i+31.
struct __user_cap_data_struct {
	u32 effective;
	u32 permitted;
	u32 inheritable;
};
static_assert(sizeof(__user_cap_data_struct) == 12);
static_assert(__builtin_offsetof(__user_cap_data_struct, inheritable) == 8);

typedef __user_cap_header_struct *cap_user_header_t;
typedef __user_cap_data_struct *cap_user_data_t;

// Exec ignores file capability attributes while this is 0 ("no_file_caps").
extern int file_caps_enabled;

long sys_capget(cap_user_header_t header, cap_user_data_t dataptr);
long sys_capset(cap_user_header_t header, const cap_user_data_t data);
}
