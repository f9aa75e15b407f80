// The bsg nodes: a queue registers "bsg/NAME"; the files of one node share a command queue in
// which written headers run asynchronously and completed ones wait to be read; SG_IO runs one
// header synchronously.
#include "bsg_internal.h"

#include <asm/irqflags.h>
#include <quorv/blkdev.h>
#include <quorv/cdev.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/poll.h>
#include <quorv/printk.h>
#include <quorv/sg.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/uaccess.h>
#include <quorv/wait.h>

namespace {

// Serves character device nodes through which user space sends sg_io_v4 headers to a request
// queue. bsg_write turns each header into a bsg_command and starts its request, bsg_rq_end_io
// moves the command from busy_list to done_list, and bsg_read copies the header back and frees it.
// bsg_mutex guards the minor numbers, the hash of open devices and their ref_count; each device's
// lock guards changes to its lists and counters. A node exists from bsg_register_queue on, and
// open files keep its data and the queue alive past bsg_unregister_queue.
constexpr int BSG_DEFAULT_CMDS = 64;
constexpr int BSG_MAX_DEVS = 32768;
constexpr int BSG_LIST_ARRAY_SIZE = 8;
constexpr unsigned long BSG_F_BLOCK = 1UL << 1;
constexpr unsigned int SGIO_IOC_GET_QUEUE_DEPTH = 0x2270;
constexpr unsigned int SGIO_IOC_SET_QUEUE_DEPTH = 0x2271;

// One open queue, shared by every file of its node.
struct bsg_device {
	request_queue *queue;
	spinlock_t lock;
	list_head busy_list;
	list_head done_list;
	list_head dev_list;
	int ref_count;  // open files
	int queued_cmds;  // submitted and not yet freed
	int done_cmds;  // on done_list
	// Wakes readers, pollers and the last close when a command completes.
	wait_queue_head_t wq_done;
	// Wakes pollers when a freed command makes room under max_queue.
	wait_queue_head_t wq_free;
	char name[20];
	// Upper limit for queued_cmds, so results not yet read count against it too.
	int max_queue;
	unsigned long flags;
};

// One written header, from bsg_alloc_command to bsg_free_command. b and bidi_bio keep the
// request's first bios, because rq->bio moves on as the request completes. sense is handed to
// bsg_map_hdr and so has to live as long as the request.
struct bsg_command {
	bsg_device *bd;
	list_head list;
	request *rq;
	bio *b;
	bio *bidi_bio;
	int err;
	sg_io_v4 hdr;
	char sense[SCSI_SENSE_BUFFERSIZE];
};

DEFINE_MUTEX(bsg_mutex);
idr bsg_minor_idr;
list_head bsg_device_list[BSG_LIST_ARRAY_SIZE];
class_ *bsg_class;
int bsg_major;
kmem_cache *bsg_cmd_cachep;
cdev bsg_cdev;

// The mask acts as a modulo only while the array size is a power of two. Minors 3 and 11 both land
// in chain 3.
list_head *bsg_dev_idx_hash(int index) { return &bsg_device_list[index & (BSG_LIST_ARRAY_SIZE - 1)]; }

int iminor_of(const inode *inode) { return (int)MINOR(inode->i_rdev); }

// Reads and writes block unless the file is non-blocking.
void bsg_set_block(bsg_device *bd, const file *filp)
{
	// The flag sits in the shared bsg_device, so each read and write sets it afresh from its own
	// file.
	if (filp->f_flags & O_NONBLOCK)
		bd->flags &= ~BSG_F_BLOCK;
	else
		bd->flags |= BSG_F_BLOCK;
}

// Reserves a place in queued_cmds before allocating, because the allocation may sleep and so
// cannot happen under the spinlock; if it fails, the place is given back. A full queue is refused
// at once with -EINVAL, even on a blocking file.
bsg_command *bsg_alloc_command(bsg_device *bd)
{
	spin_lock_irq(&bd->lock);
	if (bd->queued_cmds >= bd->max_queue) {
		spin_unlock_irq(&bd->lock);
		return (bsg_command *)ERR_PTR(-EINVAL);
	}
	bd->queued_cmds++;
	spin_unlock_irq(&bd->lock);
	bsg_command *bc = (bsg_command *)kmem_cache_zalloc(bsg_cmd_cachep, GFP_KERNEL);
	if (!bc) {
		spin_lock_irq(&bd->lock);
		bd->queued_cmds--;
		spin_unlock_irq(&bd->lock);
		return (bsg_command *)ERR_PTR(-ENOMEM);
	}
	bc->bd = bd;
	INIT_LIST_HEAD(&bc->list);
	return bc;
}

void bsg_free_command(bsg_command *bc)
{
	// Read first, since bc is gone by the time the counter is lowered.
	bsg_device *bd = bc->bd;
	kmem_cache_free(bsg_cmd_cachep, bc);
	unsigned long flags;
	spin_lock_irqsave(&bd->lock, flags);
	bd->queued_cmds--;
	spin_unlock_irqrestore(&bd->lock, flags);
	wake_up(&bd->wq_free);
}

// Completion, possibly from an interrupt: the command moves to the done list.
void bsg_rq_end_io(request *rq, int)
{
	bsg_command *bc = (bsg_command *)rq->end_io_data;
	bsg_device *bd = bc->bd;
	// Until now the field held the start time in jiffies, set by bsg_add_command; from here on it
	// holds elapsed milliseconds.
	bc->hdr.duration = jiffies_to_msecs(jiffies - bc->hdr.duration);
	unsigned long flags;
	spin_lock_irqsave(&bd->lock, flags);
	list_del(&bc->list);
	list_add_tail(&bc->list, &bd->done_list);
	bd->done_cmds++;
	spin_unlock_irqrestore(&bd->lock, flags);
	wake_up(&bd->wq_done);
}

void bsg_add_command(bsg_device *bd, request_queue *q, bsg_command *bc, request *rq)
{
	// Requests go to the head of the queue unless the header asks for the tail.
	int at_head = !(bc->hdr.flags & BSG_FLAG_Q_AT_TAIL);
	bc->rq = rq;
	bc->b = rq->bio;
	if (rq->next_rq)
		bc->bidi_bio = rq->next_rq->bio;
	bc->hdr.duration = (u32)jiffies;
	spin_lock_irq(&bd->lock);
	// The command is on busy_list and end_io_data is set before the request starts, because
	// completion may run at once and uses both.
	list_add_tail(&bc->list, &bd->busy_list);
	spin_unlock_irq(&bd->lock);
	rq->end_io_data = bc;
	blk_execute_rq_nowait(q, nullptr, rq, at_head, bsg_rq_end_io);
}

// The first completed command, waiting for one on a blocking file.
bsg_command *bsg_get_done_cmd(bsg_device *bd)
{
	for (;;) {
		spin_lock_irq(&bd->lock);
		if (bd->done_cmds) {
			bsg_command *bc = list_first_entry(&bd->done_list, bsg_command, list);
			list_del(&bc->list);
			bd->done_cmds--;
			spin_unlock_irq(&bd->lock);
			return bc;
		}
		bool block = bd->flags & BSG_F_BLOCK;
		spin_unlock_irq(&bd->lock);
		if (!block)
			return (bsg_command *)ERR_PTR(-EAGAIN);
		// Another reader may take the command between the wakeup and the lock, so the loop tests
		// done_cmds again. A signal ends the wait with -ERESTARTSYS.
		if (wait_event_interruptible(bd->wq_done, bd->done_cmds))
			return (bsg_command *)ERR_PTR(-ERESTARTSYS);
	}
}

// At the last close: waits for every command in the driver, then discards all results.
int bsg_complete_all_commands(bsg_device *bd)
{
	// Makes bsg_get_done_cmd wait when nothing is done yet, where a non-blocking file would get
	// -EAGAIN and end the drain early.
	bd->flags |= BSG_F_BLOCK;
	wait_event(bd->wq_done, list_empty(&bd->busy_list));
	int ret = 0;
	for (;;) {
		spin_lock_irq(&bd->lock);
		// A command counts until it is freed, so zero means that nothing is left on either list.
		bool none = !bd->queued_cmds;
		spin_unlock_irq(&bd->lock);
		if (none)
			break;
		bsg_command *bc = bsg_get_done_cmd(bd);
		if (IS_ERR(bc))
			break;
		int tret = blk_complete_sgv4_hdr_rq(bc->rq, &bc->hdr, bc->b, bc->bidi_bio);
		// Keeps the first error while the remaining commands are still drained.
		if (!ret)
			ret = tret;
		bsg_free_command(bc);
	}
	return ret;
}

// A call that moved some headers reports their bytes, whatever stopped it: they are queued
// (or read) and must not be lost behind an error.
ssize_t bsg_result(size_t bytes, int ret) { return bytes ? (ssize_t)bytes : ret; }

ssize_t bsg_read(file *filp, char __user *buf, size_t count, loff_t *ppos)
{
	bsg_device *bd = (bsg_device *)filp->private_data;
	bsg_set_block(bd, filp);
	// Only whole headers are accepted; a count of 0 passes and returns 0.
	if (count % sizeof(sg_io_v4))
		return -EINVAL;
	size_t done = 0;
	int ret = 0;
	for (size_t n = count / sizeof(sg_io_v4); n; n--) {
		bsg_command *bc = bsg_get_done_cmd(bd);
		if (IS_ERR(bc)) {
			ret = (int)PTR_ERR(bc);
			break;
		}
		ret = blk_complete_sgv4_hdr_rq(bc->rq, &bc->hdr, bc->b, bc->bidi_bio);
		if (copy_to_user(buf, &bc->hdr, sizeof(bc->hdr)))
			ret = -EFAULT;
		// Freed whether or not the copy worked: the request is finished, so each result can be
		// fetched only once.
		bsg_free_command(bc);
		if (ret)
			break;
		buf += sizeof(sg_io_v4);
		done += sizeof(sg_io_v4);
	}
	*ppos = (loff_t)done;
	return bsg_result(done, ret);
}

ssize_t bsg_write(file *filp, const char __user *buf, size_t count, loff_t *ppos)
{
	bsg_device *bd = (bsg_device *)filp->private_data;
	bsg_set_block(bd, filp);
	if (count % sizeof(sg_io_v4))
		return -EINVAL;
	unsigned int has_write_perm = filp->f_mode & FMODE_WRITE;
	request_queue *q = bd->queue;
	size_t done = 0;
	int ret = 0;
	bsg_command *bc = nullptr;
	for (size_t n = count / sizeof(sg_io_v4); n; n--) {
		bc = bsg_alloc_command(bd);
		if (IS_ERR(bc)) {
			ret = (int)PTR_ERR(bc);
			// Keeps the error pointer away from the cleanup after the loop.
			bc = nullptr;
			break;
		}
		if (copy_from_user(&bc->hdr, buf, sizeof(bc->hdr))) {
			ret = -EFAULT;
			break;
		}
		request *rq = bsg_map_hdr(q, &bc->hdr, has_write_perm, bc->sense);
		if (IS_ERR(rq)) {
			ret = (int)PTR_ERR(rq);
			break;
		}
		bsg_add_command(bd, q, bc, rq);
		// Completion and bsg_read own the command now; clearing bc keeps the cleanup below from
		// freeing it.
		bc = nullptr;
		buf += sizeof(sg_io_v4);
		done += sizeof(sg_io_v4);
	}
	// Still set only if a header failed before its request was started. If the third of three
	// fails, the first two run on and the call returns the size of two headers.
	if (bc)
		bsg_free_command(bc);
	*ppos = (loff_t)done;
	return bsg_result(done, ret);
}

unsigned int bsg_poll(file *filp, poll_table *wait)
{
	bsg_device *bd = (bsg_device *)filp->private_data;
	// Both wait queues are registered before the state is tested, so a completion in between still
	// wakes the poller.
	poll_wait(filp, &bd->wq_done, wait);
	poll_wait(filp, &bd->wq_free, wait);
	unsigned int mask = 0;
	spin_lock_irq(&bd->lock);
	if (!list_empty(&bd->done_list))
		mask |= POLLIN | POLLRDNORM;
	if (bd->queued_cmds < bd->max_queue)
		mask |= POLLOUT;
	spin_unlock_irq(&bd->lock);
	return mask;
}

// Works without a bsg_command, so it neither counts against max_queue nor shows up in bsg_read.
// sense can live on the stack because blk_execute_rq returns only after the request has ended.
int bsg_sg_io(bsg_device *bd, fmode_t mode, void __user *uarg)
{
	sg_io_v4 hdr;
	if (copy_from_user(&hdr, uarg, sizeof(hdr)))
		return -EFAULT;
	char sense[SCSI_SENSE_BUFFERSIZE];
	request *rq = bsg_map_hdr(bd->queue, &hdr, mode & FMODE_WRITE, sense);
	if (IS_ERR(rq))
		return (int)PTR_ERR(rq);
	// Saved before execution, as rq->bio no longer points at the first bio once the request has
	// completed.
	bio *b = rq->bio;
	bio *bidi_bio = rq->next_rq ? rq->next_rq->bio : nullptr;
	int at_head = !(hdr.flags & BSG_FLAG_Q_AT_TAIL);
	unsigned long start = jiffies;
	blk_execute_rq(bd->queue, nullptr, rq, at_head);
	hdr.duration = jiffies_to_msecs(jiffies - start);
	int ret = blk_complete_sgv4_hdr_rq(rq, &hdr, b, bidi_bio);
	if (copy_to_user(uarg, &hdr, sizeof(hdr)))
		return -EFAULT;
	return ret;
}

long bsg_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	bsg_device *bd = (bsg_device *)filp->private_data;
	void __user *uarg = (void __user *)arg;
	int depth;
	switch (cmd) {
	case SGIO_IOC_GET_QUEUE_DEPTH:
		return copy_to_user(uarg, &bd->max_queue, sizeof(int)) ? -EFAULT : 0;
	case SGIO_IOC_SET_QUEUE_DEPTH:
		if (copy_from_user(&depth, uarg, sizeof(depth)))
			return -EFAULT;
		if (depth < 1)
			return -EINVAL;
		spin_lock_irq(&bd->lock);
		// Lowering the limit cancels nothing: with 10 commands queued and a limit of 4, writes are
		// refused until fewer than 4 remain.
		bd->max_queue = depth;
		spin_unlock_irq(&bd->lock);
		return 0;
	case SGIO_IOC_GET_VERSION:
	case SCSI_IOC_GET_IDLUN:
	case SCSI_IOC_GET_BUS:
	case SGIO_IOC_SET_TIMEOUT:
	case SGIO_IOC_GET_TIMEOUT:
	case SGIO_IOC_GET_RESERVED:
	case SGIO_IOC_SET_RESERVED:
	case SGIO_IOC_EMULATED_HOST:
	case SCSI_IOC_SEND_COMMAND:
		return scsi_cmd_ioctl(bd->queue, nullptr, filp->f_mode, cmd, uarg);
	case SG_IO:
		return bsg_sg_io(bd, filp->f_mode, uarg);
	default:
		return -ENOTTY;
	}
}

void bsg_kref_release_function(kref *ref)
{
	bsg_class_device *bcd = container_of(ref, bsg_class_device, ref);
	// Read before the callback, after which bcd is not touched again. The put matches the
	// get_device in bsg_register_queue.
	device *parent = bcd->parent;
	if (bcd->release)
		bcd->release(parent);
	put_device(parent);
}

// The node's shared device: found in its hash chain or made (bsg_mutex held).
bsg_device *bsg_get_device_locked(int minor, request_queue *q, const file *filp)
{
	bsg_device *bd;
	list_for_each_entry(bd, bsg_dev_idx_hash(minor), dev_list) {
		// Different minors can share a chain, so the queue decides the match.
		if (bd->queue == q) {
			bd->ref_count++;
			return bd;
		}
	}
	// Nonzero means that no reference could be taken. One reference serves the whole bsg_device,
	// however many files share it, and the last bsg_release drops it.
	if (blk_get_queue(q))
		return (bsg_device *)ERR_PTR(-ENXIO);
	bd = (bsg_device *)kzalloc(sizeof(*bd), GFP_KERNEL);
	if (!bd) {
		blk_put_queue(q);
		return (bsg_device *)ERR_PTR(-ENOMEM);
	}
	spin_lock_init(&bd->lock);
	bd->max_queue = BSG_DEFAULT_CMDS;
	INIT_LIST_HEAD(&bd->busy_list);
	INIT_LIST_HEAD(&bd->done_list);
	init_waitqueue_head(&bd->wq_free);
	init_waitqueue_head(&bd->wq_done);
	bd->queue = q;
	bsg_set_block(bd, filp);
	bd->ref_count = 1;
	list_add(&bd->dev_list, bsg_dev_idx_hash(minor));
	// Copies at most 19 characters into zeroed memory, so the name always ends in a null byte.
	strncpy(bd->name, dev_name(q->bsg_dev.class_dev), sizeof(bd->name) - 1);
	return bd;
}

int bsg_open(inode *inode, file *filp)
{
	lock_kernel();
	int minor = iminor_of(inode);
	mutex_lock(&bsg_mutex);
	bsg_class_device *bcd = (bsg_class_device *)idr_find(&bsg_minor_idr, minor);
	bsg_device *bd;
	if (!bcd) {
		bd = (bsg_device *)ERR_PTR(-ENODEV);
	} else {
		// Every open file holds its own reference on the node, dropped in bsg_release, or right
		// here if no device can be had.
		kref_get(&bcd->ref);
		bd = bsg_get_device_locked(minor, bcd->queue, filp);
		if (IS_ERR(bd))
			kref_put(&bcd->ref, bsg_kref_release_function);
	}
	mutex_unlock(&bsg_mutex);
	unlock_kernel();
	if (IS_ERR(bd))
		return (int)PTR_ERR(bd);
	filp->private_data = bd;
	return 0;
}

int bsg_release(inode *, file *filp)
{
	bsg_device *bd = (bsg_device *)filp->private_data;
	filp->private_data = nullptr;
	// Saved because bd may be freed before the final puts.
	request_queue *q = bd->queue;
	mutex_lock(&bsg_mutex);
	// Counting down and unlinking in one hold of bsg_mutex keeps an open from finding a device
	// about to be freed. The wait for commands, which can be long, then runs without the mutex.
	bool last = --bd->ref_count == 0;
	if (last)
		list_del(&bd->dev_list);
	mutex_unlock(&bsg_mutex);
	int ret = 0;
	if (last) {
		ret = bsg_complete_all_commands(bd);
		kfree(bd);
	}
	// Must come before blk_put_queue: bsg_dev is embedded in the queue, which the last put may
	// free.
	kref_put(&q->bsg_dev.ref, bsg_kref_release_function);
	if (last)
		blk_put_queue(q);
	return ret;
}

const file_operations bsg_fops = {
	.owner = THIS_MODULE,
	.read = bsg_read,
	.write = bsg_write,
	.poll = bsg_poll,
	.unlocked_ioctl = bsg_ioctl,
	.open = bsg_open,
	.release = bsg_release,
};

// The string is newly allocated, and the caller has to free it.
char *bsg_devnode(device *dev, umode_t *) { return kasprintf(GFP_KERNEL, "bsg/%s", dev_name(dev)); }

}  // namespace

extern "C" {

// Creates the node for a queue, named after the parent when name is null. A queue without
// request_fn gets no node, yet the call reports success.
int bsg_register_queue(request_queue *q, device *parent, const char *name, void (*release)(device *))
{
	if (!q->request_fn)
		return 0;
	bsg_class_device *bcd = &q->bsg_dev;
	// Leaves class_dev null until the node exists; bsg_unregister_queue takes null to mean that
	// there is nothing to undo.
	memset(bcd, 0, sizeof(*bcd));
	int minor, ret;
	mutex_lock(&bsg_mutex);
	// Allocates ahead, where sleeping is allowed, the memory that idr_get_new may need.
	if (!idr_pre_get(&bsg_minor_idr, GFP_KERNEL)) {
		ret = -ENOMEM;
		goto unlock;
	}
	ret = idr_get_new(&bsg_minor_idr, bcd, &minor);
	if (ret < 0)
		goto unlock;
	// Usable minors run from 0 to 32767, the range bsg_init reserves; a larger one is given back
	// to the idr.
	if (minor >= BSG_MAX_DEVS) {
		printk(KERN_ERR "bsg: too many bsg devices\n");
		ret = -EINVAL;
		goto remove_idr;
	}
	bcd->minor = minor;
	bcd->queue = q;
	bcd->parent = get_device(parent);
	bcd->release = release;
	kref_init(&bcd->ref);
	{
		// The enclosing braces end the scope of class_dev before the labels, since C++ forbids a
		// goto past an initialized variable that is still in scope.
		device *class_dev = device_create(bsg_class, parent, MKDEV((u32)bsg_major, (u32)minor),
						  nullptr, "%s", name ? name : dev_name(parent));
		if (IS_ERR(class_dev)) {
			ret = (int)PTR_ERR(class_dev);
			goto put_dev;
		}
		bcd->class_dev = class_dev;
		// The link needs the queue's own sysfs directory, so it is made only if that is already
		// there.
		if (q->kobj.state_in_sysfs) {
			ret = sysfs_create_link(&q->kobj, &class_dev->kobj, "bsg");
			if (ret) {
				device_unregister(class_dev);
				bcd->class_dev = nullptr;
				goto put_dev;
			}
		}
	}
	mutex_unlock(&bsg_mutex);
	return 0;
// Each label falls through to the next, undoing in reverse just the steps that had succeeded.
put_dev:
	put_device(parent);
remove_idr:
	idr_remove(&bsg_minor_idr, minor);
unlock:
	mutex_unlock(&bsg_mutex);
	return ret;
}
EXPORT_SYMBOL(bsg_register_queue);

void bsg_unregister_queue(request_queue *q)
{
	bsg_class_device *bcd = &q->bsg_dev;
	if (!bcd->class_dev)
		return;
	mutex_lock(&bsg_mutex);
	// With the minor gone, new opens get -ENODEV. The kref_put below returns the registration's
	// reference, so with files still open the release callback waits for the last of them to
	// close.
	idr_remove(&bsg_minor_idr, bcd->minor);
	if (q->kobj.state_in_sysfs)
		sysfs_remove_link(&q->kobj, "bsg");
	device_unregister(bcd->class_dev);
	bcd->class_dev = nullptr;
	kref_put(&bcd->ref, bsg_kref_release_function);
	mutex_unlock(&bsg_mutex);
}
EXPORT_SYMBOL(bsg_unregister_queue);

int bsg_init(void)
{
	bsg_cmd_cachep = kmem_cache_create("bsg_cmd", sizeof(bsg_command), 0, 0, nullptr);
	if (!bsg_cmd_cachep) {
		printk(KERN_ERR "bsg: failed creating slab cache\n");
		return -ENOMEM;
	}
	// The idr and the hash chains must be ready before cdev_add, after which bsg_open can run.
	idr_init(&bsg_minor_idr);
	for (list_head &h : bsg_device_list)
		INIT_LIST_HEAD(&h);
	bsg_class = class_create(THIS_MODULE, "bsg");
	if (IS_ERR(bsg_class)) {
		int ret = (int)PTR_ERR(bsg_class);
		kmem_cache_destroy(bsg_cmd_cachep);
		return ret;
	}
	bsg_class->devnode = bsg_devnode;
	u32 devid;
	int ret = alloc_chrdev_region(&devid, 0, BSG_MAX_DEVS, "bsg");
	if (ret)
		goto destroy_class;
	bsg_major = (int)MAJOR(devid);
	cdev_init(&bsg_cdev, &bsg_fops);
	ret = cdev_add(&bsg_cdev, MKDEV((u32)bsg_major, 0), BSG_MAX_DEVS);
	if (ret)
		goto unregister_chrdev;
	printk(KERN_INFO "Block layer SCSI generic (bsg) driver version 0.4 loaded (major %d)\n",
	       bsg_major);
	return 0;
// Falls through so that a late failure also undoes the earlier steps, newest first.
unregister_chrdev:
	unregister_chrdev_region(MKDEV((u32)bsg_major, 0), BSG_MAX_DEVS);
destroy_class:
	class_destroy(bsg_class);
	kmem_cache_destroy(bsg_cmd_cachep);
	return ret;
}
device_initcall(bsg_init);

}  // extern "C"
