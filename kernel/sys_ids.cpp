// The calls that read and change the caller's user and group ids. Each change edits a private
// copy of the credentials and publishes it whole, so a refusal leaves the identity untouched.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {
// Each setter prepares a copy, tests the request against the old ids or a capability, and ends in
// exactly one commit or abort of that copy. A user-id call that changes the real id also goes
// through set_user to switch the user record, and user-id changes pass the capability hook before
// they are committed; group-id changes are committed directly. This all-ones value, -1 to the
// caller, means "leave this id alone" in the calls that take two or three ids.
constexpr u32 unchanged = ~0u;

// Refuses the copy, or publishes it once the capability model has adjusted it.
long ids_commit_uid(cred *new_cred, const cred *old, int mode)
{
	// Consumes new_cred on both paths, so callers must not touch it afterwards.
	int ret = cap_task_fix_setuid(new_cred, old, mode);
	if (ret) {
		abort_creds(new_cred);
		return ret;
	}
	return commit_creds(new_cred);
}

bool ids_one_of(u32 id, u32 a, u32 b, u32 c) { return id == a || id == b || id == c; }
bool ids_keeps_or_one_of(u32 id, u32 a, u32 b, u32 c) { return id == unchanged || ids_one_of(id, a, b, c); }

long ids_put_three(u32 __user *a, u32 __user *b, u32 __user *c, u32 x, u32 y, u32 z)
{
	// The copies run in order and stop at the first fault, so earlier values may already be
	// written when -EFAULT is returned.
	if (copy_to_user(a, &x, sizeof(x)) || copy_to_user(b, &y, sizeof(y)) ||
	    copy_to_user(c, &z, sizeof(z)))
		return -EFAULT;
	return 0;
}
}  // namespace

extern "C" {
// Switches the copy to the user record of its new uid, so uid must be set first. On failure
// new_cred still holds its old record, and the caller has to abort it.
int set_user(struct cred *new_cred)
{
	user_struct *new_user = alloc_uid(new_cred->user->user_ns, new_cred->uid);
	if (!new_user)
		return -EAGAIN;
	if (!task_can_switch_user(new_user, current)) {
		free_uid(new_user);
		return -EINVAL;
	}
	unsigned long processes = __atomic_load_n(&new_user->processes.counter, __ATOMIC_RELAXED);
	// The limit is reached at equality: with a limit of 100, a user with 100 processes is refused
	// and one with 99 passes. The root user is exempt.
	if (processes >= task_rlimit(current, RLIMIT_NPROC) && new_user != &root_user) {
		free_uid(new_user);
		return -EAGAIN;
	}
	// The copy gives up its reference on the old record and takes over the one from alloc_uid.
	free_uid(new_cred->user);
	new_cred->user = new_user;
	return 0;
}

long sys_setuid(uid_t uid)
{
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	// With the capability all the ids change for good. Without it only the effective and
	// filesystem ids move, between the real and saved ones: with real 1000 and saved 0, setuid(0)
	// gives effective 0 and leaves real at 1000.
	if (capable(CAP_SETUID)) {
		new_cred->uid = new_cred->suid = uid;
		if (uid != old->uid) {
			int ret = set_user(new_cred);
			if (ret) {
				abort_creds(new_cred);
				return ret;
			}
		}
	} else if (uid != old->uid && uid != old->suid) {
		abort_creds(new_cred);
		return -EPERM;
	}
	new_cred->euid = new_cred->fsuid = uid;
	return ids_commit_uid(new_cred, old, LSM_SETID_ID);
}

long sys_setreuid(uid_t ruid, uid_t euid)
{
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	bool priv = capable(CAP_SETUID);
	if (ruid != unchanged) {
		new_cred->uid = ruid;
		// The real id may come from the old real or effective id, but not from the saved one. The
		// copy is already edited here, which does no harm because refuse discards it.
		if (old->uid != ruid && old->euid != ruid && !priv)
			goto refuse;
	}
	if (euid != unchanged) {
		new_cred->euid = euid;
		// Compared with the old ids, not the edited copy, so real 1000 and effective 2000 can be
		// swapped in one call.
		if (!ids_one_of(euid, old->uid, old->euid, old->suid) && !priv)
			goto refuse;
	}
	if (new_cred->uid != old->uid) {
		int ret = set_user(new_cred);
		if (ret) {
			abort_creds(new_cred);
			return ret;
		}
	}
	// The saved id follows the effective one if a real id was given or the effective id moves away
	// from the old real id. From real 1000, effective 0 and saved 0, setreuid(-1, 1000) keeps
	// saved 0 and allows a return, while setreuid(1000, 1000) makes saved 1000 too.
	if (ruid != unchanged || (euid != unchanged && euid != old->uid))
		new_cred->suid = new_cred->euid;
	new_cred->fsuid = new_cred->euid;
	return ids_commit_uid(new_cred, old, LSM_SETID_RE);
refuse:
	abort_creds(new_cred);
	return -EPERM;
}

long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (!capable(CAP_SETUID)) {
		// Each of the three may take any of the three old ids, so they can be permuted without
		// privilege.
		if (!ids_keeps_or_one_of(ruid, old->uid, old->euid, old->suid) ||
		    !ids_keeps_or_one_of(euid, old->uid, old->euid, old->suid) ||
		    !ids_keeps_or_one_of(suid, old->uid, old->euid, old->suid)) {
			abort_creds(new_cred);
			return -EPERM;
		}
	}
	if (ruid != unchanged) {
		new_cred->uid = ruid;
		if (ruid != old->uid) {
			int ret = set_user(new_cred);
			if (ret) {
				abort_creds(new_cred);
				return ret;
			}
		}
	}
	if (euid != unchanged)
		new_cred->euid = euid;
	if (suid != unchanged)
		new_cred->suid = suid;
	// Done even when euid is left alone, so a call with three -1 values still resets fsuid to the
	// effective id.
	new_cred->fsuid = new_cred->euid;
	return ids_commit_uid(new_cred, old, LSM_SETID_RES);
}

// The ids of the caller's subjective credentials.
long sys_getuid(void) { return current->cred->uid; }
long sys_geteuid(void) { return current->cred->euid; }
long sys_getgid(void) { return current->cred->gid; }
long sys_getegid(void) { return current->cred->egid; }

long sys_getresuid(uid_t __user *ruid, uid_t __user *euid, uid_t __user *suid)
{
	const cred *c = current->cred;
	return ids_put_three(ruid, euid, suid, c->uid, c->euid, c->suid);
}

// Returns the previous id on success, refusal and lack of memory alike; a caller learns the
// outcome only by asking again.
long sys_setfsuid(uid_t uid)
{
	const cred *old = current->cred;
	u32 old_fsuid = old->fsuid;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return old_fsuid;
	// A request for the present value needs no commit and falls through to the abort.
	if ((ids_one_of(uid, old->uid, old->euid, old->suid) || uid == old->fsuid || capable(CAP_SETUID)) &&
	    uid != old_fsuid) {
		new_cred->fsuid = uid;
		if (cap_task_fix_setuid(new_cred, old, LSM_SETID_FS) == 0) {
			commit_creds(new_cred);
			return old_fsuid;
		}
	}
	abort_creds(new_cred);
	return old_fsuid;
}

long sys_setgid(gid_t gid)
{
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (capable(CAP_SETGID)) {
		// A privileged caller sets all four ids; otherwise the real and saved ids stay, and only
		// the other two move between them.
		new_cred->gid = new_cred->egid = new_cred->sgid = new_cred->fsgid = gid;
	} else if (gid == old->gid || gid == old->sgid) {
		new_cred->egid = new_cred->fsgid = gid;
	} else {
		abort_creds(new_cred);
		return -EPERM;
	}
	return commit_creds(new_cred);
}

long sys_setregid(gid_t rgid, gid_t egid)
{
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	bool priv = capable(CAP_SETGID);
	if (rgid != unchanged) {
		new_cred->gid = rgid;
		if (old->gid != rgid && old->egid != rgid && !priv)
			goto refuse;
	}
	if (egid != unchanged) {
		new_cred->egid = egid;
		if (!ids_one_of(egid, old->gid, old->egid, old->sgid) && !priv)
			goto refuse;
	}
	// The same saved-id rule as for users: with real 100, setregid(-1, 200) sets the saved id to
	// 200, while setregid(-1, 100) leaves it.
	if (rgid != unchanged || (egid != unchanged && egid != old->gid))
		new_cred->sgid = new_cred->egid;
	new_cred->fsgid = new_cred->egid;
	return commit_creds(new_cred);
refuse:
	abort_creds(new_cred);
	return -EPERM;
}

long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (!capable(CAP_SETGID)) {
		// Checked before the copy is edited, so one refused id rejects the whole request.
		if (!ids_keeps_or_one_of(rgid, old->gid, old->egid, old->sgid) ||
		    !ids_keeps_or_one_of(egid, old->gid, old->egid, old->sgid) ||
		    !ids_keeps_or_one_of(sgid, old->gid, old->egid, old->sgid)) {
			abort_creds(new_cred);
			return -EPERM;
		}
	}
	if (rgid != unchanged)
		new_cred->gid = rgid;
	if (egid != unchanged)
		new_cred->egid = egid;
	if (sgid != unchanged)
		new_cred->sgid = sgid;
	new_cred->fsgid = new_cred->egid;
	return commit_creds(new_cred);
}

long sys_getresgid(gid_t __user *rgid, gid_t __user *egid, gid_t __user *sgid)
{
	const cred *c = current->cred;
	return ids_put_three(rgid, egid, sgid, c->gid, c->egid, c->sgid);
}

long sys_setfsgid(gid_t gid)
{
	const cred *old = current->cred;
	u32 old_fsgid = old->fsgid;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return old_fsgid;
	if ((ids_one_of(gid, old->gid, old->egid, old->sgid) || gid == old->fsgid || capable(CAP_SETGID)) &&
	    gid != old_fsgid) {
		new_cred->fsgid = gid;
		// No capability hook runs for the group id, unlike in sys_setfsuid.
		commit_creds(new_cred);
		return old_fsgid;
	}
	abort_creds(new_cred);
	return old_fsgid;
}
}
