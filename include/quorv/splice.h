// The splice engine's entry for in-kernel copies between two files (sendfile).
#pragma once

#include <quorv/types.h>

struct file;

extern "C" {
// Moves up to len bytes from in at *ppos to out's position through a pipe; bytes moved or a
// negative error.
long do_splice_direct(file *in, loff_t *ppos, file *out, size_t len, unsigned int flags);
}
