// Super blocks: finding or creating a file system instance, its tear-down and write-out,
// and the anonymous device numbers of instances without a block device.
#include <asm/current.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/task_state.h>

extern "C" {
LIST_HEAD(super_blocks);
DEFINE_SPINLOCK(sb_lock);
const int unnamed_dev_majors[16] = {0, 144, 145, 146, 242, 243, 244, 245,
				    246, 247, 248, 249, 250, 251, 252, 253};
EXPORT_SYMBOL(unnamed_dev_majors);
}

namespace {

const super_operations default_op = {};

DEFINE_IDA(unnamed_dev_ida);
DEFINE_SPINLOCK(unnamed_dev_lock);
int unnamed_dev_start;

constexpr int max_anon_slot = 0xfffff;

super_block *alloc_super(file_system_type *type)
{
	auto *s = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_USER));
	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_files);
	INIT_LIST_HEAD(&s->s_instances);
	s->s_anon.first = nullptr;
	INIT_LIST_HEAD(&s->s_inodes);
	INIT_LIST_HEAD(&s->s_dentry_lru);
	INIT_LIST_HEAD(&s->s_list);
	init_rwsem(&s->s_umount);
	mutex_init(&s->s_lock);
	down_write(&s->s_umount);
	s->s_count = S_BIAS;
	s->s_active.counter = 1;
	mutex_init(&s->s_vfs_rename_mutex);
	mutex_init(&s->s_dquot.dqio_mutex);
	mutex_init(&s->s_dquot.dqonoff_mutex);
	init_rwsem(&s->s_dquot.dqptr_sem);
	init_waitqueue_head(&s->s_wait_unfrozen);
	s->s_maxbytes = 2147483647;
	s->dq_op = &dquot_operations;
	s->s_qcop = &vfs_quotactl_ops;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	(void)type;
	return s;
}

void destroy_super(super_block *s)
{
	for (mem_dqinfo *info : s->s_dquot.info)
		kfree(info);
	kfree(s->s_subtype);
	kfree(s->s_options);
	kfree(s);
}

// Called with sb_lock held.
void __put_super(super_block *sb)
{
	if (!--sb->s_count) {
		list_del_init(&sb->s_list);
		destroy_super(sb);
	}
}

// Takes the instance found under sb_lock (released here): 1 with s_umount held for
// writing while it is still active, 0 when it went away meanwhile.
int grab_super(super_block *s)
{
	s->s_count++;
	spin_unlock(&sb_lock);
	down_write(&s->s_umount);
	if (s->s_root) {
		spin_lock(&sb_lock);
		if (s->s_count > S_BIAS) {
			__atomic_add_fetch(&s->s_active.counter, 1, __ATOMIC_SEQ_CST);
			s->s_count--;
			spin_unlock(&sb_lock);
			return 1;
		}
		spin_unlock(&sb_lock);
	}
	up_write(&s->s_umount);
	put_super(s);
	yield();
	return 0;
}

int ns_test_super(super_block *sb, void *data) { return sb->s_fs_info == data; }

int ns_set_super(super_block *sb, void *data)
{
	sb->s_fs_info = data;
	return set_anon_super(sb, nullptr);
}

// A task in an exclusive file-system section (the super block's lock, a shutdown): the I/O
// scheduler lifts its queue so that it leaves the section soon.
void get_fs_excl(void) { __atomic_add_fetch(&current->fs_excl.counter, 1, __ATOMIC_SEQ_CST); }
void put_fs_excl(void) { __atomic_sub_fetch(&current->fs_excl.counter, 1, __ATOMIC_SEQ_CST); }
}  // namespace

extern "C" {

void put_super(super_block *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}

int __put_super_and_need_restart(super_block *sb)
{
	// the instance was unlinked from super_blocks meanwhile: the walk restarts
	if (list_empty(&sb->s_list)) {
		__put_super(sb);
		return 1;
	}
	--sb->s_count;
	return 0;
}

super_block *sget(file_system_type *type, int (*test)(super_block *, void *),
		  int (*set)(super_block *, void *), void *data)
{
	super_block *s = nullptr;
	int err;

retry:
	spin_lock(&sb_lock);
	if (test) {
		for (super_block *old : list_entries(&type->fs_supers, &super_block::s_instances)) {
			if (!test(old, data))
				continue;
			if (!grab_super(old))
				goto retry;
			if (s) {
				up_write(&s->s_umount);
				destroy_super(s);
			}
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type);
		if (!s)
			return ERR_PTR(-ENOMEM);
		goto retry;
	}

	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		up_write(&s->s_umount);
		destroy_super(s);
		return ERR_PTR(err);
	}
	s->s_type = type;
	strlcpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	list_add(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	return s;
}

void lock_super(super_block *sb)
{
	get_fs_excl();
	mutex_lock(&sb->s_lock);
}
EXPORT_SYMBOL(lock_super);

void unlock_super(super_block *sb)
{
	put_fs_excl();
	mutex_unlock(&sb->s_lock);
}
EXPORT_SYMBOL(unlock_super);

int set_anon_super(super_block *s, void *)
{
	int dev, error;
retry:
	if (ida_pre_get(&unnamed_dev_ida, GFP_ATOMIC) == 0)
		return -ENOMEM;
	spin_lock(&unnamed_dev_lock);
	error = ida_get_new_above(&unnamed_dev_ida, unnamed_dev_start, &dev);
	if (!error)
		unnamed_dev_start = dev + 1;
	spin_unlock(&unnamed_dev_lock);
	if (error == -EAGAIN)
		goto retry;
	if (error)
		return -EAGAIN;
	if (dev > max_anon_slot) {
		spin_lock(&unnamed_dev_lock);
		ida_remove(&unnamed_dev_ida, dev);
		if (unnamed_dev_start > dev)
			unnamed_dev_start = dev;
		spin_unlock(&unnamed_dev_lock);
		return -EMFILE;
	}
	unsigned major = (unsigned)unnamed_dev_majors[(dev >> 8) & 0xf];
	unsigned minor = (unsigned)dev & ~0xf00u;
	s->s_dev = MKDEV(major, minor);
	return 0;
}

void kill_anon_super(super_block *sb)
{
	unsigned major = MAJOR(sb->s_dev), minor = MINOR(sb->s_dev);
	int i = 0;
	while (i < 16 && (unsigned)unnamed_dev_majors[i] != major)
		i++;
	int slot = (int)(minor | (unsigned)(i & 0xf) << 8);
	generic_shutdown_super(sb);
	spin_lock(&unnamed_dev_lock);
	ida_remove(&unnamed_dev_ida, slot);
	if (slot < unnamed_dev_start)
		unnamed_dev_start = slot;
	spin_unlock(&unnamed_dev_lock);
}

void kill_litter_super(super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

void generic_shutdown_super(super_block *sb)
{
	const super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		get_fs_excl();
		sb->s_flags &= ~MS_ACTIVE;
		invalidate_inodes_check(sb, 0);
		if (sb->dq_op && sb->dq_op->shutdown)
			sb->dq_op->shutdown(sb);
		if (sop->put_super)
			sop->put_super(sb);
		if (invalidate_inodes_check(sb, 1))
			printk("VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice day...\n",
			       sb->s_id);
		put_fs_excl();
	}
	spin_lock(&sb_lock);
	list_del_init(&sb->s_list);
	list_del(&sb->s_instances);
	spin_unlock(&sb_lock);
	up_write(&sb->s_umount);
}

void deactivate_super(super_block *s)
{
	file_system_type *fs = s->s_type;
	if (atomic_dec_and_lock(&s->s_active, &sb_lock)) {
		s->s_count -= S_BIAS - 1;
		spin_unlock(&sb_lock);
		vfs_dq_off(s, 0);
		down_write(&s->s_umount);
		fs->kill_sb(s);
		put_filesystem(fs);
		put_super(s);
	}
}

void deactivate_locked_super(super_block *s)
{
	file_system_type *fs = s->s_type;
	if (atomic_dec_and_lock(&s->s_active, &sb_lock)) {
		s->s_count -= S_BIAS - 1;
		spin_unlock(&sb_lock);
		fs->kill_sb(s);
		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

void sync_supers(void)
{
	spin_lock(&sb_lock);
restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (!sb->s_op->write_super || !sb->s_dirt)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_read(&sb->s_umount);
		if (sb->s_root && sb->s_dirt)
			sb->s_op->write_super(sb);
		up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
}

// The first instance with a root that match accepts, returned with a reference and s_umount
// held for reading; null when none.
static super_block *get_live_super(bool (*match)(const super_block *, const void *), const void *key)
{
	spin_lock(&sb_lock);
rescan:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (!match(sb, key))
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_read(&sb->s_umount);
		if (sb->s_root)
			return sb;
		up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb))
			goto rescan;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

super_block *user_get_super(u32 dev)
{
	auto same_dev = [](const super_block *sb, const void *key) { return sb->s_dev == *static_cast<const u32 *>(key); };
	return get_live_super(same_dev, &dev);
}

void drop_super(super_block *sb)
{
	up_read(&sb->s_umount);
	put_super(sb);
}

super_block *get_super(block_device *bdev)
{
	if (!bdev)
		return nullptr;
	auto same_bdev = [](const super_block *sb, const void *key) { return sb->s_bdev == key; };
	return get_live_super(same_bdev, bdev);
}

super_block *get_active_super(block_device *bdev)
{
	if (!bdev)
		return nullptr;
	spin_lock(&sb_lock);
restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (sb->s_bdev != bdev)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_write(&sb->s_umount);
		if (sb->s_root) {
			spin_lock(&sb_lock);
			if (sb->s_count > S_BIAS) {
				__atomic_add_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST);
				sb->s_count--;
				spin_unlock(&sb_lock);
				return sb;
			}
			spin_unlock(&sb_lock);
		}
		up_write(&sb->s_umount);
		yield();
		// The instance may have gone meanwhile: never step on from a freed record.
		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

int get_sb_nodev(file_system_type *fs_type, int flags, void *data,
		 int (*fill_super)(super_block *, void *, int), vfsmount *mnt)
{
	super_block *s = sget(fs_type, nullptr, set_anon_super, nullptr);
	if (IS_ERR(s))
		return (int)PTR_ERR(s);
	s->s_flags = (unsigned long)flags;
	int error = fill_super(s, data, flags & MS_SILENT ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return error;
	}
	s->s_flags |= MS_ACTIVE;
	simple_set_mnt(mnt, s);
	return 0;
}

int get_sb_ns(file_system_type *fs_type, int flags, void *data,
	      int (*fill_super)(super_block *, void *, int), vfsmount *mnt)
{
	super_block *sb = sget(fs_type, ns_test_super, ns_set_super, data);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);
	if (!sb->s_root) {
		sb->s_flags = (unsigned long)flags;
		int err = fill_super(sb, data, flags & MS_SILENT ? 1 : 0);
		if (err) {
			deactivate_locked_super(sb);
			return err;
		}
		sb->s_flags |= MS_ACTIVE;
	}
	simple_set_mnt(mnt, sb);
	return 0;
}

}  // extern "C"
