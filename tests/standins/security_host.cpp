// Host capability checks: tests decide whether the caller holds the privileges.
#include "host_kernel.h"
#include "security_host.h"

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/security.h>
#include <quorv/syslog.h>

namespace {
bool syslog_allowed = true;
bool capable_allowed = true;

void security_host_reset()
{
	syslog_allowed = true;
	capable_allowed = true;
}
HOST_RESET_HOOK(security_host_reset);
}

void host_set_syslog_allowed(bool allowed) { syslog_allowed = allowed; }
void host_set_capable(bool allowed) { capable_allowed = allowed; }

extern "C" int capable(int) { return capable_allowed; }

extern "C" int cap_syslog(int type)
{
	if (type == SYSLOG_ACTION_READ_ALL || type == SYSLOG_ACTION_SIZE_BUFFER)
		return 0;
	return syslog_allowed ? 0 : -EPERM;
}
