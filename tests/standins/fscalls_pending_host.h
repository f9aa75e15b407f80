// What ioctl reaches of services not built yet, on the host: the record of preallocation
// requests (access-time updates are atime_pending's).
#pragma once

// The last do_fallocate request (mode, offset, length); zero when none came.
struct host_fallocate_call {
	int mode;
	long long offset, len;
};
host_fallocate_call host_last_fallocate();
