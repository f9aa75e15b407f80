// Host twin of the splice engine for the sendfile tests: every requested copy "moves" all its
// bytes, advancing the input position, and its length is recorded.
#include "host_kernel.h"
#include "splice_host.h"

#include <quorv/splice.h>

namespace {
size_t last_len;

void splice_host_reset() { last_len = 0; }
HOST_RESET_HOOK(splice_host_reset);
}  // namespace

size_t host_spliced_len() { return last_len; }

extern "C" long do_splice_direct(file *, loff_t *ppos, file *, size_t len, unsigned int)
{
	last_len = len;
	*ppos += (loff_t)len;
	return (long)len;
}
