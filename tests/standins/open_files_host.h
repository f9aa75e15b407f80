// The open-file table as remounting sees it: tests say whether an instance has files open for
// writing and count the forced read-only switches.
#pragma once

// Whether fs_may_remount_ro finds a file open for writing (none at the start of a test).
void host_set_open_for_write(bool open);
// How many times mark_files_ro was called since the start of the test.
int host_files_marked_ro();
