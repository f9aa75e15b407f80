// The crypto API as its users see it: algorithm records, transforms and requests, and the
// typed helpers over the single-block cipher, compressor, block-cipher, AEAD, random-number
// and older hash interfaces.
#pragma once

#include <quorv/err.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/string.h>
#include <quorv/types.h>
#include <stddef.h>

// Algorithm type in the low four bits of cra_flags.
#define CRYPTO_ALG_TYPE_MASK 0x0000000fu
#define CRYPTO_ALG_TYPE_CIPHER 0x00000001u
#define CRYPTO_ALG_TYPE_COMPRESS 0x00000002u
#define CRYPTO_ALG_TYPE_AEAD 0x00000003u
#define CRYPTO_ALG_TYPE_BLKCIPHER 0x00000004u
#define CRYPTO_ALG_TYPE_ABLKCIPHER 0x00000005u
#define CRYPTO_ALG_TYPE_GIVCIPHER 0x00000006u
#define CRYPTO_ALG_TYPE_DIGEST 0x00000008u
#define CRYPTO_ALG_TYPE_HASH 0x00000008u
#define CRYPTO_ALG_TYPE_SHASH 0x00000009u
#define CRYPTO_ALG_TYPE_AHASH 0x0000000au
#define CRYPTO_ALG_TYPE_RNG 0x0000000cu
#define CRYPTO_ALG_TYPE_PCOMPRESS 0x0000000fu

#define CRYPTO_ALG_TYPE_HASH_MASK 0x0000000eu
#define CRYPTO_ALG_TYPE_AHASH_MASK 0x0000000cu
#define CRYPTO_ALG_TYPE_BLKCIPHER_MASK 0x0000000cu

// State and property bits of cra_flags.
#define CRYPTO_ALG_LARVAL 0x00000010u
#define CRYPTO_ALG_DEAD 0x00000020u
#define CRYPTO_ALG_DYING 0x00000040u
#define CRYPTO_ALG_ASYNC 0x00000080u
#define CRYPTO_ALG_NEED_FALLBACK 0x00000100u
#define CRYPTO_ALG_GENIV 0x00000200u
#define CRYPTO_ALG_TESTED 0x00000400u

// Request bits (set by the user) and result bits (set by the algorithm) of crt_flags.
#define CRYPTO_TFM_REQ_MASK 0x000fff00u
#define CRYPTO_TFM_RES_MASK 0xfff00000u
#define CRYPTO_TFM_REQ_WEAK_KEY 0x00000100u
#define CRYPTO_TFM_REQ_MAY_SLEEP 0x00000200u
#define CRYPTO_TFM_REQ_MAY_BACKLOG 0x00000400u
#define CRYPTO_TFM_RES_WEAK_KEY 0x00100000u
#define CRYPTO_TFM_RES_BAD_KEY_LEN 0x00200000u
#define CRYPTO_TFM_RES_BAD_KEY_SCHED 0x00400000u
#define CRYPTO_TFM_RES_BAD_BLOCK_LEN 0x00800000u
#define CRYPTO_TFM_RES_BAD_FLAGS 0x01000000u

// Names include their terminator.
#define CRYPTO_MAX_ALG_NAME 64
// Transform contexts start 8-byte aligned.
#define CRYPTO_MINALIGN 8
#define CRYPTO_MINALIGN_ATTR __attribute__((__aligned__(CRYPTO_MINALIGN)))

extern "C" {
struct crypto_tfm;
struct crypto_type;
struct crypto_aead;
struct crypto_blkcipher;
struct crypto_hash;
struct crypto_rng;
struct crypto_ablkcipher;
struct scatterlist;
struct module;
struct skcipher_givcrypt_request;
struct aead_givcrypt_request;

typedef void (*crypto_completion_t)(struct crypto_async_request *req, int err);

struct crypto_async_request {
	list_head list;
	crypto_completion_t complete;
	void *data;
	crypto_tfm *tfm;
	u32 flags;
};

struct ablkcipher_request {
	crypto_async_request base;
	unsigned int nbytes;
	void *info;  // the IV
	scatterlist *src;
	scatterlist *dst;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct aead_request {
	crypto_async_request base;
	unsigned int assoclen;
	unsigned int cryptlen;
	u8 *iv;
	scatterlist *assoc;
	scatterlist *src;
	scatterlist *dst;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct blkcipher_desc {
	crypto_blkcipher *tfm;
	void *info;  // the IV
	u32 flags;
};

struct cipher_desc {
	crypto_tfm *tfm;
	void (*crfn)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	unsigned int (*prfn)(const cipher_desc *desc, u8 *dst, const u8 *src, unsigned int nbytes);
	void *info;
};

struct hash_desc {
	crypto_hash *tfm;
	u32 flags;
};

// Per-type operation records of an algorithm.
struct ablkcipher_alg {
	int (*setkey)(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	int (*givencrypt)(skcipher_givcrypt_request *req);
	int (*givdecrypt)(skcipher_givcrypt_request *req);
	const char *geniv;
	unsigned int min_keysize;
	unsigned int max_keysize;
	unsigned int ivsize;
};

struct aead_alg {
	int (*setkey)(crypto_aead *tfm, const u8 *key, unsigned int keylen);
	int (*setauthsize)(crypto_aead *tfm, unsigned int authsize);
	int (*encrypt)(aead_request *req);
	int (*decrypt)(aead_request *req);
	int (*givencrypt)(aead_givcrypt_request *req);
	int (*givdecrypt)(aead_givcrypt_request *req);
	const char *geniv;
	unsigned int ivsize;
	unsigned int maxauthsize;
};

struct blkcipher_alg {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes);
	int (*decrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes);
	const char *geniv;
	unsigned int min_keysize;
	unsigned int max_keysize;
	unsigned int ivsize;
};

struct cipher_alg {
	unsigned int cia_min_keysize;
	unsigned int cia_max_keysize;
	int (*cia_setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*cia_encrypt)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cia_decrypt)(crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct compress_alg {
	int (*coa_compress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
	int (*coa_decompress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
};

// A digest registered without a frontend record: /proc/crypto shows its size.
struct digest_alg {
	unsigned int dia_digestsize;
};

struct rng_alg {
	int (*rng_make_random)(crypto_rng *tfm, u8 *rdata, unsigned int dlen);
	int (*rng_reset)(crypto_rng *tfm, u8 *seed, unsigned int slen);
	unsigned int seedsize;
};

struct crypto_alg {
	list_head cra_list;  // empty while not registered
	list_head cra_users;  // spawns that instances hold on this algorithm
	u32 cra_flags;
	unsigned int cra_blocksize;
	unsigned int cra_ctxsize;
	unsigned int cra_alignmask;
	int cra_priority;
	atomic_t cra_refcnt;
	char cra_name[CRYPTO_MAX_ALG_NAME];
	char cra_driver_name[CRYPTO_MAX_ALG_NAME];
	const crypto_type *cra_type;
	union {
		ablkcipher_alg ablkcipher;
		aead_alg aead;
		blkcipher_alg blkcipher;
		cipher_alg cipher;
		compress_alg compress;
		digest_alg digest;
		rng_alg rng;
	} cra_u;
	int (*cra_init)(crypto_tfm *tfm);
	void (*cra_exit)(crypto_tfm *tfm);
	void (*cra_destroy)(crypto_alg *alg);
	module *cra_module;
};

// Per-type operation records of a transform.
struct ablkcipher_tfm {
	int (*setkey)(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	int (*givencrypt)(skcipher_givcrypt_request *req);
	int (*givdecrypt)(skcipher_givcrypt_request *req);
	crypto_ablkcipher *base;
	unsigned int ivsize;
	unsigned int reqsize;
};

struct aead_tfm {
	int (*setkey)(crypto_aead *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(aead_request *req);
	int (*decrypt)(aead_request *req);
	int (*givencrypt)(aead_givcrypt_request *req);
	int (*givdecrypt)(aead_givcrypt_request *req);
	crypto_aead *base;
	unsigned int ivsize;
	unsigned int authsize;
	unsigned int reqsize;
};

struct blkcipher_tfm {
	void *iv;
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes);
	int (*decrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes);
};

struct cipher_tfm {
	int (*cit_setkey)(crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*cit_encrypt_one)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cit_decrypt_one)(crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct hash_tfm {
	int (*init)(hash_desc *desc);
	int (*update)(hash_desc *desc, scatterlist *sg, unsigned int nsg);
	int (*final)(hash_desc *desc, u8 *out);
	int (*digest)(hash_desc *desc, scatterlist *sg, unsigned int nsg, u8 *out);
	int (*setkey)(crypto_hash *tfm, const u8 *key, unsigned int keylen);
	unsigned int digestsize;
};

struct compress_tfm {
	int (*cot_compress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
	int (*cot_decompress)(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
};

struct rng_tfm {
	int (*rng_gen_random)(crypto_rng *tfm, u8 *rdata, unsigned int dlen);
	int (*rng_reset)(crypto_rng *tfm, u8 *seed, unsigned int slen);
};

struct crypto_tfm {
	u32 crt_flags;
	union {
		ablkcipher_tfm ablkcipher;
		aead_tfm aead;
		blkcipher_tfm blkcipher;
		cipher_tfm cipher;
		hash_tfm hash;
		compress_tfm compress;
		rng_tfm rng;
	} crt_u;
	void (*exit)(crypto_tfm *tfm);  // set by frontends that tear down their own transforms
	crypto_alg *__crt_alg;
	void *__crt_ctx[] CRYPTO_MINALIGN_ATTR;
};

// The typed transforms of the interfaces that keep their operations in crt_u.
struct crypto_ablkcipher { crypto_tfm base; };
struct crypto_aead { crypto_tfm base; };
struct crypto_blkcipher { crypto_tfm base; };
struct crypto_cipher { crypto_tfm base; };
struct crypto_comp { crypto_tfm base; };
struct crypto_hash { crypto_tfm base; };
struct crypto_rng { crypto_tfm base; };

// Registry.
int crypto_register_alg(crypto_alg *alg);
int crypto_unregister_alg(crypto_alg *alg);
int crypto_has_alg(const char *name, u32 type, u32 mask);

// Transforms.
crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask);
void crypto_destroy_tfm(void *mem, crypto_tfm *tfm);

// Single-block ciphers and compressors (the two built-in types).
int crypto_init_cipher_ops(crypto_tfm *tfm);
void crypto_exit_cipher_ops(crypto_tfm *tfm);
int crypto_init_compress_ops(crypto_tfm *tfm);
void crypto_exit_compress_ops(crypto_tfm *tfm);

// Asynchronous block ciphers and AEADs.
crypto_ablkcipher *crypto_alloc_ablkcipher(const char *alg_name, u32 type, u32 mask);
crypto_aead *crypto_alloc_aead(const char *alg_name, u32 type, u32 mask);
int crypto_aead_setauthsize(crypto_aead *tfm, unsigned int authsize);
}

inline void crypto_free_tfm(crypto_tfm *tfm) { return crypto_destroy_tfm(tfm, tfm); }

// crypto_alloc_base for an algorithm whose type bits match kind under kind_mask (the caller's
// type bits give way to those).
inline crypto_tfm *crypto_alloc_base_kind(const char *alg_name, u32 type, u32 mask, u32 kind, u32 kind_mask)
{
	type = (type & ~CRYPTO_ALG_TYPE_MASK) | kind;
	mask = (mask & ~CRYPTO_ALG_TYPE_MASK) | kind_mask;
	return crypto_alloc_base(alg_name, type, mask);
}

inline const char *crypto_tfm_alg_name(crypto_tfm *tfm) { return tfm->__crt_alg->cra_name; }
inline const char *crypto_tfm_alg_driver_name(crypto_tfm *tfm) { return tfm->__crt_alg->cra_driver_name; }
inline int crypto_tfm_alg_priority(crypto_tfm *tfm) { return tfm->__crt_alg->cra_priority; }
inline u32 crypto_tfm_alg_type(crypto_tfm *tfm) { return tfm->__crt_alg->cra_flags & CRYPTO_ALG_TYPE_MASK; }
inline unsigned int crypto_tfm_alg_blocksize(crypto_tfm *tfm) { return tfm->__crt_alg->cra_blocksize; }
inline unsigned int crypto_tfm_alg_alignmask(crypto_tfm *tfm) { return tfm->__crt_alg->cra_alignmask; }
inline u32 crypto_tfm_get_flags(crypto_tfm *tfm) { return tfm->crt_flags; }
inline void crypto_tfm_set_flags(crypto_tfm *tfm, u32 flags) { tfm->crt_flags |= flags; }
inline void crypto_tfm_clear_flags(crypto_tfm *tfm, u32 flags) { tfm->crt_flags &= ~flags; }
inline void *crypto_tfm_ctx(crypto_tfm *tfm) { return tfm->__crt_ctx; }
inline unsigned int crypto_tfm_ctx_alignment(void) { return CRYPTO_MINALIGN; }

// The context at the algorithm's alignment; the slack behind the context allows for it.
inline void *crypto_tfm_ctx_aligned(crypto_tfm *tfm)
{
	unsigned long addr = (unsigned long)crypto_tfm_ctx(tfm);
	unsigned long align = crypto_tfm_alg_alignmask(tfm) + 1;
	return (void *)ALIGN(addr, align);
}

// Requests keep their owner's flags in the request-bit range only.
inline void crypto_request_set_flags(crypto_async_request *req, u32 flags) { req->flags = flags; }

// Single-block cipher.
inline crypto_cipher *__crypto_cipher_cast(crypto_tfm *tfm) { return (crypto_cipher *)tfm; }
inline crypto_tfm *crypto_cipher_tfm(crypto_cipher *tfm) { return &tfm->base; }
inline crypto_cipher *crypto_alloc_cipher(const char *alg_name, u32 type, u32 mask)
{
	crypto_tfm *tfm = crypto_alloc_base_kind(alg_name, type, mask, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	return __crypto_cipher_cast(tfm);
}
inline void crypto_free_cipher(crypto_cipher *tfm) { crypto_free_tfm(crypto_cipher_tfm(tfm)); }
inline cipher_tfm *crypto_cipher_crt(crypto_cipher *tfm) { return &crypto_cipher_tfm(tfm)->crt_u.cipher; }
inline unsigned int crypto_cipher_blocksize(crypto_cipher *tfm) { return crypto_tfm_alg_blocksize(crypto_cipher_tfm(tfm)); }
inline u32 crypto_cipher_get_flags(crypto_cipher *tfm) { return crypto_tfm_get_flags(crypto_cipher_tfm(tfm)); }
inline void crypto_cipher_set_flags(crypto_cipher *tfm, u32 flags) { crypto_tfm_set_flags(crypto_cipher_tfm(tfm), flags); }
inline void crypto_cipher_clear_flags(crypto_cipher *tfm, u32 flags) { crypto_tfm_clear_flags(crypto_cipher_tfm(tfm), flags); }
inline int crypto_cipher_setkey(crypto_cipher *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_cipher_crt(tfm)->cit_setkey(crypto_cipher_tfm(tfm), key, keylen);
}
inline void crypto_cipher_encrypt_one(crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	crypto_cipher_crt(tfm)->cit_encrypt_one(crypto_cipher_tfm(tfm), dst, src);
}
inline void crypto_cipher_decrypt_one(crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	crypto_cipher_crt(tfm)->cit_decrypt_one(crypto_cipher_tfm(tfm), dst, src);
}

// Compressor.
inline crypto_comp *__crypto_comp_cast(crypto_tfm *tfm) { return (crypto_comp *)tfm; }
inline crypto_tfm *crypto_comp_tfm(crypto_comp *tfm) { return &tfm->base; }
inline crypto_comp *crypto_alloc_comp(const char *alg_name, u32 type, u32 mask)
{
	crypto_tfm *tfm = crypto_alloc_base_kind(alg_name, type, mask, CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
	return __crypto_comp_cast(tfm);
}
inline void crypto_free_comp(crypto_comp *tfm) { crypto_free_tfm(crypto_comp_tfm(tfm)); }
inline int crypto_comp_compress(crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	crypto_tfm *t = crypto_comp_tfm(tfm);
	return t->crt_u.compress.cot_compress(t, src, slen, dst, dlen);
}
inline int crypto_comp_decompress(crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	crypto_tfm *t = crypto_comp_tfm(tfm);
	return t->crt_u.compress.cot_decompress(t, src, slen, dst, dlen);
}

// Synchronous block cipher used directly.
inline crypto_blkcipher *__crypto_blkcipher_cast(crypto_tfm *tfm) { return (crypto_blkcipher *)tfm; }
inline crypto_tfm *crypto_blkcipher_tfm(crypto_blkcipher *tfm) { return &tfm->base; }
inline crypto_blkcipher *crypto_alloc_blkcipher(const char *alg_name, u32 type, u32 mask)
{
	crypto_tfm *tfm = crypto_alloc_base_kind(alg_name, type, mask, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_MASK);
	return __crypto_blkcipher_cast(tfm);
}
inline void crypto_free_blkcipher(crypto_blkcipher *tfm) { crypto_free_tfm(crypto_blkcipher_tfm(tfm)); }
inline blkcipher_tfm *crypto_blkcipher_crt(crypto_blkcipher *tfm) { return &crypto_blkcipher_tfm(tfm)->crt_u.blkcipher; }
inline blkcipher_alg *crypto_blkcipher_alg(crypto_blkcipher *tfm) { return &crypto_blkcipher_tfm(tfm)->__crt_alg->cra_u.blkcipher; }
inline unsigned int crypto_blkcipher_ivsize(crypto_blkcipher *tfm) { return crypto_blkcipher_alg(tfm)->ivsize; }
inline unsigned int crypto_blkcipher_blocksize(crypto_blkcipher *tfm) { return crypto_tfm_alg_blocksize(crypto_blkcipher_tfm(tfm)); }
inline unsigned int crypto_blkcipher_alignmask(crypto_blkcipher *tfm) { return crypto_tfm_alg_alignmask(crypto_blkcipher_tfm(tfm)); }
inline u32 crypto_blkcipher_get_flags(crypto_blkcipher *tfm) { return crypto_tfm_get_flags(crypto_blkcipher_tfm(tfm)); }
inline void crypto_blkcipher_set_flags(crypto_blkcipher *tfm, u32 flags) { crypto_tfm_set_flags(crypto_blkcipher_tfm(tfm), flags); }
inline void crypto_blkcipher_clear_flags(crypto_blkcipher *tfm, u32 flags) { crypto_tfm_clear_flags(crypto_blkcipher_tfm(tfm), flags); }
inline int crypto_blkcipher_setkey(crypto_blkcipher *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_blkcipher_crt(tfm)->setkey(crypto_blkcipher_tfm(tfm), key, keylen);
}
// Encrypts with the transform's own IV.
inline int crypto_blkcipher_encrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	desc->info = crypto_blkcipher_crt(desc->tfm)->iv;
	return crypto_blkcipher_crt(desc->tfm)->encrypt(desc, dst, src, nbytes);
}
inline int crypto_blkcipher_encrypt_iv(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	return crypto_blkcipher_crt(desc->tfm)->encrypt(desc, dst, src, nbytes);
}
inline int crypto_blkcipher_decrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	desc->info = crypto_blkcipher_crt(desc->tfm)->iv;
	return crypto_blkcipher_crt(desc->tfm)->decrypt(desc, dst, src, nbytes);
}
inline int crypto_blkcipher_decrypt_iv(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	return crypto_blkcipher_crt(desc->tfm)->decrypt(desc, dst, src, nbytes);
}
inline void crypto_blkcipher_set_iv(crypto_blkcipher *tfm, const u8 *src, unsigned int len)
{
	memcpy(crypto_blkcipher_crt(tfm)->iv, src, len);
}
inline void crypto_blkcipher_get_iv(crypto_blkcipher *tfm, u8 *dst, unsigned int len)
{
	memcpy(dst, crypto_blkcipher_crt(tfm)->iv, len);
}

// Asynchronous block cipher.
inline crypto_ablkcipher *__crypto_ablkcipher_cast(crypto_tfm *tfm) { return (crypto_ablkcipher *)tfm; }
inline crypto_tfm *crypto_ablkcipher_tfm(crypto_ablkcipher *tfm) { return &tfm->base; }
inline void crypto_free_ablkcipher(crypto_ablkcipher *tfm) { crypto_free_tfm(crypto_ablkcipher_tfm(tfm)); }
inline ablkcipher_tfm *crypto_ablkcipher_crt(crypto_ablkcipher *tfm) { return &crypto_ablkcipher_tfm(tfm)->crt_u.ablkcipher; }
inline unsigned int crypto_ablkcipher_ivsize(crypto_ablkcipher *tfm) { return crypto_ablkcipher_crt(tfm)->ivsize; }
inline unsigned int crypto_ablkcipher_blocksize(crypto_ablkcipher *tfm) { return crypto_tfm_alg_blocksize(crypto_ablkcipher_tfm(tfm)); }
inline unsigned int crypto_ablkcipher_alignmask(crypto_ablkcipher *tfm) { return crypto_tfm_alg_alignmask(crypto_ablkcipher_tfm(tfm)); }
inline u32 crypto_ablkcipher_get_flags(crypto_ablkcipher *tfm) { return crypto_tfm_get_flags(crypto_ablkcipher_tfm(tfm)); }
inline void crypto_ablkcipher_set_flags(crypto_ablkcipher *tfm, u32 flags) { crypto_tfm_set_flags(crypto_ablkcipher_tfm(tfm), flags); }
inline void crypto_ablkcipher_clear_flags(crypto_ablkcipher *tfm, u32 flags) { crypto_tfm_clear_flags(crypto_ablkcipher_tfm(tfm), flags); }
inline unsigned int crypto_ablkcipher_reqsize(crypto_ablkcipher *tfm) { return crypto_ablkcipher_crt(tfm)->reqsize; }
inline int crypto_ablkcipher_setkey(crypto_ablkcipher *tfm, const u8 *key, unsigned int keylen)
{
	ablkcipher_tfm *crt = crypto_ablkcipher_crt(tfm);
	return crt->setkey(crt->base, key, keylen);
}
inline crypto_ablkcipher *crypto_ablkcipher_reqtfm(ablkcipher_request *req) { return __crypto_ablkcipher_cast(req->base.tfm); }
inline int crypto_ablkcipher_encrypt(ablkcipher_request *req)
{
	return crypto_ablkcipher_crt(crypto_ablkcipher_reqtfm(req))->encrypt(req);
}
inline int crypto_ablkcipher_decrypt(ablkcipher_request *req)
{
	return crypto_ablkcipher_crt(crypto_ablkcipher_reqtfm(req))->decrypt(req);
}
inline void ablkcipher_request_set_tfm(ablkcipher_request *req, crypto_ablkcipher *tfm)
{
	req->base.tfm = crypto_ablkcipher_tfm(crypto_ablkcipher_crt(tfm)->base);
}
inline ablkcipher_request *ablkcipher_request_cast(crypto_async_request *req) { return container_of(req, ablkcipher_request, base); }
inline void ablkcipher_request_set_callback(ablkcipher_request *req, u32 flags, crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
inline void ablkcipher_request_set_crypt(ablkcipher_request *req, scatterlist *src, scatterlist *dst,
					 unsigned int nbytes, void *iv)
{
	req->src = src;
	req->dst = dst;
	req->nbytes = nbytes;
	req->info = iv;
}
inline void *ablkcipher_request_ctx(ablkcipher_request *req) { return req->__ctx; }

// AEAD.
inline crypto_aead *__crypto_aead_cast(crypto_tfm *tfm) { return (crypto_aead *)tfm; }
inline crypto_tfm *crypto_aead_tfm(crypto_aead *tfm) { return &tfm->base; }
inline void crypto_free_aead(crypto_aead *tfm) { crypto_free_tfm(crypto_aead_tfm(tfm)); }
inline aead_tfm *crypto_aead_crt(crypto_aead *tfm) { return &crypto_aead_tfm(tfm)->crt_u.aead; }
inline unsigned int crypto_aead_ivsize(crypto_aead *tfm) { return crypto_aead_crt(tfm)->ivsize; }
inline unsigned int crypto_aead_authsize(crypto_aead *tfm) { return crypto_aead_crt(tfm)->authsize; }
inline unsigned int crypto_aead_blocksize(crypto_aead *tfm) { return crypto_tfm_alg_blocksize(crypto_aead_tfm(tfm)); }
inline unsigned int crypto_aead_alignmask(crypto_aead *tfm) { return crypto_tfm_alg_alignmask(crypto_aead_tfm(tfm)); }
inline u32 crypto_aead_get_flags(crypto_aead *tfm) { return crypto_tfm_get_flags(crypto_aead_tfm(tfm)); }
inline void crypto_aead_set_flags(crypto_aead *tfm, u32 flags) { crypto_tfm_set_flags(crypto_aead_tfm(tfm), flags); }
inline void crypto_aead_clear_flags(crypto_aead *tfm, u32 flags) { crypto_tfm_clear_flags(crypto_aead_tfm(tfm), flags); }
inline unsigned int crypto_aead_reqsize(crypto_aead *tfm) { return crypto_aead_crt(tfm)->reqsize; }
inline int crypto_aead_setkey(crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	aead_tfm *crt = crypto_aead_crt(tfm);
	return crt->setkey(crt->base, key, keylen);
}
inline crypto_aead *crypto_aead_reqtfm(aead_request *req) { return __crypto_aead_cast(req->base.tfm); }
inline int crypto_aead_encrypt(aead_request *req) { return crypto_aead_crt(crypto_aead_reqtfm(req))->encrypt(req); }
inline int crypto_aead_decrypt(aead_request *req) { return crypto_aead_crt(crypto_aead_reqtfm(req))->decrypt(req); }
inline void aead_request_set_tfm(aead_request *req, crypto_aead *tfm)
{
	req->base.tfm = crypto_aead_tfm(crypto_aead_crt(tfm)->base);
}
inline void aead_request_set_callback(aead_request *req, u32 flags, crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
inline void aead_request_set_crypt(aead_request *req, scatterlist *src, scatterlist *dst,
				   unsigned int cryptlen, u8 *iv)
{
	req->src = src;
	req->dst = dst;
	req->cryptlen = cryptlen;
	req->iv = iv;
}
inline void aead_request_set_assoc(aead_request *req, scatterlist *assoc, unsigned int assoclen)
{
	req->assoc = assoc;
	req->assoclen = assoclen;
}
inline void *aead_request_ctx(aead_request *req) { return req->__ctx; }

// Older hash interface.
inline crypto_hash *__crypto_hash_cast(crypto_tfm *tfm) { return (crypto_hash *)tfm; }
inline crypto_tfm *crypto_hash_tfm(crypto_hash *tfm) { return &tfm->base; }
inline crypto_hash *crypto_alloc_hash(const char *alg_name, u32 type, u32 mask)
{
	crypto_tfm *tfm = crypto_alloc_base_kind(alg_name, type, mask, CRYPTO_ALG_TYPE_HASH, CRYPTO_ALG_TYPE_HASH_MASK);
	return __crypto_hash_cast(tfm);
}
inline void crypto_free_hash(crypto_hash *tfm) { crypto_free_tfm(crypto_hash_tfm(tfm)); }
inline hash_tfm *crypto_hash_crt(crypto_hash *tfm) { return &crypto_hash_tfm(tfm)->crt_u.hash; }
inline unsigned int crypto_hash_digestsize(crypto_hash *tfm) { return crypto_hash_crt(tfm)->digestsize; }
inline int crypto_hash_init(hash_desc *desc) { return crypto_hash_crt(desc->tfm)->init(desc); }
inline int crypto_hash_update(hash_desc *desc, scatterlist *sg, unsigned int nbytes)
{
	return crypto_hash_crt(desc->tfm)->update(desc, sg, nbytes);
}
inline int crypto_hash_final(hash_desc *desc, u8 *out) { return crypto_hash_crt(desc->tfm)->final(desc, out); }
inline int crypto_hash_digest(hash_desc *desc, scatterlist *sg, unsigned int nbytes, u8 *out)
{
	return crypto_hash_crt(desc->tfm)->digest(desc, sg, nbytes, out);
}
inline int crypto_hash_setkey(crypto_hash *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_hash_crt(tfm)->setkey(tfm, key, keylen);
}

static_assert(offsetof(crypto_tfm, __crt_ctx) % CRYPTO_MINALIGN == 0);
