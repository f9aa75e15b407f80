// Host twin of the remount checks of the open-file table, for super-block tests that do not
// build open files.
#include "host_kernel.h"
#include "open_files_host.h"

#include <quorv/file.h>

namespace {
bool open_for_write;
int marked_ro;

void open_files_host_reset()
{
	open_for_write = false;
	marked_ro = 0;
}
HOST_RESET_HOOK(open_files_host_reset);
}  // namespace

void host_set_open_for_write(bool open) { open_for_write = open; }
int host_files_marked_ro() { return marked_ro; }

extern "C" int fs_may_remount_ro(super_block *) { return !open_for_write; }

extern "C" void mark_files_ro(super_block *)
{
	marked_ro++;
	open_for_write = false;
}
