// Block ciphers with IV generation: the givcipher request, the lookup that builds the default
// IV generator around a mode, and the builders of IV-generator instances.
#pragma once

#include <quorv/crypto_algapi.h>

extern "C" {
// Extends an asynchronous block-cipher request with a generated IV and its sequence number. A
// caller sets the transform, callback, data and giv, then starts the request, which calls the
// operation stored in the transform. Code handed only the generic async request gets back to the
// outer one with skcipher_givcrypt_cast and reports the result through skcipher_givcrypt_complete.
// The spawn helpers give an IV-generator instance access to the cipher beneath it.
struct skcipher_givcrypt_request {
	u64 seq;
	u8 *giv;
	ablkcipher_request creq;
};

extern const crypto_type crypto_givcipher_type;
// "eseqiv" on machines with more than one possible CPU, else "chainiv".
extern const char *skcipher_default_geniv;

int skcipher_module_init(void);
const char *crypto_default_geniv(const crypto_alg *alg);
crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask);
int crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type, u32 mask);
int skcipher_null_givencrypt(skcipher_givcrypt_request *req);
int skcipher_null_givdecrypt(skcipher_givcrypt_request *req);

crypto_instance *skcipher_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask);
void skcipher_geniv_free(crypto_instance *inst);
int skcipher_geniv_init(crypto_tfm *tfm);
void skcipher_geniv_exit(crypto_tfm *tfm);
}

// Only records the owning instance; no algorithm is looked up here.
inline void crypto_set_skcipher_spawn(crypto_spawn *spawn, crypto_instance *inst) { spawn->inst = inst; }
inline void crypto_drop_skcipher(crypto_spawn *spawn) { crypto_drop_spawn(spawn); }
inline crypto_alg *crypto_skcipher_spawn_alg(crypto_spawn *spawn) { return spawn->alg; }
// Type and mask that find a block cipher of any of the three kinds, never an IV generator.
inline u32 crypto_skcipher_type(u32 type)
{
	// The old type bits must go first: an OR onto them could produce a different type.
	type &= ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	return type | CRYPTO_ALG_TYPE_BLKCIPHER;
}
inline u32 crypto_skcipher_mask(u32 mask)
{
	// The full type mask gives way to the block-cipher mask, which compares only what the
	// block-cipher kinds have in common. Keeping the full mask would demand one exact kind.
	mask &= ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	return mask | CRYPTO_ALG_TYPE_BLKCIPHER_MASK;
}
inline crypto_ablkcipher *crypto_spawn_skcipher(crypto_spawn *spawn)
{
	return __crypto_ablkcipher_cast(crypto_spawn_tfm(spawn, crypto_skcipher_type(0), crypto_skcipher_mask(0)));
}

inline skcipher_givcrypt_request *skcipher_givcrypt_cast(crypto_async_request *req)
{
	// Two steps outward: async request to ablkcipher_request, then to the structure around it. A
	// plain ablkcipher_request must not come this way, because the result would point at memory in
	// front of it.
	return container_of(ablkcipher_request_cast(req), skcipher_givcrypt_request, creq);
}
inline crypto_ablkcipher *skcipher_givcrypt_reqtfm(skcipher_givcrypt_request *req)
{
	return crypto_ablkcipher_reqtfm(&req->creq);
}
inline void skcipher_givcrypt_set_tfm(skcipher_givcrypt_request *req, crypto_ablkcipher *tfm)
{
	// skcipher_givcrypt_reqtfm reads this back to find the operation, so it must be set before
	// either crypt call.
	req->creq.base.tfm = crypto_ablkcipher_tfm(tfm);
}
inline void skcipher_givcrypt_set_callback(skcipher_givcrypt_request *req, u32 flags,
					   crypto_completion_t complete, void *data)
{
	ablkcipher_request_set_callback(&req->creq, flags, complete, data);
}
inline void skcipher_givcrypt_set_crypt(skcipher_givcrypt_request *req, scatterlist *src, scatterlist *dst,
					unsigned int nbytes, void *iv)
{
	ablkcipher_request_set_crypt(&req->creq, src, dst, nbytes, iv);
}
inline void skcipher_givcrypt_set_giv(skcipher_givcrypt_request *req, u8 *giv, u64 seq)
{
	// Only the pointer is kept, so the buffer must stay valid for as long as the request uses it.
	req->giv = giv;
	req->seq = seq;
}
inline int crypto_skcipher_givencrypt(skcipher_givcrypt_request *req)
{
	return crypto_ablkcipher_crt(skcipher_givcrypt_reqtfm(req))->givencrypt(req);
}
inline int crypto_skcipher_givdecrypt(skcipher_givcrypt_request *req)
{
	return crypto_ablkcipher_crt(skcipher_givcrypt_reqtfm(req))->givdecrypt(req);
}
inline void skcipher_givcrypt_complete(skcipher_givcrypt_request *req, int err)
{
	ablkcipher_request_complete(&req->creq, err);
}
inline void *skcipher_givcrypt_reqctx(skcipher_givcrypt_request *req) { return ablkcipher_request_ctx(&req->creq); }
