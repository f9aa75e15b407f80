// The path walk's open as the open calls see it: the test says what a name opens.
#pragma once

struct file;

// What do_filp_open returns for the next calls (none: -ENOENT for every name).
void host_set_filp_open(file *(*fn)(const char *name, int flags, int mode));
