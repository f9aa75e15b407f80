// The "eseqiv" IV generator: the request's sequence number, with a per-transform salt as the
// cipher's IV, is encrypted as a first block in front of the data; that block is the new IV.
#include <quorv/crypto_internal.h>
#include <quorv/crypto_rng.h>
#include <quorv/crypto_scatterwalk.h>
#include <quorv/crypto_skcipher.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "internal.h"

extern "C" {
// Puts one IV block in front of the caller's data in a scatterlist and has the child cipher
// encrypt both in a single pass. eseqiv_givencrypt builds the block in req->giv when source or
// destination data lies right behind it, otherwise in an aligned buffer in the request context. A
// block built in that buffer is copied to req->giv after encryption, by eseqiv_givencrypt on an
// immediate success or by eseqiv_complete on an asynchronous one. The salt is drawn by the first
// request under the lock; eseqiv_givencrypt then reads it without locking.
struct eseqiv_request_ctx {
	scatterlist src[2];
	scatterlist dst[2];
	char tail[];  // the aligned IV buffer, then at reqoff the sub-request
};

struct eseqiv_ctx {
	spinlock_t lock;
	// Counted from tail, not from the start of the request context.
	unsigned int reqoff;
	char salt[];
};
}

namespace {

u8 *eseqiv_iv_buffer(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *reqctx = (eseqiv_request_ctx *)skcipher_givcrypt_reqctx(req);
	return (u8 *)ALIGN((unsigned long)reqctx->tail, crypto_ablkcipher_alignmask(geniv) + 1);
}

void eseqiv_complete2(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	memcpy(req->giv, eseqiv_iv_buffer(req), crypto_ablkcipher_ivsize(geniv));
}

void eseqiv_complete(crypto_async_request *base, int err)
{
	auto *req = (skcipher_givcrypt_request *)base->data;
	if (!err)
		eseqiv_complete2(req);
	skcipher_givcrypt_complete(req, err);
}

// head[0] holds the IV; the caller's list follows it, merged into that entry when its data
// starts right after the IV.
void scatterwalk_crypto_chain(scatterlist *head, scatterlist *sg, bool merge, int num)
{
	// With a 16-byte IV and a first entry of 64 bytes right behind it, head[0] grows to 80 bytes
	// and the list goes on at the second entry. If there is none, head[0] is marked as the end.
	if (merge) {
		head->length += sg->length;
		sg = scatterwalk_sg_next(sg);
	}
	if (sg)
		scatterwalk_sg_chain(head, num, sg);
	else
		sg_mark_end(head);
}

u8 *sg_first_vaddr(scatterlist *sg)
{
	auto *addr = (u8 *)page_address(sg_page(sg));
	// A page without a kernel mapping has no address; the null result then counts as not adjacent
	// to the IV.
	return addr ? addr + sg->offset : nullptr;
}

int eseqiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (eseqiv_ctx *)crypto_ablkcipher_ctx(geniv);
	auto *reqctx = (eseqiv_request_ctx *)skcipher_givcrypt_reqctx(req);
	auto *subreq = (ablkcipher_request *)(reqctx->tail + ctx->reqoff);
	unsigned int ivsize = crypto_ablkcipher_ivsize(geniv);
	u8 *giv = req->giv;
	crypto_completion_t complete = req->creq.base.complete;
	void *data = req->creq.base.data;
	scatterlist *osrc = req->creq.src;
	scatterlist *odst = req->creq.dst;

	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	u8 *vsrc = sg_first_vaddr(osrc);
	u8 *vdst = sg_first_vaddr(odst);
	// One adjacent side is enough to work in req->giv directly. Otherwise the callback is replaced
	// as well, with the request as its data, so that eseqiv_complete can copy the block out before
	// completing the caller.
	if (vsrc != giv + ivsize && vdst != giv + ivsize) {
		giv = eseqiv_iv_buffer(req);
		complete = eseqiv_complete;
		data = req;
	}
	ablkcipher_request_set_callback(subreq, req->creq.base.flags, complete, data);

	sg_init_table(reqctx->src, 2);
	sg_set_buf(reqctx->src, giv, ivsize);
	scatterwalk_crypto_chain(reqctx->src, osrc, vsrc == giv + ivsize, 2);
	// For in-place requests the source list also serves as the destination.
	scatterlist *dst = reqctx->src;
	if (osrc != odst) {
		sg_init_table(reqctx->dst, 2);
		sg_set_buf(reqctx->dst, giv, ivsize);
		scatterwalk_crypto_chain(reqctx->dst, odst, vdst == giv + ivsize, 2);
		dst = reqctx->dst;
	}
	ablkcipher_request_set_crypt(subreq, reqctx->src, dst, req->creq.nbytes + ivsize, req->creq.info);
	// The salt overwrites the caller's info buffer, which the sub-request uses as its IV.
	memcpy(req->creq.info, ctx->salt, ivsize);

	// The first block encrypted is the big-endian sequence number.
	unsigned int len = ivsize;
	// For a 16-byte IV, bytes 0 to 7 are zeroed and the number fills bytes 8 to 15. For a 4-byte
	// IV, len stays 4 and only the low 32 bits of the number are kept.
	if (ivsize > sizeof(u64)) {
		memset(giv, 0, ivsize - sizeof(u64));
		len = sizeof(u64);
	}
	u64 seq = __builtin_bswap64(req->seq);
	memcpy(giv + ivsize - len, (u8 *)&seq + sizeof(u64) - len, len);

	int err = crypto_ablkcipher_encrypt(subreq);
	// A request still in progress returns non-zero and is skipped here; its copy is made in
	// eseqiv_complete.
	if (!err && giv != req->giv)
		eseqiv_complete2(req);
	return err;
}

int eseqiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = (eseqiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err = skcipher_geniv_seed_once(geniv, &ctx->lock, eseqiv_givencrypt_first, eseqiv_givencrypt, ctx->salt);
	if (err < 0)
		return err;
	return eseqiv_givencrypt(req);
}

int eseqiv_init(crypto_tfm *tfm)
{
	crypto_ablkcipher *geniv = __crypto_ablkcipher_cast(tfm);
	auto *ctx = (eseqiv_ctx *)crypto_ablkcipher_ctx(geniv);
	spin_lock_init(&ctx->lock);

	// Room for the lists, an IV buffer at the cipher's alignment, then the sub-request.
	unsigned int reqsize = sizeof(eseqiv_request_ctx) + crypto_ablkcipher_alignmask(geniv) +
			       crypto_ablkcipher_ivsize(geniv);
	// The sum includes alignmask spare bytes because eseqiv_iv_buffer may skip that many to reach
	// an aligned address. Rounding up then keeps the sub-request behind the buffer aligned.
	reqsize = ALIGN(reqsize, crypto_tfm_ctx_alignment());
	ctx->reqoff = reqsize - sizeof(eseqiv_request_ctx);
	tfm->crt_u.ablkcipher.reqsize = reqsize + sizeof(ablkcipher_request);
	return skcipher_geniv_init(tfm);
}

crypto_instance *eseqiv_alloc(rtattr **tb);
void eseqiv_free(crypto_instance *inst);

crypto_template eseqiv_tmpl = {
	.list = {nullptr, nullptr},
	.instances = {nullptr},
	.module = nullptr,
	.alloc = eseqiv_alloc,
	.free = eseqiv_free,
	.create = nullptr,
	.name = "eseqiv",
};

crypto_instance *eseqiv_alloc(rtattr **tb)
{
	int err = crypto_get_default_rng();
	if (err)
		return ERR_PTR(err);
	crypto_instance *inst = skcipher_geniv_alloc(&eseqiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	// The IV travels as the first block of the data, so it must be exactly one cipher block long.
	// The instance already exists here, so both it and the generator reference are released.
	if (inst->alg.cra_u.ablkcipher.ivsize != inst->alg.cra_blocksize) {
		skcipher_geniv_free(inst);
		crypto_put_default_rng();
		return ERR_PTR(-EINVAL);
	}
	inst->alg.cra_u.ablkcipher.givencrypt = eseqiv_givencrypt_first;
	inst->alg.cra_init = eseqiv_init;
	inst->alg.cra_exit = skcipher_geniv_exit;
	// The extra ivsize bytes hold the trailing salt[] array.
	inst->alg.cra_ctxsize = sizeof(eseqiv_ctx) + inst->alg.cra_u.ablkcipher.ivsize;
	return inst;
}

void eseqiv_free(crypto_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

}  // namespace

extern "C" {
int eseqiv_module_init(void) { return crypto_register_template(&eseqiv_tmpl); }
void eseqiv_module_exit(void) { crypto_unregister_template(&eseqiv_tmpl); }
}

device_initcall(eseqiv_module_init);
