// Open files: what the path walk hands its result to. The open-file code owns these.
#pragma once

#include <quorv/fs.h>

extern "C" {
struct nameidata;
struct cred;

file *get_empty_filp(void);
void put_filp(file *f);
void fput(file *f);
file *fget_light(unsigned int fd, int *fput_needed);
void fput_light(file *f, int fput_needed);
// Turns a finished open walk into the open file (the intent's file), or an error pointer.
file *nameidata_to_filp(nameidata *nd, int flags);
}
