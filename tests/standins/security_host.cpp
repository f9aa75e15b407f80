// Host capability checks: tests decide whether the caller holds the privileges.
#include "host_kernel.h"
#include "security_host.h"

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/security.h>
#include <quorv/syslog.h>

namespace {
bool syslog_allowed = true;

void security_host_reset()
{
	syslog_allowed = true;
}
HOST_RESET_HOOK(security_host_reset);
}

void host_set_syslog_allowed(bool allowed) { syslog_allowed = allowed; }

extern "C" int cap_syslog(int type)
{
	if (type == SYSLOG_ACTION_READ_ALL || type == SYSLOG_ACTION_SIZE_BUFFER)
		return 0;
	return syslog_allowed ? 0 : -EPERM;
}

// The model's test itself, as the kernel makes it: the effective set decides.
extern "C" int cap_capable(task_struct *, const struct cred *cred, int cap, int)
{
	return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
}
