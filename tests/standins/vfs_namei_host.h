// The services the path walk reaches beyond the file-system core and the mount tree: the
// page cache and write-back as in the core's own tests, and open files as plain records.
#pragma once

struct file;

// Makes descriptor fd refer to f for fget_light (none at the start of a test).
void host_namei_set_fd(int fd, file *f);
// Files handed out by get_empty_filp and not yet released.
int host_namei_live_files();
