// The asynchronous block-cipher and givcipher frontends, and the lookup that wraps a mode in
// its default IV generator when a caller needs one.
#include <quorv/cpumask.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/module.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {
const char *skcipher_default_geniv = "chainiv";
}

namespace {

ablkcipher_alg *crypto_ablkcipher_alg(crypto_ablkcipher *tfm) { return &crypto_ablkcipher_tfm(tfm)->__crt_alg->cra_u.ablkcipher; }

int setkey_unaligned(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	ablkcipher_alg *cipher = crypto_ablkcipher_alg(tfm);
	unsigned long alignmask = crypto_ablkcipher_alignmask(tfm);
	auto *buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	int ret = cipher->setkey(tfm, alignbuffer, keylen);
	memset(alignbuffer, 0, keylen);
	kfree(buffer);
	return ret;
}

int setkey(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	ablkcipher_alg *cipher = crypto_ablkcipher_alg(tfm);
	unsigned long alignmask = crypto_ablkcipher_alignmask(tfm);
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		crypto_ablkcipher_set_flags(tfm, CRYPTO_TFM_RES_BAD_KEY_LEN);
		return -EINVAL;
	}
	if ((unsigned long)key & alignmask)
		return setkey_unaligned(tfm, key, keylen);
	return cipher->setkey(tfm, key, keylen);
}

unsigned int crypto_ablkcipher_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

int no_givdecrypt(skcipher_givcrypt_request *) { return -ENOSYS; }

int crypto_init_ablkcipher_ops(crypto_tfm *tfm, u32, u32)
{
	ablkcipher_alg *alg = &tfm->__crt_alg->cra_u.ablkcipher;
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	if (alg->ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	crt->setkey = setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	if (!alg->ivsize) {
		crt->givencrypt = skcipher_null_givencrypt;
		crt->givdecrypt = skcipher_null_givdecrypt;
	}
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

int crypto_init_givcipher_ops(crypto_tfm *tfm, u32, u32)
{
	ablkcipher_alg *alg = &tfm->__crt_alg->cra_u.ablkcipher;
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	if (alg->ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	// An IV generator's setkey is its mode's, which checks the key itself.
	crt->setkey = tfm->__crt_alg->cra_flags & CRYPTO_ALG_GENIV ? alg->setkey : setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	crt->givencrypt = alg->givencrypt;
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givdecrypt;
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

unsigned int alg_ivsize(const crypto_alg *alg)
{
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER)
		return alg->cra_u.blkcipher.ivsize;
	return alg->cra_u.ablkcipher.ivsize;
}

const char *alg_geniv(const crypto_alg *alg)
{
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER)
		return alg->cra_u.blkcipher.geniv;
	return alg->cra_u.ablkcipher.geniv;
}

// Builds and registers the mode's default IV generator; -EAGAIN tells the caller to look up
// again and find it.
int crypto_givcipher_default(crypto_alg *alg, u32 type, u32 mask)
{
	struct {
		rtattr attr;
		crypto_attr_type data;
	} ptype;
	struct {
		rtattr attr;
		struct crypto_attr_alg data;
	} palg;
	static_assert(sizeof(ptype) == 12 && sizeof(palg) == 68);
	rtattr *tb[3];
	crypto_template *tmpl;
	crypto_instance *inst;
	const char *geniv;
	int err;

	crypto_alg *larval = crypto_larval_lookup(alg->cra_driver_name,
						  (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_GIVCIPHER,
						  mask | CRYPTO_ALG_TYPE_MASK);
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

	geniv = alg_geniv(alg);
	if (!geniv)
		geniv = crypto_default_geniv(alg);
	tmpl = crypto_lookup_template(geniv);
	err = -ENOENT;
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

const crypto_type crypto_ablkcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_ablkcipher_ops,
	.init_tfm = nullptr,
	.show = nullptr,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

const crypto_type crypto_givcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_givcipher_ops,
	.init_tfm = nullptr,
	.show = nullptr,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

int skcipher_null_givencrypt(skcipher_givcrypt_request *req) { return crypto_ablkcipher_encrypt(&req->creq); }
int skcipher_null_givdecrypt(skcipher_givcrypt_request *req) { return crypto_ablkcipher_decrypt(&req->creq); }

const char *crypto_default_geniv(const crypto_alg *alg)
{
	if (alg_ivsize(alg) != alg->cra_blocksize)
		return "chainiv";
	return alg->cra_flags & CRYPTO_ALG_ASYNC ? "eseqiv" : skcipher_default_geniv;
}

int skcipher_module_init(void)
{
	skcipher_default_geniv = num_possible_cpus() > 1 ? "eseqiv" : "chainiv";
	return 0;
}

crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_GIVCIPHER)
		return alg;
	if (!alg_ivsize(alg))
		return alg;

	crypto_mod_put(alg);
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_ALG_TESTED, mask & ~CRYPTO_ALG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_GIVCIPHER) {
		if ((alg->cra_flags ^ type ^ ~mask) & CRYPTO_ALG_TESTED) {
			crypto_mod_put(alg);
			alg = ERR_PTR(-ENOENT);
		}
		return alg;
	}
	// Something without an IV took the name meanwhile: it serves as it is.
	if (!alg_ivsize(alg))
		return alg;
	return ERR_PTR(crypto_givcipher_default(alg, type, mask));
}

int crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	type = crypto_skcipher_type(type);
	mask = crypto_skcipher_mask(mask);
	crypto_alg *alg = crypto_lookup_skcipher(name, type, mask);
	if (IS_ERR(alg))
		return PTR_ERR(alg);
	int err = crypto_init_spawn(spawn, alg, spawn->inst, mask);
	crypto_mod_put(alg);
	return err;
}

crypto_ablkcipher *crypto_alloc_ablkcipher(const char *alg_name, u32 type, u32 mask)
{
	int err;
	type = crypto_skcipher_type(type);
	mask = crypto_skcipher_mask(mask);
	for (;;) {
		crypto_alg *alg = crypto_lookup_skcipher(alg_name, type, mask);
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			crypto_tfm *tfm = __crypto_alloc_tfm(alg, type, mask);
			if (!IS_ERR(tfm))
				return __crypto_ablkcipher_cast(tfm);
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
}

subsys_initcall(skcipher_module_init);
