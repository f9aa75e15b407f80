// Directory notification requests made through fcntl.
#pragma once

extern "C" {
struct file;
struct files_struct;

int fcntl_dirnotify(int fd, file *filp, unsigned long arg);
// Drops the request the table made on the file; every close of a file calls it.
void dnotify_flush(file *filp, files_struct *id);
}
