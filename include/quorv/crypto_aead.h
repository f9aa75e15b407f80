// AEAD with IV generation: the givcrypt request, the lookup that builds an AEAD's own IV
// generator, and the builders of AEAD IV-generator instances.
#pragma once

#include <quorv/crypto_algapi.h>

extern "C" {
struct aead_givcrypt_request {
	u64 seq;
	u8 *giv;
	aead_request areq;
};

extern const crypto_type crypto_nivaead_type;

crypto_alg *crypto_lookup_aead(const char *name, u32 type, u32 mask);
int crypto_grab_aead(crypto_spawn *spawn, const char *name, u32 type, u32 mask);
int aead_null_givencrypt(aead_givcrypt_request *req);
int aead_null_givdecrypt(aead_givcrypt_request *req);

crypto_instance *aead_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask);
void aead_geniv_free(crypto_instance *inst);
int aead_geniv_init(crypto_tfm *tfm);
void aead_geniv_exit(crypto_tfm *tfm);
}

inline crypto_aead *aead_givcrypt_reqtfm(aead_givcrypt_request *req) { return crypto_aead_reqtfm(&req->areq); }
inline void aead_givcrypt_set_tfm(aead_givcrypt_request *req, crypto_aead *tfm)
{
	req->areq.base.tfm = crypto_aead_tfm(tfm);
}
inline void aead_givcrypt_set_callback(aead_givcrypt_request *req, u32 flags, crypto_completion_t complete, void *data)
{
	aead_request_set_callback(&req->areq, flags, complete, data);
}
inline void aead_givcrypt_set_crypt(aead_givcrypt_request *req, scatterlist *src, scatterlist *dst,
				    unsigned int nbytes, void *iv)
{
	aead_request_set_crypt(&req->areq, src, dst, nbytes, (u8 *)iv);
}
inline void aead_givcrypt_set_assoc(aead_givcrypt_request *req, scatterlist *assoc, unsigned int assoclen)
{
	aead_request_set_assoc(&req->areq, assoc, assoclen);
}
inline void aead_givcrypt_set_giv(aead_givcrypt_request *req, u8 *giv, u64 seq)
{
	req->giv = giv;
	req->seq = seq;
}
inline int crypto_aead_givencrypt(aead_givcrypt_request *req)
{
	return crypto_aead_crt(aead_givcrypt_reqtfm(req))->givencrypt(req);
}
inline int crypto_aead_givdecrypt(aead_givcrypt_request *req)
{
	return crypto_aead_crt(aead_givcrypt_reqtfm(req))->givdecrypt(req);
}
inline crypto_aead *crypto_spawn_aead(crypto_spawn *spawn)
{
	return __crypto_aead_cast(crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_AEAD, CRYPTO_ALG_TYPE_MASK));
}
