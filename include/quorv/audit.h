// The audit subsystem: records of security-relevant events for the audit daemon (netlink
// protocol 9), the rules that select them, and the hooks through which system calls report
// what they touch.
#pragma once

// The queue and notification records take other tags on the host: their headers say which.
#include <quorv/audit_arch.h>
#include <quorv/mqueue.h>
#include <quorv/posix-timers.h>
#include <quorv/types.h>

// Control requests.
#define AUDIT_GET 1000
#define AUDIT_SET 1001
#define AUDIT_LIST 1002
#define AUDIT_ADD 1003
#define AUDIT_DEL 1004
#define AUDIT_USER 1005
#define AUDIT_LOGIN 1006
#define AUDIT_SIGNAL_INFO 1010
#define AUDIT_ADD_RULE 1011
#define AUDIT_DEL_RULE 1012
#define AUDIT_LIST_RULES 1013
#define AUDIT_TRIM 1014
#define AUDIT_MAKE_EQUIV 1015
#define AUDIT_TTY_GET 1016
#define AUDIT_TTY_SET 1017
#define AUDIT_FIRST_USER_MSG 1100
#define AUDIT_USER_TTY 1124
#define AUDIT_LAST_USER_MSG 1199
#define AUDIT_FIRST_USER_MSG2 2100
#define AUDIT_LAST_USER_MSG2 2999

// Record types.
#define AUDIT_SYSCALL 1300
#define AUDIT_PATH 1302
#define AUDIT_IPC 1303
#define AUDIT_SOCKETCALL 1304
#define AUDIT_CONFIG_CHANGE 1305
#define AUDIT_SOCKADDR 1306
#define AUDIT_CWD 1307
#define AUDIT_EXECVE 1309
#define AUDIT_IPC_SET_PERM 1311
#define AUDIT_MQ_OPEN 1312
#define AUDIT_MQ_SENDRECV 1313
#define AUDIT_MQ_NOTIFY 1314
#define AUDIT_MQ_GETSETATTR 1315
#define AUDIT_FD_PAIR 1317
#define AUDIT_OBJ_PID 1318
#define AUDIT_TTY 1319
#define AUDIT_EOE 1320
#define AUDIT_BPRM_FCAPS 1321
#define AUDIT_CAPSET 1322
#define AUDIT_MAC_IPSEC_EVENT 1415
#define AUDIT_ANOM_PROMISCUOUS 1700
#define AUDIT_ANOM_ABEND 1701
#define AUDIT_KERNEL 2000

#define NETLINK_AUDIT 9
#define AUDIT_BITMASK_SIZE 64
#define AUDIT_MAX_FIELDS 64
#define AUDIT_MAX_KEY_LEN 256
#define AUDIT_NAMES 20

extern "C" {
struct audit_status {
	u32 mask;
	u32 enabled;
	u32 failure;
	u32 pid;
	u32 rate_limit;
	u32 backlog_limit;
	u32 lost;
	u32 backlog;
};
static_assert(sizeof(audit_status) == 32);

struct audit_sig_info {
	u32 uid;
	u32 pid;
};

struct audit_tty_status {
	u32 enabled;
};

// The fixed rule format.
struct audit_rule {
	u32 flags;
	u32 action;
	u32 field_count;
	u32 mask[AUDIT_BITMASK_SIZE];
	u32 fields[AUDIT_MAX_FIELDS];
	u32 values[AUDIT_MAX_FIELDS];
};
static_assert(sizeof(audit_rule) == 780);

// The variable rule format: the strings of string fields follow in buf.
struct audit_rule_data {
	u32 flags;
	u32 action;
	u32 field_count;
	u32 mask[AUDIT_BITMASK_SIZE];
	u32 fields[AUDIT_MAX_FIELDS];
	u32 values[AUDIT_MAX_FIELDS];
	u32 fieldflags[AUDIT_MAX_FIELDS];
	u32 buflen;
	char buf[];
};
static_assert(sizeof(audit_rule_data) == 1040);

struct audit_buffer;
struct audit_context;
struct task_struct;
struct sk_buff;
struct path;
struct dentry;
struct inode;
struct cred;
struct quorv_binprm;
struct kern_ipc_perm;
struct timespec;

extern int audit_enabled;
extern int audit_ever_enabled;
extern int audit_pid;
extern int audit_n_rules;
extern int audit_signals;

// Building records; every call accepts a missing buffer and then does nothing.
audit_buffer *audit_log_start(audit_context *ctx, gfp_t gfp_mask, int type);
void audit_log_format(audit_buffer *ab, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void audit_log_end(audit_buffer *ab);
void audit_log(audit_context *ctx, gfp_t gfp_mask, int type, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
void audit_log_n_hex(audit_buffer *ab, const unsigned char *buf, size_t len);
void audit_log_n_string(audit_buffer *ab, const char *string, size_t len);
inline void audit_log_string(audit_buffer *ab, const char *s) { audit_log_n_string(ab, s, __builtin_strlen(s)); }
void audit_log_n_untrustedstring(audit_buffer *ab, const char *string, size_t len);
void audit_log_untrustedstring(audit_buffer *ab, const char *string);
int audit_string_contains_control(const char *string, size_t len);
void audit_log_key(audit_buffer *ab, const char *key);
void audit_log_d_path(audit_buffer *ab, const char *prefix, const path *p);
void audit_log_lost(const char *message);
void audit_panic(const char *message);

// System calls of audited tasks (the entry code calls these under the task's audit flag).
int audit_alloc(task_struct *tsk);
void audit_free(task_struct *tsk);
void audit_finish_fork(task_struct *child);
void audit_syscall_entry(int arch, int major, unsigned long a1, unsigned long a2, unsigned long a3,
			 unsigned long a4);
void audit_syscall_exit(int valid, long return_code);

// What a call touches; each does nothing for a task without a context.
void __audit_getname(const char *name);
void audit_putname(const char *name);
void __audit_inode(const char *name, const dentry *dentry);
void __audit_inode_child(const char *dname, const dentry *dentry, const inode *parent);
// The argument words of a socket call: 0 or an error.
int audit_socketcall(int nargs, unsigned long *args);
// A socket address a call passed: 0 or an error.
int audit_sockaddr(int len, void *addr);
void __audit_fd_pair(int fd1, int fd2);
int audit_bprm(quorv_binprm *bprm);
int __audit_log_bprm_fcaps(quorv_binprm *bprm, const cred *new_cred, const cred *old_cred);
void __audit_log_capset(pid_t pid, const cred *new_cred, const cred *old_cred);
void __audit_ptrace(task_struct *t);
// A signal about to be sent: 0 or an error (the signal code tests the need itself).
int __audit_signal_info(int sig, task_struct *t);
void audit_core_dumps(long signr);
int audit_set_loginuid(task_struct *task, u32 loginuid);
void __audit_ipc_obj(kern_ipc_perm *ipcp);
void __audit_ipc_set_perm(unsigned long qbytes, u32 uid, u32 gid, unsigned int mode);
void __audit_mq_open(int oflag, unsigned int mode, const mq_attr *attr);
void __audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio, const timespec *abs_timeout);
void __audit_mq_notify(int mqdes, const sigevent *notification);
void __audit_mq_getsetattr(int mqdes, const mq_attr *mqstat);
// Whether the current task's calls are being collected (a context that is no dummy).
int audit_collecting(void);
// The current task's context, for records that belong to its call.
audit_context *current_audit_context(void);
// Login identity of a task (unset: 0xffffffff).
u32 audit_get_loginuid(const task_struct *tsk);
u32 audit_get_sessionid(const task_struct *tsk);
}
