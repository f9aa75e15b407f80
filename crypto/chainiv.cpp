// The "chainiv" IV generator: each request's IV is the last ciphertext block of the request
// before it. The synchronous form serialises requests under a lock; the asynchronous form
// lets one request own the chain and queues the rest for the "crypto" workqueue.
#include <quorv/bitops.h>
#include <quorv/bottom_half.h>
#include <quorv/crypto_internal.h>
#include <quorv/crypto_rng.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/workqueue.h>

#include "internal.h"

extern "C" {
// Hands out IVs from a chain kept in the transform's context: a request is encrypted from ctx->iv,
// and what the cipher leaves in the IV buffer becomes the next ctx->iv. chainiv_alloc picks the
// synchronous or asynchronous functions; in both, the first request seeds the chain from the
// default random generator and switches givencrypt to the regular function. The synchronous path
// holds its lock across the encryption. The asynchronous path guards the chain with the INUSE bit
// and uses its lock for the queue alone. A request that encrypts under the bit ends in
// async_chainiv_schedule_work, which clears the bit or leaves it set for the worker.
struct chainiv_ctx {
	spinlock_t lock;
	char iv[];
};

struct async_chainiv_ctx {
	unsigned long state;  // bit CHAINIV_STATE_INUSE: a request owns the chain
	spinlock_t lock;
	// Written only while holding the INUSE bit; async_chainiv_schedule_work hands it back to the
	// caller.
	int err;
	crypto_queue queue;
	work_struct postponed;
	char iv[];
};
}

namespace {

constexpr long CHAINIV_STATE_INUSE = 0;
constexpr unsigned int CHAINIV_MAX_QLEN = 100;

// The sub-request on the child cipher carries the caller's completion, lists and IV buffer.
ablkcipher_request *chainiv_prepare_subreq(skcipher_givcrypt_request *req, u32 flags)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *subreq = (ablkcipher_request *)skcipher_givcrypt_reqctx(req);
	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	ablkcipher_request_set_callback(subreq, flags, req->creq.base.complete, req->creq.base.data);
	ablkcipher_request_set_crypt(subreq, req->creq.src, req->creq.dst, req->creq.nbytes, req->creq.info);
	return subreq;
}

int chainiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	// The encryption runs under a spinlock with bottom halves off, so the child cipher must not
	// sleep even if the caller allowed it.
	ablkcipher_request *subreq = chainiv_prepare_subreq(req, req->creq.base.flags & ~CRYPTO_TFM_REQ_MAY_SLEEP);
	unsigned int ivsize = crypto_ablkcipher_ivsize(geniv);

	spin_lock_bh(&ctx->lock);
	memcpy(req->giv, ctx->iv, ivsize);
	// subreq->info is the caller's creq.info buffer. The cipher updates it in place, which is how
	// the next chain value gets back here.
	memcpy(subreq->info, ctx->iv, ivsize);
	int err = crypto_ablkcipher_encrypt(subreq);
	// A failed encryption leaves the chain where it was, so the next request starts from the same
	// value.
	if (!err)
		memcpy(ctx->iv, subreq->info, ivsize);
	spin_unlock_bh(&ctx->lock);
	return err;
}

int chainiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err = skcipher_geniv_seed_once(geniv, &ctx->lock, chainiv_givencrypt_first, chainiv_givencrypt, ctx->iv);
	if (err < 0)
		return err;
	return chainiv_givencrypt(req);
}

int chainiv_init_common(crypto_tfm *tfm)
{
	tfm->crt_u.ablkcipher.reqsize = sizeof(ablkcipher_request);
	return skcipher_geniv_init(tfm);
}

int chainiv_init(crypto_tfm *tfm)
{
	auto *ctx = (chainiv_ctx *)crypto_tfm_ctx(tfm);
	spin_lock_init(&ctx->lock);
	return chainiv_init_common(tfm);
}

// Returns the recorded result. With nothing queued the chain is released; otherwise (or when
// a request was queued just now and the chain could be taken back) the work runs the next one.
int async_chainiv_schedule_work(async_chainiv_ctx *ctx)
{
	// Read before the bit is cleared, since the next owner may overwrite ctx->err straight after
	// that.
	int err = ctx->err;
	if (!__atomic_load_n(&ctx->queue.qlen, __ATOMIC_SEQ_CST)) {
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		// The second look catches a request queued between the first look and clear_bit: it saw
		// the bit still set and returned, counting on this owner to run it. If test_and_set_bit
		// finds the bit taken again, the new owner has that duty.
		if (!__atomic_load_n(&ctx->queue.qlen, __ATOMIC_SEQ_CST) ||
		    test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
			return err;
	}
	int queued = queue_work(kcrypto_wq, &ctx->postponed);
	// Only the owner of the bit queues the work, and a running work item is no longer pending, so
	// it can be queued again from its own function.
	BUG_ON(!queued);
	return err;
}

int async_chainiv_postpone_request(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);

	spin_lock_bh(&ctx->lock);
	// Queueing comes before the bit is tested. In the other order the owner could release an empty
	// queue in between, and nobody would run this request.
	int err = ablkcipher_enqueue_request(&ctx->queue, &req->creq);
	spin_unlock_bh(&ctx->lock);
	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return err;
	// The bit is now ours, so the enqueue result goes through ctx->err to come back out of
	// async_chainiv_schedule_work.
	ctx->err = err;
	return async_chainiv_schedule_work(ctx);
}

// Needs the INUSE bit held and the sub-request prepared; it takes no lock. Called directly by
// async_chainiv_givencrypt and, for queued requests, by the worker.
int async_chainiv_givencrypt_tail(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	auto *subreq = (ablkcipher_request *)skcipher_givcrypt_reqctx(req);
	unsigned int ivsize = crypto_ablkcipher_ivsize(geniv);

	memcpy(req->giv, ctx->iv, ivsize);
	memcpy(subreq->info, ctx->iv, ivsize);
	ctx->err = crypto_ablkcipher_encrypt(subreq);
	if (!ctx->err)
		memcpy(ctx->iv, subreq->info, ivsize);
	return async_chainiv_schedule_work(ctx);
}

int async_chainiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	// Done before any queueing, because the worker only fetches the sub-request from the request
	// context and does not set it up.
	chainiv_prepare_subreq(req, req->creq.base.flags);

	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return async_chainiv_postpone_request(req);
	// Owning the bit is not enough while others wait: this request gives it back and joins the
	// queue behind them. Postponing then retakes the bit if it is free and starts the worker.
	if (__atomic_load_n(&ctx->queue.qlen, __ATOMIC_SEQ_CST)) {
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		return async_chainiv_postpone_request(req);
	}
	return async_chainiv_givencrypt_tail(req);
}

int async_chainiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err = 0;

	// The bit serves as the lock for seeding. If it is taken, the request goes on to
	// async_chainiv_givencrypt, which queues it if the bit is still held.
	if (!test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state)) {
		if (crypto_ablkcipher_crt(geniv)->givencrypt == async_chainiv_givencrypt_first) {
			crypto_ablkcipher_crt(geniv)->givencrypt = async_chainiv_givencrypt;
			err = crypto_rng_get_bytes(crypto_default_rng, (u8 *)ctx->iv, crypto_ablkcipher_ivsize(geniv));
		}
		// async_chainiv_givencrypt takes the bit itself, so keeping it here would make this
		// request postpone itself.
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		if (err < 0)
			return err;
	}
	return async_chainiv_givencrypt(req);
}

// One queued request per run.
void async_chainiv_do_postponed(work_struct *work)
{
	auto *ctx = container_of(work, async_chainiv_ctx, postponed);

	spin_lock_bh(&ctx->lock);
	ablkcipher_request *creq = ablkcipher_dequeue_request(&ctx->queue);
	spin_unlock_bh(&ctx->lock);
	// Even with nothing to run, the worker still owns the bit and must go through
	// async_chainiv_schedule_work to give it up.
	if (!creq) {
		async_chainiv_schedule_work(ctx);
		return;
	}
	auto *req = container_of(creq, skcipher_givcrypt_request, creq);
	auto *subreq = (ablkcipher_request *)skcipher_givcrypt_reqctx(req);
	// The worker runs in process context without the spinlock, so sleeping is allowed here
	// whatever the caller's flags said.
	subreq->base.flags |= CRYPTO_TFM_REQ_MAY_SLEEP;
	int err = async_chainiv_givencrypt_tail(req);
	// Completion callbacks expect to run with bottom halves disabled, as they would from a
	// softirq.
	local_bh_disable();
	skcipher_givcrypt_complete(req, err);
	local_bh_enable();
}

int async_chainiv_init(crypto_tfm *tfm)
{
	auto *ctx = (async_chainiv_ctx *)crypto_tfm_ctx(tfm);
	spin_lock_init(&ctx->lock);
	crypto_init_queue(&ctx->queue, CHAINIV_MAX_QLEN);
	INIT_WORK(&ctx->postponed, async_chainiv_do_postponed);
	return chainiv_init_common(tfm);
}

void async_chainiv_exit(crypto_tfm *tfm)
{
	auto *ctx = (async_chainiv_ctx *)crypto_tfm_ctx(tfm);
	// An owner or a queued request at this point would go on to use a context that is being torn
	// down.
	BUG_ON(test_bit(CHAINIV_STATE_INUSE, &ctx->state) || ctx->queue.qlen);
	skcipher_geniv_exit(tfm);
}

// Declared ahead because the template points to both functions while chainiv_alloc itself passes
// the template on.
crypto_instance *chainiv_alloc(rtattr **tb);
void chainiv_free(crypto_instance *inst);

crypto_template chainiv_tmpl = {
	.list = {nullptr, nullptr},
	.instances = {nullptr},
	.module = nullptr,
	.alloc = chainiv_alloc,
	.free = chainiv_free,
	.create = nullptr,
	.name = "chainiv",
};

crypto_instance *chainiv_alloc(rtattr **tb)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return ERR_CAST(algt);
	// Each instance holds a reference on the default generator for the first request's seeding;
	// chainiv_free or the error path below drops it.
	int err = crypto_get_default_rng();
	if (err)
		return ERR_PTR(err);
	crypto_instance *inst = skcipher_geniv_alloc(&chainiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}

	inst->alg.cra_u.ablkcipher.givencrypt = chainiv_givencrypt_first;
	inst->alg.cra_init = chainiv_init;
	inst->alg.cra_exit = skcipher_geniv_exit;
	inst->alg.cra_ctxsize = sizeof(chainiv_ctx);
	if (!crypto_requires_sync(algt->type, algt->mask)) {
		inst->alg.cra_flags |= CRYPTO_ALG_ASYNC;
		inst->alg.cra_u.ablkcipher.givencrypt = async_chainiv_givencrypt_first;
		inst->alg.cra_init = async_chainiv_init;
		inst->alg.cra_exit = async_chainiv_exit;
		inst->alg.cra_ctxsize = sizeof(async_chainiv_ctx);
	}
	// Room for the trailing iv[] array. It is added last so that it applies to whichever context
	// size was chosen above.
	inst->alg.cra_ctxsize += inst->alg.cra_u.ablkcipher.ivsize;
	return inst;
}

void chainiv_free(crypto_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

}  // namespace

extern "C" {
int chainiv_module_init(void) { return crypto_register_template(&chainiv_tmpl); }
void chainiv_module_exit(void) { crypto_unregister_template(&chainiv_tmpl); }
}

device_initcall(chainiv_module_init);
