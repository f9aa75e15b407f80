// Socket inodes a file system holds: a named local socket leaves one behind, and opening it
// reaches no socket.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/module.h>
#include <quorv/net.h>

extern "C" {

int sock_no_open(inode *, file *) { return -ENXIO; }

const file_operations bad_sock_fops = {
	.owner = THIS_MODULE,
	.open = sock_no_open,
};
}
