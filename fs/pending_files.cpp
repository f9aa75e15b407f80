// What opening needs of the path walk until it exists in this tree.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/namei.h>

extern "C" {
// No path walk yet: no name resolves.
file *do_filp_open(int, const char *, int, int, int) { return static_cast<file *>(ERR_PTR(-ENOENT)); }

// A negative count means writing is denied.
int get_write_access(inode *inode)
{
	int c = __atomic_load_n(&inode->i_writecount.counter, __ATOMIC_RELAXED);
	do {
		if (c < 0)
			return -ETXTBSY;
	} while (!__atomic_compare_exchange_n(&inode->i_writecount.counter, &c, c + 1, false, __ATOMIC_ACQ_REL,
					       __ATOMIC_RELAXED));
	return 0;
}

void put_write_access(inode *inode) { __atomic_sub_fetch(&inode->i_writecount.counter, 1, __ATOMIC_ACQ_REL); }
}
