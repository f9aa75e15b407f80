// Inotify descriptors: each is one group of the notification core, each watch a mark with a
// descriptor number from the group's table; reads return the queued events as records.
#include "inotify.h"

#include <asm/ioctls.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/inotify.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/panic.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

namespace {
// Turns the inotify system calls into work on a notification group kept in the file's
// private_data. Adding a watch resolves the path, tries to change the group's existing mark on the
// inode and otherwise creates one, numbered from the group's table. Reading takes events off the
// queue under notification_mutex, joins each with its watch number and writes a fixed header plus
// a padded name. A mark in use is held by the table, by the core and by whoever is working on it.
// Setup must come first, since descriptors use its mount and marks its caches.
int zero;

// Builds a writable integer setting that refuses values below zero and has no upper bound.
#define INOTIFY_LIMIT(name, var)                                                              \
	{ .ctl_name = 0, .procname = (name), .data = (var), .maxlen = sizeof(int), .mode = 0644, \
	  .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec_minmax,           \
	  .strategy = nullptr, .extra1 = &zero, .extra2 = nullptr }
}  // namespace

extern "C" {
kmem_cache *inotify_inode_mark_cachep;
kmem_cache *event_priv_cachep;

// Start-up sets them again; initialised so that the settings tree reads sane values before.
int inotify_max_user_instances = 128;
int inotify_max_user_watches = 8192;
int inotify_max_queued_events = 16384;

// The limits under "fs/inotify".
ctl_table inotify_table[] = {
	INOTIFY_LIMIT("max_user_instances", &inotify_max_user_instances),
	INOTIFY_LIMIT("max_user_watches", &inotify_max_user_watches),
	INOTIFY_LIMIT("max_queued_events", &inotify_max_queued_events),
	{},
};
}

namespace {

// Also tells inotify_user_setup that it has run.
vfsmount *inotify_mnt;
unsigned int inotify_group_count;  // numbers each descriptor's group

// The record's name space: the name, its NUL, padding to 16 bytes.
u32 padded_name_len(const fsnotify_event *event)
{
	if (!event->name_len)
		return 0;
	// With a 16-byte header, a 5-byte name takes (5 + 1 + 15) & ~15 = 16 bytes; a 16-byte name
	// takes 32, because its NUL no longer fits in 16.
	return (u32)((event->name_len + 1 + sizeof(inotify_event) - 1) & ~(sizeof(inotify_event) - 1));
}

size_t record_size(const fsnotify_event *event) { return sizeof(inotify_event) + padded_name_len(event); }

// The watched bits of a user mask.
u32 inotify_arg_to_mask(u32 arg)
{
	// IN_MASK_ADD and the lookup flags are lost here, so callers test them on the raw argument.
	return (arg & (IN_ALL_EVENTS | IN_ONESHOT)) | FS_IN_IGNORED | FS_EVENT_ON_CHILD | FS_UNMOUNT;
}

u32 inotify_mask_to_arg(u32 mask)
{
	// Strips the core's internal bits, such as FS_EVENT_ON_CHILD, from what the reader sees.
	return mask & (IN_ALL_EVENTS | IN_ISDIR | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW);
}

fsnotify_group *group_of(file *f) { return (fsnotify_group *)f->private_data; }

// The oldest event if its record fits in count bytes; ERR_PTR(-EINVAL) when it does not.
fsnotify_event *get_one_event(fsnotify_group *group, size_t count)
{
	if (fsnotify_notify_queue_is_empty(group))
		return nullptr;
	// Peeking first leaves an event that does not fit in the queue for a later read with a larger
	// buffer. The caller holds notification_mutex, so the event removed below is the one measured.
	fsnotify_event *event = fsnotify_peek_notify_event(group);
	if (record_size(event) > count)
		return (fsnotify_event *)ERR_PTR(-EINVAL);
	fsnotify_remove_notify_event(group);
	return event;
}

// Writes one record; the caller holds notification_mutex, so the private data is stable.
ssize_t copy_event_to_user(fsnotify_group *group, fsnotify_event *event, char __user *buf)
{
	inotify_event rec = {};
	// Stays -1 when the event carries no record for this group, as with a queue overflow.
	rec.wd = -1;
	spin_lock(&event->lock);
	fsnotify_event_private_data *fsn_priv = fsnotify_remove_priv_from_event(group, event);
	spin_unlock(&event->lock);
	if (fsn_priv) {
		auto *priv = container_of(fsn_priv, inotify_event_private_data, fsnotify_event_priv_data);
		rec.wd = priv->wd;
		kmem_cache_free(event_priv_cachep, priv);
	}
	rec.len = padded_name_len(event);
	rec.mask = inotify_mask_to_arg(event->mask);
	rec.cookie = event->sync_cookie;
	if (copy_to_user(buf, &rec, sizeof(rec)))
		return -EFAULT;
	buf += sizeof(rec);
	if (rec.len) {
		if (copy_to_user(buf, event->file_name, event->name_len))
			return -EFAULT;
		// Writes the NUL and the padding together: a 5-byte name in a 16-byte space is followed by
		// 11 zero bytes.
		if (clear_user(buf + event->name_len, rec.len - event->name_len))
			return -EFAULT;
	}
	return (ssize_t)(sizeof(rec) + rec.len);
}

ssize_t inotify_read(file *f, char __user *buf, size_t count, loff_t *)
{
	fsnotify_group *group = group_of(f);
	char __user *start = buf;
	ssize_t ret = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		// Joined before the queue is examined, so an event that arrives between the check and
		// schedule still wakes the reader.
		prepare_to_wait(&group->notification_waitq, &wait, TASK_INTERRUPTIBLE);
		mutex_lock(&group->notification_mutex);
		fsnotify_event *event = get_one_event(group, count);
		if (event && !IS_ERR(event)) {
			ret = copy_event_to_user(group, event, buf);
			mutex_unlock(&group->notification_mutex);
			// The queue's reference came along with the event from get_one_event.
			fsnotify_put_event(event);
			if (ret < 0)
				break;
			buf += ret;
			count -= (size_t)ret;
			continue;
		}
		mutex_unlock(&group->notification_mutex);
		if (IS_ERR(event)) {
			ret = PTR_ERR(event);  // the next record does not fit
			break;
		}
		ret = -EAGAIN;
		if (f->f_flags & O_NONBLOCK)
			break;
		ret = -EINTR;
		if (signal_pending(current))
			break;
		// Records already copied are returned at once; the call sleeps just while it has nothing
		// to give.
		if (start != buf)
			break;
		schedule();
	}
	finish_wait(&group->notification_waitq, &wait);
	// With a 100-byte buffer and 32-byte records, three are copied, the fourth meets 4 free bytes
	// and -EINVAL, and the call returns 96. A fault is reported even after earlier records were
	// copied.
	if (start != buf && ret != -EFAULT)
		ret = buf - start;
	return ret;
}

unsigned int inotify_poll(file *f, poll_table *wait)
{
	fsnotify_group *group = group_of(f);
	// Registers for wake-ups before looking at the queue, so an event arriving in between is not
	// missed.
	poll_wait(f, &group->notification_waitq, wait);
	mutex_lock(&group->notification_mutex);
	unsigned int ret = fsnotify_notify_queue_is_empty(group) ? 0 : POLLIN | POLLRDNORM;
	mutex_unlock(&group->notification_mutex);
	return ret;
}

long inotify_ioctl(file *f, unsigned int cmd, unsigned long arg)
{
	if (cmd != FIONREAD)
		return -ENOTTY;
	fsnotify_group *group = group_of(f);
	// Adds up full record sizes, padding included, so a buffer of this size takes what is queued
	// at this moment.
	int send = 0;
	mutex_lock(&group->notification_mutex);
	for (list_head *l = group->notification_list.next; l != &group->notification_list;
	     l = l->next)
		send += (int)record_size(list_entry(l, fsnotify_event_holder, event_list)->event);
	mutex_unlock(&group->notification_mutex);
	return copy_to_user((void __user *)arg, &send, sizeof(send)) ? -EFAULT : 0;
}

int inotify_fasync(int fd, file *f, int on)
{
	return fasync_helper(fd, f, on, &group_of(f)->inotify_data.fa) >= 0 ? 0 : -EIO;
}

int inotify_release(inode *, file *f)
{
	fsnotify_group *group = group_of(f);
	user_struct *user = group->inotify_data.user;
	// Goes before the group is put, because tearing down a mark uses the group's table and user
	// record.
	fsnotify_clear_marks_by_group(group);
	// The user record outlives the count: the group's reference goes with its last mark.
	__atomic_sub_fetch(&user->inotify_devs.counter, 1, __ATOMIC_SEQ_CST);
	fsnotify_put_group(group);
	return 0;
}

void inotify_free_mark(fsnotify_mark_entry *entry)
{
	auto *ientry = container_of(entry, inotify_inode_mark_entry, fsn_entry);
	inotify_release_watch_path(ientry);
	kmem_cache_free(inotify_inode_mark_cachep, ientry);
}

// The group's existing mark on the inode takes the new mask; -ENOENT when it has none.
int inotify_update_existing_watch(fsnotify_group *group, inode *inode, u32 arg)
{
	u32 mask = inotify_arg_to_mask(arg);
	// i_lock covers just the lookup; the mark found comes with a reference, put at the end.
	spin_lock(&inode->i_lock);
	fsnotify_mark_entry *entry = fsnotify_find_mark_entry(group, inode);
	spin_unlock(&inode->i_lock);
	if (!entry)
		return -ENOENT;
	auto *ientry = container_of(entry, inotify_inode_mark_entry, fsn_entry);
	spin_lock(&entry->lock);
	u32 old_mask = entry->mask;
	if (arg & IN_MASK_ADD)
		entry->mask |= mask;
	else
		entry->mask = mask;
	u32 new_mask = entry->mask;
	spin_unlock(&entry->lock);
	if (old_mask != new_mask) {
		// Dropped bits force a new union, since nobody else may want them. Added bits do so just
		// where the union lacks them: if another group already watches the inode for IN_MODIFY,
		// the inode's mask can stay while this group's may still need work.
		if ((old_mask & ~new_mask) || (new_mask & ~inode->i_fsnotify_mask))
			fsnotify_recalc_inode_mask(inode);
		if ((old_mask & ~new_mask) || (new_mask & ~group->mask))
			fsnotify_recalc_group_mask(group);
	}
	int wd = ientry->wd;
	fsnotify_put_mark(entry);
	return wd;
}

int inotify_new_group(user_struct *user, unsigned int max_events, fsnotify_group **out)
{
	// Numbers count down, 0xfffffffd for the first descriptor and 0xfffffffc for the next.
	unsigned int num = 0xfffffffeU - __atomic_add_fetch(&inotify_group_count, 1, __ATOMIC_SEQ_CST);
	fsnotify_group *group = fsnotify_obtain_group(num, 0, &inotify_fsnotify_ops);
	if (IS_ERR(group))
		return (int)PTR_ERR(group);
	group->max_events = max_events;
	spin_lock_init(&group->inotify_data.idr_lock);
	idr_init(&group->inotify_data.idr);
	group->inotify_data.last_wd = 0;
	group->inotify_data.fa = nullptr;
	// The group takes over the caller's user reference and drops it in inotify_free_group_priv. On
	// failure the reference stays with the caller.
	group->inotify_data.user = user;
	*out = group;
	return 0;
}

}  // namespace

extern "C" {

const file_operations inotify_fops = {
	.read = inotify_read,
	.poll = inotify_poll,
	.unlocked_ioctl = inotify_ioctl,
	.compat_ioctl = inotify_ioctl,
	.release = inotify_release,
	.fasync = inotify_fasync,
};
EXPORT_SYMBOL(inotify_fops);

int __inotify_new_watch(fsnotify_group *group, path *p, u32 mask, int wd)
{
	// The mask is already converted, so it is never zero; the event bits have to be tested on
	// their own.
	if (!(mask & IN_ALL_EVENTS))
		return -EINVAL;
	auto *ientry =
		(inotify_inode_mark_entry *)kmem_cache_alloc(inotify_inode_mark_cachep, GFP_KERNEL);
	if (!ientry)
		return -ENOMEM;
	fsnotify_init_mark(&ientry->fsn_entry, inotify_free_mark);
	ientry->fsn_entry.mask = mask;
	// The number and path get neutral values before the first exit, as out_err frees the mark
	// through inotify_free_mark, which reads the path.
	ientry->wd = -1;
	ientry->path.dentry = nullptr;
	ientry->path.mnt = nullptr;
	inotify_group_private_data *data = &group->inotify_data;
	int ret = -ENOSPC;
	if (__atomic_load_n(&data->user->inotify_watches.counter, __ATOMIC_SEQ_CST) >=
	    inotify_max_user_watches)
		goto out_err;
	{
		// With last_wd 4 the search starts at 5. A caller that asks for 9 starts there and accepts
		// no other: if 9 is taken and 10 comes back, the entry is undone and -EBUSY returned.
		int start = wd == -1 ? (int)(data->last_wd + 1) : wd;
		int id = -1;
		do {
			ret = -ENOMEM;
			// May sleep, so it stays outside the spinlock; another thread may use up the spare
			// layers before the lock is taken, and -EAGAIN then brings us back.
			if (!idr_pre_get(&data->idr, GFP_KERNEL))
				goto out_err;
			spin_lock(&data->idr_lock);
			ret = idr_get_new_above(&data->idr, &ientry->fsn_entry, start, &id);
			if (!ret)
				fsnotify_get_mark(&ientry->fsn_entry);  // the table's reference
			spin_unlock(&data->idr_lock);
		} while (ret == -EAGAIN);
		if (ret)
			goto out_err;
		// Set before fsnotify_add_mark makes the mark visible, because event delivery and mask
		// updates read it from there.
		ientry->wd = id;
		if (wd != -1 && id != wd) {
			inotify_remove_from_idr(group, ientry);
			ret = -EBUSY;
			goto out_err;
		}
	}
	ret = fsnotify_add_mark(&ientry->fsn_entry, group, p->dentry->d_inode);
	// Another thread may have added a mark for this group first; the resulting -EEXIST sends
	// sys_inotify_add_watch back to updating that one.
	if (ret) {
		inotify_remove_from_idr(group, ientry);
		goto out_err;
	}
	data->last_wd = (u32)ientry->wd;
	__atomic_add_fetch(&data->user->inotify_watches.counter, 1, __ATOMIC_SEQ_CST);
	if (!ve_is_super(get_exec_env())) {
		// A container's watch keeps what it watched reachable until the mount goes.
		ientry->path.dentry = dget(p->dentry);
		ientry->path.mnt = p->mnt;
		mnt_pin(p->mnt);
	}
	ret = ientry->wd;
	fsnotify_put_mark(&ientry->fsn_entry);  // the creation reference
	// The group's mask is the union over its marks and needs a pass just when this mark brings a
	// new bit.
	if (mask & ~group->mask)
		fsnotify_recalc_group_mask(group);
	return ret;
out_err:
	// By now the table's reference is gone or was not taken, so this put frees the mark.
	fsnotify_put_mark(&ientry->fsn_entry);
	return ret;
}
EXPORT_SYMBOL(__inotify_new_watch);

long sys_inotify_init1(int flags)
{
	if (flags & ~(IN_CLOEXEC | IN_NONBLOCK))
		return -EINVAL;
	// The number is just reserved here and leads to no file until fd_install, so the error paths
	// can simply give it back.
	int fd = alloc_fd(0, (unsigned)(flags & O_CLOEXEC));
	if (fd < 0)
		return fd;
	long ret = -ENFILE;
	file *f = get_empty_filp();
	if (!f)
		goto out_put_fd;
	{
		user_struct *user = get_uid(current->cred->user);
		fsnotify_group *group = nullptr;
		ret = -EMFILE;
		if (__atomic_load_n(&user->inotify_devs.counter, __ATOMIC_SEQ_CST) >=
		    inotify_max_user_instances)
			goto out_free_uid;
		ret = inotify_new_group(user, (unsigned)inotify_max_queued_events, &group);
		if (ret)
			goto out_free_uid;
		f->f_op = &inotify_fops;
		f->f_path.mnt = mntget(inotify_mnt);
		f->f_path.dentry = dget(inotify_mnt->mnt_root);
		f->f_mapping = f->f_path.dentry->d_inode->i_mapping;
		f->f_mode = FMODE_READ;
		f->f_flags = (unsigned)(O_RDONLY | (flags & O_NONBLOCK));
		f->private_data = group;
		// Raised before the descriptor is installed, since another thread may close it at once and
		// inotify_release lowers the count.
		__atomic_add_fetch(&user->inotify_devs.counter, 1, __ATOMIC_SEQ_CST);
		// Comes last: from here on user space can reach the file, and nothing after it may fail.
		fd_install((unsigned)fd, f);
		return fd;
out_free_uid:
		free_uid(user);
		put_filp(f);
	}
out_put_fd:
	put_unused_fd((unsigned)fd);
	return ret;
}

long sys_inotify_init(void)
{
	return sys_inotify_init1(0);
}

long sys_inotify_add_watch(int fd, const char __user *pathname, u32 mask)
{
	// A mask without events would still watch IN_IGNORED and friends once converted.
	if (!(mask & IN_ALL_EVENTS))
		return -EINVAL;
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	long ret = -EINVAL;
	// A caller may pass any open file, and private_data is a group just when the operations match.
	if (f->f_op != &inotify_fops)
		goto out;
	{
		unsigned flags = 0;
		if (!(mask & IN_DONT_FOLLOW))
			flags |= LOOKUP_FOLLOW;
		if (mask & IN_ONLYDIR)
			flags |= LOOKUP_DIRECTORY;
		path p;
		ret = user_path_at(AT_FDCWD, pathname, flags, &p);
		if (ret)
			goto out;
		ret = inode_permission(p.dentry->d_inode, MAY_READ);
		if (!ret) {
			fsnotify_group *group = group_of(f);
			// Two threads may watch the same inode through one descriptor. The loser of the
			// creation gets -EEXIST and updates the winner's mark; if that was removed meanwhile,
			// -ENOENT leads to another creation.
			for (;;) {
				ret = inotify_update_existing_watch(group, p.dentry->d_inode, mask);
				if (ret != -ENOENT)
					break;
				ret = __inotify_new_watch(group, &p, inotify_arg_to_mask(mask), -1);
				if (ret != -EEXIST)
					break;
			}
		}
		// The lookup's references end here; the mark does not rely on them.
		path_put(&p);
	}
out:
	fput(f);
	return ret;
}

long sys_inotify_rm_watch(int fd, s32 wd)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	long ret = -EINVAL;
	if (f->f_op == &inotify_fops) {
		fsnotify_group *group = group_of(f);
		// The reference must be taken under the same lock as the lookup, or a concurrent removal
		// could drop the table's and free the mark in between.
		spin_lock(&group->inotify_data.idr_lock);
		auto *entry = (fsnotify_mark_entry *)idr_find(&group->inotify_data.idr, wd);
		if (entry)
			fsnotify_get_mark(entry);
		spin_unlock(&group->inotify_data.idr_lock);
		if (entry) {
			// Leads to inotify_freeing_mark, which queues IN_IGNORED and clears the table entry;
			// our own reference keeps the mark until the put.
			fsnotify_destroy_mark_by_entry(entry);
			fsnotify_put_mark(entry);
			ret = 0;
		}
	}
	fput(f);
	return ret;
}

}  // extern "C"

namespace {

int inotifyfs_get_sb(file_system_type *fs_type, int, const char *, void *, vfsmount *mnt)
{
	return get_sb_pseudo(fs_type, "inotify", nullptr, INOTIFYFS_SUPER_MAGIC, mnt);
}

file_system_type inotify_fs_type = {
	.name = "inotifyfs",
	.get_sb = inotifyfs_get_sb,
	.kill_sb = kill_anon_super,
};

}  // namespace

extern "C" {

int inotify_user_setup(void)
{
	// A repeated call changes nothing, so the filesystem is not registered twice.
	if (inotify_mnt)
		return 0;
	int ret = register_filesystem(&inotify_fs_type);
	if (ret)
		panic("inotify: register_filesystem returned %d!\n", ret);
	inotify_mnt = vfs_kern_mount(&inotify_fs_type, 0, inotify_fs_type.name, nullptr);
	if (IS_ERR(inotify_mnt))
		panic("inotify: kern_mount ret %ld!\n", PTR_ERR(inotify_mnt));
	// SLAB_PANIC stops the boot if a cache cannot be made, so neither result is checked.
	inotify_inode_mark_cachep = kmem_cache_create(
		"inotify_inode_mark_entry", sizeof(inotify_inode_mark_entry), 0, SLAB_PANIC, nullptr);
	event_priv_cachep = kmem_cache_create("inotify_event_private_data",
					      sizeof(inotify_event_private_data), 0, SLAB_PANIC, nullptr);
	inotify_max_queued_events = 16384;
	inotify_max_user_instances = 128;
	inotify_max_user_watches = 8192;
	return 0;
}

}  // extern "C"

device_initcall(inotify_user_setup);
