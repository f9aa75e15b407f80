// Services the file-system core calls before their owners exist: the page cache's truncation,
// inode write-back, file-system time and attaching an instance to a mount.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/ramfs.h>
#include <quorv/timekeeping.h>

extern "C" {

// No page cache holds file pages yet: there is nothing to drop.
void truncate_inode_pages(address_space *, loff_t) {}

}

// No page cache holds a link's target yet.
extern "C" int page_symlink(inode *, const char *, int) { return -ENOSYS; }
