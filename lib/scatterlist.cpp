// Scatter-list tables: chained allocation and freeing, walking, and copying between a list
// and a flat buffer through short-lived page mappings.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/highmem.h>
#include <quorv/kernel.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {
// Full-sized arrays take exactly one page.
scatterlist *sg_kmalloc(unsigned int nents, gfp_t gfp)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		return (scatterlist *)__get_free_page(gfp);
	return (scatterlist *)kmalloc(nents * sizeof(scatterlist), gfp);
}

void sg_kfree(scatterlist *sg, unsigned int nents)
{
	if (nents == SG_MAX_SINGLE_ALLOC)
		free_page((unsigned long)sg);
	else
		kfree(sg);
}

size_t sg_copy_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen,
		      bool to_buffer)
{
	sg_mapping_iter miter;
	unsigned int flags = SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG);
	size_t offset = 0;
	unsigned long irqflags;

	sg_miter_start(&miter, sgl, nents, flags);
	local_irq_save(irqflags);
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = min(miter.length, buflen - offset);
		if (to_buffer)
			memcpy((char *)buf + offset, miter.addr, len);
		else
			memcpy(miter.addr, (char *)buf + offset, len);
		miter.consumed = len;
		offset += len;
	}
	sg_miter_stop(&miter);
	local_irq_restore(irqflags);
	return offset;
}
}

extern "C" {
scatterlist *sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (sg_is_chain(sg))
		sg = sg_chain_ptr(sg);
	return sg;
}

scatterlist *sg_last(scatterlist *sgl, unsigned int nents)
{
	scatterlist *sg, *ret = nullptr;
	unsigned int i;
	for_each_sg(sgl, sg, nents, i)
		ret = sg;
	return ret;
}

void sg_init_table(scatterlist *sgl, unsigned int nents)
{
	memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_buf(sg, buf, buflen);
}
EXPORT_SYMBOL(sg_init_one);

int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents, gfp_t gfp,
		     sg_alloc_fn *alloc_fn)
{
	memset(table, 0, sizeof(*table));
	// An empty table has no last entry to mark.
	if (nents == 0)
		return -EINVAL;

	scatterlist *prv = nullptr;
	unsigned int left = nents;
	do {
		unsigned int alloc_size = left, sg_size = left;
		if (alloc_size > max_ents) {
			alloc_size = max_ents;
			sg_size = alloc_size - 1;  // the last entry links to the next array
		}
		left -= sg_size;

		scatterlist *sg = alloc_fn(alloc_size, gfp);
		if (!sg) {
			// The unlinked last entry of prv still counts, so the free walk
			// frees prv at its allocated size.
			if (prv)
				table->nents = ++table->orig_nents;
			return -ENOMEM;
		}
		sg_init_table(sg, alloc_size);
		table->nents = table->orig_nents += sg_size;
		if (prv)
			sg_chain(prv, max_ents, sg);
		else
			table->sgl = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);

		// Later arrays are taken from the reserves rather than by sleeping.
		gfp = (gfp & ~GFP_WAIT) | GFP_HIGH;
		prv = sg;
	} while (left);
	return 0;
}

int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp)
{
	int ret = __sg_alloc_table(table, nents, SG_MAX_SINGLE_ALLOC, gfp, sg_kmalloc);
	if (ret)
		__sg_free_table(table, SG_MAX_SINGLE_ALLOC, sg_kfree);
	return ret;
}

void __sg_free_table(sg_table *table, unsigned int max_ents, sg_free_fn *free_fn)
{
	scatterlist *sgl = table->sgl;
	if (!sgl)
		return;
	while (table->orig_nents) {
		unsigned int alloc_size = table->orig_nents, sg_size;
		scatterlist *next = nullptr;
		if (alloc_size > max_ents) {
			next = sg_chain_ptr(&sgl[max_ents - 1]);
			alloc_size = max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		table->orig_nents -= sg_size;
		free_fn(sgl, alloc_size);
		sgl = next;
	}
	table->sgl = nullptr;
}

void sg_free_table(sg_table *table) { __sg_free_table(table, SG_MAX_SINGLE_ALLOC, sg_kfree); }

void sg_miter_start(sg_mapping_iter *miter, scatterlist *sgl, unsigned int nents,
		    unsigned int flags)
{
	memset(miter, 0, sizeof(*miter));
	miter->__sg = sgl;
	miter->__nents = nents;
	miter->__offset = 0;
	WARN_ON(!(flags & (SG_MITER_TO_SG | SG_MITER_FROM_SG)));
	miter->__flags = flags;
}

bool sg_miter_next(sg_mapping_iter *miter)
{
	sg_miter_stop(miter);

	// Past the end of the list, or of the entries the caller gave, there is nothing.
	if (!miter->__sg || !miter->__nents)
		return false;
	while (miter->__offset == miter->__sg->length) {
		if (--miter->__nents == 0)
			return false;
		miter->__sg = sg_next(miter->__sg);
		if (!miter->__sg)
			return false;
		miter->__offset = 0;
	}

	unsigned int off = miter->__sg->offset + miter->__offset;
	unsigned int len = miter->__sg->length - miter->__offset;
	miter->page = sg_page(miter->__sg) + (off >> PAGE_SHIFT);
	off &= ~PAGE_MASK;
	miter->length = min_t(unsigned int, len, PAGE_SIZE - off);
	miter->consumed = miter->length;
	void *base = (miter->__flags & SG_MITER_ATOMIC) ? kmap_atomic(miter->page, KM_BIO_SRC_IRQ)
							: kmap(miter->page);
	miter->addr = (char *)base + off;
	return true;
}

void sg_miter_stop(sg_mapping_iter *miter)
{
	// Consuming more than was mapped would step past the entry.
	if (WARN_ON(miter->consumed > miter->length))
		miter->consumed = miter->length;
	if (!miter->addr)
		return;

	miter->__offset += miter->consumed;
	if (miter->__flags & SG_MITER_ATOMIC) {
		WARN_ON(!irqs_disabled());
		kunmap_atomic(miter->addr, KM_BIO_SRC_IRQ);
	} else {
		kunmap(miter->page);
	}
	miter->page = nullptr;
	miter->addr = nullptr;
	miter->length = 0;
	miter->consumed = 0;
}

size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, false);
}

size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, true);
}
}
