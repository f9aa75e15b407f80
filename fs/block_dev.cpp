// Block device nodes: the device record living with an inode of the internal "bdev" file
// system, whose page cache is the device's buffer cache; lookup by number, binding of /dev
// nodes, open and close of disks and partitions, exclusive claims, sizes, sync, media change,
// freezing, and the file and page-cache operations of a block device node.
#include <quorv/backing-dev.h>
#include <quorv/blkdev.h>
#include <quorv/block_dev.h>
#include <quorv/buffer_head.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/device_cgroup.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/freeze.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/libfs.h>
#include <quorv/module.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/splice.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/uaccess.h>
#include <quorv/aio.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>
#include <quorv/writeback.h>

// The whole-disk holder value meaning "only its partitions are claimed".
extern "C" int bd_claim(block_device *bdev, void *holder);

namespace {

// Record and inode share one allocation, so the inode's i_count is also the reference count of the
// device record, and each can be reached from the other by container_of.
struct bdev_inode {
	block_device bdev;
	inode vfs_inode;
};

bdev_inode *BDEV_I(inode *inode) { return container_of(inode, bdev_inode, vfs_inode); }

// Guards the i_bdev pointers and i_devices links of nodes, the all_bdevs list, and the holder
// fields changed by bd_claim and bd_release. It is a spinlock, so bdget and iput are called
// outside it.
DEFINE_SPINLOCK(bdev_lock);
LIST_HEAD(all_bdevs);
kmem_cache *bdev_cachep;

// Driver results that mean "the disk was going away while opening: look it up again".
constexpr int ERESTART_CALL = -512;

inode *bdev_alloc_inode(super_block *)
{
	bdev_inode *ei = (bdev_inode *)kmem_cache_alloc(bdev_cachep, GFP_KERNEL);
	return ei ? &ei->vfs_inode : nullptr;
}

void bdev_destroy_inode(inode *inode) { kmem_cache_free(bdev_cachep, BDEV_I(inode)); }

// As a slab constructor this runs when the object is first created, not on each allocation. Locks
// and lists must therefore be back in their idle state when an inode is freed, and bdget resets
// the per-use fields itself.
void init_once(void *foo)
{
	bdev_inode *ei = (bdev_inode *)foo;
	block_device *bdev = &ei->bdev;
	memset(bdev, 0, sizeof(*bdev));
	mutex_init(&bdev->bd_mutex);
	INIT_LIST_HEAD(&bdev->bd_inodes);
	INIT_LIST_HEAD(&bdev->bd_list);
	INIT_LIST_HEAD(&bdev->bd_holder_list);
	inode_init_once(&ei->vfs_inode);
	mutex_init(&bdev->bd_fsfreeze_mutex);
}

// Called with bdev_lock held. Gives the node its own page cache back, so that i_mapping never
// points into a device inode that is gone. It drops no reference; that is left to the caller.
void __bd_forget(inode *inode)
{
	list_del_init(&inode->i_devices);
	inode->i_bdev = nullptr;
	inode->i_mapping = &inode->i_data;
}

// Runs as the device inode dies. Nodes still bound to it are detached first, since their i_bdev
// and i_mapping would otherwise dangle.
void bdev_clear_inode(inode *inode)
{
	block_device *bdev = &BDEV_I(inode)->bdev;
	spin_lock(&bdev_lock);
	// Each pass unlinks the first entry, which is what ends the loop.
	while (!list_empty(&bdev->bd_inodes))
		__bd_forget(list_entry(bdev->bd_inodes.next, struct inode, i_devices));
	list_del_init(&bdev->bd_list);
	spin_unlock(&bdev_lock);
}

const super_operations bdev_sops = {
	.alloc_inode = bdev_alloc_inode,
	.destroy_inode = bdev_destroy_inode,
	.drop_inode = generic_delete_inode,
	.statfs = simple_statfs,
	.clear_inode = bdev_clear_inode,
};

int bd_get_sb(file_system_type *fs_type, int, const char *, void *, vfsmount *mnt)
{
	return get_sb_pseudo(fs_type, "bdev:", &bdev_sops, BDEVFS_MAGIC, mnt);
}

file_system_type bd_type = {
	.name = "bdev",
	.get_sb = bd_get_sb,
	.kill_sb = kill_anon_super,
};

int bdev_test(inode *inode, void *data) { return BDEV_I(inode)->bdev.bd_dev == *(u32 *)data; }

int bdev_set(inode *inode, void *data)
{
	BDEV_I(inode)->bdev.bd_dev = *(u32 *)data;
	return 0;
}

// Collisions are expected: 8:1 and 7:2 both give 9. bdev_test compares the full number to tell
// them apart.
unsigned long hash(u32 dev) { return MAJOR(dev) + MINOR(dev); }

// Returns the device of a /dev node with a reference for the caller, or null when bdget fails. The
// first call binds the node and redirects its i_mapping to the device's page cache; later calls
// take the short path through i_bdev.
block_device *bd_acquire(inode *inode)
{
	spin_lock(&bdev_lock);
	block_device *bdev = inode->i_bdev;
	if (bdev) {
		__atomic_add_fetch(&bdev->bd_inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
		spin_unlock(&bdev_lock);
		return bdev;
	}
	spin_unlock(&bdev_lock);
	bdev = bdget(inode->i_rdev);
	if (bdev) {
		spin_lock(&bdev_lock);
		// The lock was dropped around bdget, so another opener may have bound the node meanwhile.
		// Binding twice would add i_devices to the list twice and leak a reference.
		if (!inode->i_bdev) {
			// The node keeps one reference of its own until it is cleared.
			__atomic_add_fetch(&bdev->bd_inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
			inode->i_bdev = bdev;
			inode->i_mapping = bdev->bd_inode->i_mapping;
			list_add(&inode->i_devices, &bdev->bd_inodes);
		}
		spin_unlock(&bdev_lock);
	}
	return bdev;
}

void restore_default_bdi(block_device *bdev)
{
	bdev->bd_inode->i_data.backing_dev_info = &default_backing_dev_info;
}

// Discards what is cached for the old medium or size. Inodes still in use cannot be dropped and
// only cause a warning. On a partitionable disk bd_invalidated is set, which makes the next open
// rescan the partition table.
void flush_disk(block_device *bdev)
{
	if (__invalidate_device(bdev)) {
		char name[BDEVNAME_SIZE] = "";
		if (bdev->bd_disk)
			disk_name(bdev->bd_disk, 0, name);
		printk(KERN_WARNING "VFS: busy inodes on changed media or resized disk %s\n", name);
	}
	if (!bdev->bd_disk)
		return;
	if (disk_partitionable(bdev->bd_disk))
		bdev->bd_invalidated = 1;
}

int __blkdev_put(block_device *bdev, int for_part);

// Opens a disk or partition and consumes the caller's reference on failure, so callers must not
// call bdput after an error. for_part is 1 when the whole disk is being opened on behalf of one of
// its partitions; the permission check is then skipped, having been made for the partition.
int __blkdev_get(block_device *bdev, unsigned int mode, int for_part)
{
	int ret;
	if (!for_part) {
		int perm = 0;
		if (mode & BDEV_MODE_READ)
			perm |= MAY_READ;
		if (mode & BDEV_MODE_WRITE)
			perm |= MAY_WRITE;
		ret = devcgroup_inode_permission(bdev->bd_inode, perm);
		if (ret) {
			bdput(bdev);
			return ret;
		}
	}
	lock_kernel();
restart:
	int partno;
	gendisk *disk = get_gendisk(bdev->bd_dev, &partno);
	ret = -ENXIO;
	if (!disk) {
		unlock_kernel();
		bdput(bdev);
		return ret;
	}
	// A partition's mutex is held while the whole disk's is taken in the nested call. Passing
	// for_part as the subclass tells the lock checker that this order, partition before whole, is
	// intended.
	mutex_lock_nested(&bdev->bd_mutex, for_part);
	if (!bdev->bd_openers) {
		bdev->bd_disk = disk;
		// Provisionally its own container. The error path depends on this: until a whole disk has
		// really been opened, bd_contains equals bdev and there is nothing more to put.
		bdev->bd_contains = bdev;
		if (!partno) {
			ret = -ENXIO;
			bdev->bd_part = disk_get_part(disk, partno);
			if (!bdev->bd_part)
				goto out_clear;
			if (disk->fops->open) {
				ret = disk->fops->open(bdev, mode);
				if (ret == ERESTART_CALL) {
					// The disk went away while opening: look it up again.
					disk_put_part(bdev->bd_part);
					bdev->bd_part = nullptr;
					module_put(disk->fops->owner);
					put_disk(disk);
					bdev->bd_disk = nullptr;
					mutex_unlock(&bdev->bd_mutex);
					goto restart;
				}
				if (ret)
					goto out_clear;
			}
			if (!bdev->bd_openers) {
				// Capacity is in 512-byte sectors, so 2048 sectors become 1048576 bytes. The cast
				// comes before the shift to keep large disks from overflowing a narrower type.
				bd_set_size(bdev, (loff_t)get_capacity(disk) << 9);
				backing_dev_info *bdi = blk_get_backing_dev_info(bdev);
				if (!bdi)
					bdi = &default_backing_dev_info;
				bdev->bd_inode->i_data.backing_dev_info = bdi;
			}
			// Set by flush_disk after a media or size change; partitions are read again only now
			// that the driver has opened the disk.
			if (bdev->bd_invalidated)
				rescan_partitions(disk, bdev);
		} else {
			// A partition is opened through its whole disk, which stays open as long as the
			// partition does. The driver's open is called there and never for the partition
			// itself.
			block_device *whole = bdget_disk(disk, 0);
			ret = -ENOMEM;
			if (!whole)
				goto out_clear;
			BUG_ON(for_part);
			ret = __blkdev_get(whole, mode, 1);
			// The failed call has already dropped the reference to the whole disk, and bd_contains
			// still points at bdev, so out_clear will not put it a second time.
			if (ret)
				goto out_clear;
			bdev->bd_contains = whole;
			bdev->bd_inode->i_data.backing_dev_info = whole->bd_inode->i_data.backing_dev_info;
			bdev->bd_part = disk_get_part(disk, partno);
			// The partition may have vanished or be empty, or the disk may not be fully
			// registered. All three fail with -ENXIO, and out_clear closes the whole disk again.
			if (!(disk->flags & DISK_FLAG_ADDED) || !bdev->bd_part || !bdev->bd_part->nr_sects) {
				ret = -ENXIO;
				goto out_clear;
			}
			bd_set_size(bdev, (loff_t)bdev->bd_part->nr_sects << 9);
		}
	} else {
		// The first opener's disk and module references already cover this device, so the ones
		// just taken by get_gendisk go back. Clearing disk keeps the error path from dropping them
		// again.
		module_put(disk->fops->owner);
		put_disk(disk);
		disk = nullptr;
		// For a whole disk the driver's open runs on every open, balancing the release call made
		// by every __blkdev_put. Another open of a partition needs neither, since its whole disk
		// is already held open.
		if (bdev->bd_contains == bdev) {
			if (bdev->bd_disk->fops->open) {
				ret = bdev->bd_disk->fops->open(bdev, mode);
				if (ret)
					goto out_unlock_bdev;
			}
			if (bdev->bd_invalidated)
				rescan_partitions(bdev->bd_disk, bdev);
		}
	}
	bdev->bd_openers++;
	// Counts opens of the whole disk that come from partitions, apart from bd_openers, which
	// includes them.
	if (for_part)
		bdev->bd_part_count++;
	mutex_unlock(&bdev->bd_mutex);
	unlock_kernel();
	return 0;

// Undoes a failed first open only. A failed repeat open jumps past this, because the fields belong
// to the openers that are still there.
out_clear:
	disk_put_part(bdev->bd_part);
	bdev->bd_disk = nullptr;
	bdev->bd_part = nullptr;
	restore_default_bdi(bdev);
	if (bdev != bdev->bd_contains && bdev->bd_contains)
		__blkdev_put(bdev->bd_contains, 1);
	bdev->bd_contains = nullptr;
out_unlock_bdev:
	mutex_unlock(&bdev->bd_mutex);
	unlock_kernel();
	if (disk) {
		module_put(disk->fops->owner);
		put_disk(disk);
	}
	bdput(bdev);
	return ret;
}

// Undoes one successful __blkdev_get and drops its reference. The last close writes back and
// discards the cache, releases the disk, and then closes the whole disk if this was a partition.
int __blkdev_put(block_device *bdev, int for_part)
{
	int ret = 0;
	gendisk *disk = bdev->bd_disk;
	block_device *victim = nullptr;
	mutex_lock_nested(&bdev->bd_mutex, for_part);
	lock_kernel();
	if (for_part)
		bdev->bd_part_count--;
	if (!--bdev->bd_openers) {
		// Write-back has to come first: kill_bdev throws pages away whether or not they are dirty.
		sync_blockdev(bdev);
		kill_bdev(bdev);
	}
	if (bdev->bd_contains == bdev) {
		if (disk->fops->release)
			ret = disk->fops->release(disk, 0);
	}
	if (!bdev->bd_openers) {
		// Read before put_disk, which may free the disk along with the path to its owner. The
		// module goes last because the disk's operations live in it.
		module *owner = disk->fops->owner;
		put_disk(disk);
		module_put(owner);
		disk_put_part(bdev->bd_part);
		bdev->bd_part = nullptr;
		bdev->bd_disk = nullptr;
		restore_default_bdi(bdev);
		// Remembered because bd_contains is cleared next. The whole disk is put only after this
		// device's mutex is released, and the recursion stops there, since a whole disk is its own
		// container.
		if (bdev != bdev->bd_contains)
			victim = bdev->bd_contains;
		bdev->bd_contains = nullptr;
	}
	unlock_kernel();
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	if (victim)
		__blkdev_put(victim, 1);
	return ret;
}

// Turns file flags into a block mode, opens the device and, with O_EXCL, claims it with the file
// itself as holder. A failed claim undoes the open.
int blkdev_open(inode *inode, file *filp)
{
	filp->f_flags |= O_LARGEFILE;
	unsigned int mode = 0;
	if (filp->f_mode & FMODE_READ)
		mode |= BDEV_MODE_READ;
	if (filp->f_mode & FMODE_WRITE)
		mode |= BDEV_MODE_WRITE;
	if (filp->f_flags & O_NONBLOCK)
		mode |= BDEV_MODE_NDELAY;
	if (filp->f_flags & O_EXCL)
		mode |= BDEV_MODE_EXCL;
	if ((filp->f_flags & O_ACCMODE) == 3)
		mode |= BDEV_MODE_WRITE_IOCTL;
	block_device *bdev = bd_acquire(inode);
	if (!bdev)
		return -ENOMEM;
	// From here on the file works on the device inode, not the /dev node: close, seek, ioctl and
	// fsync all find the device through f_mapping->host.
	filp->f_mapping = bdev->bd_inode->i_mapping;
	int res = blkdev_get(bdev, mode);
	// No put here: blkdev_get has already dropped the reference from bd_acquire.
	if (res)
		return res;
	if (filp->f_flags & O_EXCL) {
		res = bd_claim(bdev, filp);
		if (res)
			blkdev_put(bdev);
	}
	return res;
}

int blkdev_close(inode *inode, file *filp)
{
	block_device *bdev = I_BDEV(filp->f_mapping->host);
	// True only when this very file made the O_EXCL claim. The claim must go before the put,
	// because bd_release follows bd_contains, which the last put clears.
	if (bdev->bd_holder == filp)
		bd_release(bdev);
	(void)inode;
	return blkdev_put(bdev);
}

// Seeks within the device size, under the device inode's mutex. On a 4096-byte device, offset -512
// from the end gives 3584, and seeking to 4096 itself is allowed, but 1 past the end gives -EINVAL
// and leaves f_pos alone.
loff_t block_llseek(file *filp, loff_t offset, int origin)
{
	inode *bd_inode = filp->f_mapping->host;
	mutex_lock(&bd_inode->i_mutex);
	loff_t size = i_size_read(bd_inode);
	switch (origin) {
	case 2:
		offset += size;
		break;
	case 1:
		offset += filp->f_pos;
		break;
	}
	loff_t retval = -EINVAL;
	if (offset >= 0 && offset <= size) {
		if (offset != filp->f_pos)
			filp->f_pos = offset;
		retval = offset;
	}
	mutex_unlock(&bd_inode->i_mutex);
	return retval;
}

// The mode is rebuilt on every call, since O_NONBLOCK can be changed by fcntl after the open.
long block_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	block_device *bdev = I_BDEV(filp->f_mapping->host);
	unsigned int mode = 0;
	if (filp->f_mode & FMODE_READ)
		mode |= BDEV_MODE_READ;
	if (filp->f_mode & FMODE_WRITE)
		mode |= BDEV_MODE_WRITE;
	if ((filp->f_flags & O_ACCMODE) == 3)
		mode |= BDEV_MODE_WRITE_IOCTL;
	if (filp->f_flags & O_NONBLOCK)
		mode |= BDEV_MODE_NDELAY;
	else
		mode &= ~BDEV_MODE_NDELAY;
	return blkdev_ioctl(bdev, mode, cmd, arg);
}

int block_fsync(file *filp, dentry *, int) { return sync_blockdev(I_BDEV(filp->f_mapping->host)); }

ssize_t blkdev_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	file *filp = iocb->ki_filp;
	BUG_ON(iocb->ki_pos != pos);
	ssize_t ret = __generic_file_aio_write(iocb, iov, nr_segs, &iocb->ki_pos);
	// Sync is also attempted for a queued request, but its error replaces only a positive byte
	// count; -EIOCBQUEUED must reach the caller unchanged, as completion is reported later.
	if (ret > 0 || ret == -EIOCBQUEUED) {
		int err = generic_write_sync(filp, pos, ret);
		if (err < 0 && ret > 0)
			ret = err;
	}
	return ret;
}

// Number of whole blocks on the device. With 4096-byte blocks bits goes from 9 to 12, so 10240
// bytes give 2 and the 2048-byte tail is not counted. A size of zero is treated as having no
// limit.
sector_t max_block(block_device *bdev)
{
	loff_t sz = i_size_read(bdev->bd_inode);
	if (!sz)
		return ~(sector_t)0;
	unsigned int size = bdev->bd_block_size;
	unsigned int bits = 9;
	while (size > 512) {
		bits++;
		size >>= 1;
	}
	return (sector_t)(sz >> bits);
}

// Maps a run of blocks for direct I/O, clipped to the end of the device. With 4096-byte blocks,
// 100 blocks in all and a 32768-byte request at block 96, the run of 8 is cut to 4 and b_size
// becomes 16384.
int blkdev_get_blocks(inode *inode, sector_t iblock, buffer_head *bh, int create)
{
	block_device *bdev = I_BDEV(inode);
	sector_t end_block = max_block(bdev);
	unsigned long max_blocks = bh->b_size >> inode->i_blkbits;
	if ((iblock + max_blocks) > end_block) {
		max_blocks = iblock < end_block ? (unsigned long)(end_block - iblock) : 0;
		if (!max_blocks) {
			// Entirely past the end: a write fails, while a read gets a zero-length, unmapped
			// buffer and no error.
			if (create)
				return -EIO;
			bh->b_size = 0;
			return 0;
		}
	}
	bh->b_bdev = bdev;
	bh->b_blocknr = iblock;
	bh->b_size = max_blocks << inode->i_blkbits;
	if (max_blocks)
		set_buffer_mapped(bh);
	return 0;
}

int blkdev_writepage(page *pg, writeback_control *wbc) { return block_write_full_page(pg, blkdev_get_block, wbc); }

int blkdev_readpage(file *, page *pg) { return block_read_full_page(pg, blkdev_get_block); }

int blkdev_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		       page **pagep, void **fsdata)
{
	*pagep = nullptr;
	return block_write_begin(filp, mapping, pos, len, flags, pagep, fsdata, blkdev_get_block);
}

int blkdev_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		     void *fsdata)
{
	// The device's size never changes through a write.
	int ret = block_write_end(filp, mapping, pos, len, copied, pg, fsdata);
	// The page comes from write_begin locked and with a reference; both end here, even if fewer
	// bytes were copied than asked.
	unlock_page(pg);
	page_cache_release(pg);
	return ret;
}

ssize_t blkdev_direct_IO(int rw, kiocb *iocb, const iovec *iov, loff_t offset, unsigned long nr_segs)
{
	inode *inode = iocb->ki_filp->f_mapping->host;
	return __blockdev_direct_IO(rw, iocb, inode, I_BDEV(inode), iov, offset, nr_segs, blkdev_get_blocks, nullptr,
				    DIO_NO_LOCKING);
}

int blkdev_releasepage(page *pg, gfp_t wait)
{
	// A file system mounted on the device may keep its own state on these buffers, so it gets to
	// decide whether they can be freed. Without such a hook the generic routine does it.
	super_block *super = BDEV_I(pg->mapping->host)->bdev.bd_super;
	if (super && super->s_op->bdev_try_to_free_page)
		return super->s_op->bdev_try_to_free_page(super, pg, wait);
	return try_to_free_buffers(pg);
}

void do_thaw_all(work_struct *work);

}  // namespace

extern "C" {

super_block *blockdev_superblock;

// bdget installs this table on each new device inode. Nodes bound by bd_acquire share that
// mapping, so their page-cache I/O goes through it too.
const address_space_operations def_blk_aops = {
	.writepage = blkdev_writepage,
	.readpage = blkdev_readpage,
	.sync_page = block_sync_page,
	.writepages = generic_writepages,
	.set_page_dirty = __set_page_dirty_buffers,
	.readpages = nullptr,
	.write_begin = blkdev_write_begin,
	.write_end = blkdev_write_end,
	.bmap = nullptr,
	.invalidatepage = block_invalidatepage,
	.releasepage = blkdev_releasepage,
	.direct_IO = blkdev_direct_IO,
};

const file_operations def_blk_fops = {
	.owner = nullptr,
	.llseek = block_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = blkdev_aio_write,
	.unlocked_ioctl = block_ioctl,
	.mmap = generic_file_mmap,
	.open = blkdev_open,
	.release = blkdev_close,
	.fsync = block_fsync,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};

// Valid only for inodes of the bdev file system. On a /dev node container_of would compute an
// address outside any device record; use i_bdev there.
block_device *I_BDEV(inode *inode) { return &BDEV_I(inode)->bdev; }

// bd_disk is set only while the device is open, so a closed device is named from its number. The
// buffer must hold BDEVNAME_SIZE bytes.
const char *bdevname(block_device *bdev, char *buf)
{
	if (!bdev->bd_disk)
		return __bdevname(bdev->bd_dev, buf);
	return disk_name(bdev->bd_disk, bdev->bd_part ? bdev->bd_part->partno : 0, buf);
}

unsigned int bdev_logical_block_size(block_device *bdev) { return queue_logical_block_size(bdev->bd_disk ? bdev->bd_disk->queue : nullptr); }

// Finds or creates the single record for a device number and returns it with a reference, or null
// when no inode could be had. It opens nothing, and the device need not exist.
block_device *bdget(u32 dev)
{
	inode *inode = iget5_locked(blockdev_superblock, hash(dev), bdev_test, bdev_set, &dev);
	if (!inode)
		return nullptr;
	block_device *bdev = &BDEV_I(inode)->bdev;
	// A new inode is still locked, and concurrent lookups of the same number wait for
	// unlock_new_inode. Everything they may read has to be set before that call.
	if (inode->i_state & I_NEW) {
		bdev->bd_contains = nullptr;
		bdev->bd_inode = inode;
		bdev->bd_block_size = 1U << inode->i_blkbits;
		bdev->bd_part_count = 0;
		bdev->bd_invalidated = 0;
		inode->i_mode = S_IFBLK;
		inode->i_rdev = dev;
		// The device inode points at itself without a counted reference, unlike a /dev node;
		// bd_forget tells the two apart by superblock.
		inode->i_bdev = bdev;
		inode->i_data.a_ops = &def_blk_aops;
		mapping_set_gfp_mask(&inode->i_data, GFP_USER);
		inode->i_data.backing_dev_info = &default_backing_dev_info;
		spin_lock(&bdev_lock);
		list_add(&bdev->bd_list, &all_bdevs);
		spin_unlock(&bdev_lock);
		unlock_new_inode(inode);
	}
	return bdev;
}

block_device *bdgrab(block_device *bdev)
{
	__atomic_add_fetch(&bdev->bd_inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
	return bdev;
}

void bdput(block_device *bdev) { iput(bdev->bd_inode); }

// Unbinds a node that is going away and drops the reference it has held since bd_acquire bound it.
void bd_forget(inode *inode)
{
	block_device *bdev = nullptr;
	spin_lock(&bdev_lock);
	if (inode->i_bdev) {
		if (!sb_is_blkdev_sb(inode->i_sb))
			bdev = inode->i_bdev;
		__bd_forget(inode);
	}
	spin_unlock(&bdev_lock);
	// Done after unlocking: the last iput reaches bdev_clear_inode, which takes bdev_lock itself.
	if (bdev)
		iput(bdev->bd_inode);
}

long nr_blockdev_pages(void)
{
	long ret = 0;
	spin_lock(&bdev_lock);
	block_device *bdev;
	list_for_each_entry(bdev, &all_bdevs, bd_list)
		ret += (long)bdev->bd_inode->i_mapping->nrpages;
	spin_unlock(&bdev_lock);
	return ret;
}

// Resolves a path to a device that is referenced but not opened, or an error pointer. Symbolic
// links are followed, and a block node on a mount flagged nodev is refused with -EACCES.
block_device *lookup_bdev(const char *pathname)
{
	if (!pathname || !*pathname)
		return (block_device *)ERR_PTR(-EINVAL);
	path p;
	int error = kern_path(pathname, LOOKUP_FOLLOW, &p);
	if (error)
		return (block_device *)ERR_PTR(error);
	inode *inode = p.dentry->d_inode;
	block_device *bdev;
	error = -ENOTBLK;
	if (!S_ISBLK(inode->i_mode))
		goto fail;
	error = -EACCES;
	if (p.mnt->mnt_flags & MNT_NODEV)
		goto fail;
	error = -ENOMEM;
	bdev = bd_acquire(inode);
	if (!bdev)
		goto fail;
	path_put(&p);
	return bdev;
fail:
	path_put(&p);
	return (block_device *)ERR_PTR(error);
}

// Takes over the caller's reference: kept by the open on success, dropped on failure.
int blkdev_get(block_device *bdev, unsigned int mode) { return __blkdev_get(bdev, mode, 0); }
EXPORT_SYMBOL(blkdev_get);

int blkdev_put(block_device *bdev) { return __blkdev_put(bdev, 0); }
EXPORT_SYMBOL(blkdev_put);

block_device *open_by_devnum(u32 dev, unsigned int mode)
{
	block_device *bdev = bdget(dev);
	if (!bdev)
		return (block_device *)ERR_PTR(-ENOMEM);
	int err = blkdev_get(bdev, mode);
	return err ? (block_device *)ERR_PTR(err) : bdev;
}

// Looks up, opens and claims in one call. The result is an error pointer or an open device that
// close_bdev_exclusive must undo; write mode on a read-only device fails with -EACCES.
block_device *open_bdev_exclusive(const char *pathname, unsigned int mode, void *holder)
{
	block_device *bdev = lookup_bdev(pathname);
	if (IS_ERR(bdev))
		return bdev;
	int error = blkdev_get(bdev, mode);
	if (error)
		return (block_device *)ERR_PTR(error);
	error = -EACCES;
	if ((mode & BDEV_MODE_WRITE) && bdev_read_only(bdev))
		goto blkdev_put;
	error = bd_claim(bdev, holder);
	if (error)
		goto blkdev_put;
	return bdev;
blkdev_put:
	blkdev_put(bdev);
	return (block_device *)ERR_PTR(error);
}

void close_bdev_exclusive(block_device *bdev, unsigned int)
{
	// Before the put, since the last close clears the bd_contains pointer that bd_release needs.
	bd_release(bdev);
	blkdev_put(bdev);
}

// Claims an open device for a holder. The same holder may claim again, and each claim needs its
// own bd_release. A partition can be claimed while its disk is unclaimed or has only partition
// claims; a disk claimed by someone else makes it -EBUSY, as does another holder on the partition.
int bd_claim(block_device *bdev, void *holder)
{
	int res;
	spin_lock(&bdev_lock);
	block_device *whole = bdev->bd_contains;
	if (bdev->bd_holder == holder)
		res = 0;
	else if (bdev->bd_holder)
		res = -EBUSY;
	else if (whole == bdev)
		res = 0;
	else if (whole->bd_holder == (void *)bd_claim)
		res = 0;
	else if (whole->bd_holder)
		res = -EBUSY;
	else
		res = 0;
	if (!res) {
		whole->bd_holders++;
		// The address of bd_claim serves as a marker holder, so a claimed partition blocks others
		// from claiming the whole disk. When bdev is the whole disk, the real holder overwrites it
		// two lines below and bd_holders rises by 2, which bd_release matches with two decrements.
		whole->bd_holder = (void *)bd_claim;
		bdev->bd_holders++;
		bdev->bd_holder = holder;
	}
	spin_unlock(&bdev_lock);
	return res;
}

void bd_release(block_device *bdev)
{
	spin_lock(&bdev_lock);
	if (!--bdev->bd_contains->bd_holders)
		bdev->bd_contains->bd_holder = nullptr;
	if (!--bdev->bd_holders)
		bdev->bd_holder = nullptr;
	spin_unlock(&bdev_lock);
}

namespace {

// One holder disk's claims on a device, with the links between the holder's "slaves" and the
// device's "holders" directories.
struct bd_holder {
	// Linked into the device's bd_holder_list, which is searched and changed under bd_mutex.
	list_head list;
	int count;     // claims by this holder disk
	kobject *sdir; // the holder disk's "slaves"
	kobject *hdev; // the holder disk's own object, parent of sdir
	kobject *sdev; // the claimed device's object
	kobject *hdir; // the claimed device's "holders"
};

int add_symlink(kobject *from, kobject *to) { return sysfs_create_link(from, to, kobject_name(to)); }

void del_symlink(kobject *from, kobject *to) { sysfs_remove_link(from, kobject_name(to)); }

// References on both ends of the links; false (and none kept) when one is missing.
bool bd_holder_grab_dirs(block_device *bdev, bd_holder *bo)
{
	if (!bdev->bd_part)
		return false;
	bo->sdev = kobject_get(&bdev->bd_part->__dev.kobj);
	if (!bo->sdev)
		return false;
	bo->hdir = kobject_get(bdev->bd_part->holder_dir);
	if (!bo->hdir)
		goto put_sdev;
	// The parent of "slaves" is the holder disk's object, the target of the link placed in
	// "holders".
	bo->hdev = kobject_get(bo->sdir->parent);
	if (!bo->hdev)
		goto put_hdir;
	return true;
put_hdir:
	kobject_put(bo->hdir);
	bo->hdir = nullptr;
put_sdev:
	kobject_put(bo->sdev);
	bo->sdev = nullptr;
	return false;
}

void bd_holder_release_dirs(bd_holder *bo)
{
	kobject_put(bo->hdev);
	kobject_put(bo->hdir);
	kobject_put(bo->sdev);
}

// Call with bd_mutex held. The "slaves" directory identifies the holder disk.
bd_holder *find_bd_holder(block_device *bdev, kobject *sdir)
{
	bd_holder *bo;
	list_for_each_entry(bo, &bdev->bd_holder_list, list)
		if (bo->sdir == sdir)
			return bo;
	return nullptr;
}

}  // namespace

// Claims a device for a holder built on another disk and shows the relation in sysfs. Every
// successful claim keeps one reference to slave_dir, including repeats, so each needs one
// bd_release_from_disk.
int bd_claim_by_disk(block_device *bdev, void *holder, gendisk *disk)
{
	kobject *sdir = kobject_get(disk->slave_dir);
	if (!sdir)
		return -EINVAL;
	// Allocated before knowing whether it is needed, ahead of taking the mutex; for a repeat claim
	// it is simply freed at out.
	bd_holder *bo = (bd_holder *)kzalloc(sizeof(*bo), GFP_KERNEL);
	if (!bo) {
		kobject_put(sdir);
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&bo->list);
	bo->count = 1;
	bo->sdir = sdir;
	mutex_lock(&bdev->bd_mutex);
	int err = bd_claim(bdev, holder);
	if (err)
		goto out;
	// The links already exist for this disk, so only the count rises. err is 0 here, so the extra
	// slave_dir reference stays with the claim.
	if (bd_holder *found = find_bd_holder(bdev, sdir)) {
		found->count++;
		goto out;
	}
	err = -EBUSY;
	if (!bd_holder_grab_dirs(bdev, bo))
		goto release;
	err = add_symlink(bo->sdir, bo->sdev);
	if (err)
		goto put_dirs;
	err = add_symlink(bo->hdir, bo->hdev);
	if (err) {
		// The links are made as a pair or not at all.
		del_symlink(bo->sdir, bo->sdev);
		goto put_dirs;
	}
	list_add_tail(&bo->list, &bdev->bd_holder_list);
	// The list owns it now; clearing the pointer turns the kfree below into a no-op.
	bo = nullptr;
	goto out;
put_dirs:
	bd_holder_release_dirs(bo);
release:
	bd_release(bdev);
out:
	mutex_unlock(&bdev->bd_mutex);
	kfree(bo);
	// A failed claim keeps nothing: release_from_disk will not come for it.
	if (err)
		kobject_put(sdir);
	return err;
}
EXPORT_SYMBOL(bd_claim_by_disk);

// Undoes one bd_claim_by_disk. Links and their references go with this disk's last claim, while
// the slave_dir reference is dropped every time.
void bd_release_from_disk(block_device *bdev, gendisk *disk)
{
	mutex_lock(&bdev->bd_mutex);
	bd_release(bdev);
	bd_holder *bo = find_bd_holder(bdev, disk->slave_dir);
	if (!WARN_ON(!bo)) {
		BUG_ON(bo->count <= 0);
		if (!--bo->count) {
			list_del(&bo->list);
			del_symlink(bo->sdir, bo->sdev);
			del_symlink(bo->hdir, bo->hdev);
			bd_holder_release_dirs(bo);
			kfree(bo);
		}
	}
	mutex_unlock(&bdev->bd_mutex);
	kobject_put(disk->slave_dir);
}
EXPORT_SYMBOL(bd_release_from_disk);

// Sets the size and picks the largest block size, up to a page, that divides it evenly. Starting
// from 512 with a size of 1049600, bit 512 is clear and bit 1024 is set, so the result is 1024 and
// i_blkbits becomes 10.
void bd_set_size(block_device *bdev, loff_t size)
{
	unsigned bsize = bdev_logical_block_size(bdev);
	bdev->bd_inode->i_size = size;
	while (bsize < PAGE_SIZE) {
		if (size & bsize)
			break;
		bsize <<= 1;
	}
	bdev->bd_block_size = bsize;
	unsigned int bits = 0;
	while ((1U << bits) < bsize)
		bits++;
	bdev->bd_inode->i_blkbits = bits;
}

// Empties the page cache without writing anything back; callers that care about dirty data sync
// first.
void kill_bdev(block_device *bdev)
{
	if (bdev->bd_inode->i_mapping->nrpages == 0)
		return;
	// The per-CPU buffer lookup caches hold buffer references that would keep pages from being
	// stripped of their buffers.
	invalidate_bh_lrus();
	truncate_inode_pages(bdev->bd_inode->i_mapping, 0);
}

// Accepts a power of two from 512 to the page size that is not below the device's logical block
// size: 1024 may pass, 1536 fails since 1536 & 1535 is not zero.
int set_blocksize(block_device *bdev, int size)
{
	if (size > (int)PAGE_SIZE || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if ((unsigned)size < bdev_logical_block_size(bdev))
		return -EINVAL;
	if (bdev->bd_block_size != (unsigned)size) {
		// Dirty buffers are written while the old block size still holds. The cache is then
		// emptied, because existing buffers were cut to the old size and would no longer match
		// block numbers.
		sync_blockdev(bdev);
		bdev->bd_block_size = (unsigned)size;
		unsigned int bits = 0;
		while ((1 << bits) < size)
			bits++;
		bdev->bd_inode->i_blkbits = bits;
		kill_bdev(bdev);
	}
	return 0;
}

// Unlike set_blocksize, returns 0 on failure and the new size on success. The superblock fields
// change only once the device has accepted the size.
int sb_set_blocksize(super_block *sb, int size)
{
	if (set_blocksize(sb->s_bdev, size))
		return 0;
	sb->s_blocksize = (unsigned long)size;
	unsigned char bits = 0;
	while ((1 << bits) < size)
		bits++;
	sb->s_blocksize_bits = bits;
	return (int)sb->s_blocksize;
}

int sb_min_blocksize(super_block *sb, int size)
{
	int minsize = (int)bdev_logical_block_size(sb->s_bdev);
	if (size < minsize)
		size = minsize;
	return sb_set_blocksize(sb, size);
}
EXPORT_SYMBOL(sb_min_blocksize);

int __sync_blockdev(block_device *bdev, int wait)
{
	if (!bdev)
		return 0;
	if (!wait)
		return filemap_flush(bdev->bd_inode->i_mapping);
	return filemap_write_and_wait(bdev->bd_inode->i_mapping);
}

int sync_blockdev(block_device *bdev) { return __sync_blockdev(bdev, 1); }

// With a file system mounted, syncing goes through it, so data not yet handed to the device's
// cache is included; otherwise only the device's own pages are written.
int fsync_bdev(block_device *bdev)
{
	super_block *sb = get_super(bdev);
	if (sb) {
		int res = sync_filesystem(sb);
		drop_super(sb);
		return res;
	}
	return sync_blockdev(bdev);
}

// Dentries are shrunk first, since they pin inodes that could otherwise be dropped. A nonzero
// result means some inodes were still busy; the device's own cache is invalidated either way.
int __invalidate_device(block_device *bdev)
{
	super_block *sb = get_super(bdev);
	int res = 0;
	if (sb) {
		shrink_dcache_sb(sb);
		res = invalidate_inodes_check(sb, 1);
		drop_super(sb);
	}
	invalidate_bdev(bdev);
	return res;
}

// Brings the cached inode size in line with the driver's capacity and drops stale caches if they
// differ. revalidate_disk calls it with bd_mutex held.
void check_disk_size_change(gendisk *disk, block_device *bdev)
{
	loff_t disk_size = (loff_t)get_capacity(disk) << 9;
	loff_t bdev_size = i_size_read(bdev->bd_inode);
	if (disk_size != bdev_size) {
		char name[BDEVNAME_SIZE];
		disk_name(disk, 0, name);
		printk(KERN_INFO "%s: detected capacity change from %lld to %lld\n", name, bdev_size, disk_size);
		i_size_write(bdev->bd_inode, disk_size);
		flush_disk(bdev);
	}
}

int revalidate_disk(gendisk *disk)
{
	int ret = 0;
	if (disk->fops->revalidate_disk)
		ret = disk->fops->revalidate_disk(disk);
	block_device *bdev = bdget_disk(disk, 0);
	if (!bdev)
		return ret;
	mutex_lock(&bdev->bd_mutex);
	check_disk_size_change(disk, bdev);
	mutex_unlock(&bdev->bd_mutex);
	bdput(bdev);
	return ret;
}

// Returns 1 if the driver reports new media, 0 if not or if it cannot tell. Old caches are flushed
// before the driver reads the new disk's properties.
int check_disk_change(block_device *bdev)
{
	gendisk *disk = bdev->bd_disk;
	const block_device_operations *bdops = disk->fops;
	if (!bdops->media_changed || !bdops->media_changed(disk))
		return 0;
	flush_disk(bdev);
	if (bdops->revalidate_disk)
		bdops->revalidate_disk(disk);
	return 1;
}
EXPORT_SYMBOL(check_disk_change);

int ioctl_by_bdev(block_device *bdev, unsigned int cmd, unsigned long arg)
{
	return with_kernel_limit([&] { return blkdev_ioctl(bdev, 0, cmd, arg); });
}
EXPORT_SYMBOL(ioctl_by_bdev);

// Maps a single block for the page-cache paths. Device and file block numbers are identical, so no
// lookup is needed.
int blkdev_get_block(inode *inode, sector_t iblock, buffer_head *bh, int create)
{
	if (iblock >= max_block(I_BDEV(inode))) {
		if (create)
			return -EIO;
		// Reads of the final partial page: a hole.
		return 0;
	}
	bh->b_bdev = I_BDEV(inode);
	bh->b_blocknr = iblock;
	set_buffer_mapped(bh);
	return 0;
}

// Blocks changes to the mounted file system and writes it out, for instance before a snapshot.
// Calls nest, and each success needs a thaw_bdev with the returned superblock, which is null when
// nothing is mounted. On an error pointer the count has been taken back, so no thaw is due.
super_block *freeze_bdev(block_device *bdev)
{
	int error = 0;
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (++bdev->bd_fsfreeze_count > 1) {
		// Frozen already: the mounted instance, without a reference of our own.
		super_block *sb = get_super(bdev);
		if (sb)
			drop_super(sb);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}
	// Returns with s_umount held for writing and an active reference. The lock is released below,
	// but the reference stays until the final thaw, so the superblock cannot disappear while
	// frozen.
	super_block *sb = get_active_super(bdev);
	if (!sb)
		goto out;
	// A read-only file system has nothing to write, so it is only marked frozen.
	if (sb->s_flags & MS_RDONLY) {
		sb->s_frozen = SB_FREEZE_TRANS;
		up_write(&sb->s_umount);
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		return sb;
	}
	// Two stages: ordinary writers are held off before the sync, then transactions as well, so
	// that the sync itself can still finish its work. The barrier makes the new state visible
	// before the sync starts.
	sb->s_frozen = SB_FREEZE_WRITE;
	__sync_synchronize();
	sync_filesystem(sb);
	sb->s_frozen = SB_FREEZE_TRANS;
	__sync_synchronize();
	sync_blockdev(sb->s_bdev);
	if (sb->s_op->freeze_fs) {
		error = sb->s_op->freeze_fs(sb);
		if (error) {
			printk(KERN_ERR "VFS:Filesystem freeze failed\n");
			sb->s_frozen = SB_UNFROZEN;
			// Releases both s_umount and the active reference from get_active_super.
			deactivate_locked_super(sb);
			bdev->bd_fsfreeze_count--;
			mutex_unlock(&bdev->bd_fsfreeze_mutex);
			return (super_block *)ERR_PTR(error);
		}
	}
	up_write(&sb->s_umount);
out:
	sync_blockdev(bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return sb;
}

// Undoes one freeze. Only the call that brings the count to zero thaws the file system; a device
// that is not frozen gives -EINVAL.
int thaw_bdev(block_device *bdev, super_block *sb)
{
	int error = -EINVAL;
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (!bdev->bd_fsfreeze_count)
		goto out_unlock;
	error = 0;
	if (--bdev->bd_fsfreeze_count > 0)
		goto out_unlock;
	if (!sb)
		goto out_unlock;
	BUG_ON(sb->s_bdev != bdev);
	down_write(&sb->s_umount);
	if (!(sb->s_flags & MS_RDONLY) && sb->s_op->unfreeze_fs) {
		error = sb->s_op->unfreeze_fs(sb);
		if (error) {
			printk(KERN_ERR "VFS:Filesystem thaw failed\n");
			sb->s_frozen = SB_FREEZE_TRANS;
			// A failed thaw leaves the file system frozen, so count, lock state and active
			// reference are put back as before and the call can be repeated.
			bdev->bd_fsfreeze_count++;
			up_write(&sb->s_umount);
			goto out_unlock;
		}
	}
	sb->s_frozen = SB_UNFROZEN;
	__sync_synchronize();
	// Writers sleep on this queue, so the unfrozen state is published first; otherwise a woken one
	// could see the old value and sleep again.
	wake_up(&sb->s_wait_unfrozen);
	deactivate_locked_super(sb);
out_unlock:
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	return error;
}

// Defers the job to a work queue, because thawing sleeps. The allocation must not sleep; if it
// fails, nothing happens. do_thaw_all frees the work item.
void emergency_thaw_all(void)
{
	work_struct *work = (work_struct *)kmalloc(sizeof(*work), GFP_ATOMIC);
	if (work) {
		INIT_WORK(work, do_thaw_all);
		schedule_work(work);
	}
}

// Order matters: mounting allocates inodes from the cache, and bdget needs blockdev_superblock, so
// no device can be looked up before this has run. Failures panic.
void __init bdev_cache_init(void)
{
	bdev_cachep = kmem_cache_create("bdev_cache", sizeof(bdev_inode), 0,
					SLAB_HWCACHE_ALIGN | SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, init_once);
	if (register_filesystem(&bd_type))
		panic("Cannot register bdev pseudo-fs");
	vfsmount *bd_mnt = kern_mount_data(&bd_type, nullptr);
	if (IS_ERR(bd_mnt))
		panic("Cannot create bdev pseudo-fs");
	blockdev_superblock = bd_mnt->mnt_sb;
}

}  // extern "C"

namespace {

// Walks the superblocks and thaws each one's device completely, however deeply it was frozen.
void do_thaw_all(work_struct *work)
{
	char b[BDEVNAME_SIZE];
	spin_lock(&sb_lock);
restart:
	super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		// Pins the list entry so that the walk can continue from it after sb_lock is dropped.
		sb->s_count++;
		spin_unlock(&sb_lock);
		// thaw_bdev takes s_umount for writing: an active reference, not the lock, keeps the
		// instance and its device while it runs.
		bool active = false;
		down_read(&sb->s_umount);
		if (sb->s_root && sb->s_bdev) {
			spin_lock(&sb_lock);
			// A count above S_BIAS marks a superblock that is still active; one being shut down is
			// passed over. The test and the increment share sb_lock so that it cannot be
			// deactivated in between.
			if (sb->s_count > S_BIAS) {
				__atomic_add_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST);
				active = true;
			}
			spin_unlock(&sb_lock);
		}
		up_read(&sb->s_umount);
		if (active) {
			// Each success undoes one nested freeze. The loop ends with -EINVAL once the count is
			// zero, or with the file system's own error if it refuses to thaw.
			while (!thaw_bdev(sb->s_bdev, sb))
				printk(KERN_WARNING "Emergency Thaw on %s\n", bdevname(sb->s_bdev, b));
			deactivate_super(sb);
		}
		spin_lock(&sb_lock);
		// Drops the pin taken above. If the entry left the list meanwhile, its link is no use any
		// more and the walk starts over; devices already thawed just return -EINVAL.
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
	kfree(work);
	printk(KERN_WARNING "Emergency Thaw complete\n");
}

}  // namespace
