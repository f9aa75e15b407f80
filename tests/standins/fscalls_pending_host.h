// What the status, listing and ioctl calls reach of services not built yet, on the host: the
// record of access-time updates and preallocation requests.
#pragma once

struct dentry;

// Dentries touch_atime was called for since the start of the test, in order.
int host_atime_touches();
dentry *host_last_atime_dentry();
// The last do_fallocate request (mode, offset, length); zero when none came.
struct host_fallocate_call {
	int mode;
	long long offset, len;
};
host_fallocate_call host_last_fallocate();
