// The capability model at exec: the new program's sets from its file capabilities and its
// set-user-id state, and whether it runs with the secure-exec treatment.
#include <quorv/audit.h>
#include <quorv/binfmts.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/security.h>

namespace {
bool warned_setuid_and_fcaps;

bool cap_issubset(const kernel_cap_t &a, const kernel_cap_t &set)
{
	return !(a.cap[0] & ~set.cap[0]) && !(a.cap[1] & ~set.cap[1]);
}

bool cap_isclear(const kernel_cap_t &a) { return !a.cap[0] && !a.cap[1]; }

bool cap_secure(const cred *c, int bit) { return c->securebits & (1u << bit); }

// The permitted set from the file's capabilities; -EPERM when the file wants its capabilities
// effective but not all of them could be granted.
int bprm_caps_from_vfs_caps(const cpu_vfs_cap_data &caps, quorv_binprm *bprm, bool *effective)
{
	cred *new_cred = bprm->cred;
	*effective = caps.magic_etc & VFS_CAP_FLAGS_EFFECTIVE;
	if (*effective)
		bprm->cap_effective = 1;
	bool missing = false;
	for (int i = 0; i < 2; i++) {
		u32 permitted = caps.permitted.cap[i], inheritable = caps.inheritable.cap[i];
		new_cred->cap_permitted.cap[i] =
			(new_cred->cap_bset.cap[i] & permitted) | (new_cred->cap_inheritable.cap[i] & inheritable);
		if (permitted & ~new_cred->cap_permitted.cap[i])
			missing = true;
	}
	return *effective && missing ? -EPERM : 0;
}

// Reads the executable's capabilities into the new credentials.
int get_file_caps(quorv_binprm *bprm, bool *effective)
{
	bprm->cred->cap_permitted = {};
	bprm->cap_effective = 0;
	*effective = false;
	if (!file_caps_enabled)
		return 0;
	file *f = bprm->file;
	if (f->f_path.mnt && (f->f_path.mnt->mnt_flags & MNT_NOSUID))
		return 0;

	cpu_vfs_cap_data vcaps;
	int rc = get_vfs_caps_from_disk(f->f_path.dentry, &vcaps);
	if (rc < 0) {
		if (rc == -EINVAL)
			printk(KERN_NOTICE "%s: get_vfs_caps_from_disk returned %d for %s\n", "get_file_caps", rc,
			       bprm->filename);
		else if (rc == -ENODATA)
			rc = 0;
		goto out;
	}
	rc = bprm_caps_from_vfs_caps(vcaps, bprm, effective);
out:
	if (rc) {
		bprm->cred->cap_permitted = {};
		bprm->cap_effective = 0;
		*effective = false;
	}
	return rc;
}
}  // namespace

extern "C" {

int cap_bprm_set_creds(quorv_binprm *bprm)
{
	const cred *old = current->cred;
	cred *new_cred = bprm->cred;
	bool effective;

	int ret = get_file_caps(bprm, &effective);
	if (ret < 0)
		return ret;

	if (!cap_secure(new_cred, SECURE_NOROOT)) {
		// A set-user-id-root program that also carries effective file capabilities gets
		// only those: root's full set would hide what the file asked for.
		if (effective && new_cred->uid != 0 && new_cred->euid == 0) {
			if (!warned_setuid_and_fcaps) {
				warned_setuid_and_fcaps = true;
				printk(KERN_INFO "warning: `%s' has both setuid-root and effective capabilities. "
						 "Therefore not raising all capabilities.\n",
				       bprm->filename);
			}
		} else if (new_cred->euid == 0 || new_cred->uid == 0) {
			for (int i = 0; i < 2; i++)
				new_cred->cap_permitted.cap[i] = old->cap_bset.cap[i] | old->cap_inheritable.cap[i];
			if (new_cred->euid == 0)
				effective = true;
		}
	}

	// A set-id change under a tracer or shared state that cannot be trusted is dropped.
	if ((new_cred->euid != old->uid || new_cred->egid != old->gid ||
	     !cap_issubset(new_cred->cap_permitted, old->cap_permitted)) &&
	    (bprm->unsafe & ~BINPRM_UNSAFE_PTRACE_CAP)) {
		if (!capable(CAP_SETUID)) {
			new_cred->euid = new_cred->uid;
			new_cred->egid = new_cred->gid;
		}
		for (int i = 0; i < 2; i++)
			new_cred->cap_permitted.cap[i] &= old->cap_permitted.cap[i];
	}

	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;

	if (current->pid != 1) {
		if (effective)
			new_cred->cap_effective = new_cred->cap_permitted;
		else
			new_cred->cap_effective = {};
	}
	bprm->cap_effective = effective;
	// Root with every capability is the expected case; any other privilege is recorded.
	if (new_cred->cap_effective.cap[0] || new_cred->cap_effective.cap[1]) {
		bool full = new_cred->cap_effective.cap[0] == ~0U && new_cred->cap_effective.cap[1] == ~0U;
		if (!(full && new_cred->uid == 0 && new_cred->euid == 0 && !cap_secure(new_cred, SECURE_NOROOT)) &&
		    audit_collecting()) {
			ret = __audit_log_bprm_fcaps(bprm, new_cred, old);
			if (ret < 0)
				return ret;
		}
	}

	new_cred->securebits &= ~(1u << SECURE_KEEP_CAPS);
	return 0;
}

int cap_bprm_secureexec(quorv_binprm *bprm)
{
	const cred *c = current->cred;
	if (c->uid != 0) {
		if (bprm->cap_effective)
			return 1;
		if (!cap_isclear(c->cap_permitted))
			return 1;
	}
	return c->euid != c->uid || c->egid != c->gid;
}

}
