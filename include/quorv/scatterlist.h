// Scatter lists: arrays of (page, offset, length) entries describing a buffer spread over
// pages, chained into longer lists through their last entry.
#pragma once

#include <quorv/bug.h>
#include <quorv/gfp_flags.h>
#include <quorv/mm.h>
#include <quorv/types.h>

#define SG_MITER_ATOMIC 1    // map with kmap_atomic
#define SG_MITER_TO_SG 2     // writing to the list
#define SG_MITER_FROM_SG 4   // reading from the list

extern "C" {
// page_link holds the page pointer, bit 0 for a chain link (then the pointer is the next
// array), bit 1 for the last entry.
struct scatterlist {
	unsigned long page_link;
	unsigned int offset;
	unsigned int length;
	u64 dma_address;  // bus addresses are 64-bit with PAE
	unsigned int dma_length;
};
static_assert(sizeof(scatterlist) == 24);

struct sg_table {
	scatterlist *sgl;
	unsigned int nents;  // data entries
	unsigned int orig_nents;
};

struct sg_mapping_iter {
	page *page;  // the page of the current piece
	void *addr;  // its mapped address
	size_t length;  // its length
	size_t consumed;  // what the user used of it; the next piece starts after that
	scatterlist *__sg;
	unsigned int __nents;  // entries left, the current one included
	unsigned int __offset;  // into the current entry
	unsigned int __flags;
};

typedef scatterlist *(sg_alloc_fn)(unsigned int nents, gfp_t gfp);
typedef void(sg_free_fn)(scatterlist *sgl, unsigned int nents);

scatterlist *sg_next(scatterlist *sg);
scatterlist *sg_last(scatterlist *sgl, unsigned int nents);
void sg_init_table(scatterlist *sgl, unsigned int nents);
void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen);
int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents, gfp_t gfp,
		     sg_alloc_fn *alloc_fn);
int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp);
void __sg_free_table(sg_table *table, unsigned int max_ents, sg_free_fn *free_fn);
void sg_free_table(sg_table *table);
void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned int nents,
		    unsigned int flags);
bool sg_miter_next(sg_mapping_iter *miter);
void sg_miter_stop(sg_mapping_iter *miter);
size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
}

// Entries of one array: one page's worth is the most that is allocated at once.
#define SG_MAX_SINGLE_ALLOC (PAGE_SIZE / sizeof(scatterlist))

inline bool sg_is_chain(const scatterlist *sg) { return sg->page_link & 0x01; }
inline bool sg_is_last(const scatterlist *sg) { return sg->page_link & 0x02; }
inline scatterlist *sg_chain_ptr(const scatterlist *sg)
{
	return (scatterlist *)(sg->page_link & ~0x03UL);
}
inline page *sg_page(const scatterlist *sg) { return (page *)(sg->page_link & ~0x03UL); }

inline void sg_assign_page(scatterlist *sg, page *pg)
{
	BUG_ON((unsigned long)pg & 0x03);
	sg->page_link = (sg->page_link & 0x03) | (unsigned long)pg;
}

inline void sg_set_page(scatterlist *sg, page *pg, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, pg);
	sg->offset = offset;
	sg->length = len;
}

inline void sg_set_buf(scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_set_page(sg, virt_to_page(buf), buflen, (unsigned long)buf & ~PAGE_MASK);
}

inline void *sg_virt(const scatterlist *sg) { return (char *)page_address(sg_page(sg)) + sg->offset; }

// Makes the last entry of prv (of prv_nents) a link to sgl.
inline void sg_chain(scatterlist *prv, unsigned int prv_nents, scatterlist *sgl)
{
	scatterlist *link = &prv[prv_nents - 1];
	link->offset = 0;
	link->length = 0;
	link->page_link = ((unsigned long)sgl | 0x01) & ~0x02UL;
}

inline void sg_mark_end(scatterlist *sg) { sg->page_link = (sg->page_link | 0x02) & ~0x01UL; }

#define for_each_sg(sglist, sg, nr, __i) \
	for (__i = 0, sg = (sglist); __i < (nr) && sg; __i++, sg = sg_next(sg))
