// The image as a stream of pages: a header, the original frame numbers, then the data pages.
// Written out from the copy, or read back into a booting kernel: there each page goes straight
// to its own frame when that frame is ours to overwrite, else to a safe frame recorded in a
// restore list that the last step copies into place.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/suspend.h>
#include <quorv/utsname.h>
#include <quorv/vmstat.h>

#include "snapshot.h"

static_assert(sizeof(swsusp_info) == PAGE_SIZE);
static_assert(__builtin_offsetof(swsusp_info, version_code) == 392);
static_assert(__builtin_offsetof(swsusp_info, num_physpages) == 396);
static_assert(__builtin_offsetof(swsusp_info, cpus) == 400);
static_assert(__builtin_offsetof(swsusp_info, image_pages) == 404);
static_assert(__builtin_offsetof(swsusp_info, pages) == 408);
static_assert(__builtin_offsetof(swsusp_info, size) == 412);

// The restore step reads the entries by these offsets.
static_assert(__builtin_offsetof(pbe, address) == 0 && __builtin_offsetof(pbe, orig_address) == 4 &&
	      __builtin_offsetof(pbe, next) == 8);

// Frame numbers per list page, and restore entries per page of the chain allocator.
#define PFNS_PER_PAGE (PAGE_SIZE / sizeof(u32))
#define PBES_PER_LINKED_PAGE (LINKED_PAGE_DATA_SIZE / sizeof(pbe))

extern "C" {

pbe *restore_pblist;
highmem_pbe *highmem_pblist;
static linked_page *safe_pages_list;
static memory_bitmap *safe_highmem_bm;
static unsigned int safe_highmem_pages;
static page *last_highmem_page;
static chain_allocator restore_ca;

void restore_lists_forget(void)
{
	restore_pblist = nullptr;
	highmem_pblist = nullptr;
	safe_pages_list = nullptr;
	safe_highmem_bm = nullptr;
	safe_highmem_pages = 0;
	last_highmem_page = nullptr;
}

unsigned long snapshot_get_image_size(void) { return nr_copy_pages + nr_meta_pages + 1; }

static void init_header(swsusp_info *info)
{
	memset(info, 0, sizeof(*info));
	info->uts = init_uts_ns.name;
	info->version_code = snapshot_version_code();
	info->num_physpages = num_physpages;
	info->image_pages = nr_copy_pages;
	info->pages = snapshot_get_image_size();
	info->size = info->pages * PAGE_SIZE;
}

static void copy_from_highmem(void *dst, page *pg)
{
	void *kaddr = kmap_atomic(pg, KM_USER0);
	memcpy(dst, kaddr, PAGE_SIZE);
	kunmap_atomic(kaddr, KM_USER0);
}

static void copy_to_highmem(page *pg, const void *src)
{
	void *kaddr = kmap_atomic(pg, KM_USER0);
	memcpy(kaddr, src, PAGE_SIZE);
	kunmap_atomic(kaddr, KM_USER0);
}

// The next page of frame numbers, ending with the end marker when it is not full.
static void pack_pfns(u32 *buf, memory_bitmap *bm)
{
	for (unsigned int j = 0; j < PFNS_PER_PAGE; j++) {
		buf[j] = memory_bm_next_pfn(bm);
		if (buf[j] == (u32)BM_END_OF_MAP)
			break;
	}
}

// Moves the handle past count bytes of its page: the bytes it may take now.
static int advance(snapshot_handle *handle, size_t count)
{
	handle->buf_offset = handle->cur_offset;
	if (handle->cur_offset + count >= PAGE_SIZE) {
		count = PAGE_SIZE - handle->cur_offset;
		handle->cur_offset = 0;
		handle->cur++;
	} else {
		handle->cur_offset += count;
	}
	handle->offset += count;
	return (int)count;
}

int snapshot_read_next(snapshot_handle *handle, size_t count)
{
	if (handle->cur > nr_meta_pages + nr_copy_pages)
		return 0;
	if (!buffer) {
		buffer = get_image_page(GFP_ATOMIC, PG_ANY);
		if (!buffer)
			return -ENOMEM;
	}
	if (!handle->offset) {
		init_header(static_cast<swsusp_info *>(buffer));
		handle->buffer = buffer;
		memory_bm_position_restart(&orig_bm);
		memory_bm_position_restart(&copy_bm);
	}
	if (handle->prev < handle->cur) {
		if (handle->cur <= nr_meta_pages) {
			memset(buffer, 0, PAGE_SIZE);
			pack_pfns(static_cast<u32 *>(buffer), &orig_bm);
		} else {
			page *pg = pfn_to_page(memory_bm_next_pfn(&copy_bm));
			if (PageHighMem(pg)) {
				copy_from_highmem(buffer, pg);
				handle->buffer = buffer;
			} else {
				handle->buffer = lowmem_page_address(pg);
			}
		}
		handle->prev = handle->cur;
	}
	return advance(handle, count);
}

static const char *check_image_kernel(const swsusp_info *info)
{
	const new_utsname &uts = init_uts_ns.name;
	if (info->version_code != snapshot_version_code())
		return "kernel version";
	if (strncmp(info->uts.sysname, uts.sysname, sizeof(uts.sysname)))
		return "system type";
	if (strncmp(info->uts.release, uts.release, sizeof(uts.release)))
		return "kernel release";
	if (strncmp(info->uts.version, uts.version, sizeof(uts.version)))
		return "version";
	if (strncmp(info->uts.machine, uts.machine, sizeof(uts.machine)))
		return "machine";
	if (info->num_physpages != num_physpages)
		return "memory size";
	return nullptr;
}

static int load_header(const swsusp_info *info)
{
	const char *reason = check_image_kernel(info);
	if (reason) {
		printk(KERN_ERR "PM: Image mismatch: %s\n", reason);
		return -EPERM;
	}
	// The counts must describe a stream this machine could have made.
	unsigned int meta = DIV_ROUND_UP(info->image_pages, (unsigned int)PFNS_PER_PAGE);
	if (!info->image_pages || info->image_pages > num_physpages || info->pages != info->image_pages + meta + 1 ||
	    info->size != info->pages * PAGE_SIZE) {
		printk(KERN_ERR "PM: Image header corrupt\n");
		return -EINVAL;
	}
	nr_copy_pages = info->image_pages;
	nr_meta_pages = meta;
	return 0;
}

// What the frame lists have given so far: how many frames, and the last one.
static unsigned int listed_frames;
static unsigned long last_listed;

// Sets every frame of one list page in bm: strictly ascending, so none comes twice and each
// data page meets the frame it was saved from.
static int unpack_orig_pfns(const u32 *buf, memory_bitmap *bm)
{
	for (unsigned int j = 0; j < PFNS_PER_PAGE; j++) {
		u32 pfn = buf[j];
		if (pfn == (u32)BM_END_OF_MAP)
			break;
		// Never the kernel's own no-save data: it must survive the restore.
		if ((listed_frames && pfn <= last_listed) || !pfn_valid(pfn) || pfn_is_nosave(pfn) ||
		    mem_bm_set_bit_check(bm, pfn))
			return -EFAULT;
		last_listed = pfn;
		listed_frames++;
	}
	return 0;
}

static unsigned int count_highmem_image_pages(memory_bitmap *bm)
{
	unsigned int cnt = 0;
	memory_bm_position_restart(bm);
	for (unsigned long pfn; (pfn = memory_bm_next_pfn(bm)) != BM_END_OF_MAP;)
		if (PageHighMem(pfn_to_page(pfn)))
			cnt++;
	return cnt;
}

// From here a free mark means: the image will overwrite this frame.
static int mark_unsafe_pages(memory_bitmap *bm)
{
	zone *z;
	for_each_populated_zone(z) {
		unsigned long end = z->zone_start_pfn + z->spanned_pages;
		for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn++)
			if (pfn_valid(pfn))
				swsusp_unset_page_free(pfn_to_page(pfn));
	}
	memory_bm_position_restart(bm);
	for (unsigned long pfn; (pfn = memory_bm_next_pfn(bm)) != BM_END_OF_MAP;) {
		if (!pfn_valid(pfn))
			return -EFAULT;
		swsusp_set_page_free(pfn_to_page(pfn));
	}
	allocated_unsafe_pages = 0;
	return 0;
}

static void duplicate_memory_bitmap(memory_bitmap *dst, memory_bitmap *src)
{
	memory_bm_position_restart(src);
	for (unsigned long pfn; (pfn = memory_bm_next_pfn(src)) != BM_END_OF_MAP;)
		memory_bm_set_bit(dst, pfn);
}

static unsigned long count_free_highmem_pages(void)
{
	unsigned long n = 0;
	zone *z;
	for_each_populated_zone(z)
		if (is_highmem(z))
			n += zone_page_state(z, NR_FREE_PAGES);
	return n;
}

// High frames to load into: those the image does not cover are recorded in bm as safe.
static int prepare_highmem_image(memory_bitmap *bm, unsigned int *nr_highmem)
{
	if (memory_bm_create(bm, GFP_ATOMIC, PG_SAFE))
		return -ENOMEM;
	safe_highmem_bm = bm;
	buffer = get_image_page(GFP_ATOMIC | GFP_COLD, PG_SAFE);
	if (!buffer)
		return -ENOMEM;
	unsigned long to_alloc = count_free_highmem_pages();
	if (to_alloc > *nr_highmem)
		to_alloc = *nr_highmem;
	unsigned int taken = 0;
	safe_highmem_pages = 0;
	for (; taken < to_alloc; taken++) {
		page *pg = alloc_page(GFP_HIGHMEM);
		if (!pg)
			break;
		if (!swsusp_page_is_free(pg)) {
			memory_bm_set_bit(bm, page_to_pfn(pg));
			safe_highmem_pages++;
		}
		swsusp_set_page_forbidden(pg);
		swsusp_set_page_free(pg);
	}
	// What high memory could not take goes to safe low pages.
	*nr_highmem = taken;
	memory_bm_position_restart(bm);
	return 0;
}

static int prepare_image(memory_bitmap *new_bm, memory_bitmap *bm)
{
	free_image_page(buffer, PG_UNSAFE_CLEAR);
	buffer = nullptr;
	unsigned int nr_highmem = count_highmem_image_pages(bm);
	linked_page *sp_list = nullptr;
	int error = mark_unsafe_pages(bm);
	if (error)
		goto free;
	error = memory_bm_create(new_bm, GFP_ATOMIC, PG_SAFE);
	if (error)
		goto free;
	duplicate_memory_bitmap(new_bm, bm);
	memory_bm_free(bm, PG_UNSAFE_KEEP);
	if (nr_highmem) {
		error = prepare_highmem_image(bm, &nr_highmem);
		if (error)
			goto free;
	}
	{
		// Pages for the restore lists first, so that the safe pages below cannot take them.
		long nr_pages = (long)nr_copy_pages - nr_highmem - allocated_unsafe_pages;
		long nr_list = DIV_ROUND_UP(nr_pages > 0 ? nr_pages : 0, (long)PBES_PER_LINKED_PAGE);
		error = -ENOMEM;
		for (; nr_list > 0; nr_list--) {
			linked_page *lp = static_cast<linked_page *>(get_image_page(GFP_ATOMIC, PG_SAFE));
			if (!lp)
				goto free;
			lp->next = sp_list;
			sp_list = lp;
		}
		for (nr_pages = (long)nr_copy_pages - nr_highmem - allocated_unsafe_pages; nr_pages > 0; nr_pages--) {
			linked_page *lp = reinterpret_cast<linked_page *>(get_zeroed_page(GFP_ATOMIC));
			if (!lp)
				goto free;
			if (!swsusp_page_is_free(virt_to_page(lp))) {
				lp->next = safe_pages_list;
				safe_pages_list = lp;
			}
			swsusp_set_page_forbidden(virt_to_page(lp));
			swsusp_set_page_free(virt_to_page(lp));
		}
		error = 0;
	}
free:
	while (sp_list) {
		linked_page *next = sp_list->next;
		free_image_page(sp_list, PG_UNSAFE_CLEAR);
		sp_list = next;
	}
	if (error)
		swsusp_free();
	return error;
}

static void *take_safe_page(void)
{
	linked_page *lp = safe_pages_list;
	if (lp)
		safe_pages_list = lp->next;
	return lp;
}

static void *get_highmem_page_buffer(page *pg, chain_allocator *ca)
{
	if (swsusp_page_is_forbidden(pg) && swsusp_page_is_free(pg)) {
		// Ours, hence not in use: the page goes in place through the bounce page.
		last_highmem_page = pg;
		return buffer;
	}
	highmem_pbe *hpbe = static_cast<highmem_pbe *>(chain_alloc(ca, sizeof(highmem_pbe)));
	void *kaddr = nullptr;
	if (hpbe) {
		hpbe->orig_page = pg;
		if (safe_highmem_pages > 0) {
			page *tmp = pfn_to_page(memory_bm_next_pfn(safe_highmem_bm));
			safe_highmem_pages--;
			last_highmem_page = tmp;
			hpbe->copy_page = tmp;
			kaddr = buffer;
		} else if ((kaddr = take_safe_page())) {
			hpbe->copy_page = virt_to_page(kaddr);
		}
	}
	if (!kaddr) {
		swsusp_free();
		return ERR_PTR(-ENOMEM);
	}
	hpbe->next = highmem_pblist;
	highmem_pblist = hpbe;
	return kaddr;
}

// Where the next data page is to be loaded.
static void *get_buffer(memory_bitmap *bm, chain_allocator *ca)
{
	unsigned long pfn = memory_bm_next_pfn(bm);
	if (pfn == BM_END_OF_MAP)
		return ERR_PTR(-EFAULT);
	page *pg = pfn_to_page(pfn);
	if (PageHighMem(pg))
		return get_highmem_page_buffer(pg, ca);
	if (swsusp_page_is_forbidden(pg) && swsusp_page_is_free(pg))
		return lowmem_page_address(pg);
	pbe *p = static_cast<pbe *>(chain_alloc(ca, sizeof(pbe)));
	void *safe = p ? take_safe_page() : nullptr;
	if (!safe) {
		swsusp_free();
		return ERR_PTR(-ENOMEM);
	}
	p->orig_address = lowmem_page_address(pg);
	p->address = safe;
	p->next = restore_pblist;
	restore_pblist = p;
	return safe;
}

static void copy_last_highmem_page(void)
{
	if (last_highmem_page) {
		copy_to_highmem(last_highmem_page, buffer);
		last_highmem_page = nullptr;
	}
}

int snapshot_write_next(snapshot_handle *handle, size_t count)
{
	if (handle->prev && handle->cur > nr_meta_pages + nr_copy_pages)
		return 0;
	if (!handle->offset) {
		if (!buffer)
			buffer = get_image_page(GFP_ATOMIC, PG_ANY);
		if (!buffer)
			return -ENOMEM;
		handle->buffer = buffer;
	}
	handle->sync_read = 1;
	if (handle->prev < handle->cur) {
		int error = 0;
		if (handle->prev == 0) {
			error = load_header(static_cast<swsusp_info *>(buffer));
			if (!error)
				error = memory_bm_create(&copy_bm, GFP_ATOMIC, PG_ANY);
			listed_frames = 0;
		} else if (handle->prev <= nr_meta_pages) {
			error = unpack_orig_pfns(static_cast<u32 *>(buffer), &copy_bm);
			if (!error && handle->prev == nr_meta_pages) {
				// A list naming more or fewer frames than data pages is refused whole.
				error = listed_frames == nr_copy_pages ? prepare_image(&orig_bm, &copy_bm) : -EFAULT;
				if (!error) {
					chain_init(&restore_ca, GFP_ATOMIC, PG_SAFE);
					memory_bm_position_restart(&orig_bm);
					restore_pblist = nullptr;
					handle->buffer = get_buffer(&orig_bm, &restore_ca);
					handle->sync_read = 0;
					if (IS_ERR(handle->buffer))
						error = (int)PTR_ERR(handle->buffer);
				}
			}
		} else {
			copy_last_highmem_page();
			handle->buffer = get_buffer(&orig_bm, &restore_ca);
			if (IS_ERR(handle->buffer))
				error = (int)PTR_ERR(handle->buffer);
			else if (handle->buffer != buffer)
				handle->sync_read = 0;
		}
		if (error)
			return error;
		handle->prev = handle->cur;
	}
	return advance(handle, count);
}

void snapshot_write_finalize(snapshot_handle *handle)
{
	copy_last_highmem_page();
	if (handle->cur > 1 && handle->cur > nr_meta_pages + nr_copy_pages) {
		memory_bm_free(&orig_bm, PG_UNSAFE_CLEAR);
		if (safe_highmem_bm)
			memory_bm_free(safe_highmem_bm, PG_UNSAFE_CLEAR);
		safe_highmem_bm = nullptr;
		if (buffer)
			free_image_page(buffer, PG_UNSAFE_CLEAR);
		buffer = nullptr;
	}
}

int snapshot_image_loaded(snapshot_handle *handle)
{
	return nr_copy_pages && !last_highmem_page && handle->cur > nr_meta_pages + nr_copy_pages;
}

// Swaps the contents of two pages through buf.
static void swap_two_pages_data(page *p1, page *p2, void *buf)
{
	void *kaddr1 = kmap_atomic(p1, KM_USER0);
	void *kaddr2 = kmap_atomic(p2, KM_USER1);
	memcpy(buf, kaddr1, PAGE_SIZE);
	memcpy(kaddr1, kaddr2, PAGE_SIZE);
	memcpy(kaddr2, buf, PAGE_SIZE);
	kunmap_atomic(kaddr2, KM_USER1);
	kunmap_atomic(kaddr1, KM_USER0);
}

int restore_highmem(void)
{
	highmem_pbe *p = highmem_pblist;
	if (!p)
		return 0;
	void *buf = get_image_page(GFP_ATOMIC, PG_SAFE);
	if (!buf)
		return -ENOMEM;
	for (; p; p = p->next)
		swap_two_pages_data(p->copy_page, p->orig_page, buf);
	free_image_page(buf, PG_UNSAFE_CLEAR);
	return 0;
}

}  // extern "C"
