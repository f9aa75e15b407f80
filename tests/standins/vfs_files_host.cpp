// Host stand-in of the path walk's file opening (fs/namei.cpp, fs/namei_ops.cpp): opening a
// name asks the test; write access is counted as the real code counts it.
#include "../harness/host_kernel.h"
#include "vfs_files_host.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/namei.h>

namespace {
file *(*filp_open_fn)(const char *, int, int);

void vfs_files_host_reset() { filp_open_fn = nullptr; }
HOST_RESET_HOOK(vfs_files_host_reset);
}  // namespace

void host_set_filp_open(file *(*fn)(const char *, int, int)) { filp_open_fn = fn; }

extern "C" {
file *do_filp_open(int, const char *pathname, int open_flag, int mode, int)
{
	if (!filp_open_fn)
		return static_cast<file *>(ERR_PTR(-ENOENT));
	return filp_open_fn(pathname, open_flag, mode);
}

int get_write_access(inode *inode)
{
	if (inode->i_writecount.counter < 0)
		return -ETXTBSY;
	__atomic_add_fetch(&inode->i_writecount.counter, 1, __ATOMIC_RELAXED);
	return 0;
}

void put_write_access(inode *inode) { __atomic_sub_fetch(&inode->i_writecount.counter, 1, __ATOMIC_RELAXED); }
}
