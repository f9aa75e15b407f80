// Directory notification requests made through fcntl.
#pragma once

extern "C" {
struct file;

int fcntl_dirnotify(int fd, file *filp, unsigned long arg);
}
