// sysfs text attributes: files of at most one page that a kobject fills through its type's
// show and takes through store; pollers woken by sysfs_notify; deferred callbacks so that a
// store can remove its own kobject.
#include "sysfs.h"

#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/gfp.h>
#include <quorv/kallsyms.h>
#include <quorv/kobject.h>
#include <quorv/libfs.h>
#include <quorv/module.h>
#include <quorv/path.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

extern "C" {
// The shared state of an attribute node with open files.
struct sysfs_open_dirent {
	// One count for each attached sysfs_buffer; the state is freed when it reaches 0.
	atomic_t refcnt;
	// Raised by each notification. An open file whose own copy differs has news to read.
	atomic_t event;
	wait_queue_head_t poll;
	list_head buffers;
};

// One open text attribute file.
struct sysfs_buffer {
	// Valid bytes in page after the last show.
	size_t count;
	loff_t pos;
	// Allocated at the first read or write and then used for both directions.
	char *page;
	const sysfs_ops *ops;
	mutex mutex;
	// Set at open, after a write is copied in and when poll reports an event; the next read then
	// calls show again.
	int needs_read_fill;
	// The node's event count as it was just before the last show.
	int event;
	list_head list;
};

// One deferred call. It holds a reference on the kobject and on the owner module until the call
// has run.
struct sysfs_schedule_callback_struct {
	list_head workq_list;
	kobject *kobj;
	void (*func)(void *);
	void *data;
	module *owner;
	work_struct work;
};
}

namespace {
// Guards s_attr.open and the buffer lists. It is taken with interrupts off, so sysfs_notify_dirent
// can be called where sleeping is not allowed.
DEFINE_SPINLOCK(sysfs_open_dirent_lock);

DEFINE_MUTEX(sysfs_workq_mutex);
LIST_HEAD(sysfs_workq);
workqueue_struct *sysfs_workqueue;

sysfs_dirent *file_sd(file *f) { return static_cast<sysfs_dirent *>(f->f_path.dentry->d_fsdata); }

// Runs show into the page and records its length. Active references are held around the callback,
// so removal waits for it.
int fill_read_buffer(dentry *dentry, sysfs_buffer *buffer)
{
	auto *attr_sd = static_cast<sysfs_dirent *>(dentry->d_fsdata);
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	const sysfs_ops *ops = buffer->ops;

	if (!buffer->page)
		buffer->page = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (!buffer->page)
		return -ENOMEM;

	if (!sysfs_get_active_two(attr_sd))
		return -ENODEV;
	// Sampled before show runs. If 5 is sampled and a notification during show makes it 6, the
	// next poll sees the difference and reports it; sampling afterwards could lose that change.
	buffer->event = __atomic_load_n(&attr_sd->s_attr.open->event.counter, __ATOMIC_SEQ_CST);
	ssize_t count = ops->show(kobj, attr_sd->s_attr.attr, buffer->page);
	sysfs_put_active_two(attr_sd);

	// A show that fills the page (or claims more) overran the room it was given.
	if (count >= (ssize_t)PAGE_SIZE) {
		__print_symbol("fill_read_buffer: %s returned bad count\n", (unsigned long)ops->show);
		count = PAGE_SIZE - 1;
	}
	// needs_read_fill keeps its value after an error, so no failed fill is taken for fresh data.
	if (count < 0)
		return (int)count;
	buffer->needs_read_fill = 0;
	buffer->count = (size_t)count;
	return 0;
}

ssize_t sysfs_read_file(file *f, char __user *buf, size_t count, loff_t *ppos)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	ssize_t retval = 0;

	mutex_lock(&buffer->mutex);
	// Later chunks of one read come from the same page, so they fit together. Going back to offset
	// 0 calls show again, which lets a poller seek and reread without reopening.
	if (buffer->needs_read_fill || *ppos == 0) {
		retval = fill_read_buffer(f->f_path.dentry, buffer);
		if (retval)
			goto out;
	}
	retval = simple_read_from_buffer(buf, count, ppos, buffer->page, buffer->count);
out:
	mutex_unlock(&buffer->mutex);
	return retval;
}

// Copies one write into the page and returns how many bytes it took, at most PAGE_SIZE - 1. The
// write's offset plays no part: each call starts at the beginning of the page.
int fill_write_buffer(sysfs_buffer *buffer, const char __user *buf, size_t count)
{
	if (!buffer->page)
		buffer->page = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (!buffer->page)
		return -ENOMEM;
	// The last byte of the page stays 0 for the store's parser.
	if (count >= PAGE_SIZE)
		count = PAGE_SIZE - 1;
	if (copy_from_user(buffer->page, buf, count))
		return -EFAULT;
	buffer->needs_read_fill = 1;
	buffer->page[count] = 0;
	return (int)count;
}

int flush_write_buffer(dentry *dentry, sysfs_buffer *buffer, size_t count)
{
	auto *attr_sd = static_cast<sysfs_dirent *>(dentry->d_fsdata);
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	if (!sysfs_get_active_two(attr_sd))
		return -ENODEV;
	ssize_t rc = buffer->ops->store(kobj, attr_sd->s_attr.attr, buffer->page, count);
	sysfs_put_active_two(attr_sd);
	return (int)rc;
}

// Each write call leads to one store call, so a value split over two writes reaches the owner as
// two separate values. The position advances by what store returns.
ssize_t sysfs_write_file(file *f, const char __user *buf, size_t count, loff_t *ppos)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	mutex_lock(&buffer->mutex);
	ssize_t len = fill_write_buffer(buffer, buf, count);
	if (len > 0)
		len = flush_write_buffer(f->f_path.dentry, buffer, (size_t)len);
	if (len > 0)
		*ppos += len;
	mutex_unlock(&buffer->mutex);
	return len;
}

// Attaches buffer to the node's open state, making that state on the first open.
int sysfs_get_open_dirent(sysfs_dirent *sd, sysfs_buffer *buffer)
{
	sysfs_open_dirent *od, *new_od = nullptr;
	unsigned long flags;
retry:
	spin_lock_irqsave(&sysfs_open_dirent_lock, flags);
	// Installs the state made on an earlier round, unless another opener was faster; that opener's
	// state is then used and new_od is freed below.
	if (!sd->s_attr.open && new_od) {
		sd->s_attr.open = new_od;
		new_od = nullptr;
	}
	od = sd->s_attr.open;
	if (od) {
		__atomic_add_fetch(&od->refcnt.counter, 1, __ATOMIC_SEQ_CST);
		list_add_tail(&buffer->list, &od->buffers);
	}
	spin_unlock_irqrestore(&sysfs_open_dirent_lock, flags);
	if (od) {
		kfree(new_od);
		return 0;
	}

	// The allocation may sleep, so it is made without the spinlock and the test is repeated.
	new_od = static_cast<sysfs_open_dirent *>(kmalloc(sizeof(*new_od), GFP_KERNEL));
	if (!new_od)
		return -ENOMEM;
	// Starts at 0 because the retry adds this opener's own count.
	new_od->refcnt.counter = 0;
	// Starts at 1 while a new buffer's copy is 0, so a poll before the first read reports an
	// event.
	new_od->event.counter = 1;
	init_waitqueue_head(&new_od->poll);
	INIT_LIST_HEAD(&new_od->buffers);
	goto retry;
}

// Detaches a buffer; the last one also clears the node's pointer under the lock, so a later open
// makes new state. With other buffers left, od is set to null and the kfree does nothing.
void sysfs_put_open_dirent(sysfs_dirent *sd, sysfs_buffer *buffer)
{
	sysfs_open_dirent *od = sd->s_attr.open;
	unsigned long flags;
	spin_lock_irqsave(&sysfs_open_dirent_lock, flags);
	list_del(&buffer->list);
	if (__atomic_sub_fetch(&od->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		sd->s_attr.open = nullptr;
	else
		od = nullptr;
	spin_unlock_irqrestore(&sysfs_open_dirent_lock, flags);
	kfree(od);
}

// Checks that the requested modes are backed by both permission bits and callbacks, then attaches
// a new buffer to the node's shared state.
int sysfs_open_file(inode *inode, file *f)
{
	sysfs_dirent *attr_sd = file_sd(f);
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	const sysfs_ops *ops;
	sysfs_buffer *buffer;
	int error;

	char *p = d_path(&f->f_path, last_sysfs_file, sizeof(last_sysfs_file));
	// d_path builds the string at the end of the buffer, so it is moved to the front with its
	// terminator. The ranges can overlap, which rules out memcpy.
	if (!IS_ERR(p))
		memmove(last_sysfs_file, p, strlen(p) + 1);

	if (!sysfs_get_active_two(attr_sd))
		return -ENODEV;

	if (kobj->ktype && kobj->ktype->sysfs_ops) {
		ops = kobj->ktype->sysfs_ops;
	} else {
		WARN(1, KERN_ERR "missing sysfs attribute operations for kobject: %s\n", kobject_name(kobj));
		error = -EACCES;
		goto err_out;
	}

	error = -EACCES;
	// The mode bits are tested here too, because a privileged opener passes the usual permission
	// check even where no write bit is set.
	if ((f->f_mode & FMODE_WRITE) && (!(inode->i_mode & S_IWUGO) || !ops->store))
		goto err_out;
	if ((f->f_mode & FMODE_READ) && (!(inode->i_mode & S_IRUGO) || !ops->show))
		goto err_out;

	error = -ENOMEM;
	buffer = static_cast<sysfs_buffer *>(kzalloc(sizeof(*buffer), GFP_KERNEL));
	if (!buffer)
		goto err_out;
	mutex_init(&buffer->mutex);
	buffer->needs_read_fill = 1;
	buffer->ops = ops;
	f->private_data = buffer;

	error = sysfs_get_open_dirent(attr_sd, buffer);
	if (error) {
		kfree(buffer);
		f->private_data = nullptr;
		goto err_out;
	}
	sysfs_put_active_two(attr_sd);
	return 0;

err_out:
	sysfs_put_active_two(attr_sd);
	return error;
}

int sysfs_release(inode *, file *f)
{
	sysfs_dirent *sd = file_sd(f);
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	sysfs_put_open_dirent(sd, buffer);
	kfree(buffer->page);
	kfree(buffer);
	return 0;
}

// The file is always readable and writable to poll. POLLERR and POLLPRI are added when the node
// was removed or notified since this file's last show, and they stay until a read samples the new
// count.
unsigned int sysfs_poll(file *f, poll_table *wait)
{
	auto *buffer = static_cast<sysfs_buffer *>(f->private_data);
	sysfs_dirent *attr_sd = file_sd(f);
	sysfs_open_dirent *od = attr_sd->s_attr.open;

	if (!sysfs_get_active_two(attr_sd))
		goto trigger;
	poll_wait(f, &od->poll, wait);
	sysfs_put_active_two(attr_sd);
	if (buffer->event != __atomic_load_n(&od->event.counter, __ATOMIC_SEQ_CST))
		goto trigger;
	return DEFAULT_POLLMASK;

trigger:
	buffer->needs_read_fill = 1;
	return DEFAULT_POLLMASK | POLLERR | POLLPRI;
}

// The entry leaves the list only after the callback has run, so another request for the same
// kobject gets -EAGAIN until then.
void sysfs_schedule_callback_work(work_struct *work)
{
	auto *ss = container_of(work, sysfs_schedule_callback_struct, work);
	(ss->func)(ss->data);
	kobject_put(ss->kobj);
	module_put(ss->owner);
	mutex_lock(&sysfs_workq_mutex);
	list_del(&ss->workq_list);
	mutex_unlock(&sysfs_workq_mutex);
	kfree(ss);
}
}  // namespace

extern "C" {
const file_operations sysfs_file_operations = {
	.llseek = generic_file_llseek,
	.read = sysfs_read_file,
	.write = sysfs_write_file,
	.poll = sysfs_poll,
	.open = sysfs_open_file,
	.release = sysfs_release,
};

// Adds a text or binary attribute node, as type says. The node keeps the pointer to attr, so the
// attribute must outlive it.
int sysfs_add_file_mode(sysfs_dirent *dir_sd, const attribute *attr, int type, umode_t amode)
{
	umode_t mode = (umode_t)((amode & S_IALLUGO) | S_IFREG);
	sysfs_dirent *sd = sysfs_new_dirent(attr->name, mode, type);
	if (!sd)
		return -ENOMEM;
	// For a binary attribute this is the address of its embedded attr; fs/sysfs/bin.cpp reads the
	// pointer back as s_bin_attr.bin_attr.
	sd->s_attr.attr = const_cast<attribute *>(attr);

	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, dir_sd);
	int rc = sysfs_add_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	if (rc)
		sysfs_put(sd);
	return rc;
}

int sysfs_add_file(sysfs_dirent *dir_sd, const attribute *attr, int type)
{
	return sysfs_add_file_mode(dir_sd, attr, type, attr->mode);
}

int sysfs_create_file(kobject *kobj, const attribute *attr)
{
	if (!sysfs_ve_sb())
		return 0;
	BUG_ON(!kobj || !attr);
	// A kobject made while there was no sysfs has no directory.
	if (!kobj->sd)
		return -ENOENT;
	return sysfs_add_file(kobj->sd, attr, SYSFS_KOBJ_ATTR);
}
EXPORT_SYMBOL(sysfs_create_file);

void sysfs_remove_file(kobject *kobj, const attribute *attr)
{
	if (!sysfs_ve_sb())
		return;
	sysfs_hash_and_remove(kobj->sd, attr->name);
}
EXPORT_SYMBOL(sysfs_remove_file);

// With no group name the kobject's own directory is used. Both ways take a reference on the
// directory, so one put at the end serves both.
int sysfs_add_file_to_group(kobject *kobj, const attribute *attr, const char *group)
{
	sysfs_dirent *dir_sd;
	if (group)
		dir_sd = kobj->sd ? sysfs_get_dirent(kobj->sd, group) : nullptr;
	else
		dir_sd = sysfs_get(kobj->sd);
	if (!dir_sd)
		return -ENOENT;
	int error = sysfs_add_file(dir_sd, attr, SYSFS_KOBJ_ATTR);
	sysfs_put(dir_sd);
	return error;
}
EXPORT_SYMBOL(sysfs_add_file_to_group);

void sysfs_remove_file_from_group(kobject *kobj, const attribute *attr, const char *group)
{
	sysfs_dirent *dir_sd;
	if (group)
		dir_sd = kobj->sd ? sysfs_get_dirent(kobj->sd, group) : nullptr;
	else
		dir_sd = sysfs_get(kobj->sd);
	if (dir_sd) {
		sysfs_hash_and_remove(dir_sd, attr->name);
		sysfs_put(dir_sd);
	}
}
EXPORT_SYMBOL(sysfs_remove_file_from_group);

// Changes the mode on the inode through sysfs_setattr and then in the node, from which a later
// inode would be built. sysfs_rename_mutex keeps the path steady for sysfs_get_dentry.
int sysfs_chmod_file(kobject *kobj, attribute *attr, umode_t mode)
{
	sysfs_dirent *victim_sd = kobj->sd ? sysfs_get_dirent(kobj->sd, attr->name) : nullptr;
	if (!victim_sd)
		return -ENOENT;

	int rc;
	mutex_lock(&sysfs_rename_mutex);
	dentry *victim = sysfs_get_dentry(victim_sd);
	if (IS_ERR(victim)) {
		rc = (int)PTR_ERR(victim);
	} else {
		inode *inode = victim->d_inode;
		mutex_lock(&inode->i_mutex);
		iattr newattrs = {};
		// Only permission bits come from the caller; the file type stays that of the inode.
		newattrs.ia_mode = (umode_t)((mode & S_IALLUGO) | (inode->i_mode & S_IFMT));
		newattrs.ia_valid = ATTR_MODE | ATTR_CTIME;
		newattrs.ia_ctime = current_fs_time(inode->i_sb);
		rc = sysfs_setattr(victim, &newattrs);
		if (rc == 0) {
			fsnotify_change(victim, newattrs.ia_valid);
			mutex_lock(&sysfs_mutex);
			victim_sd->s_mode = newattrs.ia_mode;
			mutex_unlock(&sysfs_mutex);
		}
		mutex_unlock(&inode->i_mutex);
		dput(victim);
	}
	mutex_unlock(&sysfs_rename_mutex);
	sysfs_put(victim_sd);
	return rc;
}
EXPORT_SYMBOL(sysfs_chmod_file);

// Raises the count before waking, so a woken poller already sees a difference. Without an open
// file there is no state and nothing to do.
void sysfs_notify_dirent(sysfs_dirent *sd)
{
	// Only attribute nodes have open state; the same slot of a directory is its child list.
	if (!sd || sysfs_type(sd) != SYSFS_KOBJ_ATTR)
		return;
	unsigned long flags;
	spin_lock_irqsave(&sysfs_open_dirent_lock, flags);
	sysfs_open_dirent *od = sd->s_attr.open;
	if (od) {
		__atomic_add_fetch(&od->event.counter, 1, __ATOMIC_SEQ_CST);
		wake_up_interruptible(&od->poll);
	}
	spin_unlock_irqrestore(&sysfs_open_dirent_lock, flags);
}
EXPORT_SYMBOL(sysfs_notify_dirent);

// Finds the node from the optional directory and attribute names, then notifies it. The lookups
// take no reference, so sysfs_mutex is held until the notification is done. That mutex can sleep;
// callers that may not sleep need sysfs_notify_dirent.
void sysfs_notify(kobject *k, const char *dir, const char *attr)
{
	mutex_lock(&sysfs_mutex);
	sysfs_dirent *sd = k->sd;
	if (sd && dir)
		sd = sysfs_find_dirent(sd, dir);
	if (sd && attr)
		sd = sysfs_find_dirent(sd, attr);
	if (sd)
		sysfs_notify_dirent(sd);
	mutex_unlock(&sysfs_mutex);
}
EXPORT_SYMBOL(sysfs_notify);

// Runs func later on the sysfsd thread. A store that removed its own attribute directly would wait
// in sysfs_deactivate for the active reference its own call holds, and so never return.
int sysfs_schedule_callback(kobject *kobj, void (*func)(void *), void *data, module *owner)
{
	// Keeps the module that holds func loaded until the work has run; each failure below gives
	// this reference back.
	if (!try_module_get(owner))
		return -ENODEV;

	mutex_lock(&sysfs_workq_mutex);
	for (sysfs_schedule_callback_struct *ss :
	     list_entries(&sysfs_workq, &sysfs_schedule_callback_struct::workq_list)) {
		if (ss->kobj == kobj) {
			mutex_unlock(&sysfs_workq_mutex);
			module_put(owner);
			return -EAGAIN;
		}
	}
	mutex_unlock(&sysfs_workq_mutex);

	if (!sysfs_workqueue) {
		sysfs_workqueue = create_singlethread_workqueue("sysfsd");
		if (!sysfs_workqueue) {
			module_put(owner);
			return -ENOMEM;
		}
	}

	auto *ss = static_cast<sysfs_schedule_callback_struct *>(kmalloc(sizeof(sysfs_schedule_callback_struct), GFP_KERNEL));
	if (!ss) {
		module_put(owner);
		return -ENOMEM;
	}
	// Keeps the kobject in memory until the worker drops it after the callback.
	kobject_get(kobj);
	ss->kobj = kobj;
	ss->func = func;
	ss->data = data;
	ss->owner = owner;
	INIT_WORK(&ss->work, sysfs_schedule_callback_work);
	INIT_LIST_HEAD(&ss->workq_list);
	// Listed before it is queued, because the worker takes the entry off the list and frees it,
	// perhaps before queue_work returns.
	mutex_lock(&sysfs_workq_mutex);
	list_add_tail(&ss->workq_list, &sysfs_workq);
	mutex_unlock(&sysfs_workq_mutex);
	queue_work(sysfs_workqueue, &ss->work);
	return 0;
}
EXPORT_SYMBOL(sysfs_schedule_callback);
}
