// Page-cache operations of in-memory file systems: pages are born zeroed and up to date,
// and writes only mark them dirty.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/highmem.h>
#include <quorv/libfs.h>
#include <quorv/pagemap.h>
#include <quorv/writeback.h>

namespace {
void zero_page_range(page *pg, unsigned from, unsigned to)
{
	if (from >= to)
		return;
	void *kaddr = kmap_atomic(pg, KM_USER0);
	__builtin_memset(static_cast<char *>(kaddr) + from, 0, to - from);
	kunmap_atomic(kaddr, KM_USER0);
}
}  // namespace

extern "C" {

int simple_readpage(file *, page *pg)
{
	clear_highpage(pg);
	SetPageUptodate(pg);
	unlock_page(pg);
	return 0;
}

int simple_prepare_write(file *, page *pg, unsigned from, unsigned to)
{
	if (!PageUptodate(pg) && (to - from) != PAGE_CACHE_SIZE) {
		zero_page_range(pg, 0, from);
		zero_page_range(pg, to, PAGE_CACHE_SIZE);
	}
	return 0;
}
EXPORT_UNUSED_SYMBOL(simple_prepare_write);

int simple_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len,
		       unsigned flags, page **pagep, void **)
{
	pgoff_t index = (pgoff_t)(pos >> PAGE_CACHE_SHIFT);
	unsigned from = (unsigned)(pos & (PAGE_CACHE_SIZE - 1));
	page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;
	return simple_prepare_write(filp, pg, from, from + len);
}

int simple_write_end(file *, address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     page *pg, void *)
{
	inode *inode = pg->mapping->host;
	(void)mapping;
	// A short copy into a page that was not up to date must not show stale data there; an
	// up-to-date page keeps the file's bytes the copy did not reach.
	if (copied < len && !PageUptodate(pg)) {
		unsigned from = (unsigned)(pos & (PAGE_CACHE_SIZE - 1));
		zero_page_range(pg, from + copied, from + len);
	}
	SetPageUptodate(pg);
	loff_t last_pos = pos + copied;
	// i_mutex is held: the size is only ever raised here under it.
	if (last_pos > inode->i_size)
		i_size_write(inode, last_pos);
	set_page_dirty(pg);
	unlock_page(pg);
	page_cache_release(pg);
	return (int)copied;
}
}
