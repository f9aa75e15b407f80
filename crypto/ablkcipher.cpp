// The asynchronous block-cipher and givcipher frontends, and the lookup that wraps a mode in
// its default IV generator when a caller needs one.
#include <quorv/cpumask.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/seq_file.h>

#include "internal.h"

extern "C" {
// Fills in transforms for plain and IV-generating asynchronous block ciphers and finds the
// algorithms behind them. crypto_grab_skcipher and crypto_alloc_ablkcipher both normalise type and
// mask, then call crypto_lookup_skcipher, whose skcipher_geniv_kind callbacks tell the shared
// lookup whether a match generates IVs and how to build a generator if not. The crypto_type tables
// choose the init function that sets a new transform's operations. skcipher_default_geniv is
// shared state: the initcall sets it and crypto_default_geniv reads it.
const char *skcipher_default_geniv = "chainiv";
}

namespace {

ablkcipher_alg *crypto_ablkcipher_alg(crypto_ablkcipher *tfm) { return &crypto_ablkcipher_tfm(tfm)->__crt_alg->cra_u.ablkcipher; }

int setkey(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	ablkcipher_alg *cipher = crypto_ablkcipher_alg(tfm);
	// Both limits are inclusive: with sizes 16 to 32, a 32-byte key passes, while 33 bytes set the
	// flag and fail before the cipher sees the key.
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		crypto_ablkcipher_set_flags(tfm, CRYPTO_TFM_RES_BAD_KEY_LEN);
		return -EINVAL;
	}
	return crypto_setkey_aligned(tfm, cipher->setkey, crypto_ablkcipher_alignmask(tfm), key, keylen, GFP_ATOMIC);
}

unsigned int crypto_ablkcipher_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

int no_givdecrypt(skcipher_givcrypt_request *) { return -ENOSYS; }

int crypto_init_ablkcipher_ops(crypto_tfm *tfm, u32, u32)
{
	ablkcipher_alg *alg = &tfm->__crt_alg->cra_u.ablkcipher;
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	// With 4096-byte pages the largest accepted IV is 512 bytes; a larger one fails before any
	// operation is set.
	if (alg->ivsize > PAGE_SIZE / 8)
		return -EINVAL;
	crt->setkey = setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	// With no IV there is nothing to generate, so the giv operations become plain encryption and
	// decryption. With an IV they are left untouched here.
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
	// Only givdecrypt has a fallback: a null one answers -ENOSYS instead of being called, while
	// givencrypt is taken as it is.
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givdecrypt;
	crt->base = __crypto_ablkcipher_cast(tfm);
	crt->ivsize = alg->ivsize;
	return 0;
}

unsigned int alg_ivsize(const crypto_alg *alg)
{
	// The IV size sits in a different cra_u member for a blkcipher, so the type bits must be
	// tested before reading; other types are read as ablkcipher.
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
	const char *geniv = alg_geniv(alg);
	if (!geniv)
		geniv = crypto_default_geniv(alg);
	// The caller's type bits are replaced by GIVCIPHER and the widened mask makes them all count,
	// so a plain cipher can't match the request for the generator.
	return crypto_geniv_build_default(alg, type, mask,
					  (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_GIVCIPHER,
					  mask | CRYPTO_ALG_TYPE_MASK, geniv);
}

bool alg_is_givcipher(const crypto_alg *alg)
{
	return (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_GIVCIPHER;
}

const crypto_geniv_kind skcipher_geniv_kind = {
	.generates_iv = alg_is_givcipher,
	.ivsize = alg_ivsize,
	.build_default = crypto_givcipher_default,
};

}  // namespace

namespace {

void show_ablkcipher_fields(seq_file *m, crypto_alg *alg, const char *type, const char *no_geniv)
{
	const ablkcipher_alg &a = alg->cra_u.ablkcipher;
	seq_printf(m, "type         : %s\n", type);
	seq_printf(m, "async        : %s\n", alg->cra_flags & CRYPTO_ALG_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "min keysize  : %u\n", a.min_keysize);
	seq_printf(m, "max keysize  : %u\n", a.max_keysize);
	seq_printf(m, "ivsize       : %u\n", a.ivsize);
	seq_printf(m, "geniv        : %s\n", a.geniv ? a.geniv : no_geniv);
}

void crypto_ablkcipher_show(seq_file *m, crypto_alg *alg) { show_ablkcipher_fields(m, alg, "ablkcipher", "<default>"); }
void crypto_givcipher_show(seq_file *m, crypto_alg *alg) { show_ablkcipher_fields(m, alg, "givcipher", "<built-in>"); }
}  // namespace

extern "C" {

const crypto_type crypto_ablkcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_ablkcipher_ops,
	.init_tfm = nullptr,
	.show = crypto_ablkcipher_show,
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
	.show = crypto_givcipher_show,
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
	// A mode with block size 1 and a 16-byte IV gets chainiv. With 16-byte blocks and a 16-byte
	// IV, an async mode gets eseqiv and a synchronous one the default set at init.
	if (alg_ivsize(alg) != alg->cra_blocksize)
		return "chainiv";
	return alg->cra_flags & CRYPTO_ALG_ASYNC ? "eseqiv" : skcipher_default_geniv;
}

int skcipher_module_init(void)
{
	// Possible CPUs are counted rather than online ones because the choice is made once; a CPU
	// brought up later is already included.
	skcipher_default_geniv = num_possible_cpus() > 1 ? "eseqiv" : "chainiv";
	return 0;
}

crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask)
{
	return crypto_lookup_geniv(name, type, mask, skcipher_geniv_kind);
}

int crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	// Normalised first, so that the lookup and crypto_grab_alg work with the same mask.
	type = crypto_skcipher_type(type);
	mask = crypto_skcipher_mask(mask);
	return crypto_grab_alg(spawn, crypto_lookup_skcipher(name, type, mask), mask);
}

crypto_ablkcipher *crypto_alloc_ablkcipher(const char *alg_name, u32 type, u32 mask)
{
	type = crypto_skcipher_type(type);
	mask = crypto_skcipher_mask(mask);
	// The lookup is passed as a callable so that it can run again after -EAGAIN; both lambdas copy
	// the normalised type and mask, so a repeat asks for the same thing.
	crypto_tfm *tfm = crypto_alloc_retry([=] { return crypto_lookup_skcipher(alg_name, type, mask); },
					     [=](crypto_alg *alg) { return __crypto_alloc_tfm(alg, type, mask); });
	return __crypto_ablkcipher_cast(tfm);
}
}

subsys_initcall(skcipher_module_init);
