// The capability checks of the security layer that other subsystems call.
#pragma once

#include <quorv/cred.h>
#include <quorv/types.h>

// How a uid change was asked for, as the capability model's fix-up is told.
#define LSM_SETID_ID 1
#define LSM_SETID_RE 2
#define LSM_SETID_RES 4
#define LSM_SETID_FS 8

// Secure bits of a credential; each flag's lock is the next higher bit.
#define SECURE_NOROOT 0
#define SECURE_NO_SETUID_FIXUP 2
#define SECURE_KEEP_CAPS 4
#define SECURE_KEEP_CAPS_LOCKED 5
#define SECURE_ALL_BITS 0x15  // the three flags
#define SECURE_ALL_LOCKS 0x2a  // their locks

// The file capability attribute: a revision word (top byte; bit 0 the effective flag), then
// permitted and inheritable words, one pair per 32-bit word of the sets (little-endian).
#define XATTR_NAME_CAPS "security.capability"
#define VFS_CAP_REVISION_MASK 0xff000000
#define VFS_CAP_FLAGS_EFFECTIVE 0x000001
#define VFS_CAP_REVISION_1 0x01000000
#define VFS_CAP_U32_1 1
#define XATTR_CAPS_SZ_1 12
#define VFS_CAP_REVISION_2 0x02000000
#define VFS_CAP_U32_2 2
#define XATTR_CAPS_SZ_2 20
#define VFS_CAP_U32 VFS_CAP_U32_2
#define XATTR_CAPS_SZ XATTR_CAPS_SZ_2

struct vfs_cap_data {
	u32 magic_etc;
	struct {
		u32 permitted;
		u32 inheritable;
	} data[VFS_CAP_U32];
};
static_assert(sizeof(vfs_cap_data) == XATTR_CAPS_SZ);

// The file capabilities read from disk, in the kernel's set form.
struct cpu_vfs_cap_data {
	u32 magic_etc;
	kernel_cap_t permitted;
	kernel_cap_t inheritable;
};

struct ctl_table;
struct dentry;
struct file;
struct quorv_binprm;
struct mm_struct;
struct sched_param;
struct task_struct;

extern "C" {
struct cred;
struct file;
struct sk_buff;
struct sock;

// Whether the caller may perform syslog action type: 0 or -EPERM.
int cap_syslog(int type);
// Adjusts new_cred's capability sets after a uid change from old: 0, or -EINVAL for an
// unknown flags value.
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);

// Netlink: the sender's effective capabilities go with each message it sends (always 0);
// a receiver then asks whether they held cap: 0 or -EPERM.
int cap_netlink_send(struct sock *sk, struct sk_buff *skb);
int cap_netlink_recv(struct sk_buff *skb, int cap);

// Setting the system time needs CAP_SYS_TIME: 0 or -EPERM.
int cap_settime(void);
// Extended attributes in the "security." space: 0 or -EPERM.
int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int cap_inode_removexattr(struct dentry *dentry, const char *name);
// 1 when a write must remove the file's capability attribute, 0 when not, or an error.
int cap_inode_need_killpriv(struct dentry *dentry);
int cap_inode_killpriv(struct dentry *dentry);
// Reads and checks dentry's capability attribute into cpu_caps (cleared first); -ENODATA for none.
int get_vfs_caps_from_disk(const struct dentry *dentry, struct cpu_vfs_cap_data *cpu_caps);

// Tracing another task, or being traced by the parent: 0 or -EPERM.
int cap_ptrace_access_check(struct task_struct *child, unsigned int mode);
int cap_ptrace_traceme(struct task_struct *parent);

// Changing another task's nice value, I/O priority or scheduling: 0 or -EPERM.
int cap_task_setnice(struct task_struct *p, int nice);
int cap_task_setioprio(struct task_struct *p, int ioprio);
int cap_task_setscheduler(struct task_struct *p, int policy, const struct sched_param *lp);

// The capability sets of a task, and a checked change of the caller's own (0 or -EPERM).
int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted);
int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
// prctl options 7, 8, 23, 24, 27 and 28; -ENOSYS for every other option.
int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
		   unsigned long arg5);

// Exec: the new credentials from the file's capabilities and set-id bits; whether the new
// program needs the secure-exec treatment.
int cap_bprm_set_creds(struct quorv_binprm *bprm);
int cap_bprm_secureexec(struct quorv_binprm *bprm);

// The overcommit check with the administrator reserve for CAP_SYS_ADMIN: 0 or -ENOMEM.
int cap_vm_enough_memory(struct mm_struct *mm, long pages);
// A mapping below dac_mmap_min_addr needs CAP_SYS_RAWIO: 0 or -EPERM.
int cap_file_mmap(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags,
		  unsigned long addr, unsigned long addr_only);
// The lowest address a user mapping may use without CAP_SYS_RAWIO (the sysctl), and the copy
// the memory manager reads.
extern unsigned long dac_mmap_min_addr;
extern unsigned long mmap_min_addr;
int mmap_min_addr_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos);
int init_mmap_min_addr(void);
}
