// sysfs binary attributes: files of any size that their owners read and write in chunks of at
// most a page through their own callbacks, and may map.
#include "sysfs.h"

#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/kobject.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

extern "C" {
// One open binary attribute file.
struct bin_buffer {
	// Serializes use of the page below, which reads and writes of this open file share, and the
	// setting of mmapped and vm_ops.
	mutex mutex;
	void *buffer;  // one page
	// Set by the first wrapped mapping and kept until release, so later mappings are compared with
	// vm_ops.
	int mmapped;
	const vm_operations_struct *vm_ops;  // what the owner's mmap installed
	// Leads unmap_bin_file from a list entry to the inode whose mappings it must drop.
	file *file;
	hlist_node list;  // in the node's buffers
};
}

namespace {
// Guards every binary node's buffers list against the unmapping at removal.
DEFINE_MUTEX(sysfs_bin_lock);

sysfs_dirent *file_sd(file *f) { return static_cast<sysfs_dirent *>(f->f_path.dentry->d_fsdata); }

// Calls the owner's read with active references on the node and its parent. Removal waits for
// these in sysfs_deactivate, so the node cannot be retired in the middle of the callback. An
// attribute opened for its mmap alone has no read and gives -EIO.
int fill_read(dentry *dentry, char *buffer, loff_t off, size_t count)
{
	auto *attr_sd = static_cast<sysfs_dirent *>(dentry->d_fsdata);
	bin_attribute *attr = attr_sd->s_bin_attr.bin_attr;
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	if (!sysfs_get_active_two(attr_sd))
		return -ENODEV;
	int rc = -EIO;
	if (attr->read)
		rc = (int)attr->read(kobj, attr, buffer, off, count);
	sysfs_put_active_two(attr_sd);
	return rc;
}

// The counterpart of fill_read, with the same references and the same -EIO when the owner has no
// write.
int flush_write(dentry *dentry, char *buffer, loff_t offset, size_t count)
{
	auto *attr_sd = static_cast<sysfs_dirent *>(dentry->d_fsdata);
	bin_attribute *attr = attr_sd->s_bin_attr.bin_attr;
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;
	if (!sysfs_get_active_two(attr_sd))
		return -ENODEV;
	int rc = -EIO;
	if (attr->write)
		rc = (int)attr->write(kobj, attr, buffer, offset, count);
	sysfs_put_active_two(attr_sd);
	return rc;
}

// Cuts a request at the attribute's size (0: unbounded) and at one page; false: past the end.
bool bin_bounds(file *f, loff_t offs, size_t *count)
{
	loff_t size = i_size_read(f->f_path.dentry->d_inode);
	if (*count > PAGE_SIZE)
		*count = PAGE_SIZE;
	// With size 6000, offs 5000 and a count of 4096, the end 9096 is past the size and the count
	// becomes 1000. At offs equal to size the count becomes 0 and the result is still true.
	if (size) {
		if (offs > size)
			return false;
		if (offs + (loff_t)*count > size)
			*count = (size_t)(size - offs);
	}
	return true;
}

ssize_t read(file *f, char __user *userbuf, size_t bytes, loff_t *off)
{
	auto *bb = static_cast<bin_buffer *>(f->private_data);
	loff_t offs = *off;
	size_t count = bytes;
	// Opened in a container without sysfs: there is no buffer.
	if (!bb)
		return -ENODEV;
	if (!bytes)
		return 0;
	if (!bin_bounds(f, offs, &count))
		return 0;

	// The data goes through temp so that bb->mutex is not held during the copy to user space. That
	// copy can fault and need the address-space lock, while mmap is entered with that lock held
	// and then takes bb->mutex; holding both in the opposite order could deadlock.
	auto *temp = static_cast<char *>(kmalloc(count, GFP_KERNEL));
	if (!temp)
		return -ENOMEM;
	mutex_lock(&bb->mutex);
	int rc = fill_read(f->f_path.dentry, static_cast<char *>(bb->buffer), offs, count);
	if (rc < 0) {
		mutex_unlock(&bb->mutex);
		kfree(temp);
		return rc;
	}
	// An owner claiming more than it was asked for gets no more than that.
	if ((size_t)rc > count)
		rc = (int)count;
	memcpy(temp, bb->buffer, (size_t)rc);
	mutex_unlock(&bb->mutex);

	// The position moves only when the whole chunk reached the user.
	ssize_t ret = rc;
	if (copy_to_user(userbuf, temp, (unsigned long)rc))
		ret = -EFAULT;
	else
		*off = offs + rc;
	kfree(temp);
	return ret;
}

ssize_t write(file *f, const char __user *userbuf, size_t bytes, loff_t *off)
{
	auto *bb = static_cast<bin_buffer *>(f->private_data);
	loff_t offs = *off;
	size_t count = bytes;
	if (!bb)
		return -ENODEV;
	if (!bytes)
		return 0;
	if (!bin_bounds(f, offs, &count))
		return 0;

	auto *temp = static_cast<char *>(kmalloc(count, GFP_KERNEL));
	if (!temp)
		return -ENOMEM;
	// Copied in before bb->mutex is taken, for the same lock order as in read.
	if (copy_from_user(temp, userbuf, count)) {
		kfree(temp);
		return -EFAULT;
	}
	mutex_lock(&bb->mutex);
	memcpy(bb->buffer, temp, count);
	int rc = flush_write(f->f_path.dentry, static_cast<char *>(bb->buffer), offs, count);
	mutex_unlock(&bb->mutex);
	// The owner may take less than count; the position moves by what it reports, and an error
	// leaves it alone.
	if (rc > 0)
		*off = offs + rc;
	kfree(temp);
	return rc;
}

// The mapping operations forward to the owner's while the node lives: a removed attribute's
// mappings fault with SIGBUS instead of reaching an owner that may be gone.
bin_buffer *vma_buffer(vm_area_struct *vma) { return static_cast<bin_buffer *>(vma->vm_file->private_data); }

void bin_vma_open(vm_area_struct *vma)
{
	bin_buffer *bb = vma_buffer(vma);
	sysfs_dirent *attr_sd = file_sd(vma->vm_file);
	if (!bb->vm_ops || !bb->vm_ops->open)
		return;
	if (!sysfs_get_active_two(attr_sd))
		return;
	bb->vm_ops->open(vma);
	sysfs_put_active_two(attr_sd);
}

// If the node was already removed, the owner's close is not called for this mapping.
void bin_vma_close(vm_area_struct *vma)
{
	bin_buffer *bb = vma_buffer(vma);
	sysfs_dirent *attr_sd = file_sd(vma->vm_file);
	if (!bb->vm_ops || !bb->vm_ops->close)
		return;
	if (!sysfs_get_active_two(attr_sd))
		return;
	bb->vm_ops->close(vma);
	sysfs_put_active_two(attr_sd);
}

int bin_fault(vm_area_struct *vma, vm_fault *vmf)
{
	bin_buffer *bb = vma_buffer(vma);
	sysfs_dirent *attr_sd = file_sd(vma->vm_file);
	if (!bb->vm_ops || !bb->vm_ops->fault)
		return VM_FAULT_SIGBUS;
	if (!sysfs_get_active_two(attr_sd))
		return VM_FAULT_SIGBUS;
	int ret = bb->vm_ops->fault(vma, vmf);
	sysfs_put_active_two(attr_sd);
	return ret;
}

// This wrapper is in the table for every wrapped mapping, so it is called even when the owner has
// no page_mkwrite. The 0 then lets the write go ahead.
int bin_page_mkwrite(vm_area_struct *vma, vm_fault *vmf)
{
	bin_buffer *bb = vma_buffer(vma);
	sysfs_dirent *attr_sd = file_sd(vma->vm_file);
	if (!bb->vm_ops)
		return VM_FAULT_SIGBUS;
	if (!sysfs_get_active_two(attr_sd))
		return VM_FAULT_SIGBUS;
	int ret = bb->vm_ops->page_mkwrite ? bb->vm_ops->page_mkwrite(vma, vmf) : 0;
	sysfs_put_active_two(attr_sd);
	return ret;
}

int bin_access(vm_area_struct *vma, unsigned long addr, void *buf, int len, int write)
{
	bin_buffer *bb = vma_buffer(vma);
	sysfs_dirent *attr_sd = file_sd(vma->vm_file);
	if (!bb->vm_ops || !bb->vm_ops->access)
		return -EINVAL;
	if (!sysfs_get_active_two(attr_sd))
		return -EINVAL;
	int ret = bb->vm_ops->access(vma, addr, buf, len, write);
	sysfs_put_active_two(attr_sd);
	return ret;
}

// mmap puts this table in place of the owner's, which stays reachable through bb->vm_ops.
const vm_operations_struct bin_vm_ops = {
	.open = bin_vma_open,
	.close = bin_vma_close,
	.fault = bin_fault,
	.page_mkwrite = bin_page_mkwrite,
	.access = bin_access,
};

// Lets the owner set up the mapping first, then saves the operations it installed and substitutes
// the wrappers. Active references cover the owner's callback, and bb->mutex keeps two mappings of
// one open file from setting vm_ops together.
int mmap(file *f, vm_area_struct *vma)
{
	auto *bb = static_cast<bin_buffer *>(f->private_data);
	if (!bb)
		return -ENODEV;
	sysfs_dirent *attr_sd = file_sd(f);
	bin_attribute *attr = attr_sd->s_bin_attr.bin_attr;
	kobject *kobj = attr_sd->s_parent->s_dir.kobj;

	mutex_lock(&bb->mutex);
	int rc = -ENODEV;
	if (!sysfs_get_active_two(attr_sd))
		goto out_unlock;
	rc = -EINVAL;
	if (!attr->mmap)
		goto out_put;
	rc = attr->mmap(kobj, attr, vma);
	if (rc)
		goto out_put;
	// The owner put another file behind the mapping: its operations are not ours to wrap.
	if (vma->vm_file != f)
		goto out_put;
	// Every mapping of one open file forwards to one set of operations.
	rc = -EINVAL;
	// At this point vma->vm_ops still holds what the owner has just set, so it can be compared
	// with the table saved by an earlier mapping.
	if (bb->mmapped && bb->vm_ops != vma->vm_ops)
		goto out_put;
	rc = 0;
	bb->mmapped = 1;
	bb->vm_ops = vma->vm_ops;
	vma->vm_ops = &bin_vm_ops;
out_put:
	sysfs_put_active_two(attr_sd);
out_unlock:
	mutex_unlock(&bb->mutex);
	return rc;
}

int open(inode *, file *f)
{
	if (!sysfs_ve_sb())
		return 0;
	sysfs_dirent *attr_sd = file_sd(f);
	bin_attribute *attr = attr_sd->s_bin_attr.bin_attr;
	bin_buffer *bb = nullptr;
	int error;

	if (!sysfs_get_active_two(attr_sd))
		return -ENODEV;

	error = -EACCES;
	// An owner with only mmap still accepts both modes, because a mapping needs the file opened
	// for reading, and a shared writable one for writing as well.
	if ((f->f_mode & FMODE_WRITE) && !(attr->write || attr->mmap))
		goto err_out;
	if ((f->f_mode & FMODE_READ) && !(attr->read || attr->mmap))
		goto err_out;

	error = -ENOMEM;
	bb = static_cast<bin_buffer *>(kzalloc(sizeof(*bb), GFP_KERNEL));
	if (!bb)
		goto err_out;
	bb->buffer = kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!bb->buffer)
		goto err_out;
	mutex_init(&bb->mutex);
	bb->file = f;
	f->private_data = bb;

	// Listed while the active references are still held. Removal calls unmap_bin_file only after
	// sysfs_deactivate has waited for them, so it finds this buffer on the list.
	mutex_lock(&sysfs_bin_lock);
	hlist_add_head(&bb->list, &attr_sd->s_bin_attr.buffers);
	mutex_unlock(&sysfs_bin_lock);

	sysfs_put_active_two(attr_sd);
	return 0;

err_out:
	sysfs_put_active_two(attr_sd);
	if (bb)
		kfree(bb->buffer);
	kfree(bb);
	return error;
}

int release(inode *, file *f)
{
	auto *bb = static_cast<bin_buffer *>(f->private_data);
	if (!bb)
		return 0;
	// Off the list before it is freed, since unmap_bin_file walks the list and follows bb->file
	// under this lock.
	mutex_lock(&sysfs_bin_lock);
	hlist_del_init(&bb->list);
	mutex_unlock(&sysfs_bin_lock);
	kfree(bb->buffer);
	kfree(bb);
	return 0;
}
}  // namespace

extern "C" {
const file_operations bin_fops = {
	.llseek = generic_file_llseek,
	.read = read,
	.write = write,
	.mmap = mmap,
	.open = open,
	.release = release,
};

// sysfs_addrm_finish calls this after sysfs_deactivate. In the other order a fault could map the
// page again through the still active node.
void unmap_bin_file(sysfs_dirent *attr_sd)
{
	if (sysfs_type(attr_sd) != SYSFS_KOBJ_BIN_ATTR)
		return;
	// Later touches of the mappings, private copies included, fault into bin_fault.
	mutex_lock(&sysfs_bin_lock);
	for (hlist_node *n = attr_sd->s_bin_attr.buffers.first; n; n = n->next) {
		bin_buffer *bb = container_of(n, bin_buffer, list);
		inode *inode = bb->file->f_path.dentry->d_inode;
		// Offset 0 with length 0 covers the whole file, and the final 1 includes private copies.
		unmap_mapping_range(inode->i_mapping, 0, 0, 1);
	}
	mutex_unlock(&sysfs_bin_lock);
}

// Succeeds without doing anything where there is no sysfs, so callers need no special case there.
int sysfs_create_bin_file(kobject *kobj, bin_attribute *attr)
{
	if (!sysfs_ve_sb())
		return 0;
	BUG_ON(!kobj || !attr);
	if (!kobj->sd)
		return -ENOENT;
	return sysfs_add_file(kobj->sd, &attr->attr, SYSFS_KOBJ_BIN_ATTR);
}
EXPORT_SYMBOL(sysfs_create_bin_file);

void sysfs_remove_bin_file(kobject *kobj, bin_attribute *attr)
{
	if (!sysfs_ve_sb())
		return;
	sysfs_hash_and_remove(kobj->sd, attr->attr.name);
}
EXPORT_SYMBOL(sysfs_remove_bin_file);
}
