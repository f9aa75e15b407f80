// The file calls the mapping code makes, for a test that maps no file: the open-file layer
// is not linked.
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/namei.h>

extern "C" {
void fput(file *f) { __atomic_sub_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST); }
int deny_write_access(file *) { return -ETXTBSY; }
}
