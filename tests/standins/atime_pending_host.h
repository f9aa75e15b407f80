// Access-time updates on the host, until the inode cache keeps them: the record of calls.
#pragma once

struct dentry;

// touch_atime calls since the start of the test, and the dentry of the last.
int host_atime_touches();
dentry *host_last_atime_dentry();
