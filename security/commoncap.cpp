// The capability model's checks: a capability is held when it is in the effective set.
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/security.h>
#include <quorv/syslog.h>

extern "C" {
int cap_capable(task_struct *, const struct cred *cred, int cap, int)
{
	return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
}

int cap_syslog(int type)
{
	if (type == SYSLOG_ACTION_READ_ALL || type == SYSLOG_ACTION_SIZE_BUFFER)
		return 0;
	if (!capable(CAP_VE_ADMIN) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}
}
