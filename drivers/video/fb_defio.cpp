// Deferred I/O: a framebuffer in system memory that programs map and write freely. The first
// write to a page after a flush faults and queues the page; after a delay the driver gets the
// pages written, in page order, in one call, and they are write-protected again.
#include "fb_defio.h"

#include <quorv/bug.h>
#include <quorv/fb.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/printk.h>
#include <quorv/rmap.h>
#include <quorv/vmalloc.h>
#include <quorv/workqueue.h>

#include <asm/pgtable.h>

namespace {

#define FB_DEFIO_DEFAULT_DELAY 250  // ticks: a second

page *fb_deferred_io_page(fb_info *info, unsigned long offs)
{
	void *screen_base = info->screen_base;
	unsigned long addr = (unsigned long)screen_base + offs;
	if (addr >= VMALLOC_START && addr < VMALLOC_END)
		return vmalloc_to_page((void *)addr);
	return pfn_to_page((info->fix.smem_start + offs) >> PAGE_SHIFT);
}

int fb_deferred_io_fault(vm_area_struct *vma, vm_fault *vmf)
{
	fb_info *info = (fb_info *)vma->vm_private_data;
	unsigned long offset = vmf->pgoff << PAGE_SHIFT;
	if (offset >= info->fix.smem_len)
		return VM_FAULT_SIGBUS;
	page *pg = fb_deferred_io_page(info, offset);
	if (!pg)
		return VM_FAULT_SIGBUS;
	get_page(pg);
	if (vma->vm_file)
		pg->mapping = vma->vm_file->f_mapping;
	else
		printk(KERN_ERR "no mapping available\n");
	BUG_ON(!pg->mapping);
	pg->index = vmf->pgoff;
	vmf->page = pg;
	return 0;
}

int fb_deferred_io_mkwrite(vm_area_struct *vma, vm_fault *vmf)
{
	page *pg = vmf->page;
	fb_info *info = (fb_info *)vma->vm_private_data;
	fb_deferred_io *fbdefio = info->fbdefio;
	mutex_lock(&fbdefio->lock);
	// Kept in page order; a page already queued by another mapping stays once.
	list_head *pos = &fbdefio->pagelist;
	bool listed = false;
	for (page *cur : list_entries(&fbdefio->pagelist, &page::lru)) {
		if (cur == pg) {
			listed = true;
			break;
		}
		if (cur->index > pg->index)
			break;
		pos = &cur->lru;
	}
	if (!listed)
		list_add(&pg->lru, pos);
	mutex_unlock(&fbdefio->lock);
	schedule_delayed_work(&info->deferred_work, fbdefio->delay);
	return 0;
}

const vm_operations_struct fb_deferred_io_vm_ops = {
	.fault = fb_deferred_io_fault,
	.page_mkwrite = fb_deferred_io_mkwrite,
};

int fb_deferred_io_set_page_dirty(page *pg)
{
	if (!PageDirty(pg))
		SetPageDirty(pg);
	return 0;
}

const address_space_operations fb_deferred_io_aops = {
	.set_page_dirty = fb_deferred_io_set_page_dirty,
};

void fb_deferred_io_work(work_struct *work)
{
	fb_info *info = container_of(work, fb_info, deferred_work.work);
	fb_deferred_io *fbdefio = info->fbdefio;
	mutex_lock(&fbdefio->lock);
	for (page *cur : list_entries(&fbdefio->pagelist, &page::lru)) {
		lock_page(cur);
		page_mkclean(cur);
		unlock_page(cur);
	}
	fbdefio->deferred_io(info, &fbdefio->pagelist);
	list_head *pos, *next;
	list_for_each_safe(pos, next, &fbdefio->pagelist)
		list_del(pos);
	mutex_unlock(&fbdefio->lock);
}

}  // namespace

extern "C" {

int fb_deferred_io_mmap(fb_info *info, vm_area_struct *vma)
{
	vma->vm_ops = &fb_deferred_io_vm_ops;
	vma->vm_flags |= VM_IO | VM_RESERVED | VM_DONTEXPAND;
	vma->vm_private_data = info;
	return 0;
}

void fb_deferred_io_init(fb_info *info)
{
	fb_deferred_io *fbdefio = info->fbdefio;
	BUG_ON(!fbdefio);
	mutex_init(&fbdefio->lock);
	INIT_DELAYED_WORK(&info->deferred_work, fb_deferred_io_work);
	INIT_LIST_HEAD(&fbdefio->pagelist);
	if (fbdefio->delay == 0)
		fbdefio->delay = FB_DEFIO_DEFAULT_DELAY;
}

void fb_deferred_io_open(fb_info *, inode *, file *file)
{
	file->f_mapping->a_ops = &fb_deferred_io_aops;
}

int fb_deferred_io_fsync(file *file, int)
{
	fb_info *info = (fb_info *)file->private_data;
	if (!info || !info->fbdefio)
		return 0;
	// Flush now rather than after the delay; queued or already running, the sync succeeded.
	cancel_delayed_work(&info->deferred_work);
	schedule_delayed_work(&info->deferred_work, 0);
	return 0;
}

void fb_deferred_io_cleanup(fb_info *info)
{
	fb_deferred_io *fbdefio = info->fbdefio;
	BUG_ON(!fbdefio);
	cancel_delayed_work(&info->deferred_work);
	flush_scheduled_work();
	for (u32 i = 0; i < info->fix.smem_len; i += PAGE_SIZE) {
		page *pg = fb_deferred_io_page(info, i);
		pg->mapping = nullptr;
	}
}
}
