// Message digests: the synchronous hash (shash) over flat buffers, the asynchronous hash
// (ahash) over scatter lists with the adapters that let an shash serve it, and the hash walk.
#pragma once

#include <quorv/crypto_algapi.h>

// Largest digest, state and descriptor context a hash may declare.
#define HASH_MAX_SIZE 512

extern "C" {
struct crypto_ahash;
struct crypto_shash;

struct ahash_request {
	crypto_async_request base;
	unsigned int nbytes;
	scatterlist *src;
	u8 *result;
	void *priv;  // what crypto_ahash_op saves while it redirects the result
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct shash_desc {
	crypto_shash *tfm;
	u32 flags;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct hash_alg_common {
	unsigned int digestsize;
	unsigned int statesize;
	crypto_alg base;
};

struct ahash_alg {
	int (*init)(ahash_request *req);
	int (*update)(ahash_request *req);
	int (*final)(ahash_request *req);
	int (*finup)(ahash_request *req);
	int (*digest)(ahash_request *req);
	int (*export_)(ahash_request *req, void *out);  // `export` is a C++ keyword
	int (*import)(ahash_request *req, const void *in);
	int (*setkey)(crypto_ahash *tfm, const u8 *key, unsigned int keylen);
	hash_alg_common halg;
};

struct shash_alg {
	int (*init)(shash_desc *desc);
	int (*update)(shash_desc *desc, const u8 *data, unsigned int len);
	int (*final)(shash_desc *desc, u8 *out);
	int (*finup)(shash_desc *desc, const u8 *data, unsigned int len, u8 *out);
	int (*digest)(shash_desc *desc, const u8 *data, unsigned int len, u8 *out);
	int (*export_)(shash_desc *desc, void *out);
	int (*import)(shash_desc *desc, const void *in);
	int (*setkey)(crypto_shash *tfm, const u8 *key, unsigned int keylen);
	unsigned int descsize;
	unsigned int digestsize;
	unsigned int statesize;
	crypto_alg base;
};

struct crypto_ahash {
	int (*init)(ahash_request *req);
	int (*update)(ahash_request *req);
	int (*final)(ahash_request *req);
	int (*finup)(ahash_request *req);
	int (*digest)(ahash_request *req);
	int (*export_)(ahash_request *req, void *out);
	int (*import)(ahash_request *req, const void *in);
	int (*setkey)(crypto_ahash *tfm, const u8 *key, unsigned int keylen);
	unsigned int reqsize;
	crypto_tfm base;
};
static_assert(offsetof(crypto_ahash, base) == 40);

struct crypto_shash {
	unsigned int descsize;
	crypto_tfm base;
};
static_assert(offsetof(crypto_shash, base) == 8);

struct crypto_hash_walk {
	char *data;
	unsigned int offset;
	unsigned int alignmask;
	page *pg;
	unsigned int entrylen;  // bytes left in the current entry
	unsigned int total;  // bytes left after the current entry
	scatterlist *sg;
	unsigned int flags;
};

// Saved by crypto_ahash_op while a misaligned result buffer is replaced by an aligned one.
struct ahash_request_priv {
	crypto_completion_t complete;
	void *data;
	u8 *result;
	void *ubuf[] CRYPTO_MINALIGN_ATTR;
};

struct ahash_instance;
struct shash_instance;

extern const crypto_type crypto_ahash_type;
extern const crypto_type crypto_shash_type;

// Asynchronous hash.
crypto_ahash *crypto_alloc_ahash(const char *alg_name, u32 type, u32 mask);
int crypto_register_ahash(ahash_alg *alg);
int crypto_unregister_ahash(ahash_alg *alg);
int ahash_register_instance(crypto_template *tmpl, crypto_instance *inst);
void ahash_free_instance(crypto_instance *inst);
int crypto_init_ahash_spawn(crypto_spawn *spawn, hash_alg_common *alg, crypto_instance *inst);
hash_alg_common *ahash_attr_alg(rtattr *rta, u32 type, u32 mask);
int crypto_ahash_setkey(crypto_ahash *tfm, const u8 *key, unsigned int keylen);
int crypto_ahash_final(ahash_request *req);
int crypto_ahash_finup(ahash_request *req);
int crypto_ahash_digest(ahash_request *req);

// Synchronous hash.
crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask);
int crypto_register_shash(shash_alg *alg);
int crypto_unregister_shash(shash_alg *alg);
int shash_register_instance(crypto_template *tmpl, crypto_instance *inst);
void shash_free_instance(crypto_instance *inst);
int crypto_init_shash_spawn(crypto_spawn *spawn, shash_alg *alg, crypto_instance *inst);
shash_alg *shash_attr_alg(rtattr *rta, u32 type, u32 mask);
int crypto_shash_setkey(crypto_shash *tfm, const u8 *key, unsigned int keylen);
int crypto_shash_update(shash_desc *desc, const u8 *data, unsigned int len);
int crypto_shash_final(shash_desc *desc, u8 *out);
int crypto_shash_finup(shash_desc *desc, const u8 *data, unsigned int len, u8 *out);
int crypto_shash_digest(shash_desc *desc, const u8 *data, unsigned int len, u8 *out);
int shash_ahash_update(ahash_request *req, shash_desc *desc);
int shash_ahash_finup(ahash_request *req, shash_desc *desc);
int shash_ahash_digest(ahash_request *req, shash_desc *desc);
int crypto_init_shash_ops(crypto_tfm *tfm, u32 type, u32 mask);
int crypto_init_shash_ops_async(crypto_tfm *tfm);

// Hash walk.
int crypto_hash_walk_first(ahash_request *req, crypto_hash_walk *walk);
int crypto_hash_walk_first_compat(hash_desc *hdesc, crypto_hash_walk *walk, scatterlist *sg,
				  unsigned int len);
int crypto_hash_walk_done(crypto_hash_walk *walk, int err);
}

inline int crypto_hash_walk_last(const crypto_hash_walk *walk) { return !(walk->entrylen | walk->total); }

// Asynchronous hash helpers.
inline crypto_ahash *__crypto_ahash_cast(crypto_tfm *tfm) { return container_of(tfm, crypto_ahash, base); }
inline crypto_tfm *crypto_ahash_tfm(crypto_ahash *tfm) { return &tfm->base; }
inline void crypto_free_ahash(crypto_ahash *tfm) { crypto_destroy_tfm(tfm, crypto_ahash_tfm(tfm)); }
inline hash_alg_common *__crypto_hash_alg_common(crypto_alg *alg) { return container_of(alg, hash_alg_common, base); }
inline hash_alg_common *crypto_hash_alg_common(crypto_ahash *tfm)
{
	return __crypto_hash_alg_common(crypto_ahash_tfm(tfm)->__crt_alg);
}
inline ahash_alg *__crypto_ahash_alg(crypto_alg *alg) { return container_of(__crypto_hash_alg_common(alg), ahash_alg, halg); }
inline unsigned int crypto_ahash_digestsize(crypto_ahash *tfm) { return crypto_hash_alg_common(tfm)->digestsize; }
inline unsigned int crypto_ahash_statesize(crypto_ahash *tfm) { return crypto_hash_alg_common(tfm)->statesize; }
inline unsigned int crypto_ahash_alignmask(crypto_ahash *tfm) { return crypto_tfm_alg_alignmask(crypto_ahash_tfm(tfm)); }
inline u32 crypto_ahash_get_flags(crypto_ahash *tfm) { return crypto_tfm_get_flags(crypto_ahash_tfm(tfm)); }
inline void crypto_ahash_set_flags(crypto_ahash *tfm, u32 flags) { crypto_tfm_set_flags(crypto_ahash_tfm(tfm), flags); }
inline void crypto_ahash_clear_flags(crypto_ahash *tfm, u32 flags) { crypto_tfm_clear_flags(crypto_ahash_tfm(tfm), flags); }
inline unsigned int crypto_ahash_reqsize(crypto_ahash *tfm) { return tfm->reqsize; }
inline void *crypto_ahash_ctx(crypto_ahash *tfm) { return crypto_tfm_ctx(crypto_ahash_tfm(tfm)); }
inline crypto_ahash *crypto_ahash_reqtfm(ahash_request *req) { return __crypto_ahash_cast(req->base.tfm); }
inline void *ahash_request_ctx(ahash_request *req) { return req->__ctx; }
inline int crypto_ahash_init(ahash_request *req) { return crypto_ahash_reqtfm(req)->init(req); }
inline int crypto_ahash_update(ahash_request *req) { return crypto_ahash_reqtfm(req)->update(req); }
inline int crypto_ahash_export(ahash_request *req, void *out) { return crypto_ahash_reqtfm(req)->export_(req, out); }
inline int crypto_ahash_import(ahash_request *req, const void *in) { return crypto_ahash_reqtfm(req)->import(req, in); }
inline void ahash_request_set_tfm(ahash_request *req, crypto_ahash *tfm) { req->base.tfm = crypto_ahash_tfm(tfm); }
inline void ahash_request_set_callback(ahash_request *req, u32 flags, crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
inline void ahash_request_set_crypt(ahash_request *req, scatterlist *src, u8 *result, unsigned int nbytes)
{
	req->src = src;
	req->nbytes = nbytes;
	req->result = result;
}
inline ahash_request *ahash_request_cast(crypto_async_request *req) { return container_of(req, ahash_request, base); }
inline void ahash_request_complete(ahash_request *req, int err) { req->base.complete(&req->base, err); }
inline u32 ahash_request_flags(ahash_request *req) { return req->base.flags; }

// Synchronous hash helpers.
inline crypto_shash *__crypto_shash_cast(crypto_tfm *tfm) { return container_of(tfm, crypto_shash, base); }
inline crypto_tfm *crypto_shash_tfm(crypto_shash *tfm) { return &tfm->base; }
inline void crypto_free_shash(crypto_shash *tfm) { crypto_destroy_tfm(tfm, crypto_shash_tfm(tfm)); }
inline shash_alg *__crypto_shash_alg(crypto_alg *alg) { return container_of(alg, shash_alg, base); }
inline shash_alg *crypto_shash_alg(crypto_shash *tfm) { return __crypto_shash_alg(crypto_shash_tfm(tfm)->__crt_alg); }
inline unsigned int crypto_shash_digestsize(crypto_shash *tfm) { return crypto_shash_alg(tfm)->digestsize; }
inline unsigned int crypto_shash_statesize(crypto_shash *tfm) { return crypto_shash_alg(tfm)->statesize; }
inline unsigned int crypto_shash_alignmask(crypto_shash *tfm) { return crypto_tfm_alg_alignmask(crypto_shash_tfm(tfm)); }
inline unsigned int crypto_shash_blocksize(crypto_shash *tfm) { return crypto_tfm_alg_blocksize(crypto_shash_tfm(tfm)); }
inline u32 crypto_shash_get_flags(crypto_shash *tfm) { return crypto_tfm_get_flags(crypto_shash_tfm(tfm)); }
inline void crypto_shash_set_flags(crypto_shash *tfm, u32 flags) { crypto_tfm_set_flags(crypto_shash_tfm(tfm), flags); }
inline void crypto_shash_clear_flags(crypto_shash *tfm, u32 flags) { crypto_tfm_clear_flags(crypto_shash_tfm(tfm), flags); }
inline unsigned int crypto_shash_descsize(crypto_shash *tfm) { return tfm->descsize; }
inline void *crypto_shash_ctx(crypto_shash *tfm) { return crypto_tfm_ctx(crypto_shash_tfm(tfm)); }
inline void *shash_desc_ctx(shash_desc *desc) { return desc->__ctx; }
inline int crypto_shash_init(shash_desc *desc) { return crypto_shash_alg(desc->tfm)->init(desc); }
inline int crypto_shash_export(shash_desc *desc, void *out) { return crypto_shash_alg(desc->tfm)->export_(desc, out); }
inline int crypto_shash_import(shash_desc *desc, const void *in) { return crypto_shash_alg(desc->tfm)->import(desc, in); }
