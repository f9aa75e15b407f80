// The capability sets follow the uids: leaving root drops them, returning to an effective
// root restores the effective set from the permitted one.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/security.h>

namespace {
// The capabilities that act on files (ownership, permission and mode checks, and the
// file-capability bit of the second word).
constexpr u32 fs_mask0 = 0x0800021f;
constexpr u32 fs_mask1 = 0x1;

bool cap_secure(const cred *c, int bit) { return c->securebits & (1u << bit); }
}  // namespace

extern "C" int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	switch (flags) {
	case LSM_SETID_ID:
	case LSM_SETID_RE:
	case LSM_SETID_RES:
		if (cap_secure(new_cred, SECURE_NO_SETUID_FIXUP))
			return 0;
		if ((old->uid == 0 || old->euid == 0 || old->suid == 0) &&
		    (new_cred->uid != 0 && new_cred->euid != 0 && new_cred->suid != 0) &&
		    !cap_secure(new_cred, SECURE_KEEP_CAPS)) {
			new_cred->cap_permitted = {};
			new_cred->cap_effective = {};
		}
		if (old->euid == 0 && new_cred->euid != 0)
			new_cred->cap_effective = {};
		if (old->euid != 0 && new_cred->euid == 0)
			new_cred->cap_effective = new_cred->cap_permitted;
		return 0;
	case LSM_SETID_FS:
		if (cap_secure(new_cred, SECURE_NO_SETUID_FIXUP))
			return 0;
		if (old->fsuid == 0 && new_cred->fsuid != 0) {
			new_cred->cap_effective.cap[0] &= ~fs_mask0;
			new_cred->cap_effective.cap[1] &= ~fs_mask1;
		}
		if (old->fsuid != 0 && new_cred->fsuid == 0) {
			new_cred->cap_effective.cap[0] |= new_cred->cap_permitted.cap[0] & fs_mask0;
			new_cred->cap_effective.cap[1] |= new_cred->cap_permitted.cap[1] & fs_mask1;
		}
		return 0;
	default:
		return -EINVAL;
	}
}
