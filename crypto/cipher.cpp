// The built-in single-block cipher type: key checks and aligned bounces around the
// algorithm's one-block functions.
#include <quorv/crypto_algapi.h>
#include <quorv/errno.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "internal.h"

namespace {

int setkey(crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	cipher_alg *cia = &tfm->__crt_alg->cra_u.cipher;
	tfm->crt_flags &= ~CRYPTO_TFM_RES_MASK;
	if (keylen < cia->cia_min_keysize || keylen > cia->cia_max_keysize) {
		tfm->crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	return crypto_setkey_aligned(tfm, cia->cia_setkey, crypto_tfm_alg_alignmask(tfm), key, keylen, GFP_ATOMIC);
}

// One block through an aligned buffer on the stack, worked on in place.
void cipher_crypt_unaligned(void (*fn)(crypto_tfm *, u8 *, const u8 *), crypto_tfm *tfm, u8 *dst,
			    const u8 *src)
{
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm);
	unsigned int size = crypto_tfm_alg_blocksize(tfm);
	u8 buffer[size + alignmask];
	u8 *tmp = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(tmp, src, size);
	fn(tfm, tmp, tmp);
	memcpy(dst, tmp, size);
}

// One block straight through fn when dst and src are aligned, else through a buffer.
void cipher_crypt_checked(void (*fn)(crypto_tfm *, u8 *, const u8 *), crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	unsigned long alignmask = crypto_tfm_alg_alignmask(tfm);
	if (unlikely(((unsigned long)dst | (unsigned long)src) & alignmask)) {
		cipher_crypt_unaligned(fn, tfm, dst, src);
		return;
	}
	fn(tfm, dst, src);
}

void cipher_encrypt_unaligned(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_checked(tfm->__crt_alg->cra_u.cipher.cia_encrypt, tfm, dst, src);
}

void cipher_decrypt_unaligned(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_checked(tfm->__crt_alg->cra_u.cipher.cia_decrypt, tfm, dst, src);
}

}  // namespace

extern "C" {

int crypto_init_cipher_ops(crypto_tfm *tfm)
{
	cipher_tfm *ops = &tfm->crt_u.cipher;
	cipher_alg *cipher = &tfm->__crt_alg->cra_u.cipher;
	ops->cit_setkey = setkey;
	ops->cit_encrypt_one = crypto_tfm_alg_alignmask(tfm) ? cipher_encrypt_unaligned : cipher->cia_encrypt;
	ops->cit_decrypt_one = crypto_tfm_alg_alignmask(tfm) ? cipher_decrypt_unaligned : cipher->cia_decrypt;
	return 0;
}

void crypto_exit_cipher_ops(crypto_tfm *) {}
}
