// "krng": the default random-number generator ("stdrng"), a thin algorithm over the kernel's
// random pool that needs no seed.
#include <quorv/crypto_internal.h>
#include <quorv/crypto_rng.h>
#include <quorv/init.h>
#include <quorv/random.h>

namespace {
// Serves random bytes straight from get_random_bytes and registers itself at init time under the
// name "stdrng", which is the name crypto_get_default_rng asks for.
int krng_get_random(crypto_rng *, u8 *rdata, unsigned int dlen)
{
	get_random_bytes(rdata, dlen);
	return 0;
}

// No state is kept between requests, so a reset has nothing to do: it ignores the seed, null or
// not, and reports success.
int krng_reset(crypto_rng *, u8 *, unsigned int) { return 0; }
}

extern "C" {
crypto_alg krng_alg = {
	.cra_list = {nullptr, nullptr},
	.cra_users = {nullptr, nullptr},
	.cra_flags = CRYPTO_ALG_TYPE_RNG,
	.cra_blocksize = 0,
	.cra_ctxsize = 0,
	.cra_alignmask = 0,
	.cra_priority = 200,
	.cra_refcnt = {0},
	.cra_name = "stdrng",
	.cra_driver_name = "krng",
	.cra_type = &crypto_rng_type,
	.cra_u = {.rng = {.rng_make_random = krng_get_random, .rng_reset = krng_reset, .seedsize = 0}},
	.cra_init = nullptr,
	.cra_exit = nullptr,
	.cra_destroy = nullptr,
	.cra_module = nullptr,
};

// A failed registration is passed on as the initcall's result.
int krng_mod_init(void) { return crypto_register_alg(&krng_alg); }
void krng_mod_fini(void) { crypto_unregister_alg(&krng_alg); }
}

device_initcall(krng_mod_init);
