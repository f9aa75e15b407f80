// The clock a file system stamps its inodes with: the coarse wall-clock time, truncated to
// what the instance's inodes can hold.
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/time.h>
#include <quorv/timekeeping.h>

extern "C" timespec current_fs_time(super_block *sb)
{
	return timespec_trunc(current_kernel_time(), sb->s_time_gran);
}
EXPORT_SYMBOL(current_fs_time);
