// The synchronous hash frontend: aligned bounces around the algorithm's operations, defaults
// for the operations an algorithm leaves out, and the adapters that let an shash serve the
// asynchronous-hash and the older hash interfaces.
#include <quorv/crypto_hash.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_scatterwalk.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/seq_file.h>

#include "internal.h"

// Runs synchronous hashes for three kinds of caller: direct ones, asynchronous requests and the
// older hash interface. Direct calls test pointers against the algorithm's alignment mask and take
// a bouncing path only when needed. Both adapters create an inner shash transform, turn scatter
// lists into linear chunks and feed these to the same direct calls. Registration fills in missing
// operations beforehand, so the call paths use the operation pointers without null checks. The
// hash state lives in the descriptor, which sits in the request for asynchronous callers and in
// the transform for older ones.
static_assert(offsetof(shash_alg, base) - offsetof(shash_alg, digestsize) ==
	      offsetof(hash_alg_common, base) - offsetof(hash_alg_common, digestsize),
	      "an shash is read as a hash_alg_common through the asynchronous interface");
// The same holds for statesize: a field added between it and base in only one of the structures
// stops the build.
static_assert(offsetof(shash_alg, base) - offsetof(shash_alg, statesize) ==
	      offsetof(hash_alg_common, base) - offsetof(hash_alg_common, statesize));

namespace {

// Also serves as a marker: the asynchronous set-up compares against it to recognise an algorithm
// without a key.
int shash_no_setkey(crypto_shash *, const u8 *, unsigned int) { return -ENOSYS; }

// The bytes up to the next aligned address go through an aligned buffer, the rest directly.
int shash_update_unaligned(shash_desc *desc, const u8 *data, unsigned int len)
{
	crypto_shash *tfm = desc->tfm;
	shash_alg *shash = crypto_shash_alg(tfm);
	unsigned long alignmask = crypto_shash_alignmask(tfm);
	// With a mask of 3 and an address ending in 1 this gives 4 - 1 = 3 bytes, after which the data
	// is aligned.
	unsigned int unaligned_len = alignmask + 1 - ((unsigned long)data & alignmask);
	u8 ubuf[crypto_align_buffer_size(unaligned_len, alignmask)] __attribute__((aligned(CRYPTO_MINALIGN)));
	// Aligning can move the start forward inside ubuf, which is why the array size is computed
	// from the mask as well as the length.
	u8 *buf = (u8 *)ALIGN((unsigned long)ubuf, alignmask + 1);

	// Short input may end before the boundary; the second update then gets length 0.
	if (unaligned_len > len)
		unaligned_len = len;
	memcpy(buf, data, unaligned_len);
	int err = shash->update(desc, buf, unaligned_len);
	memset(buf, 0, unaligned_len);
	return err ? err : shash->update(desc, data + unaligned_len, len - unaligned_len);
}

int shash_final_unaligned(shash_desc *desc, u8 *out)
{
	crypto_shash *tfm = desc->tfm;
	unsigned long alignmask = crypto_shash_alignmask(tfm);
	shash_alg *shash = crypto_shash_alg(tfm);
	unsigned int ds = crypto_shash_digestsize(tfm);
	u8 ubuf[crypto_align_buffer_size(ds, alignmask)] __attribute__((aligned(CRYPTO_MINALIGN)));
	u8 *buf = (u8 *)ALIGN((unsigned long)ubuf, alignmask + 1);

	int err = shash->final(desc, buf);
	// The caller's buffer is written only on success.
	if (!err)
		memcpy(out, buf, ds);
	memset(buf, 0, ds);
	return err;
}

// Goes through the checked calls, which test data and out separately, so only the misaligned one
// is bounced. This is also the default finup, so aligned calls can arrive here too.
int shash_finup_unaligned(shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	int err = crypto_shash_update(desc, data, len);
	return err ? err : crypto_shash_final(desc, out);
}

// Default digest as well as the path for misaligned pointers; a failed init ends it before any
// data is read.
int shash_digest_unaligned(shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	int err = crypto_shash_init(desc);
	return err ? err : shash_finup_unaligned(desc, data, len, out);
}

// The state is copied as raw bytes, so out needs descsize bytes. Pointers inside a context would
// be copied, not what they point to; such an algorithm needs its own export and import.
int shash_default_export(shash_desc *desc, void *out)
{
	memcpy(out, shash_desc_ctx(desc), crypto_shash_descsize(desc->tfm));
	return 0;
}

int shash_default_import(shash_desc *desc, const void *in)
{
	memcpy(shash_desc_ctx(desc), in, crypto_shash_descsize(desc->tfm));
	return 0;
}

// Updates with every chunk of a walk that has yielded its first nbytes.
int shash_update_walk(shash_desc *desc, crypto_hash_walk *walk, int nbytes)
{
	// Each update result, 0 or an error, is handed to crypto_hash_walk_done, which yields the next
	// chunk's length, 0 at the end or an error. A first length of 0 or below is returned
	// untouched.
	for (; nbytes > 0; nbytes = crypto_hash_walk_done(walk, nbytes))
		nbytes = crypto_shash_update(desc, (const u8 *)walk->data, nbytes);
	return nbytes;
}

// Asynchronous adapters: the descriptor lives in the request context, bound to the inner
// shash and the request's flags.
crypto_shash *shash_async_inner(crypto_ahash *tfm) { return *(crypto_shash **)crypto_ahash_ctx(tfm); }

// Only the binding is refreshed; the hash state behind the descriptor header is left alone, so
// finup can call this in the middle of a hash.
shash_desc *shash_async_desc(ahash_request *req)
{
	auto *desc = (shash_desc *)ahash_request_ctx(req);
	desc->tfm = shash_async_inner(crypto_ahash_reqtfm(req));
	desc->flags = req->base.flags;
	return desc;
}

int shash_async_setkey(crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_shash_setkey(shash_async_inner(tfm), key, keylen);
}

int shash_async_init(ahash_request *req) { return crypto_shash_init(shash_async_desc(req)); }

// Uses the descriptor as init or import bound it, so one of them must have run on this request
// before.
int shash_async_update(ahash_request *req) { return shash_ahash_update(req, (shash_desc *)ahash_request_ctx(req)); }

int shash_async_final(ahash_request *req) { return crypto_shash_final((shash_desc *)ahash_request_ctx(req), req->result); }

int shash_async_finup(ahash_request *req) { return shash_ahash_finup(req, shash_async_desc(req)); }

int shash_async_digest(ahash_request *req) { return shash_ahash_digest(req, shash_async_desc(req)); }

int shash_async_export(ahash_request *req, void *out)
{
	return crypto_shash_export((shash_desc *)ahash_request_ctx(req), out);
}

// Binds the descriptor first, since import may be the first operation on a fresh request.
int shash_async_import(ahash_request *req, const void *in) { return crypto_shash_import(shash_async_desc(req), in); }

// Frees the inner transform that crypto_init_shash_ops_async stored in the context.
void crypto_exit_shash_ops_async(crypto_tfm *tfm) { crypto_free_shash(*(crypto_shash **)crypto_tfm_ctx(tfm)); }

// The single-mapping fast path: the data lies in the first entry's first page.
bool shash_fits_first_page(scatterlist *sg, unsigned int nbytes)
{
	unsigned int offset = sg->offset & ~PAGE_MASK;
	// The comparison is strict: with 256 bytes left in the page, 255 take the fast path and 256 go
	// through the general walk.
	return nbytes < min(sg->length, (unsigned int)PAGE_SIZE - offset);
}

int shash_digest_first_page(shash_desc *desc, scatterlist *sg, unsigned int nbytes, u8 *out)
{
	// An entry's offset may exceed a page, so whole pages are added to the page pointer and only
	// the remainder to the mapped address.
	page *pg = sg_page(sg) + (sg->offset >> PAGE_SHIFT);
	auto *data = (u8 *)crypto_kmap(pg, 0);
	int err = crypto_shash_digest(desc, data + (sg->offset & ~PAGE_MASK), nbytes, out);
	crypto_kunmap(data, 0);
	// Yielding has to wait until the atomic mapping is gone, because it may sleep.
	crypto_yield(desc->flags);
	return err;
}

// Older hash interface: one descriptor per transform, kept in its context.
shash_desc *shash_compat_desc(crypto_hash *tfm) { return *(shash_desc **)crypto_tfm_ctx(crypto_hash_tfm(tfm)); }

int shash_compat_setkey(crypto_hash *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_shash_setkey(shash_compat_desc(tfm)->tfm, key, keylen);
}

int shash_compat_init(hash_desc *hdesc)
{
	shash_desc *desc = shash_compat_desc(hdesc->tfm);
	// The flags are copied at each init because the caller's hash_desc can differ from one hash to
	// the next. Starting a hash replaces any state still running on the same transform.
	desc->flags = hdesc->flags;
	return crypto_shash_init(desc);
}

int shash_compat_update(hash_desc *hdesc, scatterlist *sg, unsigned int len)
{
	crypto_hash_walk walk;
	int nbytes = crypto_hash_walk_first_compat(hdesc, &walk, sg, len);
	return shash_update_walk(shash_compat_desc(hdesc->tfm), &walk, nbytes);
}

int shash_compat_final(hash_desc *hdesc, u8 *out) { return crypto_shash_final(shash_compat_desc(hdesc->tfm), out); }

int shash_compat_digest(hash_desc *hdesc, scatterlist *sg, unsigned int nbytes, u8 *out)
{
	// A zero length is tested first so that the list is not touched for an empty message, which
	// takes the init, update, final path.
	if (nbytes && shash_fits_first_page(sg, nbytes)) {
		shash_desc *desc = shash_compat_desc(hdesc->tfm);
		desc->flags = hdesc->flags;
		return shash_digest_first_page(desc, sg, nbytes, out);
	}
	int err = shash_compat_init(hdesc);
	if (!err)
		err = shash_compat_update(hdesc, sg, nbytes);
	if (!err)
		err = shash_compat_final(hdesc, out);
	return err;
}

void crypto_exit_shash_ops_compat(crypto_tfm *tfm)
{
	auto *desc = *(shash_desc **)crypto_tfm_ctx(tfm);
	// The inner transform is freed first, as the only pointer to it is in the descriptor about to
	// be cleared.
	crypto_free_shash(desc->tfm);
	// Clears the whole allocation, hash state included, using ksize because the requested size is
	// not stored.
	memset(desc, 0, ksize(desc));
	kfree(desc);
}

// An shash transform of the algorithm for an adapter to run, holding its own reference on the
// algorithm (-EAGAIN when the algorithm is going away).
crypto_shash *shash_create_inner(crypto_alg *calg)
{
	if (!crypto_mod_get(calg))
		return ERR_PTR(-EAGAIN);
	auto *shash = (crypto_shash *)crypto_create_tfm(calg, &crypto_shash_type);
	// Without a transform nothing would own the reference taken above, so it is given back here.
	if (IS_ERR(shash))
		crypto_mod_put(calg);
	return shash;
}

int crypto_init_shash_ops_compat(crypto_tfm *tfm)
{
	hash_tfm *crt = &tfm->crt_u.hash;
	shash_alg *alg = __crypto_shash_alg(tfm->__crt_alg);
	crypto_shash *shash = shash_create_inner(tfm->__crt_alg);
	if (IS_ERR(shash))
		return PTR_ERR(shash);
	// One allocation holds the descriptor header and the algorithm's state behind it.
	auto *desc = (shash_desc *)kmalloc(sizeof(shash_desc) + crypto_shash_descsize(shash), GFP_KERNEL);
	if (!desc) {
		// The exit hook is not installed yet, so the inner transform must be released by hand.
		crypto_free_shash(shash);
		return -ENOMEM;
	}
	*(shash_desc **)crypto_tfm_ctx(tfm) = desc;
	desc->tfm = shash;
	tfm->exit = crypto_exit_shash_ops_compat;

	crt->init = shash_compat_init;
	crt->update = shash_compat_update;
	crt->final = shash_compat_final;
	crt->digest = shash_compat_digest;
	crt->setkey = shash_compat_setkey;
	crt->digestsize = alg->digestsize;
	return 0;
}

unsigned int crypto_shash_ctxsize(crypto_alg *, u32, u32 mask)
{
	// The older interface needs room for one descriptor pointer. Other requests get 0, and
	// crypto_init_shash_ops refuses them.
	if ((mask & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_HASH_MASK)
		return sizeof(shash_desc *);
	return 0;
}

int crypto_shash_init_tfm(crypto_tfm *tfm, const crypto_type *)
{
	crypto_shash *hash = __crypto_shash_cast(tfm);
	// The size is copied into the transform, where it can be changed for that transform without
	// touching the shared algorithm.
	hash->descsize = crypto_shash_alg(hash)->descsize;
	return 0;
}

unsigned int crypto_shash_extsize(crypto_alg *alg, const crypto_type *) { return alg->cra_ctxsize; }

// Makes an algorithm complete before it becomes visible, so it must run before registration. Sizes
// are checked first, and a rejected algorithm is left unmodified.
int shash_prepare_alg(shash_alg *alg)
{
	crypto_alg *base = &alg->base;
	if (alg->digestsize > HASH_MAX_SIZE || alg->descsize > HASH_MAX_SIZE || alg->statesize > HASH_MAX_SIZE)
		return -EINVAL;
	base->cra_type = &crypto_shash_type;
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_SHASH;
	if (!alg->finup)
		alg->finup = shash_finup_unaligned;
	if (!alg->digest)
		alg->digest = shash_digest_unaligned;
	// Export and import are replaced as a pair because both must agree on the format. An import
	// supplied without an export is overwritten, and statesize becomes descsize.
	if (!alg->export_) {
		alg->export_ = shash_default_export;
		alg->import = shash_default_import;
		alg->statesize = alg->descsize;
	}
	if (!alg->setkey)
		alg->setkey = shash_no_setkey;
	return 0;
}

shash_alg *instance_shash_alg(crypto_instance *inst) { return container_of(&inst->alg, shash_alg, base); }

}  // namespace

extern "C" {

// Only the older hash interface builds an shash through crypto_alloc_base.
int crypto_init_shash_ops(crypto_tfm *tfm, u32, u32 mask)
{
	if ((mask & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_HASH_MASK)
		return crypto_init_shash_ops_compat(tfm);
	return -EINVAL;
}

namespace {

// Shown in /proc/crypto after the common fields.
void crypto_shash_show(seq_file *m, crypto_alg *alg)
{
	seq_printf(m, "type         : shash\n");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", __crypto_shash_alg(alg)->digestsize);
}
}  // namespace

// The type and masks confine lookups through this record to shash algorithms, and tfmsize is the
// part of crypto_shash that lies in front of the generic transform.
const crypto_type crypto_shash_type = {
	.ctxsize = crypto_shash_ctxsize,
	.extsize = crypto_shash_extsize,
	.init = crypto_init_shash_ops,
	.init_tfm = crypto_shash_init_tfm,
	.show = crypto_shash_show,
	.lookup = nullptr,
	.type = CRYPTO_ALG_TYPE_SHASH,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(crypto_shash, base),
};

int crypto_shash_setkey(crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	// An algorithm without a key ends in shash_no_setkey, so the caller gets -ENOSYS.
	return crypto_setkey_aligned(tfm, crypto_shash_alg(tfm)->setkey, crypto_shash_alignmask(tfm), key, keylen,
				     GFP_KERNEL);
}

int crypto_shash_update(shash_desc *desc, const u8 *data, unsigned int len)
{
	crypto_shash *tfm = desc->tfm;
	// The mask is alignment minus one: with mask 3 an address ending in 2 is bounced and one
	// ending in 4 is passed straight on.
	if ((unsigned long)data & crypto_shash_alignmask(tfm))
		return shash_update_unaligned(desc, data, len);
	return crypto_shash_alg(tfm)->update(desc, data, len);
}

int crypto_shash_final(shash_desc *desc, u8 *out)
{
	crypto_shash *tfm = desc->tfm;
	if ((unsigned long)out & crypto_shash_alignmask(tfm))
		return shash_final_unaligned(desc, out);
	return crypto_shash_alg(tfm)->final(desc, out);
}

int crypto_shash_finup(shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	crypto_shash *tfm = desc->tfm;
	// OR-ing the addresses checks both at once: 0x1000 and 0x2002 give 0x3002, and with mask 3 the
	// result is non-zero.
	if (((unsigned long)data | (unsigned long)out) & crypto_shash_alignmask(tfm))
		return shash_finup_unaligned(desc, data, len, out);
	return crypto_shash_alg(tfm)->finup(desc, data, len, out);
}

int crypto_shash_digest(shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	crypto_shash *tfm = desc->tfm;
	// The algorithm's own digest is used only if both pointers are aligned; otherwise the work is
	// split into init, update and final.
	if (((unsigned long)data | (unsigned long)out) & crypto_shash_alignmask(tfm))
		return shash_digest_unaligned(desc, data, len, out);
	return crypto_shash_alg(tfm)->digest(desc, data, len, out);
}

// The descriptor is passed separately from the request so that the caller chooses where the hash
// state lives; it must already be initialised.
int shash_ahash_update(ahash_request *req, shash_desc *desc)
{
	crypto_hash_walk walk;
	return shash_update_walk(desc, &walk, crypto_hash_walk_first(req, &walk));
}

int shash_ahash_finup(ahash_request *req, shash_desc *desc)
{
	crypto_hash_walk walk;
	int nbytes = crypto_hash_walk_first(req, &walk);
	// An empty request has no chunk to combine with the finish, so only final runs.
	if (!nbytes)
		return crypto_shash_final(desc, req->result);
	do {
		// The last chunk goes to finup, which also writes the result; the ones before it are plain
		// updates. Hence no separate final follows the loop.
		nbytes = crypto_hash_walk_last(&walk)
				 ? crypto_shash_finup(desc, (const u8 *)walk.data, nbytes, req->result)
				 : crypto_shash_update(desc, (const u8 *)walk.data, nbytes);
		nbytes = crypto_hash_walk_done(&walk, nbytes);
	} while (nbytes > 0);
	return nbytes;
}

int shash_ahash_digest(ahash_request *req, shash_desc *desc)
{
	if (req->nbytes && shash_fits_first_page(req->src, req->nbytes))
		return shash_digest_first_page(desc, req->src, req->nbytes, req->result);
	// Finup continues an existing state, so the general path must initialise it first; the fast
	// path gets that from the digest call.
	int err = crypto_shash_init(desc);
	return err ? err : shash_ahash_finup(req, desc);
}

int crypto_init_shash_ops_async(crypto_tfm *tfm)
{
	shash_alg *alg = __crypto_shash_alg(tfm->__crt_alg);
	crypto_ahash *crt = __crypto_ahash_cast(tfm);
	crypto_shash *shash = shash_create_inner(tfm->__crt_alg);
	if (IS_ERR(shash))
		return PTR_ERR(shash);
	*(crypto_shash **)crypto_tfm_ctx(tfm) = shash;
	// Set once the inner transform is stored, since the hook reads it from the context.
	tfm->exit = crypto_exit_shash_ops_async;

	crt->init = shash_async_init;
	crt->update = shash_async_update;
	crt->final = shash_async_final;
	crt->finup = shash_async_finup;
	crt->digest = shash_async_digest;
	// For an algorithm without a key the transform keeps the setkey it already had.
	if (alg->setkey != shash_no_setkey)
		crt->setkey = shash_async_setkey;
	if (alg->export_)
		crt->export_ = shash_async_export;
	if (alg->import)
		crt->import = shash_async_import;
	// Each request must carry the descriptor header plus the algorithm's state, as
	// shash_async_desc places both in the request context.
	crt->reqsize = sizeof(shash_desc) + crypto_shash_descsize(shash);
	return 0;
}

crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask)
{
	return (crypto_shash *)crypto_alloc_tfm(alg_name, &crypto_shash_type, type, mask);
}

int crypto_register_shash(shash_alg *alg)
{
	// Nothing is registered when the checks fail.
	int err = shash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}

int crypto_unregister_shash(shash_alg *alg) { return crypto_unregister_alg(&alg->base); }

// The instance's alg is the base of an shash_alg allocated in front of it.
int shash_register_instance(crypto_template *tmpl, crypto_instance *inst)
{
	int err = shash_prepare_alg(instance_shash_alg(inst));
	return err ? err : crypto_register_instance(tmpl, inst);
}

// The spawn is stored in the instance's context, so it must be dropped before the memory is freed.
// The pointer to free is the enclosing shash_alg, not the instance.
void shash_free_instance(crypto_instance *inst)
{
	crypto_drop_spawn((crypto_spawn *)crypto_instance_ctx(inst));
	kfree(instance_shash_alg(inst));
}

int crypto_init_shash_spawn(crypto_spawn *spawn, shash_alg *alg, crypto_instance *inst)
{
	// Passing the shash type ties the spawn to this frontend.
	return crypto_init_spawn2(spawn, &alg->base, inst, &crypto_shash_type);
}

shash_alg *shash_attr_alg(rtattr *rta, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_attr_alg2(rta, &crypto_shash_type, type, mask);
	// Error pointers are passed on unconverted, because stepping from base back to the enclosing
	// shash_alg would alter the error value.
	return IS_ERR(alg) ? ERR_CAST(alg) : __crypto_shash_alg(alg);
}
}
