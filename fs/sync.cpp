// The flushing calls (sync, fsync, fdatasync, sync_file_range) and their in-kernel forms; each
// is counted in the caller's beancounter.
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/workqueue.h>
#include <quorv/writeback.h>

namespace {

// Flag bits outside this mask make sys_sync_file_range return -EINVAL before it looks up the
// descriptor.
constexpr unsigned int sync_file_range_valid =
	SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;

// Allows one sync_filesystems walk at a time. The walk keeps its progress in each instance's
// s_need_sync, so two walks running together would clear each other's marks.
DEFINE_MUTEX(sync_fs_mutex);

// One pass over an instance, from quota and inodes through the file system's own sync_fs to the
// block device. The device comes last because the earlier steps can leave dirty buffers in its
// page cache. The result is that of this last step. Both callers hold s_umount.
int __sync_filesystem(super_block *sb, int wait)
{
	// An instance without a backing device has nothing the write-back code could write.
	if (!sb->s_bdi)
		return 0;

	// Quota records reach the quota files before those files are written back.
	if (!wait) {
		if (sb->s_qcop && sb->s_qcop->quota_sync)
			sb->s_qcop->quota_sync(sb, -1);
		writeback_inodes_sb(sb);
	} else {
		sync_quota_sb(sb, -1);
		sync_inodes_sb(sb);
	}
	if (sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, wait);
	return __sync_blockdev(sb->s_bdev, wait);
}

bool inode_is_sync(const inode *inode)
{
	return (inode->i_sb->s_flags & MS_SYNCHRONOUS) || (inode->i_flags & S_SYNC);
}

long do_fsync(unsigned int fd, int datasync)
{
	// The reference from fget keeps the file alive during the flush even if another thread closes
	// fd meanwhile.
	file *file = fget(fd);
	if (!file)
		return -EBADF;
	int ret = vfs_fsync(file, file->f_path.dentry, datasync);
	fput(file);
	return ret;
}

// Runs on a workqueue thread and owns the item emergency_sync allocated, so it frees it at the
// end.
void do_sync_work(work_struct *work)
{
	// Twice without waiting: the second pass catches what the first one started.
	sync_filesystems(0);
	sync_filesystems(0);
	printk("Emergency Sync complete\n");
	kfree(work);
}

} // namespace

extern "C" {

// Visits the marked instances once each, although sb_lock is dropped for every flush. Progress
// lives in s_need_sync, so a restart skips what is done: with A, B and C marked and a restart
// after B, the second walk passes over A and B and goes on with C.
void sync_filesystems(int wait)
{
	mutex_guard guard(&sync_fs_mutex);
	spin_lock(&sb_lock);
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list))
		sb->s_need_sync = 1;

restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (!sb->s_need_sync)
			continue;
		sb->s_need_sync = 0;
		// The raised s_count keeps the structure in memory while sb_lock is dropped, but does not
		// stop an unmount. That is why s_root is tested again once s_umount is held.
		sb->s_count++;
		spin_unlock(&sb_lock);

		down_read(&sb->s_umount);
		if (!(sb->s_flags & MS_RDONLY) && sb->s_root && sb->s_bdi)
			__sync_filesystem(sb, wait);
		up_read(&sb->s_umount);

		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
}

// The first pass starts the I/O and the second waits for it, so much of the writing is already
// under way when the waiting begins. An error in the first pass skips the second.
int sync_filesystem(super_block *sb)
{
	// The caller keeps the instance mounted and its read-only state stable.
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (sb->s_flags & MS_RDONLY)
		return 0;
	int ret = __sync_filesystem(sb, 0);
	if (ret < 0)
		return ret;
	return __sync_filesystem(sb, 1);
}

long sys_sync(void)
{
	// Counted at entry and again in sync_done at exit, so the difference between the two is the
	// number of calls still in progress.
	ub_percpu_add(current->exec_ub, &ub_percpu_struct::sync, 1);
	wakeup_flusher_threads(0);
	sync_filesystems(0);
	sync_filesystems(1);
	if (laptop_mode)
		laptop_sync_completion();
	ub_percpu_add(current->exec_ub, &ub_percpu_struct::sync_done, 1);
	return 0;
}

// Only queues the work: the GFP_ATOMIC allocation does not sleep, so callers that may not sleep
// can use it. If the allocation fails, no sync happens.
void emergency_sync(void)
{
	auto *work = static_cast<work_struct *>(kmalloc(sizeof(work_struct), GFP_ATOMIC));
	if (work) {
		INIT_WORK(work, do_sync_work);
		schedule_work(work);
	}
}

// Writes the inode, the superblock if dirty, then the whole block device. A failed step does not
// stop the later ones, and the first error is the one returned.
int file_fsync(file *, dentry *dentry, int)
{
	inode *inode = dentry->d_inode;
	super_block *sb = inode->i_sb;

	int ret = write_inode_now(inode, 0);
	if (sb->s_dirt && sb->s_op->write_super)
		sb->s_op->write_super(sb);
	if (sb->s_bdev) {
		int err = sync_blockdev(sb->s_bdev);
		if (!ret)
			ret = err;
	}
	return ret;
}
EXPORT_SYMBOL(file_fsync);

// Writes and waits for the pages from start to end inclusive, then has the file system flush the
// rest. The second step runs even if the first failed, and the earlier error wins.
int vfs_fsync_range(file *file, dentry *dentry, loff_t start, loff_t end, int datasync)
{
	const file_operations *fop;
	address_space *mapping;

	// A file may be a view of another inode's pages; without one, the dentry's own inode.
	if (file) {
		mapping = file->f_mapping;
		fop = file->f_op;
	} else {
		mapping = dentry->d_inode->i_mapping;
		fop = dentry->d_inode->i_fop;
	}
	// Refused before the counters are touched, so each counted start is matched by a done count
	// below.
	if (!fop || !fop->fsync)
		return -EINVAL;

	ub_percpu_add(current->exec_ub, datasync ? &ub_percpu_struct::fdsync : &ub_percpu_struct::fsync,
		      1);
	int ret = filemap_write_and_wait_range(mapping, start, end);

	// Writers cannot starve the file system's flush while it holds the host's i_mutex.
	inode *host = mapping->host;
	mutex_lock(&host->i_mutex);
	int err = fop->fsync(file, dentry, datasync);
	if (!ret)
		ret = err;
	mutex_unlock(&host->i_mutex);
	ub_percpu_add(current->exec_ub,
		      datasync ? &ub_percpu_struct::fdsync_done : &ub_percpu_struct::fsync_done, 1);
	return ret;
}

int vfs_fsync(file *file, dentry *dentry, int datasync)
{
	return vfs_fsync_range(file, dentry, 0, LLONG_MAX, datasync);
}

// Does nothing unless the file or its inode asks for synchronous writes. The range end is
// inclusive: pos 100 and count 50 flush bytes 100 to 149.
int generic_write_sync(file *file, loff_t pos, loff_t count)
{
	if (!(file->f_flags & O_SYNC) && !inode_is_sync(file->f_mapping->host))
		return 0;
	return vfs_fsync_range(file, file->f_path.dentry, pos, pos + count - 1, 1);
}

long sys_fsync(unsigned int fd) { return do_fsync(fd, 0); }

long sys_fdatasync(unsigned int fd) { return do_fsync(fd, 1); }

int do_sync_mapping_range(address_space *mapping, loff_t offset, loff_t endbyte, unsigned int flags)
{
	if (!mapping)
		return -EINVAL;

	ub_percpu_add(current->exec_ub, &ub_percpu_struct::frsync, 1);
	int ret = 0;
	if (flags & SYNC_FILE_RANGE_WAIT_BEFORE) {
		ret = wait_on_page_writeback_range(mapping, offset >> PAGE_CACHE_SHIFT,
						   endbyte >> PAGE_CACHE_SHIFT);
		// Errors leave through out, so frsync_done is still counted.
		if (ret < 0)
			goto out;
	}
	if (flags & SYNC_FILE_RANGE_WRITE) {
		ret = __filemap_fdatawrite_range(mapping, offset, endbyte, WB_SYNC_ALL);
		if (ret < 0)
			goto out;
	}
	if (flags & SYNC_FILE_RANGE_WAIT_AFTER)
		ret = wait_on_page_writeback_range(mapping, offset >> PAGE_CACHE_SHIFT,
						   endbyte >> PAGE_CACHE_SHIFT);
out:
	ub_percpu_add(current->exec_ub, &ub_percpu_struct::frsync_done, 1);
	return ret;
}

// An nbytes of 0 means up to the end of the file. Otherwise the exclusive end becomes inclusive:
// offset 4096 and nbytes 8192 give 12288, then 12287, which with 4 KiB pages covers page indexes 1
// and 2.
long sys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags)
{
	if (flags & ~sync_file_range_valid)
		return -EINVAL;

	// The sum in unsigned arithmetic: a wrap shows as an end below the start.
	loff_t endbyte = (loff_t)((u64)offset + (u64)nbytes);
	if (offset < 0 || endbyte < 0 || endbyte < offset)
		return -EINVAL;

	// The page-cache index is 32 bits: nothing lies at or beyond 2^44.
	constexpr loff_t index_limit = (loff_t)0x100000000LL << PAGE_CACHE_SHIFT;
	if (offset >= index_limit)
		return 0;
	// A range that starts below the limit but crosses it is handled as one running to the end of
	// the file.
	if (endbyte >= index_limit)
		nbytes = 0;
	if (nbytes == 0)
		endbyte = LLONG_MAX;
	else
		endbyte--;

	int fput_needed;
	// fget_light may skip taking a reference; fput_needed records whether fput_light has one to
	// drop.
	file *file = fget_light(fd, &fput_needed);
	if (!file)
		return -EBADF;

	long ret = -ESPIPE;
	umode_t i_mode = file->f_path.dentry->d_inode->i_mode;
	if (S_ISREG(i_mode) || S_ISBLK(i_mode) || S_ISDIR(i_mode) || S_ISLNK(i_mode))
		ret = do_sync_mapping_range(file->f_mapping, offset, endbyte, flags);
	fput_light(file, fput_needed);
	return ret;
}

long sys_sync_file_range2(int fd, unsigned int flags, loff_t offset, loff_t nbytes)
{
	return sys_sync_file_range(fd, offset, nbytes, flags);
}

}
