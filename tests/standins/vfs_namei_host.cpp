// Host twin of the services the file-system core calls, for the path-walk tests, with the
// mount tree real: no page cache, a fixed clock, and open files as plain zeroed records.
#include <cstdlib>

#include "host_kernel.h"
#include "vfs_namei_host.h"

#include <quorv/bug.h>
#include <quorv/backing-dev.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/ramfs.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/time.h>

namespace {
int installed[8];

// Descriptors a test placed by hand leave the boot task's table.
void vfs_namei_host_reset()
{
	fdtable *fdt = files_fdtable(current->files);
	for (int fd = 0; fd < 8; fd++) {
		if (installed[fd]) {
			fdt->fd[fd] = nullptr;
			__clear_bit(fd, fdt->open_fds->fds_bits);
			installed[fd] = 0;
		}
	}
}
HOST_RESET_HOOK(vfs_namei_host_reset);
}  // namespace

// Places a file record the test owns in the boot task's descriptor table.
void host_namei_set_fd(int fd, file *f)
{
	fdtable *fdt = files_fdtable(current->files);
	fdt->fd[fd] = f;
	__set_bit(fd, fdt->open_fds->fds_bits);
	installed[fd] = 1;
}

int host_namei_live_files() { return (int)get_nr_files(); }

extern "C" {
timespec current_fs_time(super_block *) { return timespec{1000, 0}; }
}
