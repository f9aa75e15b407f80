// The capget and capset calls with their versioned user records, and the switch that makes
// exec ignore file capabilities.
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

extern "C" {
// On by default; the boot option below clears it and nothing here turns it on again.
int file_caps_enabled = 1;
}

namespace {
int file_caps_disable(char *)
{
	file_caps_enabled = 0;
	// Returning 1 tells the boot parameter code that the option was handled.
	return 1;
}
__setup("no_file_caps", file_caps_disable);

// These flags keep the log from filling up: any program can make these calls as often as it likes.
bool warned_legacy;
bool warned_deprecated;

// The number of data elements of the caller's record version, or an error (an unknown
// version is answered with the current one written into the header).
int cap_validate_magic(cap_user_header_t header, unsigned *tocopy)
{
	u32 version;
	if (copy_from_user(&version, &header->version, sizeof(version)))
		return -EFAULT;
	switch (version) {
	case CAP_VERSION_1:
		if (!warned_legacy) {
			warned_legacy = true;
			printk(KERN_INFO "warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
			       current->comm);
		}
		*tocopy = CAP_U32S_1;
		return 0;
	case CAP_VERSION_2:
		if (!warned_deprecated) {
			warned_deprecated = true;
			printk(KERN_INFO "warning: `%s' uses deprecated v2 capabilities in a way that may be insecure.\n",
			       current->comm);
		}
		*tocopy = CAP_U32S_3;
		return 0;
	case CAP_VERSION_3:
		*tocopy = CAP_U32S_3;
		return 0;
	default:
		// The error still tells the caller something: it can send an unknown version, read the
		// supported one from the header and retry. If the write-back fails, the answer is -EFAULT
		// instead.
		version = CAP_VERSION_3;
		if (copy_to_user(&header->version, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
}

// pid 0 or the caller's own number: the caller.
bool is_caller(pid_t pid) { return pid == 0 || pid == task_pid_vnr(current); }

// The caller reads its own sets without a lock. Another task is looked up and read under one hold
// of tasklist_lock, so it cannot be released in between; an unknown pid gives -ESRCH.
int cap_get_target_pid(pid_t pid, kernel_cap_t *effective, kernel_cap_t *inheritable, kernel_cap_t *permitted)
{
	if (is_caller(pid))
		return cap_capget(current, effective, inheritable, permitted);
	int ret = -ESRCH;
	read_lock(&tasklist_lock);
	task_struct *target = find_task_by_vpid(pid);
	if (target)
		ret = cap_capget(target, effective, inheritable, permitted);
	read_unlock(&tasklist_lock);
	return ret;
}
}  // namespace

extern "C" {

long sys_capget(cap_user_header_t header, cap_user_data_t dataptr)
{
	unsigned tocopy;
	int ret = cap_validate_magic(header, &tocopy);
	if (ret)
		return ret;
	pid_t pid;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	kernel_cap_t pE, pI, pP;
	ret = cap_get_target_pid(pid, &pE, &pI, &pP);
	if (ret)
		return ret;

	__user_cap_data_struct kdata[CAP_U32S_3];
	// Every element is filled whatever the version, so no uninitialised stack data can reach the
	// user; tocopy alone decides how much is sent.
	for (unsigned i = 0; i < CAP_U32S_3; i++) {
		kdata[i].effective = pE.cap[i];
		kdata[i].permitted = pP.cap[i];
		kdata[i].inheritable = pI.cap[i];
	}
	// A legacy caller gets the low word only: the upper capabilities are dropped silently.
	if (copy_to_user(dataptr, kdata, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	return 0;
}

// Changes the caller's own sets only; any other pid, negative ones included, gets -EPERM before
// the data is read.
long sys_capset(cap_user_header_t header, const cap_user_data_t data)
{
	unsigned tocopy;
	int ret = cap_validate_magic(header, &tocopy);
	if (ret)
		return ret;
	pid_t pid;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (!is_caller(pid))
		return -EPERM;

	// The zeroes matter for a version 1 caller, which supplies element 0 only. Its effective word
	// 0x1 becomes {0x1, 0}, so the upper capabilities are requested as empty rather than left as
	// they were.
	__user_cap_data_struct kdata[CAP_U32S_3] = {};
	if (copy_from_user(kdata, data, tocopy * sizeof(kdata[0])))
		return -EFAULT;
	kernel_cap_t effective{}, inheritable{}, permitted{};
	for (unsigned i = 0; i < tocopy; i++) {
		effective.cap[i] = kdata[i].effective;
		permitted.cap[i] = kdata[i].permitted;
		inheritable.cap[i] = kdata[i].inheritable;
	}

	// The change is made on a private copy, so a refusal by cap_capset leaves the running
	// credentials untouched and only the copy is dropped.
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	ret = cap_capset(new_cred, current->cred, &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	// Logged before the commit, while current->cred is still the old set and new_cred is still
	// ours: commit_creds takes over the reference, so no abort follows it.
	if (audit_collecting())
		__audit_log_capset(pid, new_cred, current->cred);
	return commit_creds(new_cred);
}

}
