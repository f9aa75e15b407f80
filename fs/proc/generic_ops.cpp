// Registry directories and files as the file system shows them: the merged lookup and listing
// of the global and local trees, attributes, links and the old one-page read interface.
#include "internal.h"

#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/libfs.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <asm/page_types.h>

namespace {

// Unused registry dentries are not kept: the entry may go at any time.
int proc_delete_dentry(dentry *)
{
	return 1;
}

constexpr loff_t proc_max_pos = 0x7fffffff;
// read_proc is asked for less than a page so that its overruns stay inside the buffer.
constexpr int proc_block_size = 3072;

ssize_t __proc_file_read(file *file, char *buf, size_t nbytes, loff_t *ppos, proc_dir_entry *dp)
{
	ssize_t retval = 0;
	int eof = 0;
	loff_t pos = *ppos;

	if (pos > proc_max_pos)
		return 0;
	if (nbytes > (size_t)(proc_max_pos - pos))
		nbytes = (size_t)(proc_max_pos - pos);

	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	while (nbytes > 0 && !eof) {
		int count = (int)min_t(size_t, proc_block_size, nbytes);
		char *start = nullptr;
		int n;
		if (dp->read_proc)
			n = dp->read_proc(page, &start, (long)pos, count, &eof, dp->data);
		else
			break;
		if (n == 0)
			break;
		if (n < 0) {
			if (retval == 0)
				retval = n;
			break;
		}

		loff_t advance;
		bool by_record = false;
		if (!start) {
			// The whole file up to n lies in the page from its beginning.
			if (n > (int)PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = PAGE_SIZE;
			}
			n -= (int)min_t(loff_t, n, pos);
			if (n <= 0)
				break;
			if (n > count)
				n = count;
			start = page + pos;
			advance = n;
		} else if (start < page) {
			// Record-oriented: the position moves by the start value, not by the bytes.
			if (n > (int)PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = PAGE_SIZE;
			}
			if (n > count) {
				printk(KERN_WARNING "proc_file_read: Read count exceeded\n");
				n = count;
			}
			advance = (loff_t)(unsigned long)start;
			by_record = true;
			start = page;
		} else {
			if (start >= page + PAGE_SIZE) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				break;
			}
			if (n > (int)(page + PAGE_SIZE - start)) {
				printk(KERN_ERR "proc_file_read: Apparent buffer overflow!\n");
				n = (int)(page + PAGE_SIZE - start);
			}
			if (n > count)
				n = count;
			advance = n;
		}

		unsigned long left = copy_to_user(buf, start, (unsigned long)n);
		if (left == (unsigned long)n) {
			if (retval == 0)
				retval = -EFAULT;
			break;
		}
		if (!by_record)
			advance = n - (loff_t)left;
		n -= (int)left;
		pos += advance;
		nbytes -= (size_t)n;
		buf += n;
		retval += n;
		if (left)
			break;
	}
	*ppos = pos;
	free_page((unsigned long)page);
	return retval;
}

}  // namespace

extern "C" {

const dentry_operations proc_dentry_operations = {
	.d_delete = proc_delete_dentry,
};

int proc_readdir_de(proc_dir_entry *de, proc_dir_entry *lde, file *filp, void *dirent,
		    filldir_t filldir)
{
	dentry *d = filp->f_path.dentry;
	inode *inode = d->d_inode;
	unsigned int ino = (unsigned int)inode->i_ino;
	loff_t i = filp->f_pos;

	if (i == 0) {
		if (filldir(dirent, ".", 1, i, ino, DT_DIR) < 0)
			return 0;
		filp->f_pos = ++i;
	}
	if (i == 1) {
		if (filldir(dirent, "..", 2, i, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			return 0;
		filp->f_pos = ++i;
	}
	i -= 2;

	if (lde == de)
		lde = nullptr;
	spin_lock(&proc_subdir_lock);
	// The global children first, then the local ones no global child shadows.
	for (int pass = 0; pass < 2; pass++) {
		proc_dir_entry *dir = pass == 0 ? de : lde;
		if (!dir)
			continue;
		proc_dir_entry *p = dir->subdir;
		while (p) {
			if (pass == 1 && proc_find_child_locked(de, p->name, p->namelen)) {
				p = p->next;
				continue;
			}
			if (i > 0) {
				i--;
				p = p->next;
				continue;
			}
			de_get(p);
			spin_unlock(&proc_subdir_lock);
			if (filldir(dirent, p->name, p->namelen, filp->f_pos, p->low_ino,
				    (unsigned)(p->mode >> 12)) < 0) {
				de_put(p);
				return 0;
			}
			spin_lock(&proc_subdir_lock);
			filp->f_pos++;
			proc_dir_entry *next = p->next;
			de_put(p);
			p = next;
		}
	}
	spin_unlock(&proc_subdir_lock);
	return 1;
}

int proc_readdir(file *filp, void *dirent, filldir_t filldir)
{
	inode *inode = filp->f_path.dentry->d_inode;
	return proc_readdir_de(PDE(inode), LPDE(inode), filp, dirent, filldir);
}

ssize_t proc_file_read(file *file, char *buf, size_t nbytes, loff_t *ppos)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	if (!pde_enter(pde))
		return -EIO;
	ssize_t rv = __proc_file_read(file, buf, nbytes, ppos, pde);
	pde_users_dec(pde);
	return rv;
}

ssize_t proc_file_write(file *file, const char *buffer, size_t count, loff_t *)
{
	proc_dir_entry *pde = PDE(file->f_path.dentry->d_inode);
	if (!pde->write_proc)
		return -EIO;
	if (!pde_enter(pde))
		return -EIO;
	ssize_t rv = pde->write_proc(file, buffer, count, pde->data);
	pde_users_dec(pde);
	return rv;
}

loff_t proc_file_lseek(file *file, loff_t offset, int orig)
{
	switch (orig) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0 || offset > proc_max_pos)
			return -EINVAL;
		file->f_pos = offset;
		return offset;
	default:
		return -EINVAL;
	}
}

const file_operations proc_file_operations = {
	.llseek = proc_file_lseek,
	.read = proc_file_read,
	.write = proc_file_write,
};



}
