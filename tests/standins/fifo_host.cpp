// Host twin of the FIFO open for tests without the pipe code: FIFO special files exist but
// cannot be opened.
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/pipe_fs_i.h>

extern "C" {

int fifo_open(inode *, file *) { return -ENXIO; }

const file_operations def_fifo_fops = {
	.open = fifo_open,
};

}  // extern "C"
