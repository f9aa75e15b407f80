// The synchronous block-cipher frontend (used directly or through the asynchronous
// interface), the block-cipher walk over scatter lists, and the builder of IV-generator
// instances around a block cipher.
#include <quorv/crypto_scatterwalk.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/crypto_internal.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/seq_file.h>

#include "internal.h"

namespace {

// Set while a fast step holds atomic mappings of its pages.
constexpr int BLKCIPHER_WALK_MAPPED = 0x100;

// Declared early because the functions call each other: blkcipher_walk_next can end in
// blkcipher_walk_done, which calls it again for the next step.
int blkcipher_walk_next(blkcipher_desc *desc, blkcipher_walk *walk);

void blkcipher_map_src(blkcipher_walk *walk) { walk->src.virt.addr = (u8 *)scatterwalk_map(&walk->in, 0); }
void blkcipher_map_dst(blkcipher_walk *walk) { walk->dst.virt.addr = (u8 *)scatterwalk_map(&walk->out, 1); }
void blkcipher_unmap_src(blkcipher_walk *walk) { scatterwalk_unmap(walk->src.virt.addr, 0); }
void blkcipher_unmap_dst(blkcipher_walk *walk) { scatterwalk_unmap(walk->dst.virt.addr, 1); }

// A spot of len bytes at or after start that does not cross a page.
u8 *blkcipher_get_spot(u8 *start, unsigned int len)
{
	// Finds the page of the last byte. For 16 bytes at page offset 0xff8 the last byte falls at
	// 0x007 of the next page, so the spot moves to that page's start. At offset 0xff0 the last
	// byte is 0xfff and start is kept. This works only for a len of at most one page.
	u8 *end_page = (u8 *)((unsigned long)(start + len - 1) & PAGE_MASK);
	return end_page > start ? end_page : start;
}

unsigned int blkcipher_done_slow(crypto_blkcipher *tfm, blkcipher_walk *walk, unsigned int bsize)
{
	unsigned int alignmask = crypto_blkcipher_alignmask(tfm);
	// Repeats the arithmetic by which blkcipher_next_slow placed the destination block. The two
	// must stay in step, or the wrong bytes are written out.
	u8 *addr = (u8 *)ALIGN((unsigned long)walk->buffer, alignmask + 1);
	addr = blkcipher_get_spot(addr, bsize);
	scatterwalk_copychunks(addr, &walk->out, bsize, 1);
	return bsize;
}

// Does nothing when no mapping is held, so copy, slow and physical steps may pass through it too.
// Unmaps in the reverse order of blkcipher_next_fast, as atomic mappings nest.
void blkcipher_unmap_fast(blkcipher_walk *walk)
{
	if (!(walk->flags & BLKCIPHER_WALK_MAPPED))
		return;
	if (walk->flags & BLKCIPHER_WALK_DIFF)
		blkcipher_unmap_dst(walk);
	blkcipher_unmap_src(walk);
	walk->flags &= ~BLKCIPHER_WALK_MAPPED;
}

unsigned int blkcipher_done_fast(blkcipher_walk *walk, unsigned int n)
{
	// The cipher left its result in the bounce page, and only now does it reach the output. Both
	// walks advance by n, the bytes really processed, which may be less than the step offered.
	if (walk->flags & BLKCIPHER_WALK_COPY) {
		blkcipher_map_dst(walk);
		memcpy(walk->dst.virt.addr, walk->page, n);
		blkcipher_unmap_dst(walk);
	} else {
		blkcipher_unmap_fast(walk);
	}
	scatterwalk_advance(&walk->in, n);
	scatterwalk_advance(&walk->out, n);
	return n;
}

// A block straddles an entry or a page: gather it into a buffer, work on it there.
int blkcipher_next_slow(blkcipher_desc *desc, blkcipher_walk *walk, unsigned int bsize, unsigned int alignmask)
{
	unsigned int aligned_bsize = ALIGN(bsize, alignmask + 1);
	// An existing buffer comes from blkcipher_copy_iv or an earlier slow step and is reused.
	// Failing that, the bounce page serves, and blkcipher_walk_done compares the two pointers so
	// as not to free it twice.
	if (!walk->buffer)
		walk->buffer = (u8 *)walk->page;
	if (!walk->buffer) {
		// Covers a source and a destination block plus what alignment and page-avoiding moves may
		// skip. With a block of 16, an alignmask of 15 and a context alignment of 8, that is 48 -
		// 16 + 8 = 40 bytes: two blocks and 8 bytes to align the start.
		unsigned int n = aligned_bsize * 3 - (alignmask + 1) +
				 (alignmask & ~(crypto_tfm_ctx_alignment() - 1));
		walk->buffer = (u8 *)kmalloc(n, GFP_ATOMIC);
		if (!walk->buffer)
			return blkcipher_walk_done(desc, walk, -ENOMEM);
	}
	walk->dst.virt.addr = (u8 *)ALIGN((unsigned long)walk->buffer, alignmask + 1);
	walk->dst.virt.addr = blkcipher_get_spot(walk->dst.virt.addr, bsize);
	// The source block follows the destination block, the order that blkcipher_copy_iv allowed for
	// when it placed the IV behind both.
	walk->src.virt.addr = blkcipher_get_spot(walk->dst.virt.addr + aligned_bsize, bsize);
	scatterwalk_copychunks(walk->src.virt.addr, &walk->in, bsize, 0);
	walk->nbytes = bsize;
	walk->flags |= BLKCIPHER_WALK_SLOW;
	return 0;
}

// Misaligned data: the step works on a copy in the bounce page.
int blkcipher_next_copy(blkcipher_walk *walk)
{
	// Source and destination both become the bounce page, so the cipher works in place.
	// walk->nbytes must be set already, as it is the length copied in.
	u8 *tmp = (u8 *)walk->page;
	blkcipher_map_src(walk);
	memcpy(tmp, walk->src.virt.addr, walk->nbytes);
	blkcipher_unmap_src(walk);
	walk->src.virt.addr = tmp;
	walk->dst.virt.addr = tmp;
	return 0;
}

int blkcipher_next_fast(blkcipher_walk *walk)
{
	page *src_page = scatterwalk_page(&walk->in);
	page *dst_page = scatterwalk_page(&walk->out);
	unsigned long src_off = walk->in.offset & ~PAGE_MASK;
	unsigned long dst_off = walk->out.offset & ~PAGE_MASK;

	// A physical walk hands out page and offset and maps nothing, so BLKCIPHER_WALK_MAPPED stays
	// clear and there is nothing to unmap later.
	if (walk->flags & BLKCIPHER_WALK_PHYS) {
		walk->src.phys.page = src_page;
		walk->src.phys.offset = src_off;
		walk->dst.phys.page = dst_page;
		walk->dst.phys.offset = dst_off;
		return 0;
	}
	blkcipher_map_src(walk);
	walk->flags |= BLKCIPHER_WALK_MAPPED;
	// Input and output at the same page and offset share one mapping. Only when they differ is the
	// output mapped as well and BLKCIPHER_WALK_DIFF set, which tells the unmapping side to release
	// two.
	walk->dst.virt.addr = walk->src.virt.addr;
	if (src_page != dst_page || src_off != dst_off) {
		walk->flags |= BLKCIPHER_WALK_DIFF;
		blkcipher_map_dst(walk);
	}
	return 0;
}

// The physical variant describes its buffers as page and offset too.
void blkcipher_set_phys(blkcipher_walk *walk)
{
	if (!(walk->flags & BLKCIPHER_WALK_PHYS))
		return;
	// Both addresses are read out before a phys field is written, so the result holds even where
	// the two forms share storage.
	u8 *src = walk->src.virt.addr, *dst = walk->dst.virt.addr;
	walk->src.phys.page = virt_to_page(src);
	walk->src.phys.offset = (unsigned long)src & ~PAGE_MASK;
	walk->dst.phys.page = virt_to_page(dst);
	walk->dst.phys.offset = (unsigned long)dst & ~PAGE_MASK;
}

// Picks the next step: slow if the contiguous run is shorter than a block, copy if either side is
// misaligned, fast otherwise. With 48 bytes left, blocks of 16 and an entry ending after 20, the
// step offers 20. The cipher does 16 and reports 4 left; those 4 cannot hold a block, so the next
// step is slow.
int blkcipher_walk_next(blkcipher_desc *desc, blkcipher_walk *walk)
{
	crypto_blkcipher *tfm = desc->tfm;
	unsigned int alignmask = crypto_blkcipher_alignmask(tfm);
	unsigned int n = walk->total;
	int err;

	if (unlikely(n < crypto_blkcipher_blocksize(tfm))) {
		desc->flags |= CRYPTO_TFM_RES_BAD_BLOCK_LEN;
		return blkcipher_walk_done(desc, walk, -EINVAL);
	}

	// These flags describe a single step and must not leak into the next. BLKCIPHER_WALK_PHYS
	// belongs to the whole walk and stays.
	walk->flags &= ~(BLKCIPHER_WALK_SLOW | BLKCIPHER_WALK_COPY | BLKCIPHER_WALK_DIFF);
	if (!scatterwalk_aligned(&walk->in, alignmask) || !scatterwalk_aligned(&walk->out, alignmask)) {
		walk->flags |= BLKCIPHER_WALK_COPY;
		if (!walk->page) {
			walk->page = (void *)__get_free_page(GFP_ATOMIC);
			if (!walk->page)
				n = 0;
		}
	}

	// The last piece may be shorter than the walk's block. A cipher with a block size of 1 walked
	// in blocks of 16 passes the check above with 5 bytes left, and bsize becomes 5.
	unsigned int bsize = min(walk->blocksize, n);
	n = scatterwalk_clamp(&walk->in, n);
	n = scatterwalk_clamp(&walk->out, n);

	if (unlikely(n < bsize)) {
		err = blkcipher_next_slow(desc, walk, bsize, alignmask);
		if (!err)
			blkcipher_set_phys(walk);
		return err;
	}

	walk->nbytes = n;
	if (walk->flags & BLKCIPHER_WALK_COPY) {
		err = blkcipher_next_copy(walk);
		blkcipher_set_phys(walk);
		return err;
	}
	return blkcipher_next_fast(walk);
}

// A misaligned IV moves into a buffer laid out as two aligned blocks and the IV, so that the
// slow path can share the buffer and the IV survives until it is copied back.
int blkcipher_copy_iv(blkcipher_walk *walk, crypto_blkcipher *tfm, unsigned int alignmask)
{
	unsigned int bs = walk->blocksize;
	unsigned int ivsize = crypto_blkcipher_ivsize(tfm);
	unsigned int aligned_bs = ALIGN(bs, alignmask + 1);
	unsigned int size = aligned_bs * 2 + ivsize + max(aligned_bs, ivsize) - (alignmask + 1);
	size += alignmask & ~(crypto_tfm_ctx_alignment() - 1);

	walk->buffer = (u8 *)kmalloc(size, GFP_ATOMIC);
	if (!walk->buffer)
		return -ENOMEM;
	u8 *iv = (u8 *)ALIGN((unsigned long)walk->buffer, alignmask + 1);
	// The same placement as in the slow path, one block for the destination and one for the
	// source, so a slow step that uses this buffer does not overwrite the IV behind them.
	iv = blkcipher_get_spot(iv, bs) + aligned_bs;
	iv = blkcipher_get_spot(iv, bs) + aligned_bs;
	iv = blkcipher_get_spot(iv, ivsize);
	memcpy(iv, walk->iv, ivsize);
	walk->iv = iv;
	return 0;
}

// The caller has set walk->total and the scatter lists of in and out. Afterwards walk->nbytes is
// the size of the first step.
int blkcipher_walk_first(blkcipher_desc *desc, blkcipher_walk *walk, bool phys, unsigned int blocksize)
{
	crypto_blkcipher *tfm = desc->tfm;
	unsigned int alignmask = crypto_blkcipher_alignmask(tfm);

	if (phys)
		walk->flags |= BLKCIPHER_WALK_PHYS;
	else
		walk->flags &= ~BLKCIPHER_WALK_PHYS;
	walk->blocksize = blocksize;

	// Refused in hard interrupt context, before anything is mapped or allocated.
	if (WARN_ON_ONCE(preempt_count() & HARDIRQ_MASK))
		return -EDEADLK;
	walk->nbytes = walk->total;
	// An empty walk succeeds with nbytes at 0. The buffer, page and IV fields are not set up, so
	// there is no step to finish with blkcipher_walk_done.
	if (unlikely(!walk->total))
		return 0;

	walk->buffer = nullptr;
	walk->page = nullptr;
	// The walk structure is the caller's, and blkcipher_walk_next does not clear this flag. A
	// stale one would make a later step unmap something it never mapped.
	walk->flags &= ~BLKCIPHER_WALK_MAPPED;
	walk->iv = (u8 *)desc->info;
	if (unlikely((unsigned long)walk->iv & alignmask)) {
		int err = blkcipher_copy_iv(walk, tfm, alignmask);
		if (err)
			return err;
	}
	scatterwalk_start(&walk->in, walk->in.sg);
	scatterwalk_start(&walk->out, walk->out.sg);
	return blkcipher_walk_next(desc, walk);
}

// Lengths outside the algorithm's range are refused and flagged on the transform; the rest goes to
// the cipher's setkey by way of crypto_setkey_aligned, with the algorithm's alignmask.
int setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	blkcipher_alg *cipher = &tfm->__crt_alg->cra_u.blkcipher;
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		tfm->crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	return crypto_setkey_aligned(tfm, cipher->setkey, crypto_tfm_alg_alignmask(tfm), key, keylen, GFP_ATOMIC);
}

int async_setkey(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	return setkey(crypto_ablkcipher_tfm(tfm), key, keylen);
}

// The request as a descriptor of its transform, IV and flags, run through the cipher's
// encrypt or decrypt.
int async_crypt(ablkcipher_request *req, bool enc)
{
	crypto_tfm *tfm = req->base.tfm;
	blkcipher_alg *alg = &tfm->__crt_alg->cra_u.blkcipher;
	blkcipher_desc desc = {__crypto_blkcipher_cast(tfm), req->info, req->base.flags};
	return (enc ? alg->encrypt : alg->decrypt)(&desc, req->dst, req->src, req->nbytes);
}

int async_encrypt(ablkcipher_request *req) { return async_crypt(req, true); }
int async_decrypt(ablkcipher_request *req) { return async_crypt(req, false); }

unsigned int crypto_blkcipher_ctxsize(crypto_alg *alg, u32 type, u32 mask)
{
	blkcipher_alg *cipher = &alg->cra_u.blkcipher;
	unsigned int len = alg->cra_ctxsize;
	// A mask covering the whole type field selects the synchronous interface, which keeps an IV
	// behind the context. For a context of 244 bytes, an alignmask of 15 and an IV of 16, the size
	// is 256 + 16 = 272.
	if ((mask & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_MASK && cipher->ivsize) {
		len = ALIGN(len, (unsigned long)alg->cra_alignmask + 1);
		len += cipher->ivsize;
	}
	return len;
}

int crypto_init_blkcipher_ops_async(crypto_tfm *tfm)
{
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	blkcipher_alg *alg = &tfm->__crt_alg->cra_u.blkcipher;
	crt->setkey = async_setkey;
	crt->encrypt = async_encrypt;
	crt->decrypt = async_decrypt;
	// Without an IV there is nothing to generate, so the null variants serve. With one, the two
	// pointers are left as they are.
	if (!alg->ivsize) {
		crt->givencrypt = skcipher_null_givencrypt;
		crt->givdecrypt = skcipher_null_givdecrypt;
	}
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

int crypto_init_blkcipher_ops_sync(crypto_tfm *tfm)
{
	blkcipher_tfm *crt = &tfm->crt_u.blkcipher;
	blkcipher_alg *alg = &tfm->__crt_alg->cra_u.blkcipher;
	unsigned long align = crypto_tfm_alg_alignmask(tfm) + 1;
	crt->setkey = setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	// Must match crypto_blkcipher_ctxsize: align the context start, then step over the aligned
	// context size. The alignment of the start is paid for by the slack that crypto_ctxsize adds.
	unsigned long addr = ALIGN((unsigned long)crypto_tfm_ctx(tfm), align);
	addr += ALIGN(tfm->__crt_alg->cra_ctxsize, align);
	crt->iv = (void *)addr;
	return 0;
}

int crypto_init_blkcipher_ops(crypto_tfm *tfm, u32 type, u32 mask)
{
	blkcipher_alg *alg = &tfm->__crt_alg->cra_u.blkcipher;
	// Keeps an IV far smaller than a page, as the walk has to place it within one.
	if (alg->ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	// The same test as in crypto_blkcipher_ctxsize. If the two differed, crt->iv could point past
	// the end of the allocation.
	if ((mask & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_MASK)
		return crypto_init_blkcipher_ops_sync(tfm);
	return crypto_init_blkcipher_ops_async(tfm);
}

// The mode an IV generator wraps: operations and sizes of a block cipher of either kind.
struct geniv_base {
	int (*setkey)(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	unsigned int min_keysize;
	unsigned int max_keysize;
	unsigned int ivsize;
	const char *geniv;
};

}  // namespace

namespace {

void crypto_blkcipher_show(seq_file *m, crypto_alg *alg)
{
	const blkcipher_alg &b = alg->cra_u.blkcipher;
	seq_printf(m, "type         : blkcipher\n");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "min keysize  : %u\n", b.min_keysize);
	seq_printf(m, "max keysize  : %u\n", b.max_keysize);
	seq_printf(m, "ivsize       : %u\n", b.ivsize);
	seq_printf(m, "geniv        : %s\n", b.geniv ? b.geniv : "<default>");
}
}  // namespace

extern "C" {

// With extsize and init_tfm null, crypto_create_tfm refuses this type with -EINVAL; its transforms
// are built through __crypto_alloc_tfm, which needs ctxsize and init.
const crypto_type crypto_blkcipher_type = {
	.ctxsize = crypto_blkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_blkcipher_ops,
	.init_tfm = nullptr,
	.show = crypto_blkcipher_show,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

// Ends a step and starts the next. A non-negative err is the number of bytes the cipher left
// undone, a negative one ends the walk. With total 48 and nbytes 20, an err of 4 means 16 bytes
// were done, so 32 remain. The caller repeats until walk->nbytes is 0.
int blkcipher_walk_done(blkcipher_desc *desc, blkcipher_walk *walk, int err)
{
	crypto_blkcipher *tfm = desc->tfm;
	unsigned int nbytes = 0;

	if (likely(err >= 0)) {
		unsigned int n = walk->nbytes - err;
		if (likely(!(walk->flags & BLKCIPHER_WALK_SLOW))) {
			n = blkcipher_done_fast(walk, n);
		} else if (WARN_ON(err)) {
			// A slow step is one block: it is done whole or not at all.
			err = -EINVAL;
			goto finish;
		} else {
			n = blkcipher_done_slow(tfm, walk, n);
		}
		nbytes = walk->total - n;
		err = 0;
	} else {
		// The caller gave up on a mapped step: release what the step mapped.
		blkcipher_unmap_fast(walk);
	}

	scatterwalk_done(&walk->in, 0, nbytes);
	scatterwalk_done(&walk->out, 1, nbytes);

finish:
	walk->total = nbytes;
	walk->nbytes = nbytes;
	if (nbytes) {
		// Reached after the step's mappings are released, since atomic mappings must not be held
		// across a reschedule.
		crypto_yield(desc->flags);
		return blkcipher_walk_next(desc, walk);
	}

	// Hands the updated IV back to the caller, on failure too. It may lie in walk->buffer, so the
	// copy comes before the frees.
	if (walk->iv != desc->info)
		memcpy(desc->info, walk->iv, crypto_blkcipher_ivsize(tfm));
	// The slow path may have borrowed the bounce page as its buffer; then only free_page below
	// releases it.
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	if (walk->page)
		free_page((unsigned long)walk->page);
	walk->buffer = nullptr;
	walk->page = nullptr;
	return err;
}

int blkcipher_walk_virt(blkcipher_desc *desc, blkcipher_walk *walk)
{
	return blkcipher_walk_first(desc, walk, false, crypto_blkcipher_blocksize(desc->tfm));
}

int blkcipher_walk_phys(blkcipher_desc *desc, blkcipher_walk *walk)
{
	return blkcipher_walk_first(desc, walk, true, crypto_blkcipher_blocksize(desc->tfm));
}

// For modes whose working block differs from the cipher's declared block size: steps are formed
// from blocksize, while the minimum length check still uses the declared one.
int blkcipher_walk_virt_block(blkcipher_desc *desc, blkcipher_walk *walk, unsigned int blocksize)
{
	return blkcipher_walk_first(desc, walk, false, blocksize);
}

crypto_instance *skcipher_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask)
{
	// Any block cipher but an IV generator.
	crypto_attr_type *algt = nullptr;
	crypto_alg *alg = nullptr;
	crypto_instance *inst = crypto_geniv_instance_alloc(tb, CRYPTO_ALG_TYPE_GIVCIPHER | CRYPTO_ALG_GENIV,
							    crypto_skcipher_type(type),
							    crypto_skcipher_mask(mask) | CRYPTO_ALG_GENIV, &algt, &alg);
	if (IS_ERR(inst))
		return inst;

	geniv_base balg;
	// A synchronous cipher is given the async_ wrappers, so the generator sees one request
	// interface whichever kind it wraps.
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER) {
		balg = {async_setkey, async_encrypt, async_decrypt, alg->cra_u.blkcipher.min_keysize,
			alg->cra_u.blkcipher.max_keysize, alg->cra_u.blkcipher.ivsize, alg->cra_u.blkcipher.geniv};
	} else {
		balg = {alg->cra_u.ablkcipher.setkey, alg->cra_u.ablkcipher.encrypt, alg->cra_u.ablkcipher.decrypt,
			alg->cra_u.ablkcipher.min_keysize, alg->cra_u.ablkcipher.max_keysize,
			alg->cra_u.ablkcipher.ivsize, alg->cra_u.ablkcipher.geniv};
	}

	int err = -EINVAL;
	// A mode without an IV has nothing to generate.
	if (!balg.ivsize)
		goto err_drop_alg;
	if (algt->mask & CRYPTO_ALG_GENIV) {
		// The default generator of the mode takes the mode's own names.
		if (!balg.geniv)
			balg.geniv = crypto_default_geniv(alg);
		// Only the template named as the mode's generator may build the default instance; another
		// gets -EAGAIN instead of -EINVAL.
		err = -EAGAIN;
		if (strcmp(tmpl->name, balg.geniv))
			goto err_drop_alg;
	}
	err = crypto_geniv_names(inst, tmpl, alg, algt->mask & CRYPTO_ALG_GENIV);
	if (err)
		goto err_drop_alg;

	crypto_geniv_inherit(inst, alg, CRYPTO_ALG_TYPE_GIVCIPHER, &crypto_givcipher_type);
	inst->alg.cra_u.ablkcipher.ivsize = balg.ivsize;
	inst->alg.cra_u.ablkcipher.min_keysize = balg.min_keysize;
	inst->alg.cra_u.ablkcipher.max_keysize = balg.max_keysize;
	inst->alg.cra_u.ablkcipher.geniv = balg.geniv;
	inst->alg.cra_u.ablkcipher.setkey = balg.setkey;
	inst->alg.cra_u.ablkcipher.encrypt = balg.encrypt;
	inst->alg.cra_u.ablkcipher.decrypt = balg.decrypt;
	return inst;

err_drop_alg:
	// From here on the instance is released as a whole, on the same path as a finished one.
	skcipher_geniv_free(inst);
	return ERR_PTR(err);
}

void skcipher_geniv_free(crypto_instance *inst) { crypto_geniv_instance_free(inst); }

int skcipher_geniv_init(crypto_tfm *tfm)
{
	// The cast relies on alg lying at the very start of crypto_instance.
	auto *inst = (crypto_instance *)tfm->__crt_alg;
	crypto_ablkcipher *cipher = crypto_spawn_skcipher((crypto_spawn *)crypto_instance_ctx(inst));
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	tfm->crt_u.ablkcipher.base = cipher;
	// Added, not assigned, so a size the generator set beforehand still counts and a request has
	// room for the inner cipher's part as well.
	tfm->crt_u.ablkcipher.reqsize += crypto_ablkcipher_reqsize(cipher);
	return 0;
}

// Releases the cipher that skcipher_geniv_init obtained, so it must run only after an init that
// succeeded.
void skcipher_geniv_exit(crypto_tfm *tfm)
{
	crypto_free_ablkcipher(tfm->crt_u.ablkcipher.base);
}
}
