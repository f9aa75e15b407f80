// Helpers the crypto frontends share: keys bounced to an aligned copy, the room an aligned
// buffer needs, the allocation loop that looks up again while an algorithm is being built, the
// lookup that builds an IV generator around an algorithm needing one, and the common parts of
// such a generator's instance and of its first request.
#pragma once

#include <quorv/crypto_internal.h>
#include <quorv/crypto_rng.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/task_state.h>

// Hands the key to setkey from a copy at alignmask + 1 when it is not aligned so already; the
// copy is wiped before it is freed.
template <typename Tfm>
int crypto_setkey_aligned(Tfm *tfm, int (*setkey)(Tfm *, const u8 *, unsigned int), unsigned long alignmask,
			  const u8 *key, unsigned int keylen, gfp_t gfp)
{
	if (!((unsigned long)key & alignmask))
		return setkey(tfm, key, keylen);
	auto *buffer = (u8 *)kmalloc(keylen + alignmask, gfp);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	int ret = setkey(tfm, alignbuffer, keylen);
	memset(alignbuffer, 0, keylen);
	kfree(buffer);
	return ret;
}

// The size of a buffer (on the stack or from kmalloc, so CRYPTO_MINALIGN-aligned) that holds len
// bytes at alignmask + 1.
inline unsigned int crypto_align_buffer_size(unsigned int len, unsigned long alignmask)
{
	return len + (alignmask & ~(CRYPTO_MINALIGN - 1));
}

// Looks up an algorithm and builds a transform of it until that succeeds or fails for good.
// -EAGAIN (the algorithm went away while building, or an IV generator was just registered)
// means look up again, unless a signal is pending.
template <typename Lookup, typename Create>
auto crypto_alloc_retry(Lookup lookup, Create create) -> decltype(create((crypto_alg *)nullptr))
{
	int err;
	for (;;) {
		crypto_alg *alg = lookup();
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			auto tfm = create(alg);
			if (!IS_ERR(tfm))
				return tfm;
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

// Binds the spawn to a looked-up algorithm (or passes on the lookup's error); the lookup's
// reference is dropped, the spawn keeps its own.
inline int crypto_grab_alg(crypto_spawn *spawn, crypto_alg *alg, u32 mask)
{
	if (IS_ERR(alg))
		return PTR_ERR(alg);
	int err = crypto_init_spawn(spawn, alg, spawn->inst, mask);
	crypto_mod_put(alg);
	return err;
}

// Builds and registers alg's IV generator from the template geniv, under a larval of
// larval_type/larval_mask that other lookers wait on meanwhile. -EAGAIN tells the caller to look
// up again and find it. The caller's reference on alg is dropped.
inline int crypto_geniv_build_default(crypto_alg *alg, u32 type, u32 mask, u32 larval_type, u32 larval_mask,
				      const char *geniv)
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
	int err;

	crypto_alg *larval = crypto_larval_lookup(alg->cra_driver_name, larval_type, larval_mask);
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

// What the lookup of an algorithm that may need an IV generator asks of its kind.
struct crypto_geniv_kind {
	bool (*generates_iv)(const crypto_alg *alg);  // the algorithm is an IV generator's form
	unsigned int (*ivsize)(const crypto_alg *alg);
	int (*build_default)(crypto_alg *alg, u32 type, u32 mask);  // as crypto_geniv_build_default
};

// The algorithm of that name if it generates its IVs or takes none. Otherwise the tested IV
// generator of that name, built first when there is none (the error is then -EAGAIN: look up
// again to find it).
inline crypto_alg *crypto_lookup_geniv(const char *name, u32 type, u32 mask, const crypto_geniv_kind &kind)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	if (kind.generates_iv(alg))
		return alg;
	if (!kind.ivsize(alg))
		return alg;

	crypto_mod_put(alg);
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_ALG_TESTED, mask & ~CRYPTO_ALG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if (kind.generates_iv(alg)) {
		if ((alg->cra_flags ^ type ^ ~mask) & CRYPTO_ALG_TESTED) {
			crypto_mod_put(alg);
			alg = ERR_PTR(-ENOENT);
		}
		return alg;
	}
	// Something without an IV took the name meanwhile: it serves as it is.
	if (!kind.ivsize(alg))
		return alg;
	return ERR_PTR(kind.build_default(alg, type, mask));
}

// The start of an IV-generator instance: the type attribute in tb[0] checked against attr_type,
// and an instance holding a spawn of the algorithm named in tb[1], found by type/mask
// (synchronous if the attribute requires it). On success *algtp is the attribute and *algp the
// algorithm, held by the spawn, and crypto_geniv_instance_free undoes it.
inline crypto_instance *crypto_geniv_instance_alloc(rtattr **tb, u32 attr_type, u32 type, u32 mask,
						    crypto_attr_type **algtp, crypto_alg **algp)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return ERR_CAST(algt);
	if ((algt->type ^ attr_type) & algt->mask)
		return ERR_PTR(-EINVAL);
	const char *name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(name))
		return ERR_CAST(name);

	auto *inst = (crypto_instance *)kzalloc(sizeof(crypto_instance) + sizeof(crypto_spawn), GFP_KERNEL);
	if (!inst)
		return ERR_PTR(-ENOMEM);
	auto *spawn = (crypto_spawn *)crypto_instance_ctx(inst);
	spawn->inst = inst;

	mask |= crypto_requires_sync(algt->type, algt->mask);
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	int err = PTR_ERR(alg);
	if (IS_ERR(alg))
		goto err_free_inst;
	err = crypto_init_spawn(spawn, alg, inst, mask);
	crypto_mod_put(alg);
	if (err)
		goto err_free_inst;
	*algtp = algt;
	*algp = alg;
	return inst;

err_free_inst:
	kfree(inst);
	return ERR_PTR(err);
}

inline void crypto_geniv_instance_free(crypto_instance *inst)
{
	crypto_drop_spawn((crypto_spawn *)crypto_instance_ctx(inst));
	kfree(inst);
}

// An IV generator's names: the wrapped algorithm's own when it is that algorithm's own
// generator, else "template(algorithm)" (-ENAMETOOLONG when that does not fit).
inline int crypto_geniv_names(crypto_instance *inst, const crypto_template *tmpl, const crypto_alg *alg, bool own)
{
	if (own) {
		memcpy(inst->alg.cra_name, alg->cra_name, CRYPTO_MAX_ALG_NAME);
		memcpy(inst->alg.cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
		return 0;
	}
	if (snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name, alg->cra_name) >=
	    CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (snprintf(inst->alg.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name, alg->cra_driver_name) >=
	    CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	return 0;
}

// What an IV generator of kind takes over from the algorithm it wraps.
inline void crypto_geniv_inherit(crypto_instance *inst, const crypto_alg *alg, u32 kind, const crypto_type *frontend)
{
	inst->alg.cra_flags = kind | CRYPTO_ALG_GENIV;
	inst->alg.cra_flags |= alg->cra_flags & CRYPTO_ALG_ASYNC;
	inst->alg.cra_priority = alg->cra_priority;
	inst->alg.cra_blocksize = alg->cra_blocksize;
	inst->alg.cra_alignmask = alg->cra_alignmask;
	inst->alg.cra_type = frontend;
}

// The child cipher an IV generator's transform runs.
inline crypto_ablkcipher *skcipher_geniv_cipher(crypto_ablkcipher *geniv) { return crypto_ablkcipher_crt(geniv)->base; }

// The first givencrypt of a generator: under lock, unless another request did so already, it
// switches the transform to next and fills the generator's secret (ivsize bytes at secret) from
// the default random generator, whose result it returns (0 when it had nothing to do).
inline int skcipher_geniv_seed_once(crypto_ablkcipher *geniv, spinlock_t *lock,
				    int (*first)(skcipher_givcrypt_request *), int (*next)(skcipher_givcrypt_request *),
				    char *secret)
{
	int err = 0;
	spin_lock_bh(lock);
	if (crypto_ablkcipher_crt(geniv)->givencrypt == first) {
		crypto_ablkcipher_crt(geniv)->givencrypt = next;
		err = crypto_rng_get_bytes(crypto_default_rng, (u8 *)secret, crypto_ablkcipher_ivsize(geniv));
	}
	spin_unlock_bh(lock);
	return err;
}
