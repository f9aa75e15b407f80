// The partial-compression frontend: streaming compressors keep their state in the transform.
#include <quorv/crypto_internal.h>
#include <quorv/crypto_pcompress.h>
#include <quorv/seq_file.h>

namespace {
// Supplies the type record, allocation and registration for partial compressors and does no
// compression itself; its set-up hooks have nothing to prepare and just report success.
int crypto_pcomp_init(crypto_tfm *, u32, u32) { return 0; }
// The context gets exactly the size the algorithm declares, with nothing added for alignment.
unsigned int crypto_pcomp_extsize(crypto_alg *alg, const crypto_type *) { return alg->cra_ctxsize; }
int crypto_pcomp_init_tfm(crypto_tfm *, const crypto_type *) { return 0; }
void crypto_pcomp_show(seq_file *m, crypto_alg *) { seq_printf(m, "type         : pcomp\n"); }
}

extern "C" {

const crypto_type crypto_pcomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_pcomp_extsize,
	.init = crypto_pcomp_init,
	.init_tfm = crypto_pcomp_init_tfm,
	.show = crypto_pcomp_show,
	.lookup = nullptr,
	.type = CRYPTO_ALG_TYPE_PCOMPRESS,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = offsetof(crypto_pcomp, base),
};

crypto_pcomp *crypto_alloc_pcomp(const char *alg_name, u32 type, u32 mask)
{
	// A failure comes back as an error pointer, so callers must test with IS_ERR rather than for
	// null.
	return (crypto_pcomp *)crypto_alloc_tfm(alg_name, &crypto_pcomp_type, type, mask);
}

int crypto_register_pcomp(pcomp_alg *alg)
{
	crypto_alg *base = &alg->base;
	base->cra_type = &crypto_pcomp_type;
	// The old type bits are cleared first, since OR-ing alone could blend two types into a third;
	// the other flags survive.
	base->cra_flags &= ~CRYPTO_ALG_TYPE_MASK;
	base->cra_flags |= CRYPTO_ALG_TYPE_PCOMPRESS;
	return crypto_register_alg(base);
}

int crypto_unregister_pcomp(pcomp_alg *alg) { return crypto_unregister_alg(&alg->base); }
}
