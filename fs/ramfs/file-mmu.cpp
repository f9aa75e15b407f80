// ramfs regular files: their data lives in the page cache alone and is never written back.
#include <quorv/file.h>
#include <quorv/libfs.h>
#include <quorv/pagemap.h>
#include <quorv/ramfs.h>
#include <quorv/splice.h>
#include <quorv/writeback.h>

extern "C" {

// Connects ramfs files to the generic page cache helpers: reads, writes, mappings and splices all
// meet in the same cached pages. ramfs_get_inode installs these tables, this first one on every
// inode it makes.
const address_space_operations ramfs_aops = {
	.readpage = simple_readpage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

// No device stands behind the pages, so simple_sync_file has nothing to flush.
const file_operations ramfs_file_operations = {
	.owner = nullptr,
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.mmap = generic_file_mmap,
	.fsync = simple_sync_file,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};

const inode_operations ramfs_file_inode_operations = {
	.getattr = simple_getattr,
};
}
