// kexec: loading a second kernel's segments into pages that an entry list tells the relocation
// code to copy into place, starting it at a reboot, and starting a crash kernel loaded into the
// reserved area at a panic.
#include <asm/kexec.h>
#include <asm/page_types.h>
#include <quorv/capability.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/ioport.h>
#include <quorv/kexec.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/page-flags.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/ptrace.h>
#include <quorv/reboot.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Builds an image of another kernel in memory and jumps into it. sys_kexec_load checks the
// request, allocates a kimage with its control pages, fills the segments and publishes the result
// with an atomic exchange; kernel_kexec and crash_kexec later start what was published. A normal
// image keeps its data in scattered source pages, which a chain of entries pairs with their
// destinations, while a crash image is written straight to its final place in the reserved area.
// kexec_mutex covers loading and starting, and all three entry points try it without waiting.
DEFINE_MUTEX(kexec_mutex);

unsigned long page_phys(page *pg) { return page_to_pfn(pg) << PAGE_SHIFT; }
page *phys_page(unsigned long addr) { return pfn_to_page(addr >> PAGE_SHIFT); }

// --- Pages ---------------------------------------------------------------------------------

page *kimage_alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	page *pages = alloc_pages(gfp_mask, order);
	if (pages) {
		// The order is kept in the first page, so that kimage_free_pages needs no size from its
		// caller. The field must stay untouched while the block is in use.
		pages->private_ = order;
		for (unsigned int i = 0; i < (1u << order); i++)
			SetPageReserved(pages + i);
	}
	return pages;
}

void kimage_free_pages(page *pg)
{
	unsigned int order = (unsigned int)pg->private_;
	for (unsigned int i = 0; i < (1u << order); i++)
		ClearPageReserved(pg + i);
	__free_pages(pg, order);
}

void kimage_free_page_list(list_head *list)
{
	while (!list_empty(list)) {
		page *pg = list_entry(list->next, page, lru);
		list_del(&pg->lru);
		kimage_free_pages(pg);
	}
}

bool kimage_is_destination_range(kimage *image, unsigned long start, unsigned long end)
{
	// Both ranges are half-open, so touching is not overlapping: with a segment from 0x100000 to
	// 0x102000, a page at 0x102000 is outside and one at 0x101000 is inside.
	for (unsigned long i = 0; i < image->nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		unsigned long mend = mstart + image->segment[i].memsz;
		if (end > mstart && start < mend)
			return true;
	}
	return false;
}

page *kimage_alloc_normal_control_pages(kimage *image, unsigned int order)
{
	LIST_HEAD(extra_pages);
	unsigned long count = 1ul << order;
	page *found = nullptr;
	while (!found) {
		page *pages = kimage_alloc_pages(GFP_KERNEL, order);
		if (!pages)
			break;
		unsigned long pfn = page_to_pfn(pages);
		unsigned long epfn = pfn + count;
		unsigned long long addr = (unsigned long long)pfn << PAGE_SHIFT;
		unsigned long long eaddr = (unsigned long long)epfn << PAGE_SHIFT;
		if (epfn >= (KEXEC_CONTROL_MEMORY_LIMIT >> PAGE_SHIFT) ||
		    kimage_is_destination_range(image, (unsigned long)addr, (unsigned long)eaddr)) {
			// Rejected blocks are held until the search ends. Freed at once, they could be handed
			// out again by the next allocation, and the loop might not advance.
			list_add(&pages->lru, &extra_pages);
			continue;
		}
		found = pages;
	}
	if (found)
		list_add(&found->lru, &image->control_pages);
	kimage_free_page_list(&extra_pages);
	return found;
}

// Finds an aligned hole between the segments of the reserved area without using the page
// allocator. control_page is the search cursor: it starts at the area's first byte and is left on
// the last byte of the hole found, which the next call rounds up. With 4 KiB pages, a hole ending
// at 0x1000fff makes the next search begin at 0x1001000.
page *kimage_alloc_crash_control_pages(kimage *image, unsigned int order)
{
	unsigned long size = (1ul << order) << PAGE_SHIFT;
	unsigned long hole_start = (image->control_page + (size - 1)) & ~(size - 1);
	unsigned long hole_end = hole_start + size - 1;
	while (hole_end <= crashk_res.end) {
		if (hole_end > KEXEC_CONTROL_MEMORY_LIMIT)
			break;
		if (hole_end > crashk_res.end)
			break;
		bool clash = false;
		for (unsigned long i = 0; i < image->nr_segments; i++) {
			unsigned long mstart = image->segment[i].mem;
			unsigned long mend = mstart + image->segment[i].memsz - 1;
			if (hole_end >= mstart && hole_start <= mend) {
				// The hole jumps past the segment it hit, and the scan starts over from the first
				// segment, because segments come in no fixed order and an earlier one may cover
				// the new place. With mend at 0x1001fff and a size of one 4 KiB page, the new
				// start is 0x1002000.
				hole_start = (mend + (size - 1)) & ~(size - 1);
				hole_end = hole_start + size - 1;
				clash = true;
				break;
			}
		}
		if (!clash) {
			image->control_page = hole_end;
			return phys_page(hole_start);
		}
	}
	return nullptr;
}

page *kimage_alloc_control_pages(kimage *image, unsigned int order)
{
	return image->type == KEXEC_TYPE_DEFAULT ? kimage_alloc_normal_control_pages(image, order)
						 : kimage_alloc_crash_control_pages(image, order);
}

// --- The entry list ------------------------------------------------------------------------

page *kimage_alloc_page(kimage *image, gfp_t gfp_mask, unsigned long destination);

int kimage_add_entry(kimage *image, kimage_entry_t entry)
{
	if (*image->entry != 0)
		image->entry++;
	// The last slot of an entry page is kept for the link to the next one. At the start entry and
	// last_entry both point at head, so the first call already allocates a page and head becomes a
	// link.
	if (image->entry == image->last_entry) {
		page *pg = kimage_alloc_page(image, GFP_KERNEL, ~0ul);
		if (!pg)
			return -ENOMEM;
		auto *ind_page = static_cast<kimage_entry_t *>(page_address(pg));
		*image->entry = (kimage_entry_t)(__pa(ind_page) | IND_INDIRECTION);
		image->entry = ind_page;
		image->last_entry = ind_page + ((PAGE_SIZE / sizeof(kimage_entry_t)) - 1);
	}
	*image->entry = entry;
	// The zero behind the newest entry ends a walk over an unfinished image, as when a failed load
	// is freed. A new entry page is not cleared, so each append has to write it.
	image->entry++;
	*image->entry = 0;
	return 0;
}

int kimage_set_destination(kimage *image, unsigned long destination)
{
	destination &= PAGE_MASK;
	int result = kimage_add_entry(image, (kimage_entry_t)(destination | IND_DESTINATION));
	if (!result)
		image->destination = destination;
	return result;
}

int kimage_add_page(kimage *image, unsigned long pg)
{
	pg &= PAGE_MASK;
	int result = kimage_add_entry(image, (kimage_entry_t)(pg | IND_SOURCE));
	if (!result)
		image->destination += PAGE_SIZE;
	return result;
}

void kimage_terminate(kimage *image)
{
	if (*image->entry != 0)
		image->entry++;
	*image->entry = IND_DONE;
}

// Walks the entries (following the links into further entry pages) until IND_DONE.
template <typename Fn> void for_each_kimage_entry(kimage *image, Fn fn)
{
	for (kimage_entry_t *ptr = &image->head; *ptr && !(*ptr & IND_DONE);) {
		kimage_entry_t entry = *ptr;
		if (entry & IND_INDIRECTION) {
			fn(entry);  // the entry page itself
			ptr = static_cast<kimage_entry_t *>(__va(entry & PAGE_MASK));
		} else {
			fn(entry);
			ptr++;
		}
	}
}

// The entry whose source page is destined for page: found by replaying the destinations.
kimage_entry_t *kimage_dst_used(kimage *image, unsigned long pg)
{
	unsigned long destination = 0;
	for (kimage_entry_t *ptr = &image->head; *ptr && !(*ptr & IND_DONE);) {
		kimage_entry_t entry = *ptr;
		if (entry & IND_DESTINATION) {
			destination = entry & PAGE_MASK;
		} else if (entry & IND_SOURCE) {
			// After a destination of 0x100000, the first source is meant for 0x100000 and the
			// second for 0x101000 with 4 KiB pages, so a search for 0x101000 returns the second
			// slot. The caller gets the slot and not its value, because it rewrites the entry in
			// place.
			if (pg == destination)
				return ptr;
			destination += PAGE_SIZE;
		}
		if (entry & IND_INDIRECTION)
			ptr = static_cast<kimage_entry_t *>(__va(entry & PAGE_MASK));
		else
			ptr++;
	}
	return nullptr;
}

// Gets one page that the copy into place will not overwrite too early: it lies outside the
// segments, or it already sits at its own destination. The caller passes all ones as destination
// when the page has none, which no page address can match.
page *kimage_alloc_page(kimage *image, gfp_t gfp_mask, unsigned long destination)
{
	// A page already set aside at this destination.
	page *pg;
	list_for_each_entry(pg, &image->dest_pages, lru) {
		if (page_phys(pg) == destination) {
			list_del(&pg->lru);
			return pg;
		}
	}
	for (;;) {
		pg = kimage_alloc_pages(gfp_mask, 0);
		if (!pg)
			return nullptr;
		unsigned long long addr = (unsigned long long)page_to_pfn(pg) << PAGE_SHIFT;
		if (addr > KEXEC_SOURCE_MEMORY_LIMIT) {
			// Kept until the image is freed, so that the allocator does not offer the same page
			// again.
			list_add(&pg->lru, &image->unuseable_pages);
			continue;
		}
		if ((unsigned long)addr == destination)
			return pg;
		if (!kimage_is_destination_range(image, (unsigned long)addr, (unsigned long)addr + PAGE_SIZE))
			return pg;
		// The page lies where a segment goes. If a source page already waits for this very
		// address, move its contents here and hand out the old page instead.
		kimage_entry_t *old = kimage_dst_used(image, (unsigned long)addr);
		// Say the source for 0x100000 sits at 0x500000 and the allocator now returns 0x100000. The
		// data moves there, the entry is changed to 0x100000 with its flag bits kept, and the page
		// at 0x500000 goes to the caller.
		if (old) {
			unsigned long old_addr = *old & PAGE_MASK;
			page *old_page = phys_page(old_addr);
			// Either page may be high: both are mapped for the copy.
			void *dst = kmap_atomic(pg, KM_USER0);
			void *src = kmap_atomic(old_page, KM_USER1);
			memcpy(dst, src, PAGE_SIZE);
			kunmap_atomic(src, KM_USER1);
			kunmap_atomic(dst, KM_USER0);
			*old = (kimage_entry_t)(addr | (*old & ~PAGE_MASK));
			// A high page cannot serve a caller that asked for a low one: try again.
			if (!(gfp_mask & GFP_HIGHMEM) && PageHighMem(old_page)) {
				kimage_free_pages(old_page);
				continue;
			}
			return old_page;
		}
		// No source is waiting for this address yet. The page is set aside for the request that
		// names it as destination, and holding it keeps the allocator from offering it again.
		list_add(&pg->lru, &image->dest_pages);
	}
}

// --- Images --------------------------------------------------------------------------------

void kimage_free_entry(kimage_entry_t entry) { kimage_free_pages(phys_page(entry & PAGE_MASK)); }

void kimage_free(kimage *image)
{
	if (!image)
		return;
	kimage_free_page_list(&image->dest_pages);
	kimage_free_page_list(&image->unuseable_pages);
	kimage_entry_t ind = 0;
	for_each_kimage_entry(image, [&](kimage_entry_t entry) {
		if (entry & IND_INDIRECTION) {
			// The previous entry page is done with once the walk has left it.
			if (ind & IND_INDIRECTION)
				kimage_free_entry(ind);
			ind = entry;
		} else if (entry & IND_SOURCE) {
			kimage_free_entry(entry);
		}
	});
	if (ind & IND_INDIRECTION)
		kimage_free_entry(ind);
	machine_kexec_cleanup(image);
	// Crash control pages lie in the reserved area and were never on this list.
	kimage_free_page_list(&image->control_pages);
	kfree(image);
}

// nr_segments must already be within KEXEC_SEGMENT_MAX, as it sizes the copy into the image's own
// segment array. rimage is written only on success; on failure kfree is enough, because the image
// owns no pages yet.
int do_kimage_alloc(kimage **rimage, unsigned long entry, unsigned long nr_segments,
		    kexec_segment __user *segments)
{
	auto *image = static_cast<kimage *>(kzalloc(sizeof(kimage), GFP_KERNEL));
	if (!image)
		return -ENOMEM;
	image->head = 0;
	image->entry = &image->head;
	image->last_entry = &image->head;
	image->start = entry;
	INIT_LIST_HEAD(&image->control_pages);
	INIT_LIST_HEAD(&image->dest_pages);
	INIT_LIST_HEAD(&image->unuseable_pages);
	image->nr_segments = nr_segments;
	int result = -EFAULT;
	if (copy_from_user(image->segment, segments, nr_segments * sizeof(kexec_segment)))
		goto out;
	result = -EADDRNOTAVAIL;
	for (unsigned long i = 0; i < nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		unsigned long mend = mstart + image->segment[i].memsz;
		if ((mstart & ~PAGE_MASK) || (mend & ~PAGE_MASK))
			goto out;
		// A segment whose end wraps is refused. With 32-bit addresses 0xfffff000 plus 0x1000 gives
		// 0, so a segment ending exactly at the top is refused too.
		if (mend < mstart)
			goto out;
	}
	result = -EINVAL;
	for (unsigned long i = 0; i < nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		unsigned long mend = mstart + image->segment[i].memsz;
		for (unsigned long j = 0; j < i; j++) {
			unsigned long pstart = image->segment[j].mem;
			unsigned long pend = pstart + image->segment[j].memsz;
			if (mend > pstart && mstart < pend)
				goto out;
		}
	}
	for (unsigned long i = 0; i < nr_segments; i++)
		if (image->segment[i].bufsz > image->segment[i].memsz)
			goto out;
	*rimage = image;
	return 0;
out:
	kfree(image);
	return result;
}

int kimage_normal_alloc(kimage **rimage, unsigned long entry, unsigned long nr_segments,
			kexec_segment __user *segments)
{
	kimage *image;
	int result = do_kimage_alloc(&image, entry, nr_segments, segments);
	if (result)
		return result;
	*rimage = image;
	image->control_code_page = kimage_alloc_control_pages(image, 0);
	if (!image->control_code_page) {
		printk(KERN_ERR "Could not allocate control_code_buffer\n");
		goto out_free;
	}
	image->swap_page = kimage_alloc_control_pages(image, 0);
	if (!image->swap_page) {
		printk(KERN_ERR "Could not allocate swap buffer\n");
		goto out_free;
	}
	return 0;
out_free:
	// The caller's pointer is cleared after this, because sys_kexec_load frees whatever it still
	// holds when a load fails.
	kimage_free(image);
	*rimage = nullptr;
	return -ENOMEM;
}

bool in_crash_area(unsigned long start, unsigned long end)
{
	// crashk_res.end is the area's last byte while end is one past the range, hence the 1. The
	// final test makes an area without extent hold nothing.
	return start >= crashk_res.start && end <= crashk_res.end + 1 && crashk_res.end > crashk_res.start;
}

int kimage_crash_alloc(kimage **rimage, unsigned long entry, unsigned long nr_segments,
		       kexec_segment __user *segments)
{
	if (!in_crash_area(entry, entry + 1))
		return -EADDRNOTAVAIL;
	kimage *image;
	int result = do_kimage_alloc(&image, entry, nr_segments, segments);
	if (result)
		return result;
	// Type and cursor must be set before the control page is allocated: the type picks the
	// allocator, and the cursor tells it where to begin.
	image->control_page = crashk_res.start;
	image->type = KEXEC_TYPE_CRASH;
	for (unsigned long i = 0; i < nr_segments; i++) {
		unsigned long mstart = image->segment[i].mem;
		if (!in_crash_area(mstart, mstart + image->segment[i].memsz)) {
			kfree(image);
			return -EADDRNOTAVAIL;
		}
	}
	image->control_code_page = kimage_alloc_control_pages(image, 0);
	if (!image->control_code_page) {
		printk(KERN_ERR "Could not allocate control_code_buffer\n");
		kfree(image);
		return -ENOMEM;
	}
	*rimage = image;
	return 0;
}

int kimage_load_normal_segment(kimage *image, kexec_segment *segment)
{
	auto *buf = static_cast<const unsigned char __user *>(segment->buf);
	unsigned long ubytes = segment->bufsz;
	unsigned long mbytes = segment->memsz;
	unsigned long maddr = segment->mem;
	int result = kimage_set_destination(image, maddr);
	while (!result && mbytes) {
		page *pg = kimage_alloc_page(image, GFP_HIGHUSER, maddr);
		if (!pg)
			return -ENOMEM;
		// The page goes on the entry list before it is filled, so that a failed copy leaves it
		// where kimage_free will find it.
		result = kimage_add_page(image, page_phys(pg));
		if (result < 0)
			return result;
		auto *ptr = static_cast<unsigned char *>(kmap(pg));
		memset(ptr, 0, PAGE_SIZE);
		unsigned long mchunk = PAGE_SIZE - (maddr & ~PAGE_MASK);
		mchunk = min(mchunk, mbytes);
		// bufsz may be smaller than memsz, and the rest stays zero. With 0x1800 and 0x3000 in 4
		// KiB pages, the copies are 0x1000, 0x800 and 0 bytes; buf moves on past the user's data
		// but is not read there.
		unsigned long uchunk = min(mchunk, ubytes);
		if (uchunk && copy_from_user(ptr + (maddr & ~PAGE_MASK), buf, uchunk))
			result = -EFAULT;
		kunmap(pg);
		ubytes -= uchunk;
		maddr += mchunk;
		buf += mchunk;
		mbytes -= mchunk;
	}
	return result;
}

int kimage_load_crash_segment(kimage *image, kexec_segment *segment)
{
	auto *buf = static_cast<const unsigned char __user *>(segment->buf);
	unsigned long ubytes = segment->bufsz;
	unsigned long mbytes = segment->memsz;
	unsigned long maddr = segment->mem;
	(void)image;
	while (mbytes) {
		page *pg = phys_page(maddr);
		auto *ptr = static_cast<unsigned char *>(kmap(pg));
		unsigned long off = maddr & ~PAGE_MASK;
		unsigned long mchunk = min(PAGE_SIZE - off, mbytes);
		unsigned long uchunk = min(mchunk, ubytes);
		// The reserved page was not cleared first, so the part behind the user's data is zeroed
		// here: 0x800 bytes when a full 4 KiB page gets only 0x800 bytes of data.
		if (mchunk > uchunk)
			memset(ptr + off + uchunk, 0, mchunk - uchunk);
		int result = uchunk && copy_from_user(ptr + off, buf, uchunk) ? -EFAULT : 0;
		kunmap(pg);
		if (result)
			return result;
		ubytes -= uchunk;
		maddr += mchunk;
		buf += mchunk;
		mbytes -= mchunk;
	}
	return 0;
}

int kimage_load_segment(kimage *image, kexec_segment *segment)
{
	return image->type == KEXEC_TYPE_DEFAULT ? kimage_load_normal_segment(image, segment)
						 : kimage_load_crash_segment(image, segment);
}

// The registers of a crash: the interrupted ones (a kernel-mode frame has no stack pointer
// or stack segment of its own: they are the interrupted context's), or the current ones.
void crash_setup_regs(pt_regs *newregs, pt_regs *oldregs)
{
	if (oldregs) {
		crash_fixup_frame(newregs, oldregs);
		return;
	}
	memset(newregs, 0, sizeof(*newregs));
	__asm__ __volatile__("movl %%ebx,%0" : "=m"(newregs->bx));
	__asm__ __volatile__("movl %%ecx,%0" : "=m"(newregs->cx));
	__asm__ __volatile__("movl %%edx,%0" : "=m"(newregs->dx));
	__asm__ __volatile__("movl %%esi,%0" : "=m"(newregs->si));
	__asm__ __volatile__("movl %%edi,%0" : "=m"(newregs->di));
	__asm__ __volatile__("movl %%ebp,%0" : "=m"(newregs->bp));
	__asm__ __volatile__("movl %%eax,%0" : "=m"(newregs->ax));
	__asm__ __volatile__("movl %%esp,%0" : "=m"(newregs->sp));
	__asm__ __volatile__("movl %%ss,%%eax; movl %%eax,%0" : "=m"(newregs->ss) : : "eax");
	__asm__ __volatile__("movl %%cs,%%eax; movl %%eax,%0" : "=m"(newregs->cs) : : "eax");
	__asm__ __volatile__("movl %%ds,%%eax; movl %%eax,%0" : "=m"(newregs->ds) : : "eax");
	__asm__ __volatile__("movl %%es,%%eax; movl %%eax,%0" : "=m"(newregs->es) : : "eax");
	__asm__ __volatile__("pushfl; popl %0" : "=m"(newregs->flags));
	newregs->ip = (unsigned long)__builtin_return_address(0);
}

}  // namespace

extern "C" {

long sys_kexec_load(unsigned long entry, unsigned long nr_segments, kexec_segment __user *segments,
		    unsigned long flags)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;
	if ((flags & 0xffff) & ~KEXEC_ON_CRASH)
		return -EINVAL;
	unsigned long arch = flags & KEXEC_ARCH_MASK;
	if (arch != KEXEC_ARCH_386 && arch != KEXEC_ARCH_DEFAULT)
		return -EINVAL;
	if (nr_segments > KEXEC_SEGMENT_MAX)
		return -EINVAL;
	if (!mutex_trylock(&kexec_mutex))
		return -EBUSY;
	kimage **dest_image = (flags & KEXEC_ON_CRASH) ? &kexec_crash_image : &kexec_image;
	kimage *image = nullptr;
	int result = 0;
	// With no segments image stays null, and the exchange below then unloads whatever is
	// installed.
	if (nr_segments > 0) {
		if (flags & KEXEC_ON_CRASH) {
			// The crash area holds one image: the old one goes before the new is written.
			kimage_free(__atomic_exchange_n(&kexec_crash_image, nullptr, __ATOMIC_SEQ_CST));
			result = kimage_crash_alloc(&image, entry, nr_segments, segments);
		} else {
			result = kimage_normal_alloc(&image, entry, nr_segments, segments);
		}
		if (!result)
			result = machine_kexec_prepare(image);
		for (unsigned long i = 0; !result && i < nr_segments; i++)
			result = kimage_load_segment(image, &image->segment[i]);
		if (!result)
			kimage_terminate(image);
	}
	// On success image now holds the former image; on failure it still holds the new one or null.
	// A failed normal load thus leaves the former kernel installed, whereas a failed crash load
	// has already given its predecessor up.
	if (!result)
		image = __atomic_exchange_n(dest_image, image, __ATOMIC_SEQ_CST);
	mutex_unlock(&kexec_mutex);
	kimage_free(image);  // the old image, or the failed new one
	return result;
}

int kernel_kexec(void)
{
	if (!mutex_trylock(&kexec_mutex))
		return -EBUSY;
	if (!kexec_image) {
		mutex_unlock(&kexec_mutex);
		return -EINVAL;
	}
	kernel_restart_prepare(nullptr);
	printk(KERN_EMERG "Starting new kernel\n");
	machine_shutdown();
	machine_kexec(kexec_image);
}

void crash_kexec(pt_regs *regs)
{
	// A panic can come where sleeping is impossible, or while a load holds the mutex. In the
	// second case the crash kernel is not started and the caller goes on.
	if (!mutex_trylock(&kexec_mutex))
		return;
	if (kexec_crash_image) {
		pt_regs fixed_regs;
		// The registers are captured before the other calls, which would change them, and
		// machine_crash_shutdown gets this copy.
		crash_setup_regs(&fixed_regs, regs);
		crash_save_vmcoreinfo();
		machine_crash_shutdown(&fixed_regs);
		machine_kexec(kexec_crash_image);
	}
	mutex_unlock(&kexec_mutex);
}

}  // extern "C"
