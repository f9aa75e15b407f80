// The memory devices of major 1: physical memory and I/O ports for privileged tools, the data
// sinks and sources every program expects, and a way for user space to write the kernel log.
#include <quorv/memdev.h>

#include <climits>

#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <quorv/backing-dev.h>
#include <quorv/capability.h>
#include <quorv/cdev.h>
#include <quorv/dcache.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/shmem_fs.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/splice.h>
#include <quorv/uaccess.h>

namespace {

// The capability /dev/mem and /dev/port demand (raw I/O).
constexpr int CAPS_RAW_IO = CAP_SYS_RAWIO;

// /dev/zero's reads clear this much user memory at a time.
constexpr size_t ZERO_CHUNK = PAGE_SIZE;
const char zero_chunk[ZERO_CHUNK] = {};

// The class of the nodes; none when it could not be made.
class_ *mem_class;

// The physical end of directly mapped low memory: /dev/mem stops there.
u64 mem_phys_end(void)
{
	return (u64)__pa(high_memory);
}

// [pos, pos + count) lies below the end of low memory.
bool valid_phys_addr_range(loff_t pos, size_t count)
{
	return pos >= 0 && (u64)pos + count <= mem_phys_end();
}

// The piece of a transfer at p that stays inside p's page.
size_t size_inside_page(u64 p, size_t count)
{
	size_t sz = PAGE_SIZE - (size_t)(p & ~PAGE_MASK);
	return sz < count ? sz : count;
}

// /dev/null takes every byte offered.
int pipe_to_null(pipe_inode_info *, pipe_buffer *, splice_desc *sd)
{
	return (int)sd->len;
}

}  // namespace

extern "C" {

backing_dev_info zero_bdi;

// Raw frames have no pages to copy from: debuggers reach them through the physical address.
const vm_operations_struct mmap_mem_ops = {
	.access = generic_access_phys,
};

int range_is_allowed(unsigned long pfn, unsigned long size)
{
	u64 from = (u64)pfn << PAGE_SHIFT;
	u64 to = from + size;
	for (u64 cursor = from; cursor < to; cursor += PAGE_SIZE) {
		if (!devmem_is_allowed((unsigned long)(cursor >> PAGE_SHIFT))) {
			printk(KERN_INFO "Program %s tried to access /dev/mem between %Lx->%Lx.\n",
			       current->comm, (unsigned long long)from, (unsigned long long)to);
			return 0;
		}
	}
	return 1;
}

int open_port(inode *, file *)
{
	return capable(CAPS_RAW_IO) ? 0 : -EPERM;
}

ssize_t read_mem(file *, char __user *buf, size_t count, loff_t *ppos)
{
	if (!valid_phys_addr_range(*ppos, count))
		return -EFAULT;
	u64 p = (u64)*ppos;
	// Every later piece lies inside this range: one check covers the whole read.
	if (!range_is_allowed((unsigned long)(p >> PAGE_SHIFT), count))
		return -EPERM;
	ssize_t read = 0;
	while (count > 0) {
		size_t sz = size_inside_page(p, count);
		void *ptr = xlate_dev_mem_ptr((unsigned long)p);
		if (!ptr)
			return -EFAULT;
		unsigned long left = copy_to_user(buf, ptr, sz);
		unxlate_dev_mem_ptr((unsigned long)p, ptr);
		if (left)
			return -EFAULT;
		buf += sz;
		p += sz;
		count -= sz;
		read += (ssize_t)sz;
	}
	*ppos += read;
	return read;
}

ssize_t write_mem(file *, const char __user *buf, size_t count, loff_t *ppos)
{
	if (!valid_phys_addr_range(*ppos, count))
		return -EFAULT;
	u64 p = (u64)*ppos;
	ssize_t written = 0;
	while (count > 0) {
		size_t sz = size_inside_page(p, count);
		if (!range_is_allowed((unsigned long)(p >> PAGE_SHIFT), sz))
			return -EPERM;
		void *ptr = xlate_dev_mem_ptr((unsigned long)p);
		if (!ptr) {
			if (written)
				break;
			return -EFAULT;
		}
		unsigned long left = copy_from_user(ptr, buf, sz);
		unxlate_dev_mem_ptr((unsigned long)p, ptr);
		if (left) {
			written += (ssize_t)(sz - left);
			if (written)
				break;
			return -EFAULT;
		}
		buf += sz;
		p += sz;
		count -= sz;
		written += (ssize_t)sz;
	}
	*ppos += written;
	return written;
}

int mmap_mem(file *file, vm_area_struct *vma)
{
	unsigned long size = vma->vm_end - vma->vm_start;
	if (!range_is_allowed(vma->vm_pgoff, size))
		return -EPERM;
	if (!phys_mem_access_prot_allowed(file, vma->vm_pgoff, size, &vma->vm_page_prot))
		return -EINVAL;
	vma->vm_page_prot = phys_mem_access_prot(file, vma->vm_pgoff, size, vma->vm_page_prot);
	vma->vm_ops = &mmap_mem_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

// A shared mapping needs an object both sides see; a private one is plain anonymous memory.
int mmap_zero(file *, vm_area_struct *vma)
{
	if (vma->vm_flags & VM_SHARED)
		return shmem_zero_setup(vma);
	return 0;
}

loff_t memory_lseek(file *file, loff_t offset, int orig)
{
	inode *inode = file->f_path.dentry->d_inode;
	loff_t ret;
	mutex_lock(&inode->i_mutex);
	switch (orig) {
	case SEEK_CUR:
		offset = (loff_t)((u64)offset + (u64)file->f_pos);
		[[fallthrough]];
	case SEEK_SET:
		file->f_pos = offset;
		ret = file->f_pos;
		break;
	default:
		ret = -EINVAL;
	}
	mutex_unlock(&inode->i_mutex);
	return ret;
}

ssize_t read_port(file *, char __user *buf, size_t count, loff_t *ppos)
{
	if (!access_ok(VERIFY_WRITE, buf, count))
		return -EFAULT;
	loff_t i = *ppos;
	char __user *tmp = buf;
	// Positions outside the port space move nothing.
	while (count-- > 0 && i >= 0 && i < 65536) {
		char c = (char)inb((int)i);
		if (copy_to_user(tmp, &c, 1))
			return -EFAULT;
		i++;
		tmp++;
	}
	*ppos = i;
	return tmp - buf;
}

ssize_t write_port(file *, const char __user *buf, size_t count, loff_t *ppos)
{
	if (!access_ok(VERIFY_READ, buf, count))
		return -EFAULT;
	loff_t i = *ppos;
	const char __user *tmp = buf;
	while (count-- > 0 && i >= 0 && i < 65536) {
		char c;
		if (copy_from_user(&c, tmp, 1)) {
			if (tmp > buf)
				break;
			return -EFAULT;
		}
		outb((u8)c, (int)i);
		i++;
		tmp++;
	}
	*ppos = i;
	return tmp - buf;
}

loff_t null_lseek(file *file, loff_t, int)
{
	return file->f_pos = 0;
}

ssize_t read_null(file *, char __user *, size_t, loff_t *)
{
	return 0;
}

ssize_t write_null(file *, const char __user *, size_t count, loff_t *)
{
	return (ssize_t)count;
}

ssize_t splice_write_null(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags)
{
	return splice_from_pipe(pipe, out, ppos, len, flags, pipe_to_null);
}

ssize_t read_zero(file *, char __user *buf, size_t count, loff_t *)
{
	if (!count)
		return 0;
	if (!access_ok(VERIFY_WRITE, buf, count))
		return -EFAULT;
	size_t written = 0;
	while (count) {
		size_t chunk = count < ZERO_CHUNK ? count : ZERO_CHUNK;
		unsigned long unwritten = copy_to_user(buf, zero_chunk, chunk);
		written += chunk - unwritten;
		if (unwritten)
			break;
		buf += chunk;
		count -= chunk;
		if (!count)
			break;
		if (signal_pending(current))
			return written ? (ssize_t)written : -ERESTARTSYS;
		cond_resched();
	}
	return written ? (ssize_t)written : -EFAULT;
}

ssize_t write_full(file *, const char __user *, size_t, loff_t *)
{
	return -ENOSPC;
}

ssize_t kmsg_write(file *, const char __user *buf, size_t count, loff_t *)
{
	// count + 1 bytes cannot be had for the largest counts.
	if (count >= INT_MAX)
		return -ENOMEM;
	char *tmp = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!tmp)
		return -ENOMEM;
	ssize_t ret = -EFAULT;
	if (!copy_from_user(tmp, buf, count)) {
		tmp[count] = '\0';
		ret = printk("%s", tmp);
		if (ret > (ssize_t)count)
			ret = (ssize_t)count;
	}
	kfree(tmp);
	return ret;
}

const file_operations mem_fops = {
	.llseek = memory_lseek,
	.read = read_mem,
	.write = write_mem,
	.mmap = mmap_mem,
	.open = open_port,
};

const file_operations port_fops = {
	.llseek = memory_lseek,
	.read = read_port,
	.write = write_port,
	.open = open_port,
};

const file_operations null_fops = {
	.llseek = null_lseek,
	.read = read_null,
	.write = write_null,
	.splice_write = splice_write_null,
};

const file_operations zero_fops = {
	.llseek = null_lseek,
	.read = read_zero,
	.write = write_null,
	.mmap = mmap_zero,
};

const file_operations full_fops = {
	.llseek = null_lseek,
	.read = read_zero,
	.write = write_full,
};

const file_operations kmsg_fops = {
	.write = kmsg_write,
};

const memdev devlist[MEMDEV_MAX_MINOR + 1] = {
	{},
	{"mem", 0, &mem_fops, &directly_mappable_cdev_bdi},
	{},
	{"null", 0666, &null_fops, nullptr},
	{"port", 0, &port_fops, nullptr},
	{"zero", 0666, &zero_fops, &zero_bdi},
	{},
	{"full", 0666, &full_fops, nullptr},
	{"random", 0666, &random_fops, nullptr},
	{"urandom", 0666, &urandom_fops, nullptr},
	{},
	{"kmsg", 0, &kmsg_fops, nullptr},
};

int memory_open(inode *inode, file *filp)
{
	int ret = 0;
	lock_kernel();
	unsigned minor = MINOR(inode->i_rdev);
	if (minor > MEMDEV_MAX_MINOR || !devlist[minor].fops) {
		ret = -ENXIO;
		goto out;
	}
	{
		const memdev *dev = &devlist[minor];
		filp->f_op = dev->fops;
		if (dev->dev_info)
			filp->f_mapping->backing_dev_info = dev->dev_info;
		if (dev->fops->open)
			ret = dev->fops->open(inode, filp);
	}
out:
	unlock_kernel();
	return ret;
}

const file_operations memory_fops = {
	.open = memory_open,
};

char *mem_devnode(device *dev, umode_t *mode)
{
	unsigned minor = MINOR(dev->devt);
	if (mode && minor <= MEMDEV_MAX_MINOR && devlist[minor].mode)
		*mode = devlist[minor].mode;
	return nullptr;
}

int chr_dev_init(void)
{
	zero_bdi.name = "char/mem";
	zero_bdi.capabilities = BDI_CAP_MAP_COPY | BDI_CAP_NO_ACCT_AND_WRITEBACK;
	int err = bdi_init(&zero_bdi);
	if (err)
		return err;

	if (__register_chrdev(MEM_MAJOR, 0, 256, "mem", &memory_fops))
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);

	mem_class = class_create(nullptr, "mem");
	if (IS_ERR(mem_class))
		return 0;
	mem_class->devnode = mem_devnode;
	for (unsigned minor = 1; minor <= MEMDEV_MAX_MINOR; minor++) {
		if (!devlist[minor].name)
			continue;
		device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s", devlist[minor].name);
	}
	return 0;
}
fs_initcall(chr_dev_init);

}
