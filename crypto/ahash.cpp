// The asynchronous hash frontend and the hash walk: result buffers bounced to an aligned
// block, update and final chained for algorithms without their own finup, and the walk that
// hands a scatter list to a hash chunk by chunk.
#include <quorv/crypto_hash.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_scatterwalk.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/seq_file.h>

#include "internal.h"

namespace {

int hash_walk_next(crypto_hash_walk *walk)
{
	unsigned int alignmask = walk->alignmask;
	unsigned int offset = walk->offset;
	unsigned int nbytes = min(walk->entrylen, (unsigned int)PAGE_SIZE - offset);

	walk->data = (char *)crypto_kmap(walk->pg, 0) + offset;
	if (offset & alignmask) {
		// Up to the next aligned offset first.
		unsigned int unaligned = alignmask + 1 - (offset & alignmask);
		if (nbytes > unaligned)
			nbytes = unaligned;
	}
	walk->entrylen -= nbytes;
	return nbytes;
}

int hash_walk_new_entry(crypto_hash_walk *walk)
{
	// Empty entries carry nothing; the walk would otherwise read them as the end.
	while (!walk->sg->length) {
		walk->sg = scatterwalk_sg_next(walk->sg);
		if (WARN_ON(!walk->sg))
			return -EINVAL;
	}
	scatterlist *sg = walk->sg;
	walk->pg = sg_page(sg) + (sg->offset >> PAGE_SHIFT);
	walk->offset = sg->offset & ~PAGE_MASK;
	walk->entrylen = sg->length;
	if (walk->entrylen > walk->total)
		walk->entrylen = walk->total;
	walk->total -= walk->entrylen;
	return hash_walk_next(walk);
}

// The first chunk of len bytes of the list sg, or 0 for none.
int hash_walk_start(crypto_hash_walk *walk, scatterlist *sg, unsigned int len, unsigned int alignmask, u32 flags)
{
	walk->total = len;
	if (!walk->total)
		return 0;
	walk->alignmask = alignmask;
	walk->sg = sg;
	walk->flags = flags;
	return hash_walk_new_entry(walk);
}

int ahash_nosetkey(crypto_ahash *, const u8 *, unsigned int) { return -ENOSYS; }
int ahash_no_export(ahash_request *, void *) { return -ENOSYS; }
int ahash_no_import(ahash_request *, const void *) { return -ENOSYS; }

// The caller's result buffer is misaligned: the operation writes into an aligned block of a
// private record that also keeps the caller's completion, data and result pointer.
ahash_request_priv *ahash_save_req(ahash_request *req, crypto_completion_t complete)
{
	crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	unsigned int ds = crypto_ahash_digestsize(tfm);
	gfp_t gfp = (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP) ? GFP_KERNEL : GFP_ATOMIC;
	auto *priv = (ahash_request_priv *)kmalloc(sizeof(ahash_request_priv) +
						   crypto_align_buffer_size(ds, alignmask), gfp);
	if (!priv)
		return nullptr;
	priv->result = req->result;
	priv->complete = req->base.complete;
	priv->data = req->base.data;
	req->result = (u8 *)ALIGN((unsigned long)priv->ubuf, alignmask + 1);
	req->base.complete = complete;
	req->base.data = req;
	req->priv = priv;
	return priv;
}

// Unless the operation is still running: the digest to the caller's buffer on success, the
// caller's fields back into the request, the private record wiped and freed.
void ahash_restore_req(ahash_request *req, int err)
{
	auto *priv = (ahash_request_priv *)req->priv;
	if (err == -EINPROGRESS)
		return;
	crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned int ds = crypto_ahash_digestsize(tfm);
	if (!err)
		memcpy(priv->result, req->result, ds);
	req->result = priv->result;
	req->base.complete = priv->complete;
	req->base.data = priv->data;
	req->priv = nullptr;
	memset(priv, 0, sizeof(ahash_request_priv) + crypto_align_buffer_size(ds, crypto_ahash_alignmask(tfm)));
	kfree(priv);
}

// A redirected operation (or finup's final) completed later: the caller's fields back, then the
// caller's completion.
void ahash_op_unaligned_done(crypto_async_request *areq, int err)
{
	auto *req = (ahash_request *)areq->data;
	ahash_restore_req(req, err);
	req->base.complete(&req->base, err);
}

int crypto_ahash_op(ahash_request *req, int (*op)(ahash_request *))
{
	crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	if (!((unsigned long)req->result & crypto_ahash_alignmask(tfm)))
		return op(req);
	if (!ahash_save_req(req, ahash_op_unaligned_done))
		return -ENOMEM;
	int err = op(req);
	ahash_restore_req(req, err);
	return err;
}

// Update then final; when final starts from update's completion it may not sleep.
int ahash_def_finup_finish1(ahash_request *req, int err, bool from_completion)
{
	if (!err) {
		req->base.complete = ahash_op_unaligned_done;
		if (from_completion)
			req->base.flags &= ~CRYPTO_TFM_REQ_MAY_SLEEP;
		err = crypto_ahash_reqtfm(req)->final(req);
	}
	ahash_restore_req(req, err);
	return err;
}

void ahash_def_finup_done1(crypto_async_request *areq, int err)
{
	auto *req = (ahash_request *)areq->data;
	err = ahash_def_finup_finish1(req, err, true);
	if (err != -EINPROGRESS)
		req->base.complete(&req->base, err);
}

int ahash_def_finup(ahash_request *req)
{
	crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	if (!ahash_save_req(req, ahash_def_finup_done1))
		return -ENOMEM;
	return ahash_def_finup_finish1(req, tfm->update(req), false);
}

unsigned int crypto_ahash_extsize(crypto_alg *alg, const crypto_type *)
{
	if (alg->cra_type == &crypto_ahash_type)
		return alg->cra_ctxsize;
	return sizeof(crypto_shash *);
}

int crypto_ahash_init_tfm(crypto_tfm *tfm, const crypto_type *)
{
	crypto_ahash *hash = __crypto_ahash_cast(tfm);
	hash->setkey = ahash_nosetkey;
	hash->export_ = ahash_no_export;
	hash->import = ahash_no_import;
	if (tfm->__crt_alg->cra_type != &crypto_ahash_type)
		return crypto_init_shash_ops_async(tfm);

	ahash_alg *alg = __crypto_ahash_alg(tfm->__crt_alg);
	hash->init = alg->init;
	hash->update = alg->update;
	hash->final = alg->final;
	hash->finup = alg->finup ? alg->finup : ahash_def_finup;
	hash->digest = alg->digest;
	if (alg->setkey)
		hash->setkey = alg->setkey;
	if (alg->export_)
		hash->export_ = alg->export_;
	if (alg->import)
		hash->import = alg->import;
	return 0;
}

int ahash_prepare_alg(ahash_alg *alg)
{
	crypto_alg *base = &alg->halg.base;
	if (alg->halg.digestsize > HASH_MAX_SIZE || alg->halg.statesize > HASH_MAX_SIZE)
		return -EINVAL;
	base->cra_type = &crypto_ahash_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_AHASH;
	return 0;
}

ahash_alg *instance_ahash_alg(crypto_instance *inst) { return __crypto_ahash_alg(&inst->alg); }

}  // namespace

namespace {

void crypto_ahash_show(seq_file *m, crypto_alg *alg)
{
	seq_printf(m, "type         : ahash\n");
	seq_printf(m, "async        : %s\n", alg->cra_flags & CRYPTO_ALG_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", __crypto_hash_alg_common(alg)->digestsize);
}
}  // namespace

extern "C" {

const crypto_type crypto_ahash_type = {
	.ctxsize = nullptr,
	.extsize = crypto_ahash_extsize,
	.init = nullptr,
	.init_tfm = crypto_ahash_init_tfm,
	.show = crypto_ahash_show,
	.lookup = nullptr,
	.type = CRYPTO_ALG_TYPE_AHASH,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_AHASH_MASK,
	.tfmsize = offsetof(crypto_ahash, base),
};

int crypto_hash_walk_done(crypto_hash_walk *walk, int err)
{
	unsigned int alignmask = walk->alignmask;
	unsigned int nbytes = walk->entrylen;

	walk->data -= walk->offset;
	if (nbytes && (walk->offset & alignmask) && !err) {
		// The misaligned head is done: on from the next aligned offset, still mapped.
		walk->offset = ALIGN(walk->offset, alignmask + 1);
		walk->data += walk->offset;
		nbytes = min(nbytes, (unsigned int)PAGE_SIZE - walk->offset);
		walk->entrylen -= nbytes;
		return nbytes;
	}

	crypto_kunmap(walk->data, 0);
	crypto_yield(walk->flags);
	if (err)
		return err;
	if (nbytes) {
		walk->offset = 0;
		walk->pg++;
		return hash_walk_next(walk);
	}
	if (!walk->total)
		return 0;
	walk->sg = scatterwalk_sg_next(walk->sg);
	if (WARN_ON(!walk->sg))
		return -EINVAL;
	return hash_walk_new_entry(walk);
}

int crypto_hash_walk_first(ahash_request *req, crypto_hash_walk *walk)
{
	return hash_walk_start(walk, req->src, req->nbytes, crypto_ahash_alignmask(crypto_ahash_reqtfm(req)),
			       req->base.flags);
}

int crypto_hash_walk_first_compat(hash_desc *hdesc, crypto_hash_walk *walk, scatterlist *sg, unsigned int len)
{
	return hash_walk_start(walk, sg, len, crypto_tfm_alg_alignmask(crypto_hash_tfm(hdesc->tfm)), hdesc->flags);
}

int crypto_ahash_setkey(crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_setkey_aligned(tfm, tfm->setkey, crypto_ahash_alignmask(tfm), key, keylen, GFP_KERNEL);
}

int crypto_ahash_final(ahash_request *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->final); }
int crypto_ahash_finup(ahash_request *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->finup); }
int crypto_ahash_digest(ahash_request *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->digest); }

crypto_ahash *crypto_alloc_ahash(const char *alg_name, u32 type, u32 mask)
{
	return (crypto_ahash *)crypto_alloc_tfm(alg_name, &crypto_ahash_type, type, mask);
}

int crypto_register_ahash(ahash_alg *alg)
{
	int err = ahash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->halg.base);
}

int crypto_unregister_ahash(ahash_alg *alg) { return crypto_unregister_alg(&alg->halg.base); }

// The instance's alg is the base of an ahash_alg allocated in front of it.
int ahash_register_instance(crypto_template *tmpl, crypto_instance *inst)
{
	int err = ahash_prepare_alg(instance_ahash_alg(inst));
	return err ? err : crypto_register_instance(tmpl, inst);
}

void ahash_free_instance(crypto_instance *inst)
{
	crypto_drop_spawn((crypto_spawn *)crypto_instance_ctx(inst));
	kfree(instance_ahash_alg(inst));
}

int crypto_init_ahash_spawn(crypto_spawn *spawn, hash_alg_common *alg, crypto_instance *inst)
{
	return crypto_init_spawn2(spawn, &alg->base, inst, &crypto_ahash_type);
}

hash_alg_common *ahash_attr_alg(rtattr *rta, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_attr_alg2(rta, &crypto_ahash_type, type, mask);
	return IS_ERR(alg) ? ERR_CAST(alg) : __crypto_hash_alg_common(alg);
}
}
