// Bios: the unit in which block I/O enters the block layer, with their vectors and pools.
#pragma once

#include <quorv/file.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

typedef u64 sector_t;

extern "C" {
struct bio;
struct block_device;
struct kmem_cache;
struct mempool_s;
struct page;
struct request_queue;
struct bio_integrity_payload;

typedef void(bio_end_io_t)(bio *, int);
typedef void(bio_destructor_t)(bio *);

struct bio_vec {
	page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};

struct bio {
	sector_t bi_sector;
	bio *bi_next;
	block_device *bi_bdev;
	unsigned long bi_flags;  // BIO_STATE_ bits; the top 4 bits: the vector pool index
	unsigned long bi_rw;     // enum bio_rw_flags; the upper 16 bits: the I/O priority
	u16 bi_vcnt;
	u16 bi_idx;
	unsigned int bi_phys_segments;
	unsigned int bi_size;
	unsigned int bi_seg_front_size;
	unsigned int bi_seg_back_size;
	unsigned int bi_max_vecs;
	unsigned int bi_comp_cpu;
	atomic_t bi_cnt;
	bio_vec *bi_io_vec;
	bio_end_io_t *bi_end_io;
	void *bi_private;
	bio_integrity_payload *bi_integrity;
	bio_destructor_t *bi_destructor;
	bio_vec bi_inline_vecs[0];
};

#define BIO_INLINE_VECS 4

enum bio_state_bits {
	BIO_STATE_UPTODATE = 0,
	BIO_STATE_PAST_END = 2,
	BIO_STATE_SEGS_COUNTED = 3,
	BIO_STATE_CLONED = 4,
	BIO_STATE_BOUNCED = 5,
	BIO_STATE_USER_PAGES = 6,
	BIO_STATE_UNSUPPORTED = 7,
	BIO_STATE_CPU_AFFINE = 8,
	BIO_STATE_NO_COPY_BACK = 9,
	BIO_STATE_FS_INTEGRITY = 10,
	BIO_STATE_QUIET = 11,
};

#define BIO_POOL_BITS 4
#define BIO_POOL_NONE ((1UL << BIO_POOL_BITS) - 1)
#define BIO_POOL_OFFSET (BITS_PER_LONG - BIO_POOL_BITS)
#define BIO_POOL_MASK (1UL << BIO_POOL_OFFSET)
#define BIO_POOL_IDX(b) ((b)->bi_flags >> BIO_POOL_OFFSET)

enum bio_rw_flags {
	BIO_RW = 0,
	BIO_RW_FAILFAST_DEV = 1,
	BIO_RW_FAILFAST_TRANSPORT = 2,
	BIO_RW_FAILFAST_DRIVER = 3,
	BIO_RW_AHEAD = 4,
	BIO_RW_BARRIER = 5,
	BIO_RW_SYNCIO = 6,
	BIO_RW_UNPLUG = 7,
	BIO_RW_META = 8,
	BIO_RW_DISCARD = 9,
	BIO_RW_NOIDLE = 10,
};

inline bool bio_flagged(const bio *b, int bit) { return (b->bi_flags & (1UL << bit)) != 0; }
inline bool bio_rw_flagged(const bio *b, int bit) { return (b->bi_rw & (1UL << bit)) != 0; }
inline int bio_data_dir(const bio *b) { return (int)(b->bi_rw & 1); }
inline bool bio_has_data(const bio *b) { return b && b->bi_io_vec != nullptr; }
inline unsigned int bio_sectors(const bio *b) { return b->bi_size >> 9; }
inline sector_t bio_end_sector(const bio *b) { return b->bi_sector + bio_sectors(b); }
inline bio_vec *bio_iovec_idx(bio *b, int idx) { return &b->bi_io_vec[idx]; }
inline bio_vec *bio_iovec(bio *b) { return bio_iovec_idx(b, b->bi_idx); }
inline unsigned int bio_cur_bytes(bio *b) { return b->bi_vcnt ? bio_iovec(b)->bv_len : b->bi_size; }
inline unsigned short bio_prio(const bio *b) { return (unsigned short)(b->bi_rw >> 16); }
inline bool bio_failfast_differs(const bio *b, unsigned int rq_flags) { return ((b->bi_rw ^ rq_flags) & 0xE) != 0; }
// The kernel address of the bio's current piece (its page must be mapped), or none.
char *bio_data(bio *b);

struct bvec_merge_data {
	block_device *bi_bdev;
	sector_t bi_sector;
	unsigned int bi_size;
	unsigned long bi_rw;
};

struct bio_set {
	kmem_cache *bio_slab;
	unsigned int front_pad;
	mempool_s *bio_pool;
	mempool_s *bio_integrity_pool;
	mempool_s *bvec_pool;
};

struct biovec_slab {
	int nr_vecs;
	const char *name;
	kmem_cache *slab;
};

#define BIOVEC_NR_POOLS 6
#define BIO_MAX_PAGES 256
#define BIO_MAX_SIZE (BIO_MAX_PAGES << 12)
#define BIO_MAX_SECTORS (BIO_MAX_SIZE >> 9)

// A bio's integrity payload: the tuple buffer described by the vector after it.
struct bio_integrity_payload {
	bio *bip_bio;
	sector_t bip_sector;
	void *bip_buf;
	bio_end_io_t *bip_end_io;
	unsigned int bip_size;
	u16 bip_slab;
	u16 bip_vcnt;
	u16 bip_idx;
	work_struct bip_work;
	bio_vec bip_vec[0];
};

struct bio_pair {
	bio bio1, bio2;
	bio_vec bv1, bv2;
	// Each half's payload is followed by its one vector entry.
	bio_integrity_payload bip1;
	bio_vec iv1;
	bio_integrity_payload bip2;
	bio_vec iv2;
	atomic_t cnt;
	int error;
};

// Kept in bi_private of a bounce-copied user mapping: the vector's lengths and the user's
// segments, to copy back and free at unmap.
struct sg_iovec {
	void __user *iov_base;
	size_t iov_len;
};

struct bio_map_data {
	bio_vec *iovecs;
	sg_iovec *sgvecs;
	int nr_sgvecs;
	int is_our_pages;
};

// Pages a caller lends to a copied mapping: nr_entries blocks of 2^page_order pages.
struct rq_map_data {
	page **pages;
	int page_order;
	int nr_entries;
	unsigned long offset;
	int null_mapped;
	int from_user;
};

extern bio_set *fs_bio_set;

int init_bio(void);
void bio_init(bio *b);
bio *bio_alloc_bioset(gfp_t gfp_mask, int nr_iovecs, bio_set *bs);
bio *bio_alloc(gfp_t gfp_mask, int nr_iovecs);
bio *bio_kmalloc(gfp_t gfp_mask, int nr_iovecs);
bio_vec *bvec_alloc_bs(gfp_t gfp_mask, int nr, unsigned long *idx, bio_set *bs);
void bvec_free_bs(bio_set *bs, bio_vec *bv, unsigned int idx);
void bio_free(bio *b, bio_set *bs);
void bio_put(bio *b);
inline void bio_get(bio *b) { __atomic_add_fetch(&b->bi_cnt.counter, 1, __ATOMIC_SEQ_CST); }
unsigned int bvec_nr_vecs(unsigned short idx);
bio_set *bioset_create(unsigned int pool_size, unsigned int front_pad);
void bioset_free(bio_set *bs);
int bio_add_page(bio *b, page *pg, unsigned int len, unsigned int offset);
int bio_add_pc_page(request_queue *q, bio *b, page *pg, unsigned int len, unsigned int offset);
int bio_get_nr_vecs(block_device *bdev);
int bio_phys_segments(request_queue *q, bio *b);
sector_t bio_sector_offset(bio *b, unsigned short index, unsigned int offset);
void __bio_clone(bio *b, bio *bio_src);
bio *bio_clone(bio *b, gfp_t gfp_mask);
bio_pair *bio_split(bio *bi, int first_sectors);
void bio_pair_release(bio_pair *bp);
void bio_endio(bio *b, int error);
void zero_fill_bio(bio *b);
bio *bio_map_kern(request_queue *q, void *data, unsigned int len, gfp_t gfp_mask);
bio *bio_copy_kern(request_queue *q, void *data, unsigned int len, gfp_t gfp_mask, int reading);
bio *bio_map_user_iov(request_queue *q, block_device *bdev, sg_iovec *iov, int iov_count,
		      int write_to_vm, gfp_t gfp_mask);
bio *bio_map_user(request_queue *q, block_device *bdev, unsigned long uaddr, unsigned int len,
		  int write_to_vm, gfp_t gfp_mask);
void bio_unmap_user(bio *b);
bio *bio_copy_user_iov(request_queue *q, rq_map_data *map_data, sg_iovec *iov, int iov_count,
		       int write_to_vm, gfp_t gfp_mask);
bio *bio_copy_user(request_queue *q, rq_map_data *map_data, unsigned long uaddr, unsigned int len,
		   int write_to_vm, gfp_t gfp_mask);
int bio_uncopy_user(bio *b);
void bio_set_pages_dirty(bio *b);
void bio_check_pages_dirty(bio *b);

// Integrity payloads, for bios to a disk with an integrity profile.
inline bio_integrity_payload *bio_integrity(const bio *b) { return b->bi_integrity; }
int bio_integrity_init(void);
int bioset_integrity_create(bio_set *bs, int pool_size);
void bioset_integrity_free(bio_set *bs);
// A payload for nr_vecs pieces of tuples attached to the bio (from bs's pool when its slab
// has none), or null.
bio_integrity_payload *bio_integrity_alloc_bioset(bio *b, gfp_t gfp_mask, unsigned int nr_vecs, bio_set *bs);
bio_integrity_payload *bio_integrity_alloc(bio *b, gfp_t gfp_mask, unsigned int nr_vecs);
// len, or 0 when the payload's vector is full.
int bio_integrity_add_page(bio *b, page *pg, unsigned int len, unsigned int offset);
// Whether the bio is to be protected: its disk generates (writes) or verifies (reads).
int bio_integrity_enabled(bio *b);
// Gives the bio its tuples (generated for a write, verified after a read); 0 or -EIO.
int bio_integrity_prep(bio *b);
void bio_integrity_endio(bio *b, int error);
void bio_integrity_free(bio *b, bio_set *bs);
unsigned int bio_integrity_tag_size(bio *b);
int bio_integrity_set_tag(bio *b, void *tag_buf, unsigned int len);
int bio_integrity_get_tag(bio *b, void *tag_buf, unsigned int len);
int bio_integrity_clone(bio *b, bio *bio_src, gfp_t gfp_mask, bio_set *bs);
void bio_integrity_split(bio *b, bio_pair *bp, int sectors);
void bio_integrity_advance(bio *b, unsigned int bytes_done);
// A clone keeps sectors tuples from offset on.
void bio_integrity_trim(bio *b, unsigned int offset, unsigned int sectors);

void submit_bio(int rw, bio *b);
void generic_make_request(bio *b);
}
