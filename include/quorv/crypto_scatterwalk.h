// Walking a scatter list page by page for the crypto walkers: atomic mappings in the slot of
// the caller's context, copies between a flat buffer and a list.
#pragma once

#include <quorv/crypto_algapi.h>
#include <quorv/scatterlist.h>

extern "C" {
void scatterwalk_start(scatter_walk *walk, scatterlist *sg);
void *scatterwalk_map(scatter_walk *walk, int out);
void scatterwalk_done(scatter_walk *walk, int out, int more);
void scatterwalk_copychunks(void *buf, scatter_walk *walk, size_t nbytes, int out);
void scatterwalk_map_and_copy(void *buf, scatterlist *sg, unsigned int start, unsigned int nbytes, int out);

// Maps a page in the crypto slot for this direction (out: the destination slot).
void *crypto_kmap(page *pg, int out);
void crypto_kunmap(void *vaddr, int out);
void crypto_yield(u32 flags);
}

// Makes the last of head's num entries a link to sg: an entry of length 0 whose page word
// holds the next array (the crypto walkers follow it; the end mark is cleared).
inline void scatterwalk_sg_chain(scatterlist *head, int num, scatterlist *sg)
{
	sg_set_page(&head[num - 1], (page *)sg, 0, 0);
	head[num - 1].page_link &= ~0x02UL;
}

// The entry after sg as the crypto walkers see it, or null after the last.
inline scatterlist *scatterwalk_sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	++sg;
	return sg->length ? sg : (scatterlist *)sg_page(sg);
}

inline unsigned long scatterwalk_samebuf(scatter_walk *a, scatter_walk *b)
{
	return !(((sg_page(a->sg) - sg_page(b->sg)) << PAGE_SHIFT) + a->offset - b->offset);
}

// Bytes left in the current entry.
inline unsigned int scatterwalk_pagelen(scatter_walk *walk)
{
	unsigned int len = walk->sg->offset + walk->sg->length - walk->offset;
	unsigned int len_this_page = (unsigned int)(~walk->offset & ~PAGE_MASK) + 1;
	return len_this_page > len ? len : len_this_page;
}

// Bytes up to nbytes that fit in the current page of the entry.
inline unsigned int scatterwalk_clamp(scatter_walk *walk, unsigned int nbytes)
{
	unsigned int len_this_page = scatterwalk_pagelen(walk);
	return nbytes > len_this_page ? len_this_page : nbytes;
}

inline void scatterwalk_advance(scatter_walk *walk, unsigned int nbytes) { walk->offset += nbytes; }

inline unsigned int scatterwalk_aligned(scatter_walk *walk, unsigned int alignmask)
{
	return !(walk->offset & alignmask);
}

inline page *scatterwalk_page(scatter_walk *walk) { return sg_page(walk->sg) + (walk->offset >> PAGE_SHIFT); }

inline void scatterwalk_unmap(void *vaddr, int out) { crypto_kunmap(vaddr, out); }
