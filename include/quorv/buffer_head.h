// Buffer heads: one file-system block inside a page-cache page, the block-device buffer cache
// built from them, and the helpers block-based file systems give their get_block to.
#pragma once

#include <quorv/bio.h>
#include <quorv/bitops.h>
#include <quorv/file.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/types.h>

extern "C" {
// Ties each block held in a page to its place on a device and tracks its I/O through one word of
// state bits. A get_block function fills in the mapping with map_bh, the I/O calls take the buffer
// with a direction code, and b_end_io runs on completion. The lock bit keeps users of one buffer
// apart, while b_count keeps the buffer head in existence. Code therefore takes a reference before
// it locks or waits, and drops it last.
struct address_space;
struct block_device;
struct buffer_head;
struct file;
struct inode;
struct page;
struct super_block;
struct vm_area_struct;
struct vm_fault;
struct writeback_control;
struct kiocb;
struct iovec;

// These are bit numbers within b_state, not masks: BH_Mapped = 5 corresponds to the mask 0x20.
enum bh_state_bits {
	BH_Uptodate = 0,
	BH_Dirty = 1,
	BH_Lock = 2,
	BH_Req = 3,
	// The macros below generate no accessors for this bit, so code using it must pass the number
	// to the bit operations itself.
	BH_Uptodate_Lock = 4,
	BH_Mapped = 5,
	BH_New = 6,
	BH_Async_Read = 7,
	BH_Async_Write = 8,
	BH_Delay = 9,
	BH_Boundary = 10,
	BH_Write_EIO = 11,
	BH_Ordered = 12,
	BH_Eopnotsupp = 13,
	BH_Unwritten = 14,
	BH_Quiet = 15,
	// Bits 0 to 15 are taken above. Private flags count up from here and must still fit in the
	// unsigned long b_state.
	BH_PrivateStart = 16,
};

// Direction codes of submit_bh and ll_rw_block, in bio terms.
#define DIR_READ_AHEAD 16
// 17 is 0x10 with the write bit 0x1. The same 0x10 without the write bit is DIR_READ_AHEAD, so it
// can only be interpreted together with the direction.
#define DIR_WRITE_WAIT_LOCK 17
#define DIR_WRITE_SYNC 0x441
// The longer names add bits to DIR_WRITE_SYNC: UNPLUG adds 0x80 (0x441 to 0x4C1), WAIT_LOCK adds
// 0x10 (0x451), and both together give 0x4D1.
#define DIR_WRITE_SYNC_UNPLUG 0x4C1
#define DIR_WRITE_WAIT_LOCK_SYNC 0x451
#define DIR_WRITE_WAIT_LOCK_SYNC_UNPLUG 0x4D1
#define DIR_WRITE_BARRIER 0x21
#define DIR_DISCARD 0x201
#define DIR_DISCARD_BARRIER 0x221

// Buffer heads per per-CPU lookup cache.
#define BH_LRU_SIZE 8

// A function type rather than a pointer type, which is why fields and parameters spell it
// bh_end_io_t *. A nonzero uptodate reports a successful transfer.
typedef void(bh_end_io_t)(buffer_head *bh, int uptodate);

// One page may carry several of these, one for each block: 1024-byte blocks in a 4096-byte page
// need four.
struct buffer_head {
	// Flags with different users share this word, so it is changed with atomic bit operations; a
	// plain store could lose another CPU's update.
	unsigned long b_state;
	// Links the buffers of the same page; page_buffers gives the one to start from.
	buffer_head *b_this_page;
	page *b_page;
	// Counts blocks of b_size bytes, not 512-byte sectors: block 10 with a size of 4096 starts at
	// byte 40960 of the device.
	sector_t b_blocknr;
	size_t b_size;
	char *b_data;
	block_device *b_bdev;
	bh_end_io_t *b_end_io;
	void *b_private;
	// Queues the buffer with the mapping that depends on it, named by b_assoc_map, so that
	// sync_mapping_buffers can find it.
	list_head b_assoc_buffers;
	address_space *b_assoc_map;
	// Holders raise this with get_bh to keep the buffer head from being freed under them.
	atomic_t b_count;
};

// The first argument picks the enum bit and the second the function names, which can differ:
// Write_EIO yields buffer_write_io_error. The set and clear forms do not report the earlier value.
#define BUFFER_FNS(bit, name)                                                                  \
	inline void set_buffer_##name(buffer_head *bh) { set_bit(BH_##bit, &bh->b_state); }  \
	inline void clear_buffer_##name(buffer_head *bh) { clear_bit(BH_##bit, &bh->b_state); } \
	inline int buffer_##name(const buffer_head *bh) { return test_bit(BH_##bit, &bh->b_state); }
// Returns the old value in the same atomic step as the change, so when two CPUs set a clear bit at
// once, just one of them sees 0.
#define TAS_BUFFER_FNS(bit, name)                                                               \
	inline int test_set_buffer_##name(buffer_head *bh) { return test_and_set_bit(BH_##bit, &bh->b_state); } \
	inline int test_clear_buffer_##name(buffer_head *bh) { return test_and_clear_bit(BH_##bit, &bh->b_state); }

BUFFER_FNS(Uptodate, uptodate)
BUFFER_FNS(Dirty, dirty)
TAS_BUFFER_FNS(Dirty, dirty)
BUFFER_FNS(Lock, locked)
BUFFER_FNS(Req, req)
TAS_BUFFER_FNS(Req, req)
BUFFER_FNS(Mapped, mapped)
BUFFER_FNS(New, new)
BUFFER_FNS(Async_Read, async_read)
BUFFER_FNS(Async_Write, async_write)
BUFFER_FNS(Delay, delay)
BUFFER_FNS(Boundary, boundary)
BUFFER_FNS(Write_EIO, write_io_error)
BUFFER_FNS(Ordered, ordered)
BUFFER_FNS(Eopnotsupp, eopnotsupp)
BUFFER_FNS(Unwritten, unwritten)
BUFFER_FNS(Quiet, quiet)

#undef BUFFER_FNS
#undef TAS_BUFFER_FNS

inline void get_bh(buffer_head *bh) { __atomic_add_fetch(&bh->b_count.counter, 1, __ATOMIC_SEQ_CST); }
// Only lowers the count; it neither checks for zero nor frees anything.
inline void put_bh(buffer_head *bh) { __atomic_sub_fetch(&bh->b_count.counter, 1, __ATOMIC_SEQ_CST); }
// A snapshot: other holders may change the count before the caller acts on it.
inline int bh_count(const buffer_head *bh) { return __atomic_load_n(&bh->b_count.counter, __ATOMIC_SEQ_CST); }
// Leaves b_size alone, so a get_block that maps a different length has to set it too. The mapped
// bit goes up before the device and block are stored, so the caller needs the buffer to itself
// during the call.
inline void map_bh(buffer_head *bh, block_device *bdev, sector_t block)
{
	set_buffer_mapped(bh);
	bh->b_bdev = bdev;
	bh->b_blocknr = block;
}

extern int buffer_heads_over_limit;

// Allocation and pages.
buffer_head *alloc_buffer_head(gfp_t gfp_flags);
void free_buffer_head(buffer_head *bh);
void init_buffer(buffer_head *bh, bh_end_io_t *handler, void *private_);
void set_bh_page(buffer_head *bh, page *page, unsigned long offset);
buffer_head *alloc_page_buffers(page *page, unsigned long size, int retry);
void create_empty_buffers(page *page, unsigned long blocksize, unsigned long b_state);
void attach_page_buffers(page *page, buffer_head *head);
int try_to_free_buffers(page *page);
void block_sync_page(page *page);
void free_more_memory(void);

// The device buffer cache.
buffer_head *__find_get_block(block_device *bdev, sector_t block, unsigned size);
// The caller owns a reference on the returned buffer and drops it with brelse. The contents need
// not be up to date; __bread is the variant that reads them.
buffer_head *__getblk(block_device *bdev, sector_t block, unsigned size);
buffer_head *__bread(block_device *bdev, sector_t block, unsigned size);
void __breadahead(block_device *bdev, sector_t block, unsigned size);
void __brelse(buffer_head *bh);
void invalidate_bh_lrus(void);
void invalidate_bdev(block_device *bdev);

// Locking and I/O.
void __lock_buffer(buffer_head *bh);
void unlock_buffer(buffer_head *bh);
void __wait_on_buffer(buffer_head *bh);
int bh_uptodate_or_lock(buffer_head *bh);
int bh_submit_read(buffer_head *bh);
int submit_bh(int rw, buffer_head *bh);
void ll_rw_block(int rw, int nr, buffer_head *bhs[]);
int sync_dirty_buffer(buffer_head *bh);
void mark_buffer_async_write(buffer_head *bh);
void mark_buffer_async_read(buffer_head *bh);
void mark_buffer_async_write_endio(buffer_head *bh, bh_end_io_t *handler);
void end_buffer_read_sync(buffer_head *bh, int uptodate);
void end_buffer_write_sync(buffer_head *bh, int uptodate);
void end_buffer_async_write(buffer_head *bh, int uptodate);
void end_buffer_read_nobh(buffer_head *bh, int uptodate);

// Dirty buffers and the buffers an inode owns on its device.
void mark_buffer_dirty(buffer_head *bh);
void __set_page_dirty(page *page, address_space *mapping, int warn);
int __set_page_dirty_buffers(page *page);
void mark_buffer_dirty_inode(buffer_head *bh, inode *inode);
int inode_has_buffers(inode *inode);
int remove_inode_buffers(inode *inode);
void invalidate_inode_buffers(inode *inode);
int sync_mapping_buffers(address_space *mapping);
void __bforget(buffer_head *bh);
void __remove_assoc_queue(buffer_head *bh);
// The device cache's buffer for a block by page lookup alone, referenced; or null.
buffer_head *__find_get_block_slow(block_device *bdev, sector_t block);
void unmap_underlying_metadata(block_device *bdev, sector_t block);
void write_boundary_block(block_device *bdev, sector_t bblock, unsigned blocksize);
void block_invalidatepage(page *page, unsigned long offset);

// Helpers for block-based file systems.
typedef int(get_block_t)(inode *inode, sector_t iblock, buffer_head *bh_result, int create);
int block_read_full_page(page *page, get_block_t *get_block);
int block_is_partially_uptodate(page *page, void *desc, unsigned long from);
int block_write_full_page(page *page, get_block_t *get_block, writeback_control *wbc);
int block_write_full_page_endio(page *page, get_block_t *get_block, writeback_control *wbc,
				bh_end_io_t *handler);
int __block_write_full_page(inode *inode, page *page, get_block_t *get_block, writeback_control *wbc,
			    bh_end_io_t *handler);
int block_prepare_write(page *page, unsigned from, unsigned to, get_block_t *get_block);
int block_commit_write(page *page, unsigned from, unsigned to);
void page_zero_new_buffers(page *page, unsigned from, unsigned to);
// Opens a write that block_write_end closes: the page and fsdata handed back here are passed on to
// that call, whose copied may be less than len.
int block_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      page **pagep, void **fsdata, get_block_t *get_block);
int block_write_end(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		    page *page, void *fsdata);
int generic_write_end(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		      page *page, void *fsdata);
int cont_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     page **pagep, void **fsdata, get_block_t *get_block, loff_t *bytes);
int generic_cont_expand_simple(inode *inode, loff_t size);
int block_page_mkwrite(vm_area_struct *vma, vm_fault *vmf, get_block_t *get_block);
int block_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block);
sector_t generic_block_bmap(address_space *mapping, sector_t block, get_block_t *get_block);

// The same without keeping buffer heads on the pages in the common case.
int nobh_write_begin(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     page **pagep, void **fsdata, get_block_t *get_block);
int nobh_write_end(file *file, address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   page *page, void *fsdata);
int nobh_writepage(page *page, get_block_t *get_block, writeback_control *wbc);
int nobh_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block);
void attach_nobh_buffers(page *page, buffer_head *head);

// Direct I/O: how much locking the caller leaves to it, and its completion hook.
#define DIO_LOCKING 1
// These are alternatives, not flags: 3 is also 1 | 2, so compare for equality rather than testing
// bits.
#define DIO_NO_LOCKING 2
#define DIO_OWN_LOCKING 3
typedef void(dio_iodone_t)(kiocb *iocb, loff_t offset, ssize_t bytes, void *private_);
// get_block and end_io are written as function types, which as parameters become pointers to
// functions.
ssize_t __blockdev_direct_IO(int rw, kiocb *iocb, inode *inode, block_device *bdev, const iovec *iov, loff_t offset,
			     unsigned long nr_segs, get_block_t get_block, dio_iodone_t end_io, int dio_lock_type);

void buffer_init(void);
}

// Keeps only the low bits of the data address: with 4096-byte pages, an address ending in 0xC00
// gives offset 3072.
inline unsigned long bh_offset(const buffer_head *bh) { return (unsigned long)bh->b_data & (PAGE_SIZE - 1); }
inline int page_has_buffers(const page *pg) { return PagePrivate(pg); }
// Valid only while page_has_buffers is true; otherwise the private field need not hold a buffer
// head and the cast would yield a meaningless pointer.
inline buffer_head *page_buffers(const page *pg) { return (buffer_head *)page_private(pg); }
// Accepts null, so clean-up paths can release a buffer they may never have obtained.
inline void brelse(buffer_head *bh)
{
	if (bh)
		__brelse(bh);
}
// Like brelse in accepting null, but for a buffer whose contents no longer need to reach the disk.
inline void bforget(buffer_head *bh)
{
	if (bh)
		__bforget(bh);
}
// Returns at once for an unlocked buffer with a reference held. A zero count takes the slow path
// even when unlocked, so callers should hold a reference across the wait.
inline void wait_on_buffer(buffer_head *bh)
{
	if (buffer_locked(bh) || bh_count(bh) == 0)
		__wait_on_buffer(bh);
}
// Returns 1 when the caller now owns the lock and 0 when it was already held, the inverse of the
// old bit; it does not wait.
inline int trylock_buffer(buffer_head *bh) { return !test_and_set_bit(BH_Lock, &bh->b_state); }
// An uncontended lock costs one atomic operation; only when the bit was already set does the call
// go to __lock_buffer, which may sleep. Release it with unlock_buffer.
inline void lock_buffer(buffer_head *bh)
{
	if (!trylock_buffer(bh))
		__lock_buffer(bh);
}
