// The splice engine (placeholder until pipes exist: no file can be spliced).
#include <quorv/errno.h>
#include <quorv/splice.h>

extern "C" long do_splice_direct(file *, loff_t *, file *, size_t, unsigned int) { return -EINVAL; }
