// Host twin of the audit subsystem: auditing was never switched on, so no task has a context,
// no record is built and every hook has nothing to collect.
#include <quorv/audit.h>

extern "C" {
int audit_enabled;
int audit_ever_enabled;
int audit_pid;
int audit_n_rules;
int audit_signals;

// No record is ever started. The format, append and end calls below ignore the buffer they are
// given, so a caller may pass this null straight on to them.
audit_buffer *audit_log_start(audit_context *, gfp_t, int) { return nullptr; }
void audit_log_format(audit_buffer *, const char *, ...) {}
void audit_log_end(audit_buffer *) {}
void audit_log(audit_context *, gfp_t, int, const char *, ...) {}
void audit_log_n_hex(audit_buffer *, const unsigned char *, size_t) {}
void audit_log_n_string(audit_buffer *, const char *, size_t) {}
void audit_log_n_untrustedstring(audit_buffer *, const char *, size_t) {}
void audit_log_untrustedstring(audit_buffer *, const char *) {}
void audit_log_lost(const char *) {}

// Zero reports success with nothing attached to the task, which leaves audit_free nothing to
// release.
int audit_alloc(task_struct *) { return 0; }
void audit_free(task_struct *) {}
void audit_finish_fork(task_struct *) {}
void audit_syscall_entry(int, int, unsigned long, unsigned long, unsigned long, unsigned long) {}
void audit_syscall_exit(int, long) {}
void __audit_getname(const char *) {}
void audit_putname(const char *) {}
void __audit_inode(const char *, const dentry *) {}
void __audit_inode_child(const char *, const dentry *, const inode *) {}
// The hooks that return int answer 0, the kernel's success value; a negative one would read as an
// error and could fail the operation being audited.
int audit_socketcall(int, unsigned long *) { return 0; }
int audit_sockaddr(int, void *) { return 0; }
void __audit_fd_pair(int, int) {}
int audit_bprm(quorv_binprm *) { return 0; }
int __audit_log_bprm_fcaps(quorv_binprm *, const cred *, const cred *) { return 0; }
void __audit_log_capset(pid_t, const cred *, const cred *) {}
void __audit_ptrace(task_struct *) {}
int __audit_signal_info(int, task_struct *) { return 0; }
void audit_core_dumps(long) {}
// Accepts the ID without storing it: after setting 1000, audit_get_loginuid still answers
// 0xffffffff.
int audit_set_loginuid(task_struct *, u32) { return 0; }
void __audit_ipc_obj(kern_ipc_perm *) {}
void __audit_ipc_set_perm(unsigned long, u32, u32, unsigned int) {}
void __audit_mq_open(int, unsigned int, const mq_attr *) {}
void __audit_mq_sendrecv(int, size_t, unsigned int, const timespec *) {}
void __audit_mq_notify(int, const sigevent *) {}
void __audit_mq_getsetattr(int, const mq_attr *) {}
// Agrees with the null context below: no task is ever collecting.
int audit_collecting(void) { return 0; }
audit_context *current_audit_context(void) { return nullptr; }
// All ones is -1 as a u32, the mark of a login ID that was never set; 0 would name root instead.
// The session ID follows the same convention.
u32 audit_get_loginuid(const task_struct *) { return 0xffffffffU; }
u32 audit_get_sessionid(const task_struct *) { return 0xffffffffU; }
}
