// The AEAD frontends (with and without the algorithm's own IV generation), the lookup that
// builds an AEAD's IV generator when a caller needs one, and the IV-generator instance builder.
#include <quorv/crypto_aead.h>
#include <quorv/crypto_internal.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

aead_alg *crypto_aead_alg(crypto_aead *tfm) { return &crypto_aead_tfm(tfm)->__crt_alg->cra_u.aead; }

int setkey_unaligned(crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	aead_alg *aead = crypto_aead_alg(tfm);
	unsigned long alignmask = crypto_aead_alignmask(tfm);
	auto *buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	int ret = aead->setkey(tfm, alignbuffer, keylen);
	memset(alignbuffer, 0, keylen);
	kfree(buffer);
	return ret;
}

int setkey(crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_aead_alignmask(tfm);
	if ((unsigned long)key & alignmask)
		return setkey_unaligned(tfm, key, keylen);
	return crypto_aead_alg(tfm)->setkey(tfm, key, keylen);
}

unsigned int crypto_aead_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

int no_givcrypt(aead_givcrypt_request *) { return -ENOSYS; }

int crypto_init_aead_ops(crypto_tfm *tfm, u32, u32)
{
	aead_alg *alg = &tfm->__crt_alg->cra_u.aead;
	aead_tfm *crt = &tfm->crt_u.aead;
	if (max(alg->ivsize, alg->maxauthsize) > PAGE_SIZE / 8)
		return -EINVAL;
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
	struct {
		rtattr attr;
		crypto_attr_type data;
	} ptype;
	struct {
		rtattr attr;
		struct crypto_attr_alg data;
	} palg;
	rtattr *tb[3];
	crypto_template *tmpl;
	crypto_instance *inst;
	const char *geniv = alg->cra_u.aead.geniv;
	int err;

	crypto_alg *larval = crypto_larval_lookup(alg->cra_driver_name, CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV,
						  CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	err = PTR_ERR(larval);
	if (IS_ERR(larval))
		goto out;
	err = -EAGAIN;
	if (!crypto_is_larval(larval))
		goto drop_larval;

	ptype.attr.rta_len = sizeof(ptype);
	ptype.attr.rta_type = CRYPTOA_TYPE;
	ptype.data.type = type | CRYPTO_ALG_GENIV;
	ptype.data.mask = mask | CRYPTO_ALG_GENIV;
	tb[0] = &ptype.attr;
	palg.attr.rta_len = sizeof(palg);
	palg.attr.rta_type = CRYPTOA_ALG;
	memcpy(palg.data.name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	tb[1] = &palg.attr;
	tb[2] = nullptr;

	err = -ENOENT;
	tmpl = geniv ? crypto_lookup_template(geniv) : nullptr;
	if (!tmpl)
		goto kill_larval;
	inst = tmpl->alloc(tb);
	err = PTR_ERR(inst);
	if (IS_ERR(inst))
		goto put_tmpl;
	err = crypto_register_instance(tmpl, inst);
	if (err) {
		tmpl->free(inst);
		goto put_tmpl;
	}
	err = -EAGAIN;

put_tmpl:
	module_put(tmpl->module);
kill_larval:
	crypto_larval_kill(larval);
drop_larval:
	crypto_mod_put(larval);
out:
	crypto_mod_put(alg);
	return err;
}

}  // namespace

extern "C" {

const crypto_type crypto_aead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_aead_ops,
	.init_tfm = nullptr,
	.show = nullptr,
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
	.show = nullptr,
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
	if (authsize > crypto_aead_alg(tfm)->maxauthsize)
		return -EINVAL;
	if (crypto_aead_alg(tfm)->setauthsize) {
		int err = crypto_aead_alg(tfm)->setauthsize(crt->base, authsize);
		if (err)
			return err;
	}
	crypto_aead_crt(crt->base)->authsize = authsize;
	crt->authsize = authsize;
	return 0;
}

crypto_alg *crypto_lookup_aead(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	if (alg->cra_type == &crypto_aead_type)
		return alg;
	if (!alg->cra_u.aead.ivsize)
		return alg;

	crypto_mod_put(alg);
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_ALG_TESTED, mask & ~CRYPTO_ALG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if (alg->cra_type == &crypto_aead_type) {
		if ((alg->cra_flags ^ type ^ ~mask) & CRYPTO_ALG_TESTED) {
			crypto_mod_put(alg);
			alg = ERR_PTR(-ENOENT);
		}
		return alg;
	}
	// Something without an IV took the name meanwhile: it serves as it is.
	if (!alg->cra_u.aead.ivsize)
		return alg;
	return ERR_PTR(crypto_nivaead_default(alg, type, mask));
}

int crypto_grab_aead(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type &= ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	type |= CRYPTO_ALG_TYPE_AEAD;
	mask &= ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	mask |= CRYPTO_ALG_TYPE_MASK;
	crypto_alg *alg = crypto_lookup_aead(name, type, mask);
	if (IS_ERR(alg))
		return PTR_ERR(alg);
	int err = crypto_init_spawn(spawn, alg, spawn->inst, mask);
	crypto_mod_put(alg);
	return err;
}

crypto_aead *crypto_alloc_aead(const char *alg_name, u32 type, u32 mask)
{
	int err;
	type &= ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	type |= CRYPTO_ALG_TYPE_AEAD;
	mask &= ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	mask |= CRYPTO_ALG_TYPE_MASK;
	for (;;) {
		crypto_alg *alg = crypto_lookup_aead(alg_name, type, mask);
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			crypto_tfm *tfm = __crypto_alloc_tfm(alg, type, mask);
			if (!IS_ERR(tfm))
				return __crypto_aead_cast(tfm);
			crypto_mod_put(alg);
			err = PTR_ERR(tfm);
		}
		if (err != -EAGAIN)
			break;
		if (signal_pending(current)) {
			err = -EINTR;
			break;
		}
	}
	return ERR_PTR(err);
}

crypto_instance *aead_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return ERR_CAST(algt);
	if ((algt->type ^ (CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV)) & algt->mask)
		return ERR_PTR(-EINVAL);
	const char *name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(name))
		return ERR_CAST(name);

	auto *inst = (crypto_instance *)kzalloc(sizeof(crypto_instance) + sizeof(crypto_spawn), GFP_KERNEL);
	if (!inst)
		return ERR_PTR(-ENOMEM);
	auto *spawn = (crypto_spawn *)crypto_instance_ctx(inst);
	spawn->inst = inst;

	// Any AEAD but an IV generator, synchronous if the caller requires it.
	mask |= crypto_requires_sync(algt->type, algt->mask);
	type = (type & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_AEAD;
	mask = (mask & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV;
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	int err = PTR_ERR(alg);
	if (IS_ERR(alg))
		goto err_free_inst;
	err = crypto_init_spawn(spawn, alg, inst, mask);
	crypto_mod_put(alg);
	if (err)
		goto err_free_inst;

	err = -EINVAL;
	if (!alg->cra_u.aead.ivsize)
		goto err_drop_alg;

	if (algt->mask & CRYPTO_ALG_GENIV) {
		// The AEAD's own generator: it takes the AEAD's names.
		err = -EINVAL;
		if (!alg->cra_u.aead.geniv || strcmp(tmpl->name, alg->cra_u.aead.geniv))
			goto err_drop_alg;
		memcpy(inst->alg.cra_name, alg->cra_name, CRYPTO_MAX_ALG_NAME);
		memcpy(inst->alg.cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	} else {
		err = -ENAMETOOLONG;
		if (snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name, alg->cra_name) >=
		    CRYPTO_MAX_ALG_NAME)
			goto err_drop_alg;
		if (snprintf(inst->alg.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name,
			     alg->cra_driver_name) >= CRYPTO_MAX_ALG_NAME)
			goto err_drop_alg;
	}

	inst->alg.cra_flags = CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV;
	inst->alg.cra_flags |= alg->cra_flags & CRYPTO_ALG_ASYNC;
	inst->alg.cra_priority = alg->cra_priority;
	inst->alg.cra_blocksize = alg->cra_blocksize;
	inst->alg.cra_alignmask = alg->cra_alignmask;
	inst->alg.cra_type = &crypto_aead_type;
	inst->alg.cra_u.aead.ivsize = alg->cra_u.aead.ivsize;
	inst->alg.cra_u.aead.maxauthsize = alg->cra_u.aead.maxauthsize;
	inst->alg.cra_u.aead.geniv = alg->cra_u.aead.geniv;
	inst->alg.cra_u.aead.setkey = alg->cra_u.aead.setkey;
	inst->alg.cra_u.aead.setauthsize = alg->cra_u.aead.setauthsize;
	inst->alg.cra_u.aead.encrypt = alg->cra_u.aead.encrypt;
	inst->alg.cra_u.aead.decrypt = alg->cra_u.aead.decrypt;
	return inst;

err_drop_alg:
	crypto_drop_spawn(spawn);
err_free_inst:
	kfree(inst);
	return ERR_PTR(err);
}

void aead_geniv_free(crypto_instance *inst)
{
	crypto_drop_spawn((crypto_spawn *)crypto_instance_ctx(inst));
	kfree(inst);
}

int aead_geniv_init(crypto_tfm *tfm)
{
	auto *inst = (crypto_instance *)tfm->__crt_alg;
	crypto_aead *aead = crypto_spawn_aead((crypto_spawn *)crypto_instance_ctx(inst));
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	tfm->crt_u.aead.base = aead;
	tfm->crt_u.aead.reqsize += crypto_aead_reqsize(aead);
	return 0;
}

void aead_geniv_exit(crypto_tfm *tfm)
{
	crypto_free_aead(tfm->crt_u.aead.base);
}
}
