// The built-in compressor type: the transform's operations call the algorithm's unchanged.
#include <quorv/crypto.h>

namespace {
// Forwards each call through __crt_alg to the algorithm and returns its result as is.
// crypto_init_compress_ops installs both forwarders and cannot fail.
int crypto_compress(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tfm->__crt_alg->cra_u.compress.coa_compress(tfm, src, slen, dst, dlen);
}

int crypto_decompress(crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tfm->__crt_alg->cra_u.compress.coa_decompress(tfm, src, slen, dst, dlen);
}
}

extern "C" {
int crypto_init_compress_ops(crypto_tfm *tfm)
{
	compress_tfm *ops = &tfm->crt_u.compress;
	ops->cot_compress = crypto_compress;
	ops->cot_decompress = crypto_decompress;
	return 0;
}

// Nothing to undo, since the init function only stores two function pointers.
void crypto_exit_compress_ops(crypto_tfm *) {}
}
