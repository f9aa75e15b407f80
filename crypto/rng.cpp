// The random-number generator frontend and the shared default generator ("stdrng").
#include <quorv/crypto_internal.h>
#include <quorv/crypto_rng.h>
#include <quorv/errno.h>
#include <quorv/mutex.h>
#include <quorv/random.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/seq_file.h>

extern "C" {
// Connects each generator transform to its algorithm and keeps one default generator shared by its
// users. The shared one is allocated and seeded on the first get, counted on every get and freed
// on the last put. One mutex covers both the pointer and the count, so no caller sees a generator
// that is half set up or being freed.
crypto_rng *crypto_default_rng;
}

namespace {
DEFINE_MUTEX(crypto_default_rng_lock);
// Number of successful gets not yet put; the generator exists while this is above zero.
int crypto_default_rng_refcnt;

// A null seed of non-zero length asks for that many bytes from the kernel's pool.
int rngapi_reset(crypto_rng *tfm, u8 *seed, unsigned int slen)
{
	u8 *buf = nullptr;
	// A null seed with length 0 skips this and reaches the algorithm unchanged, as a generator
	// with a seedsize of 0 needs.
	if (!seed && slen) {
		buf = (u8 *)kmalloc(slen, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		get_random_bytes(buf, slen);
		seed = buf;
	}
	// This calls the algorithm's own hook; the transform's rng_reset points back to this function
	// and would recurse.
	int err = crypto_rng_alg(tfm)->rng_reset(tfm, seed, slen);
	if (buf) {
		memset(buf, 0, slen);
		kfree(buf);
	}
	return err;
}

int crypto_init_rng_ops(crypto_tfm *tfm, u32, u32)
{
	rng_alg *alg = &tfm->__crt_alg->cra_u.rng;
	rng_tfm *ops = &tfm->crt_u.rng;
	// Generation goes directly to the algorithm, while reset takes the detour that can supply a
	// seed.
	ops->rng_gen_random = alg->rng_make_random;
	ops->rng_reset = rngapi_reset;
	return 0;
}

unsigned int crypto_rng_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }
}

namespace {

void crypto_rng_show(seq_file *m, crypto_alg *alg)
{
	seq_printf(m, "type         : rng\n");
	seq_printf(m, "seedsize     : %u\n", alg->cra_u.rng.seedsize);
}
}  // namespace

extern "C" {

const crypto_type crypto_rng_type = {
	.ctxsize = crypto_rng_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_rng_ops,
	.init_tfm = nullptr,
	.show = crypto_rng_show,
	.lookup = nullptr,
	.type = 0,
	.maskclear = 0,
	.maskset = 0,
	.tfmsize = 0,
};

int crypto_get_default_rng(void)
{
	int err;
	mutex_lock(&crypto_default_rng_lock);
	if (!crypto_default_rng) {
		crypto_rng *rng = crypto_alloc_rng("stdrng", 0, 0);
		err = PTR_ERR(rng);
		if (IS_ERR(rng))
			goto unlock;
		err = crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng));
		if (err) {
			crypto_free_rng(rng);
			goto unlock;
		}
		// Published only after seeding succeeded; on failure the pointer stays null and the next
		// get tries again.
		crypto_default_rng = rng;
	}
	crypto_default_rng_refcnt++;
	err = 0;
unlock:
	mutex_unlock(&crypto_default_rng_lock);
	return err;
}

void crypto_put_default_rng(void)
{
	mutex_lock(&crypto_default_rng_lock);
	// Each put must match a successful get. After get, get, put, put the count is 0 and the
	// pointer null, so a later get builds and seeds a new generator.
	if (!--crypto_default_rng_refcnt) {
		crypto_free_rng(crypto_default_rng);
		crypto_default_rng = nullptr;
	}
	mutex_unlock(&crypto_default_rng_lock);
}
}
