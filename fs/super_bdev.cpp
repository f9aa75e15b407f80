// File system instances on block devices: one instance per device, found or filled at mount,
// and the tear-down that writes the device out and closes it.
#include <quorv/block_dev.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/rwsem.h>
#include <quorv/string.h>

namespace {

int set_bdev_super(super_block *s, void *data)
{
	block_device *bdev = (block_device *)data;
	s->s_bdev = bdev;
	s->s_dev = bdev->bd_dev;
	s->s_bdi = bdev->bd_inode->i_mapping->backing_dev_info;
	return 0;
}

int test_bdev_super(super_block *s, void *data) { return (void *)s->s_bdev == data; }

}  // namespace

extern "C" {

int get_sb_bdev(file_system_type *fs_type, int flags, const char *dev_name, void *data,
		int (*fill_super)(super_block *, void *, int), vfsmount *mnt)
{
	fmode_t mode = FMODE_READ;
	if (!(flags & MS_RDONLY))
		mode |= FMODE_WRITE;
	block_device *bdev = open_bdev_exclusive(dev_name, mode, fs_type);
	if (IS_ERR(bdev))
		return (int)PTR_ERR(bdev);

	// A frozen device takes no new instance until it is thawed.
	mutex_lock(&bdev->bd_fsfreeze_mutex);
	if (bdev->bd_fsfreeze_count > 0) {
		mutex_unlock(&bdev->bd_fsfreeze_mutex);
		close_bdev_exclusive(bdev, mode);
		return -EBUSY;
	}
	super_block *s = sget(fs_type, test_bdev_super, set_bdev_super, bdev);
	mutex_unlock(&bdev->bd_fsfreeze_mutex);
	if (IS_ERR(s)) {
		close_bdev_exclusive(bdev, mode);
		return (int)PTR_ERR(s);
	}

	if (s->s_root) {
		if ((flags ^ s->s_flags) & MS_RDONLY) {
			deactivate_locked_super(s);
			close_bdev_exclusive(bdev, mode);
			return -EBUSY;
		}
		// The instance holds the device already.
		close_bdev_exclusive(bdev, mode);
	} else {
		char b[BDEVNAME_SIZE];
		s->s_flags = (unsigned long)flags;
		s->s_mode = mode;
		strlcpy(s->s_id, bdevname(bdev, b), sizeof(s->s_id));
		sb_set_blocksize(s, (int)bdev->bd_block_size);
		int error = fill_super(s, data, flags & MS_SILENT ? 1 : 0);
		if (error) {
			// The tear-down closes the device with the mode the instance keeps.
			deactivate_locked_super(s);
			return error;
		}
		s->s_flags |= MS_ACTIVE;
		bdev->bd_super = s;
	}
	simple_set_mnt(mnt, s);
	return 0;
}
EXPORT_SYMBOL(get_sb_bdev);

void kill_block_super(super_block *sb)
{
	block_device *bdev = sb->s_bdev;
	fmode_t mode = sb->s_mode;
	bdev->bd_super = nullptr;
	generic_shutdown_super(sb);
	sync_blockdev(bdev);
	close_bdev_exclusive(bdev, mode);
}
EXPORT_SYMBOL(kill_block_super);

}  // extern "C"
