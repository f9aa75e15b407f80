// Walking scatter lists for the crypto walkers: one page of one entry at a time, mapped
// atomically in the crypto slot of the caller's context.
#include <quorv/crypto_scatterwalk.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/string.h>
#include <quorv/task_state.h>

namespace {

// Copies between a linear buffer and a scatter list and provides the mapping steps that other
// walkers use. A walk is an entry plus an offset; each round maps one page, copies, unmaps and
// advances, and moves to the next page or entry only when more data is due. Input and output use
// different atomic slots, so both can be mapped at once.
km_type crypto_kmap_type(int out)
{
	if (preempt_count() & SOFTIRQ_MASK)
		return out ? KM_SOFTIRQ1 : KM_SOFTIRQ0;
	return out ? KM_USER1 : KM_USER0;
}

void memcpy_dir(void *buf, void *sgdata, size_t nbytes, int out)
{
	void *src = out ? buf : sgdata;
	void *dst = out ? sgdata : buf;
	memcpy(dst, src, nbytes);
}

// Past the current page; past the entry's end the walk goes on with the next entry.
void scatterwalk_pagedone(scatter_walk *walk, int out, int more)
{
	if (!more)
		return;
	// Rounds up to a page boundary: with 4096-byte pages 0x1200 becomes 0x2000, while 0x2000 stays
	// as it is.
	walk->offset += PAGE_SIZE - 1;
	walk->offset &= PAGE_MASK;
	if (walk->offset >= walk->sg->offset + walk->sg->length)
		scatterwalk_start(walk, scatterwalk_sg_next(walk->sg));
}

}  // namespace

extern "C" {

void *crypto_kmap(page *pg, int out) { return kmap_atomic(pg, crypto_kmap_type(out)); }
// Must run in the same context and with the same direction as the mapping, or another slot is
// computed.
void crypto_kunmap(void *vaddr, int out) { kunmap_atomic(vaddr, crypto_kmap_type(out)); }

void crypto_yield(u32 flags)
{
	// Sleeping is allowed only by this flag, and never while an atomic mapping is held.
	if (flags & CRYPTO_TFM_REQ_MAY_SLEEP)
		cond_resched();
}

void scatterwalk_start(scatter_walk *walk, scatterlist *sg)
{
	// Empty entries are not skipped but stop the kernel, as does running off the list's end.
	BUG_ON(!sg || !sg->length);
	walk->sg = sg;
	walk->offset = sg->offset;
}

void *scatterwalk_map(scatter_walk *walk, int out)
{
	return (u8 *)crypto_kmap(scatterwalk_page(walk), out) + (walk->offset & ~PAGE_MASK);
}

void scatterwalk_done(scatter_walk *walk, int out, int more)
{
	// A remaining length of 0 or a whole page masks to zero, meaning the walk stands at a
	// boundary.
	if (!(scatterwalk_pagelen(walk) & (PAGE_SIZE - 1)) || !more)
		scatterwalk_pagedone(walk, out, more);
}

void scatterwalk_copychunks(void *buf, scatter_walk *walk, size_t nbytes, int out)
{
	for (;;) {
		unsigned int len_this_page = scatterwalk_pagelen(walk);
		if (len_this_page > nbytes)
			len_this_page = nbytes;
		void *vaddr = scatterwalk_map(walk, out);
		memcpy_dir(buf, vaddr, len_this_page, out);
		scatterwalk_unmap(vaddr, out);
		scatterwalk_advance(walk, len_this_page);
		// Leaves before stepping on, so a copy ending with the last entry does not ask for
		// another.
		if (nbytes == len_this_page)
			break;
		buf = (u8 *)buf + len_this_page;
		nbytes -= len_this_page;
		scatterwalk_pagedone(walk, out, 1);
	}
}

void scatterwalk_map_and_copy(void *buf, scatterlist *sg, unsigned int start, unsigned int nbytes, int out)
{
	scatter_walk walk;
	unsigned int offset = 0;

	if (!nbytes)
		return;
	for (;;) {
		if (WARN_ON(!sg))
			return;
		scatterwalk_start(&walk, sg);
		// With entries of 16 and 32 bytes and start 20, the second entry is chosen with offset 16,
		// and the walk advances 4 bytes into it.
		if (start < offset + sg->length)
			break;
		offset += sg->length;
		sg = scatterwalk_sg_next(sg);
	}
	scatterwalk_advance(&walk, start - offset);
	scatterwalk_copychunks(buf, &walk, nbytes, out);
	scatterwalk_done(&walk, out, 0);
}
}
