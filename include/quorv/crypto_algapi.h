// The crypto API as algorithm implementers see it: frontends, templates and their instances,
// spawns, template attributes, request queues and the block-cipher walk.
#pragma once

#include <quorv/crypto.h>
#include <quorv/rtnetlink.h>

// Template attribute kinds.
#define CRYPTOA_UNSPEC 0
#define CRYPTOA_ALG 1
#define CRYPTOA_TYPE 2
#define CRYPTOA_U32 3
// Parameters a template may take after its type attribute.
#define CRYPTO_MAX_ATTRS 32

// Block-cipher walk flags.
#define BLKCIPHER_WALK_PHYS 1
#define BLKCIPHER_WALK_SLOW 2
#define BLKCIPHER_WALK_COPY 4
#define BLKCIPHER_WALK_DIFF 8

extern "C" {
struct seq_file;
struct page;

struct crypto_type {
	unsigned int (*ctxsize)(crypto_alg *alg, u32 type, u32 mask);
	unsigned int (*extsize)(crypto_alg *alg, const crypto_type *frontend);
	int (*init)(crypto_tfm *tfm, u32 type, u32 mask);
	int (*init_tfm)(crypto_tfm *tfm, const crypto_type *frontend);
	void (*show)(seq_file *m, crypto_alg *alg);
	crypto_alg *(*lookup)(const char *name, u32 type, u32 mask);
	unsigned int type;
	unsigned int maskclear;
	unsigned int maskset;
	unsigned int tfmsize;  // bytes of typed wrapper in front of the crypto_tfm
};

struct crypto_template;

struct crypto_instance {
	crypto_alg alg;
	crypto_template *tmpl;
	hlist_node list;  // in the template's instances
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_template {
	list_head list;
	hlist_head instances;
	module *module;
	crypto_instance *(*alloc)(rtattr **tb);
	void (*free)(crypto_instance *inst);
	int (*create)(crypto_template *tmpl, rtattr **tb);
	char name[CRYPTO_MAX_ALG_NAME];
};

struct crypto_spawn {
	list_head list;  // in the used algorithm's cra_users
	crypto_alg *alg;
	crypto_instance *inst;
	const crypto_type *frontend;
	u32 mask;
};

struct crypto_queue {
	list_head list;
	list_head *backlog;  // first backlogged request, or the list head when none
	unsigned int qlen;
	unsigned int max_qlen;
};

struct scatter_walk {
	scatterlist *sg;
	unsigned int offset;  // from the start of the entry's first page
};

struct blkcipher_walk {
	union {
		struct {
			page *page;
			unsigned long offset;
		} phys;
		struct {
			u8 *addr;
		} virt;
	} src, dst;
	scatter_walk in;
	unsigned int nbytes;  // bytes of the current step
	scatter_walk out;
	unsigned int total;  // bytes left
	void *page;  // bounce page
	u8 *buffer;  // slow-path buffer
	u8 *iv;
	int flags;
	unsigned int blocksize;
};

struct crypto_attr_alg {
	char name[CRYPTO_MAX_ALG_NAME];
};
struct crypto_attr_type {
	u32 type;
	u32 mask;
};
struct crypto_attr_u32 {
	u32 num;
};
static_assert(sizeof(crypto_attr_alg) == 64 && sizeof(crypto_attr_type) == 8 && sizeof(crypto_attr_u32) == 4);

extern const crypto_type crypto_ablkcipher_type;
extern const crypto_type crypto_aead_type;
extern const crypto_type crypto_blkcipher_type;

// Templates and instances.
int crypto_register_template(crypto_template *tmpl);
void crypto_unregister_template(crypto_template *tmpl);
crypto_template *crypto_lookup_template(const char *name);
int crypto_register_instance(crypto_template *tmpl, crypto_instance *inst);
crypto_instance *crypto_alloc_instance(const char *name, crypto_alg *alg);
void *crypto_alloc_instance2(const char *name, crypto_alg *alg, unsigned int head);

// Spawns.
int crypto_init_spawn(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst, u32 mask);
int crypto_init_spawn2(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst,
		       const crypto_type *frontend);
void crypto_drop_spawn(crypto_spawn *spawn);
crypto_tfm *crypto_spawn_tfm(crypto_spawn *spawn, u32 type, u32 mask);
void *crypto_spawn_tfm2(crypto_spawn *spawn);

// Template attributes.
crypto_attr_type *crypto_get_attr_type(rtattr **tb);
int crypto_check_attr_type(rtattr **tb, u32 type);
const char *crypto_attr_alg_name(rtattr *rta);
crypto_alg *crypto_attr_alg2(rtattr *rta, const crypto_type *frontend, u32 type, u32 mask);
int crypto_attr_u32(rtattr *rta, u32 *num);

// Request queues.
void crypto_init_queue(crypto_queue *queue, unsigned int max_qlen);
int crypto_enqueue_request(crypto_queue *queue, crypto_async_request *request);
void *__crypto_dequeue_request(crypto_queue *queue, unsigned int offset);
crypto_async_request *crypto_dequeue_request(crypto_queue *queue);
int crypto_tfm_in_queue(crypto_queue *queue, crypto_tfm *tfm);

// Block helpers.
void crypto_xor(u8 *dst, const u8 *src, unsigned int size);
void crypto_inc(u8 *a, unsigned int size);

// Block-cipher walk: the caller processes walk->nbytes bytes per step and reports what it
// left undone (or an error) to blkcipher_walk_done.
int blkcipher_walk_done(blkcipher_desc *desc, blkcipher_walk *walk, int err);
int blkcipher_walk_virt(blkcipher_desc *desc, blkcipher_walk *walk);
int blkcipher_walk_phys(blkcipher_desc *desc, blkcipher_walk *walk);
int blkcipher_walk_virt_block(blkcipher_desc *desc, blkcipher_walk *walk, unsigned int blocksize);
}

inline void *crypto_instance_ctx(crypto_instance *inst) { return inst->__ctx; }
inline crypto_instance *crypto_tfm_alg_instance(crypto_tfm *tfm)
{
	return container_of(tfm->__crt_alg, crypto_instance, alg);
}

inline crypto_alg *crypto_attr_alg(rtattr *rta, u32 type, u32 mask)
{
	return crypto_attr_alg2(rta, nullptr, type, mask);
}
inline crypto_alg *crypto_get_attr_alg(rtattr **tb, u32 type, u32 mask)
{
	return crypto_attr_alg(tb[1], type, mask);
}

// Non-zero when the caller's type and mask demand a synchronous algorithm.
inline int crypto_requires_sync(u32 type, u32 mask)
{
	return (type ^ CRYPTO_ALG_ASYNC) & mask & CRYPTO_ALG_ASYNC;
}

inline crypto_cipher *crypto_spawn_cipher(crypto_spawn *spawn)
{
	u32 type = CRYPTO_ALG_TYPE_CIPHER;
	u32 mask = CRYPTO_ALG_TYPE_MASK;
	return __crypto_cipher_cast(crypto_spawn_tfm(spawn, type, mask));
}
inline crypto_blkcipher *crypto_spawn_blkcipher(crypto_spawn *spawn)
{
	u32 type = CRYPTO_ALG_TYPE_BLKCIPHER;
	u32 mask = CRYPTO_ALG_TYPE_MASK;
	return __crypto_blkcipher_cast(crypto_spawn_tfm(spawn, type, mask));
}

inline void *crypto_blkcipher_ctx(crypto_blkcipher *tfm) { return crypto_tfm_ctx(&tfm->base); }
inline void *crypto_blkcipher_ctx_aligned(crypto_blkcipher *tfm) { return crypto_tfm_ctx_aligned(&tfm->base); }
inline void *crypto_ablkcipher_ctx(crypto_ablkcipher *tfm) { return crypto_tfm_ctx(&tfm->base); }
inline void *crypto_aead_ctx(crypto_aead *tfm) { return crypto_tfm_ctx(&tfm->base); }

inline void blkcipher_walk_init(blkcipher_walk *walk, scatterlist *dst, scatterlist *src, unsigned int nbytes)
{
	walk->in.sg = src;
	walk->out.sg = dst;
	walk->total = nbytes;
}

inline crypto_async_request *crypto_get_backlog(crypto_queue *queue)
{
	return queue->backlog == &queue->list ? nullptr : container_of(queue->backlog, crypto_async_request, list);
}

inline int ablkcipher_enqueue_request(crypto_queue *queue, ablkcipher_request *request)
{
	return crypto_enqueue_request(queue, &request->base);
}
inline ablkcipher_request *ablkcipher_dequeue_request(crypto_queue *queue)
{
	return (ablkcipher_request *)__crypto_dequeue_request(queue, offsetof(ablkcipher_request, base));
}
inline void ablkcipher_request_complete(ablkcipher_request *req, int err) { req->base.complete(&req->base, err); }
inline u32 ablkcipher_request_flags(ablkcipher_request *req) { return req->base.flags; }

inline void aead_request_complete(aead_request *req, int err) { req->base.complete(&req->base, err); }
inline u32 aead_request_flags(aead_request *req) { return req->base.flags; }
