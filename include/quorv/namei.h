// Looking names up: what the mount calls need of the path walk.
#pragma once

#include <quorv/path.h>

#define LOOKUP_FOLLOW 0x1
#define LOOKUP_DIRECTORY 0x2

extern "C" {
// Resolves a kernel-space name relative to the working directory; 0 and a referenced path, or
// a negative error.
int kern_path(const char *name, unsigned int flags, path *result);
// Copies a user path into a new 4096-byte buffer; the buffer or an error pointer.
char *getname(const char __user *filename);
void putname(const char *name);

struct file;
struct inode;
// Walks to the name and opens it with the open flags (O_CREAT with mode); the file or an
// error pointer. acc_mode adds permission checks beyond those the flags imply.
file *do_filp_open(int dfd, const char *pathname, int open_flag, int mode, int acc_mode);
// Writers of an inode against those that deny writing (a running program): 0 or -ETXTBSY.
int get_write_access(inode *inode);
void put_write_access(inode *inode);
}
