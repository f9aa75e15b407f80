// Host twin of touch_atime in fs/pending_fscalls.cpp that records what reached it.
#include "atime_pending_host.h"
#include "host_kernel.h"

#include <quorv/fs.h>

namespace {
int touches;
dentry *last_touched;

void atime_pending_reset()
{
	touches = 0;
	last_touched = nullptr;
}
HOST_RESET_HOOK(atime_pending_reset);
}  // namespace

int host_atime_touches() { return touches; }
dentry *host_last_atime_dentry() { return last_touched; }

extern "C" void touch_atime(vfsmount *, dentry *d)
{
	touches++;
	last_touched = d;
}
