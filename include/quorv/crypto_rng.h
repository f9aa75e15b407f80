// Random-number generators through the crypto API, and the shared default generator.
#pragma once

#include <quorv/crypto_algapi.h>

extern "C" {
// Sends requests for random bytes and for reseeding to a generator reached through the crypto API.
// The byte and reset wrappers call through the operations held in the transform itself
// (crt_u.rng), whereas the seed size is read from the algorithm's own record (cra_u.rng).
extern const crypto_type crypto_rng_type;
// The default generator ("stdrng") once crypto_get_default_rng has succeeded.
extern crypto_rng *crypto_default_rng;

int crypto_get_default_rng(void);
void crypto_put_default_rng(void);
}

// A bare pointer cast without a check: the transform must be the base of a crypto_rng. Whatever
// crypto_alloc_base_kind returns on failure reaches the caller of crypto_alloc_rng as the same
// address.
inline crypto_rng *__crypto_rng_cast(crypto_tfm *tfm) { return (crypto_rng *)tfm; }
inline crypto_tfm *crypto_rng_tfm(crypto_rng *tfm) { return &tfm->base; }
inline crypto_rng *crypto_alloc_rng(const char *alg_name, u32 type, u32 mask)
{
	crypto_tfm *tfm = crypto_alloc_base_kind(alg_name, type, mask, CRYPTO_ALG_TYPE_RNG, CRYPTO_ALG_TYPE_MASK);
	return __crypto_rng_cast(tfm);
}
inline void crypto_free_rng(crypto_rng *tfm) { crypto_free_tfm(crypto_rng_tfm(tfm)); }
inline rng_alg *crypto_rng_alg(crypto_rng *tfm) { return &crypto_rng_tfm(tfm)->__crt_alg->cra_u.rng; }
inline rng_tfm *crypto_rng_crt(crypto_rng *tfm) { return &crypto_rng_tfm(tfm)->crt_u.rng; }
inline int crypto_rng_get_bytes(crypto_rng *tfm, u8 *rdata, unsigned int dlen)
{
	return crypto_rng_crt(tfm)->rng_gen_random(tfm, rdata, dlen);
}
inline int crypto_rng_reset(crypto_rng *tfm, u8 *seed, unsigned int slen)
{
	return crypto_rng_crt(tfm)->rng_reset(tfm, seed, slen);
}
inline int crypto_rng_seedsize(crypto_rng *tfm) { return crypto_rng_alg(tfm)->seedsize; }
