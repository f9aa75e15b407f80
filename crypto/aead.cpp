// The AEAD frontends (with and without the algorithm's own IV generation), the lookup that
// builds an AEAD's IV generator when a caller needs one, and the IV-generator instance builder.
#include <quorv/crypto_aead.h>
#include <quorv/crypto_internal.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/seq_file.h>

#include "internal.h"

namespace {

// Fills in AEAD transforms, finds or builds the IV generator an AEAD needs, and gives generator
// templates their common alloc, init, exit and free steps. Lookups accept both forms of AEAD, and
// aead_geniv_kind tells them apart by their crypto_type table. A generator instance made by
// aead_geniv_alloc copies the wrapped AEAD's sizes and operations; when a transform of it is set
// up, aead_geniv_init creates the inner AEAD and stores it as base, and aead_geniv_exit frees it.
aead_alg *crypto_aead_alg(crypto_aead *tfm) { return &crypto_aead_tfm(tfm)->__crt_alg->cra_u.aead; }

int setkey(crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	// The key length isn't checked here, unlike in the cipher frontend; it is passed on for the
	// algorithm's own setkey to judge.
	return crypto_setkey_aligned(tfm, crypto_aead_alg(tfm)->setkey, crypto_aead_alignmask(tfm), key, keylen,
				     GFP_ATOMIC);
}

// Type and mask that find an AEAD of either form.
u32 aead_lookup_type(u32 type) { return (type & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_AEAD; }
// CRYPTO_ALG_GENIV is cleared and not put back, so the bit doesn't count in the comparison.
// aead_geniv_alloc adds it again to rule generators out.
u32 aead_lookup_mask(u32 mask) { return (mask & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_MASK; }

unsigned int crypto_aead_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

int no_givcrypt(aead_givcrypt_request *) { return -ENOSYS; }

int crypto_init_aead_ops(crypto_tfm *tfm, u32, u32)
{
	aead_alg *alg = &tfm->__crt_alg->cra_u.aead;
	aead_tfm *crt = &tfm->crt_u.aead;
	// The larger of the two sizes decides: with 4096-byte pages, a 16-byte IV and a 600-byte tag
	// fail, since 600 exceeds 512.
	if (max(alg->ivsize, alg->maxauthsize) > PAGE_SIZE / 8)
		return -EINVAL;
	// A generator instance carries the setkey copied from its AEAD by aead_geniv_alloc, so it is
	// installed directly and not through the wrapper above.
	crt->setkey = tfm->__crt_alg->cra_flags & CRYPTO_ALG_GENIV ? alg->setkey : setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	crt->givencrypt = alg->givencrypt ? alg->givencrypt : no_givcrypt;
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givcrypt;
	crt->base = __crypto_aead_cast(tfm);
	crt->ivsize = alg->ivsize;
	crt->authsize = alg->maxauthsize;
	return 0;
}

int crypto_init_nivaead_ops(crypto_tfm *tfm, u32, u32)
{
	aead_alg *alg = &tfm->__crt_alg->cra_u.aead;
	aead_tfm *crt = &tfm->crt_u.aead;
	if (max(alg->ivsize, alg->maxauthsize) > PAGE_SIZE / 8)
		return -EINVAL;
	crt->setkey = setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	// Without an IV the giv operations reduce to plain ones. With an IV they stay unset here, and
	// the lookup's default generator supplies them.
	if (!alg->ivsize) {
		crt->givencrypt = aead_null_givencrypt;
		crt->givdecrypt = aead_null_givdecrypt;
	}
	crt->base = __crypto_aead_cast(tfm);
	crt->ivsize = alg->ivsize;
	crt->authsize = alg->maxauthsize;
	return 0;
}

// Builds and registers the AEAD's IV generator; -EAGAIN tells the caller to look up again.
int crypto_nivaead_default(crypto_alg *alg, u32 type, u32 mask)
{
	// Unlike the cipher version, the generator's type and mask are fixed and take nothing from the
	// caller's flags; the caller's own pair is passed alongside.
	return crypto_geniv_build_default(alg, type, mask, CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV,
					  CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV, alg->cra_u.aead.geniv);
}

// Both forms share the AEAD type bits, so the table's address is what distinguishes them.
bool alg_is_aead_geniv(const crypto_alg *alg) { return alg->cra_type == &crypto_aead_type; }
unsigned int alg_aead_ivsize(const crypto_alg *alg) { return alg->cra_u.aead.ivsize; }

const crypto_geniv_kind aead_geniv_kind = {
	.generates_iv = alg_is_aead_geniv,
	.ivsize = alg_aead_ivsize,
	.build_default = crypto_nivaead_default,
};

}  // namespace

namespace {

void show_aead_fields(seq_file *m, crypto_alg *alg, const char *type, const char *geniv)
{
	const aead_alg &a = alg->cra_u.aead;
	seq_printf(m, "type         : %s\n", type);
	seq_printf(m, "async        : %s\n", alg->cra_flags & CRYPTO_ALG_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "ivsize       : %u\n", a.ivsize);
	seq_printf(m, "maxauthsize  : %u\n", a.maxauthsize);
	seq_printf(m, "geniv        : %s\n", geniv);
}

void crypto_aead_show(seq_file *m, crypto_alg *alg)
{
	const char *geniv = alg->cra_u.aead.geniv;
	show_aead_fields(m, alg, "aead", geniv ? geniv : "<built-in>");
}
// An algorithm without its own IV generation always names the generator it gets.
void crypto_nivaead_show(seq_file *m, crypto_alg *alg)
{
	const char *geniv = alg->cra_u.aead.geniv;
	show_aead_fields(m, alg, "nivaead", geniv ? geniv : "");
}
}  // namespace

extern "C" {

const crypto_type crypto_aead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_aead_ops,
	.init_tfm = nullptr,
	.show = crypto_aead_show,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

const crypto_type crypto_nivaead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_nivaead_ops,
	.init_tfm = nullptr,
	.show = crypto_nivaead_show,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

int aead_null_givencrypt(aead_givcrypt_request *req) { return crypto_aead_encrypt(&req->areq); }
int aead_null_givdecrypt(aead_givcrypt_request *req) { return crypto_aead_decrypt(&req->areq); }

int crypto_aead_setauthsize(crypto_aead *tfm, unsigned int authsize)
{
	aead_tfm *crt = crypto_aead_crt(tfm);
	// Zero passes this check; any lower limit is up to the algorithm's setauthsize, which can
	// refuse the value before either transform has changed.
	if (authsize > crypto_aead_alg(tfm)->maxauthsize)
		return -EINVAL;
	if (crypto_aead_alg(tfm)->setauthsize) {
		int err = crypto_aead_alg(tfm)->setauthsize(crt->base, authsize);
		if (err)
			return err;
	}
	// Both sizes must agree: in a generator, base is the inner AEAD that does the work, while crt
	// is what the caller sees. If base is the transform itself, the same field is written twice.
	crypto_aead_crt(crt->base)->authsize = authsize;
	crt->authsize = authsize;
	return 0;
}

crypto_alg *crypto_lookup_aead(const char *name, u32 type, u32 mask)
{
	return crypto_lookup_geniv(name, type, mask, aead_geniv_kind);
}

int crypto_grab_aead(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = aead_lookup_type(type);
	mask = aead_lookup_mask(mask);
	return crypto_grab_alg(spawn, crypto_lookup_aead(name, type, mask), mask);
}

crypto_aead *crypto_alloc_aead(const char *alg_name, u32 type, u32 mask)
{
	type = aead_lookup_type(type);
	mask = aead_lookup_mask(mask);
	crypto_tfm *tfm = crypto_alloc_retry([=] { return crypto_lookup_aead(alg_name, type, mask); },
					     [=](crypto_alg *alg) { return __crypto_alloc_tfm(alg, type, mask); });
	return __crypto_aead_cast(tfm);
}

crypto_instance *aead_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask)
{
	// Any AEAD but an IV generator.
	crypto_attr_type *algt = nullptr;
	crypto_alg *alg = nullptr;
	crypto_instance *inst = crypto_geniv_instance_alloc(tb, CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV,
							    aead_lookup_type(type),
							    aead_lookup_mask(mask) | CRYPTO_ALG_GENIV, &algt, &alg);
	if (IS_ERR(inst))
		return inst;

	int err = -EINVAL;
	// An AEAD without an IV gives a generator nothing to do, so it is refused.
	if (!alg->cra_u.aead.ivsize)
		goto err_drop_alg;
	// The AEAD's own generator takes the AEAD's names.
	if ((algt->mask & CRYPTO_ALG_GENIV) &&
	    (!alg->cra_u.aead.geniv || strcmp(tmpl->name, alg->cra_u.aead.geniv)))
		goto err_drop_alg;
	// The last argument is nonzero when the default generator is being built, the case in which
	// the instance goes by the AEAD's own names.
	err = crypto_geniv_names(inst, tmpl, alg, algt->mask & CRYPTO_ALG_GENIV);
	if (err)
		goto err_drop_alg;

	// givencrypt and givdecrypt are not copied, as they are the generator's own part; if they stay
	// null, crypto_init_aead_ops installs the -ENOSYS stub.
	crypto_geniv_inherit(inst, alg, CRYPTO_ALG_TYPE_AEAD, &crypto_aead_type);
	inst->alg.cra_u.aead.ivsize = alg->cra_u.aead.ivsize;
	inst->alg.cra_u.aead.maxauthsize = alg->cra_u.aead.maxauthsize;
	inst->alg.cra_u.aead.geniv = alg->cra_u.aead.geniv;
	inst->alg.cra_u.aead.setkey = alg->cra_u.aead.setkey;
	inst->alg.cra_u.aead.setauthsize = alg->cra_u.aead.setauthsize;
	inst->alg.cra_u.aead.encrypt = alg->cra_u.aead.encrypt;
	inst->alg.cra_u.aead.decrypt = alg->cra_u.aead.decrypt;
	return inst;

err_drop_alg:
	// From here the instance already holds the AEAD, so it has to be released through
	// aead_geniv_free and not by a bare kfree.
	aead_geniv_free(inst);
	return ERR_PTR(err);
}

void aead_geniv_free(crypto_instance *inst) { crypto_geniv_instance_free(inst); }

int aead_geniv_init(crypto_tfm *tfm)
{
	// The cast relies on alg being the first member of crypto_instance; the spawn is at the start
	// of the instance's context.
	auto *inst = (crypto_instance *)tfm->__crt_alg;
	crypto_aead *aead = crypto_spawn_aead((crypto_spawn *)crypto_instance_ctx(inst));
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	tfm->crt_u.aead.base = aead;
	// Added to what the generator has already set for itself: 64 bytes of its own plus 200 for the
	// inner AEAD make 264, room for both in one request.
	tfm->crt_u.aead.reqsize += crypto_aead_reqsize(aead);
	return 0;
}

void aead_geniv_exit(crypto_tfm *tfm)
{
	crypto_free_aead(tfm->crt_u.aead.base);
}
}
