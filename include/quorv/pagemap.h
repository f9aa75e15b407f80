// The page cache: a file's pages in its mapping's radix tree, the page lock and page wait
// bits, the buffered read and write paths, readahead entry points and truncation.
#pragma once

#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/wait.h>

// Ties a file's address_space to its cached pages, declaring the cache's out-of-line operations
// and defining the short helpers around them. A mapping's flags word holds both the allocation
// mask for its pages and the AS_ state bits, so the helpers on it must keep the two apart. Page
// locking tries one atomic bit operation first and calls a sleeping function only when the lock is
// taken. References are counted separately from the lock, and iov_iter carries the position in the
// user's segments through a copy.
#define PAGE_CACHE_SHIFT PAGE_SHIFT
#define PAGE_CACHE_SIZE PAGE_SIZE
#define PAGE_CACHE_MASK PAGE_MASK

// address_space flags above the allocation mask.
#define AS_EIO (GFP_BITS_SHIFT + 0)
#define AS_ENOSPC (GFP_BITS_SHIFT + 1)
#define AS_MM_ALL_LOCKS (GFP_BITS_SHIFT + 2)
// Bit 26, the highest AS_ bit; a further flag has to fit in what is left of an unsigned long.
#define AS_UNEVICTABLE (GFP_BITS_SHIFT + 3)

// Radix-tree tags of a mapping.
#define PAGECACHE_TAG_DIRTY 0
#define PAGECACHE_TAG_WRITEBACK 1

// readpage may unlock the page and ask the caller to look it up again.
#define AOP_TRUNCATED_PAGE 0x80001
// write_begin flags.
#define AOP_FLAG_UNINTERRUPTIBLE 0x0001
#define AOP_FLAG_NOFS 0x0004


// The AS_ bits start where the allocation mask ends, so a wider mask shifts all four; this stops
// the build when that happens.
static_assert(AS_EIO == 23 && AS_UNEVICTABLE == 26);

extern "C" {
struct kiocb;
struct iovec;
struct vm_area_struct;
struct vm_fault;
struct vm_operations_struct;

// What one read still wants and where it goes.
struct read_descriptor_t {
	size_t written;
	size_t count;
	// Nothing here records which member is in use, so whoever fills the descriptor must pair it
	// with a read_actor_t that expects the same one.
	union {
		char __user *buf;
		void *data;
	} arg;
	int error;
};

// The two numbers are the offset and size within the page, in the order file_read_actor names
// them. This is a pointer type, whereas filler_t below is a plain function type and is passed as
// filler_t *.
typedef int (*read_actor_t)(read_descriptor_t *, page *, unsigned long, unsigned long);
typedef int filler_t(void *, page *);

// A position in a user segment array.
struct iov_iter {
	const iovec *iov;
	unsigned long nr_segs;
	// Bytes already used of the segment iov points at, so a copy can stop and resume in the middle
	// of a segment.
	size_t iov_offset;
	// Bytes left over all the remaining segments, not only the current one.
	size_t count;
};

// Insertion and removal.
int add_to_page_cache_locked(page *page, address_space *mapping, pgoff_t index, gfp_t gfp_mask);
int add_to_page_cache_lru(page *page, address_space *mapping, pgoff_t index, gfp_t gfp_mask);
void __remove_from_page_cache(page *page);
void remove_from_page_cache(page *page);

// Lookup.
page *find_get_page(address_space *mapping, pgoff_t offset);
page *find_lock_page(address_space *mapping, pgoff_t offset);
page *find_or_create_page(address_space *mapping, pgoff_t index, gfp_t gfp_mask);
page *grab_cache_page_write_begin(address_space *mapping, pgoff_t index, unsigned flags);
page *grab_cache_page_nowait(address_space *mapping, pgoff_t index);
unsigned find_get_pages(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages);
unsigned find_get_pages_contig(address_space *mapping, pgoff_t index, unsigned nr_pages,
			       page **pages);
// The index goes by pointer, unlike the start of find_get_pages, so that the call can move it on
// for the next batch.
unsigned find_get_pages_tag(address_space *mapping, pgoff_t *index, int tag, unsigned nr_pages,
			    page **pages);

// The page lock and the page wait bits.
void __lock_page(page *page);
// Returns a result because a fatal signal can end the wait without the lock being taken.
int __lock_page_killable(page *page);
void __lock_page_nosync(page *page);
void unlock_page(page *page);
void wait_on_page_bit(page *page, int bit_nr);
void add_page_wait_queue(page *page, wait_queue_t *waiter);
void end_page_writeback(page *page);
wait_queue_head_t *page_waitqueue(page *page);

// Pages read for metadata.
page *read_cache_page_async(address_space *mapping, pgoff_t index, filler_t *filler, void *data);
page *read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data);
page *read_cache_page_gfp(address_space *mapping, pgoff_t index, gfp_t gfp_mask);

// The generic read and write paths.
void do_generic_file_read(file *filp, loff_t *ppos, read_descriptor_t *desc, read_actor_t actor);
int file_read_actor(read_descriptor_t *desc, page *page, unsigned long offset, unsigned long size);
ssize_t generic_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t __generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs,
				 loff_t *ppos);
ssize_t generic_file_buffered_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs,
				    loff_t pos, loff_t *ppos, size_t count, ssize_t written);
ssize_t generic_file_direct_write(kiocb *iocb, const iovec *iov, unsigned long *nr_segs,
				  loff_t pos, loff_t *ppos, size_t count, size_t ocount);
int generic_write_checks(file *file, loff_t *pos, size_t *count, int isblk);
// The segment count and byte count go by pointer, since the check can cut the request down; use
// the values left in them afterwards.
int generic_segment_checks(const iovec *iov, unsigned long *nr_segs, size_t *count,
			   int access_flags);
int pagecache_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len,
			  unsigned flags, page **pagep, void **fsdata);
int pagecache_write_end(file *file, address_space *mapping, loff_t pos, unsigned len,
			unsigned copied, page *page, void *fsdata);
int should_remove_suid(dentry *dentry);
int file_remove_suid(file *file);

// Write-out and waiting for it.
int __filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end, int sync_mode);
int filemap_fdatawrite(address_space *mapping);
int filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end);
int filemap_flush(address_space *mapping);
int wait_on_page_writeback_range(address_space *mapping, pgoff_t start, pgoff_t end);
int filemap_fdatawait(address_space *mapping);
int filemap_fdatawait_range(address_space *mapping, loff_t start, loff_t end);
int filemap_write_and_wait(address_space *mapping);
int filemap_write_and_wait_range(address_space *mapping, loff_t lstart, loff_t lend);
int try_to_release_page(page *page, gfp_t gfp_mask);

// User segment helpers.
void iov_iter_advance(iov_iter *i, size_t bytes);
int iov_iter_fault_in_readable(iov_iter *i, size_t bytes);
size_t iov_iter_copy_from_user(page *page, iov_iter *i, unsigned long offset, size_t bytes);
size_t iov_iter_copy_from_user_atomic(page *page, iov_iter *i, unsigned long offset,
				      size_t bytes);
size_t iov_iter_single_seg_count(iov_iter *i);
long sys_readahead(int fd, loff_t offset, size_t count);

// Readahead.
void file_ra_state_init(file_ra_state *ra, address_space *mapping);
void page_cache_sync_readahead(address_space *mapping, file_ra_state *ra, file *filp,
			       pgoff_t offset, unsigned long req_size);
void page_cache_async_readahead(address_space *mapping, file_ra_state *ra, file *filp,
				page *pg, pgoff_t offset, unsigned long req_size);
int force_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset,
			       unsigned long nr_to_read);
unsigned long max_sane_readahead(unsigned long nr);
int __do_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset,
			      unsigned long nr_to_read, unsigned long lookahead_size);
int ra_submit(file_ra_state *ra, address_space *mapping, file *filp);
int read_cache_pages(address_space *mapping, list_head *pages, filler_t *filler, void *data);
void read_cache_pages_invalidate_page(address_space *mapping, page *page);

// Truncation and invalidation.
void truncate_inode_pages_range(address_space *mapping, loff_t lstart, loff_t lend);
// truncate_inode_pages is declared with the inode cache in fs.h.
int truncate_inode_page(address_space *mapping, page *page);
void truncate_pagecache(inode *inode, loff_t old, loff_t new_size);
int vmtruncate(inode *inode, loff_t offset);
unsigned long invalidate_mapping_pages(address_space *mapping, pgoff_t start, pgoff_t end);
int invalidate_inode_page(page *page);
int invalidate_inode_pages2_range(address_space *mapping, pgoff_t start, pgoff_t end);
int invalidate_inode_pages2(address_space *mapping);
void cancel_dirty_page(page *page, unsigned int account_size);
void do_invalidatepage(page *page, unsigned long offset);
int generic_error_remove_page(address_space *mapping, page *page);

// File mappings: the fault operation of generic_file_vm_ops (its only slot) and the mmap
// operations of files whose pages live in the page cache.
int filemap_fault(vm_area_struct *vma, vm_fault *vmf);
extern const vm_operations_struct generic_file_vm_ops;
int generic_file_mmap(file *file, vm_area_struct *vma);
int generic_file_readonly_mmap(file *file, vm_area_struct *vma);
}

inline gfp_t mapping_gfp_mask(const address_space *mapping)
{
	// Without the mask, a recorded error such as AS_EIO (bit 23) would reach the page allocator as
	// part of the request flags.
	return (gfp_t)(mapping->flags & GFP_BITS_MASK);
}

// A plain read and write, not an atomic update: an AS_ bit set by another CPU in between would be
// lost, so call it while nobody else can change the flags. The mask is not clipped, so it must
// hold no bits outside GFP_BITS_MASK.
inline void mapping_set_gfp_mask(address_space *m, gfp_t mask)
{
	m->flags = (m->flags & ~(unsigned long)GFP_BITS_MASK) | (unsigned long)mask;
}

inline void mapping_set_unevictable(address_space *mapping)
{
	// Atomic because mapping_set_error may be changing another bit of the same word.
	__atomic_or_fetch(&mapping->flags, 1UL << AS_UNEVICTABLE, __ATOMIC_SEQ_CST);
}

inline void mapping_clear_unevictable(address_space *mapping)
{
	__atomic_and_fetch(&mapping->flags, ~(1UL << AS_UNEVICTABLE), __ATOMIC_SEQ_CST);
}

inline int mapping_unevictable(const address_space *mapping)
{
	// A null mapping counts as evictable, so a page's mapping can be passed without a check.
	return mapping && ((mapping->flags >> AS_UNEVICTABLE) & 1);
}

// Records an asynchronous write failure for the next wait to report.
inline void mapping_set_error(address_space *mapping, int error)
{
	// Errors are negative numbers. -28 sets bit 24, any other non-zero value sets bit 23 and loses
	// its exact number (-5 and -30 look the same afterwards), and 0 leaves earlier errors in
	// place.
	if (error == -28)  // ENOSPC
		__atomic_or_fetch(&mapping->flags, 1UL << AS_ENOSPC, __ATOMIC_SEQ_CST);
	else if (error)
		__atomic_or_fetch(&mapping->flags, 1UL << AS_EIO, __ATOMIC_SEQ_CST);
}

// For a page the caller already holds a reference to; a page found without one needs
// page_cache_get_speculative, since its count may have reached 0.
inline void page_cache_get(page *pg) { get_page(pg); }
// Dropping the last reference frees the page, so do not touch it after this call.
inline void page_cache_release(page *pg) { put_page(pg); }

// Allocates a single page (order 0) under the mapping's mask, null on failure. The page is not in
// the cache until it is inserted.
inline page *page_cache_alloc(address_space *x) { return alloc_pages(mapping_gfp_mask(x), 0); }
inline page *page_cache_alloc_cold(address_space *x)
{
	// GFP_COLD asks for a page unlikely to be in the CPU's cache, which suits one about to be
	// filled by a device.
	return alloc_pages(mapping_gfp_mask(x) | GFP_COLD, 0);
}

// Takes a reference unless the count is 0 (the page is being freed).
inline bool page_cache_get_speculative(page *pg)
{
	// Only a first guess, so a relaxed load is enough; the exchange below confirms it.
	int c = __atomic_load_n(&pg->_count.counter, __ATOMIC_RELAXED);
	while (c != 0) {
		// A failed exchange reloads c. If c was 2 and another CPU drops the count to 1, the next
		// round tries 1 to 2; if it drops to 0, the loop ends and the page is left alone. Success
		// keeps the page from being freed but does not prove it is still the one looked up, so a
		// lockless caller must check its slot again.
		if (__atomic_compare_exchange_n(&pg->_count.counter, &c, c + 1, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	}
	return false;
}

// The old bit is inverted: 1 means it was clear and the caller now owns the lock, to be released
// with unlock_page. It never sleeps.
inline int trylock_page(page *pg) { return !TestSetPageLocked(pg); }

inline void lock_page(page *pg)
{
	// May sleep when the page is already locked, so it must not be called in atomic context or by
	// the lock's holder, who would wait for itself.
	if (!trylock_page(pg))
		__lock_page(pg);
}

inline int lock_page_killable(page *pg)
{
	// Only a result of 0 means the lock is held; after any other value the caller must not unlock
	// the page.
	if (!trylock_page(pg))
		return __lock_page_killable(pg);
	return 0;
}

inline void lock_page_nosync(page *pg)
{
	// Shares the fast path of lock_page; only the function that waits differs.
	if (!trylock_page(pg))
		__lock_page_nosync(pg);
}

inline void wait_on_page_locked(page *pg)
{
	// Waits without taking the lock, so the page may be locked again by the time this returns. The
	// caller needs its own reference to keep the page from going away during the wait.
	if (PageLocked(pg))
		wait_on_page_bit(pg, PG_locked);
}

inline void wait_on_page_writeback(page *pg)
{
	// The unlocked test skips the call in the common case; as above, the caller must hold a
	// reference.
	if (PageWriteback(pg))
		wait_on_page_bit(pg, PG_writeback);
}

inline page *grab_cache_page(address_space *mapping, pgoff_t index)
{
	// The page comes back locked and referenced, or null when memory runs out; the caller ends
	// with unlock_page and page_cache_release.
	return find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
}

// Widened before the shift, because the index may be only 32 bits: with 4 KiB pages, index
// 0x100000 is byte 0x100000000, which a 32-bit shift would turn into 0.
inline loff_t page_offset(const page *pg) { return (loff_t)pg->index << PAGE_CACHE_SHIFT; }

// Here count is what remains to be copied and written is what earlier work already consumed from
// the same segments, which iov must describe from their start.
inline void iov_iter_init(iov_iter *i, const iovec *iov, unsigned long nr_segs, size_t count,
			  size_t written)
{
	i->iov = iov;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	// The advance below takes written off again: with count 100 and written 30 this starts at 130
	// and ends at 100, positioned 30 bytes in.
	i->count = count + written;
	// Has to come last, since it moves the position from the fields set above.
	iov_iter_advance(i, written);
}

// Reaches 0 when the whole request has been consumed, which makes it the end test of a copy loop.
inline size_t iov_iter_count(const iov_iter *i) { return i->count; }
