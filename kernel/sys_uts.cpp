// uname and the host and domain names of the caller's uts namespace.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/nsproxy.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>

namespace {
// Reads and changes work on the name record of the caller's namespace under uts_sem, shared for
// uname and exclusive for the setters, so uname never copies a half-written name.
new_utsname *current_utsname(void) { return &current->nsproxy->uts_ns->name; }

// Both names are container settings: a container administrator may change its own.
long set_uts_field(char *(*field)(new_utsname *), const char __user *name, int len)
{
	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	// The cast also rejects negative lengths, as -1 becomes 4294967295.
	if ((unsigned)len > __NEW_UTS_LEN)
		return -EINVAL;
	char tmp[__NEW_UTS_LEN];
	long err = -EFAULT;
	down_write(&uts_sem);
	// Goes through tmp so that a fault midway leaves the old name whole.
	if (!copy_from_user(tmp, name, len)) {
		char *dst = field(current_utsname());
		memcpy(dst, tmp, len);
		// Clears what a longer old name left behind and ends the string; at the greatest len one
		// zero byte remains.
		memset(dst + len, 0, __NEW_UTS_LEN + 1 - len);
		err = 0;
	}
	up_write(&uts_sem);
	return err;
}
}  // namespace

extern "C" {
long sys_newuname(new_utsname __user *name)
{
	long err = 0;
	down_read(&uts_sem);
	if (copy_to_user(name, current_utsname(), sizeof(*name)))
		err = -EFAULT;
	up_read(&uts_sem);
	return err;
}

long sys_sethostname(const char __user *name, int len)
{
	return set_uts_field([](new_utsname *u) { return u->nodename; }, name, len);
}

long sys_setdomainname(const char __user *name, int len)
{
	return set_uts_field([](new_utsname *u) { return u->domainname; }, name, len);
}
}
