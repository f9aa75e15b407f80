// The capability checks of the security layer that other subsystems call.
#pragma once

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

extern "C" {
struct cred;
struct file;

// Whether the caller may perform syslog action type: 0 or -EPERM.
int cap_syslog(int type);
// Adjusts new_cred's capability sets after a uid change from old: 0, or -EINVAL for an
// unknown flags value.
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);

struct mm_struct;
// The overcommit check with the administrator's reserve: 0 or -ENOMEM.
int cap_vm_enough_memory(struct mm_struct *mm, long pages);
// Whether a mapping may be placed at addr (low addresses need CAP_SYS_RAWIO): 0 or -EPERM.
int cap_file_mmap(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags,
		  unsigned long addr, unsigned long addr_only);
}
