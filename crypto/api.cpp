// The crypto registry's lookup side: finding an algorithm by generic or driver name, larvals
// that lookers wait on while a module loads or the manager builds an instance, and the
// creation and destruction of transforms.
#include <quorv/crypto_internal.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/task_state.h>

#include "internal.h"

extern "C" {
// One list holds algorithms and larvals alike, so a single walk finds either. In this code it is
// walked with crypto_alg_sem held and changed with it held for writing.
LIST_HEAD(crypto_alg_list);
DECLARE_RWSEM(crypto_alg_sem);
BLOCKING_NOTIFIER_HEAD(crypto_chain);

// Pins the module before the algorithm; null means the module is on its way out, and then nothing
// is held.
crypto_alg *crypto_mod_get(crypto_alg *alg)
{
	return try_module_get(alg->cra_module) ? crypto_alg_get(alg) : nullptr;
}

void crypto_mod_put(crypto_alg *alg)
{
	// Read before the put, which may drop the last reference and free alg. The module goes last,
	// as its code may still be needed to destroy the algorithm.
	module *mod = alg->cra_module;
	crypto_alg_put(alg);
	module_put(mod);
}
}

namespace {

crypto_larval *to_larval(crypto_alg *alg) { return container_of(alg, crypto_larval, alg); }

void crypto_larval_destroy(crypto_alg *alg)
{
	crypto_larval *larval = to_larval(alg);
	BUG_ON(!crypto_is_larval(alg));
	// The larval owns a reference on its adult. adult is still null if the request was never
	// fulfilled.
	if (larval->adult)
		crypto_mod_put(larval->adult);
	kfree(larval);
}

// Waits for the larval to be completed and returns its adult with a reference; the caller's
// reference on the larval is dropped in every case.
crypto_alg *crypto_larval_wait(crypto_alg *alg)
{
	crypto_larval *larval = to_larval(alg);
	long timeout = wait_for_completion_interruptible_timeout(&larval->completion, CRYPTO_LARVAL_TIMEOUT);

	alg = larval->adult;
	// A negative result is a signal and zero a timeout. After a real completion, a null adult
	// means the larval was killed with nothing found, and an untested adult of a test larval means
	// its test did not pass.
	if (timeout < 0)
		alg = ERR_PTR(-EINTR);
	else if (!timeout)
		alg = ERR_PTR(-ETIMEDOUT);
	else if (!alg)
		alg = ERR_PTR(-ENOENT);
	else if (crypto_is_test_larval(larval) && !(alg->cra_flags & CRYPTO_ALG_TESTED))
		alg = ERR_PTR(-EAGAIN);
	else if (!crypto_mod_get(alg))
		alg = ERR_PTR(-EAGAIN);
	// Comes after crypto_mod_get: this put may destroy the larval, which drops the larval's own
	// reference on the adult.
	crypto_mod_put(&larval->alg);
	return alg;
}

// Adds a request larval unless something of that name appeared meanwhile; one reference for
// the list and one for the caller.
crypto_alg *crypto_larval_add(const char *name, u32 type, u32 mask)
{
	crypto_larval *larval = crypto_larval_alloc(name, type, mask);
	if (IS_ERR(larval))
		return ERR_CAST(larval);
	// Set before the larval enters the list, where other tasks can find it and take references.
	__atomic_store_n(&larval->alg.cra_refcnt.counter, 2, __ATOMIC_SEQ_CST);

	down_write(&crypto_alg_sem);
	// Searched again under the write lock, because another task may have added a match since the
	// caller's lookup. Search and insertion share one hold of the lock, so two tasks cannot both
	// add a larval for the same request.
	crypto_alg *alg = __crypto_alg_lookup(name, type, mask);
	if (!alg) {
		alg = &larval->alg;
		list_add(&alg->cra_list, &crypto_alg_list);
	}
	up_write(&crypto_alg_sem);

	if (alg != &larval->alg) {
		// This larval never reached the list and has no other users, so it is freed directly
		// instead of through its reference count.
		kfree(larval);
		if (crypto_is_larval(alg))
			alg = crypto_larval_wait(alg);
	}
	return alg;
}

unsigned int crypto_ctxsize(crypto_alg *alg, u32 type, u32 mask)
{
	const crypto_type *type_obj = alg->cra_type;
	// Room to align the context further than the allocation already guarantees. With an alignmask
	// of 63 and a context alignment of 8 this is 63 & ~7 = 56 bytes; with an alignmask of 7 it is
	// 0.
	unsigned int len = alg->cra_alignmask & ~(crypto_tfm_ctx_alignment() - 1);
	if (type_obj)
		return len + type_obj->ctxsize(alg, type, mask);
	switch (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) {
	case CRYPTO_ALG_TYPE_CIPHER:
	case CRYPTO_ALG_TYPE_COMPRESS:
		return len + alg->cra_ctxsize;
	default:
		BUG();
	}
}

int crypto_init_ops(crypto_tfm *tfm, u32 type, u32 mask)
{
	const crypto_type *type_obj = tfm->__crt_alg->cra_type;
	if (type_obj)
		return type_obj->init(tfm, type, mask);
	switch (crypto_tfm_alg_type(tfm)) {
	case CRYPTO_ALG_TYPE_CIPHER:
		return crypto_init_cipher_ops(tfm);
	case CRYPTO_ALG_TYPE_COMPRESS:
		return crypto_init_compress_ops(tfm);
	default:
		BUG();
	}
}

void crypto_exit_ops(crypto_tfm *tfm)
{
	if (tfm->__crt_alg->cra_type) {
		if (tfm->exit)
			tfm->exit(tfm);
		return;
	}
	switch (crypto_tfm_alg_type(tfm)) {
	case CRYPTO_ALG_TYPE_CIPHER:
		crypto_exit_cipher_ops(tfm);
		break;
	case CRYPTO_ALG_TYPE_COMPRESS:
		crypto_exit_compress_ops(tfm);
		break;
	default:
		BUG();
	}
}

// After the frontend's part of a new transform's set-up (its result in err), the algorithm's own
// cra_init, unless the frontend set an exit of its own; a failed cra_init undoes the frontend's
// part. An algorithm that failed with -EAGAIN is going away: it is marked so that the caller's
// next lookup passes it over. The caller frees the transform on error.
int crypto_tfm_init_alg(crypto_tfm *tfm, int err)
{
	crypto_alg *alg = tfm->__crt_alg;
	if (!err && !tfm->exit && alg->cra_init) {
		err = alg->cra_init(tfm);
		if (err)
			crypto_exit_ops(tfm);
	}
	if (err == -EAGAIN)
		crypto_shoot_alg(alg);
	return err;
}

// A frontend that only builds transforms one way cannot serve the other.
bool frontend_serves_base(const crypto_type *type_obj)
{
	// Checked before the build because crypto_ctxsize and crypto_init_ops call these two pointers
	// without a test of their own.
	return !type_obj || (type_obj->ctxsize && type_obj->init);
}
bool frontend_serves_tfm(const crypto_type *frontend)
{
	return frontend->extsize && frontend->init_tfm;
}

}  // namespace

extern "C" {

// The zeroed memory matters: adult starts null and the driver name empty, as the wait and the
// lookup expect. The reference count is zero too, so the caller sets it before sharing the larval.
crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask)
{
	auto *larval = (crypto_larval *)kzalloc(sizeof(crypto_larval), GFP_KERNEL);
	if (!larval)
		return ERR_PTR(-ENOMEM);
	larval->mask = mask;
	larval->alg.cra_flags = CRYPTO_ALG_LARVAL | type;
	// Above the lookup's starting value of -2, so a larval can be found, yet below a priority of 0
	// or more, so such an algorithm of the same name replaces it.
	larval->alg.cra_priority = -1;
	larval->alg.cra_destroy = crypto_larval_destroy;
	INIT_LIST_HEAD(&larval->alg.cra_list);
	INIT_LIST_HEAD(&larval->alg.cra_users);
	strlcpy(larval->alg.cra_name, name, CRYPTO_MAX_ALG_NAME);
	init_completion(&larval->completion);
	return larval;
}

// Unlinks first, so that a woken task which looks again does not find this larval. The put drops
// the list's reference; waiters still hold their own.
void crypto_larval_kill(crypto_alg *alg)
{
	crypto_larval *larval = to_larval(alg);
	down_write(&crypto_alg_sem);
	list_del_init(&alg->cra_list);
	up_write(&crypto_alg_sem);
	complete_all(&larval->completion);
	crypto_alg_put(alg);
}

// The caller holds crypto_alg_sem; the result carries a reference. A driver name match wins at
// once, otherwise the highest priority does. For matches of priority 100, 300 and 200 in list
// order, 100 is taken, 300 replaces it and 200 is passed over; on a tie the earlier one stays.
crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = nullptr;
	int best = -2;

	for (crypto_alg *q : list_entries(&crypto_alg_list, &crypto_alg::cra_list)) {
		if (crypto_is_moribund(q))
			continue;
		if ((q->cra_flags ^ type) & mask)
			continue;
		// A request larval stands for one exact mask. Its result might not satisfy a request with
		// another mask, so that request must not wait on it.
		if (crypto_is_larval(q) && !crypto_is_test_larval(to_larval(q)) && to_larval(q)->mask != mask)
			continue;
		// A request larval's empty driver name never stands for a name.
		bool exact = q->cra_driver_name[0] && !strcmp(q->cra_driver_name, name);
		bool fuzzy = !strcmp(q->cra_name, name);
		if (!exact && !(fuzzy && q->cra_priority > best))
			continue;
		if (unlikely(!crypto_mod_get(q)))
			continue;
		best = q->cra_priority;
		if (alg)
			crypto_mod_put(alg);
		alg = q;
		if (exact)
			break;
	}
	return alg;
}

crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	down_read(&crypto_alg_sem);
	crypto_alg *alg = __crypto_alg_lookup(name, type, mask);
	up_read(&crypto_alg_sem);
	return alg;
}

crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask)
{
	if (!name)
		return ERR_PTR(-ENOENT);
	// Left in the mask, the larval bit would filter larvals out of the search. Trimming type keeps
	// bits nobody asked about out of a new larval's flags.
	mask &= ~(CRYPTO_ALG_LARVAL | CRYPTO_ALG_DEAD);
	type &= mask;

	crypto_alg *alg = crypto_alg_lookup(name, type, mask);
	if (!alg) {
		request_module("%s", name);
		// The second module is left out only when mask covers CRYPTO_ALG_NEED_FALLBACK and type
		// has it clear, that is, when the caller refuses algorithms with that flag.
		if (!((type ^ CRYPTO_ALG_NEED_FALLBACK) & mask & CRYPTO_ALG_NEED_FALLBACK))
			request_module("%s-all", name);
		alg = crypto_alg_lookup(name, type, mask);
	}
	if (alg)
		return crypto_is_larval(alg) ? crypto_larval_wait(alg) : alg;
	return crypto_larval_add(name, type, mask);
}

int crypto_probing_notify(unsigned long val, void *v)
{
	int ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	// NOTIFY_DONE means no listener took an interest, so the manager is loaded and the chain is
	// called once more.
	if (ok == NOTIFY_DONE) {
		request_module("cryptomgr");
		ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	}
	return ok;
}

crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask)
{
	// A larval keeps at most 63 characters of the name: a longer one would stand for another.
	if (name && strnlen(name, CRYPTO_MAX_ALG_NAME) >= CRYPTO_MAX_ALG_NAME)
		return ERR_PTR(-ENAMETOOLONG);
	// A caller that mentions CRYPTO_ALG_TESTED in neither word gets tested algorithms only; one
	// that names it in either decides for itself.
	if (!((type | mask) & CRYPTO_ALG_TESTED)) {
		type |= CRYPTO_ALG_TESTED;
		mask |= CRYPTO_ALG_TESTED;
	}

	crypto_alg *larval = crypto_larval_lookup(name, type, mask);
	// A larval that comes back here is a new request, which this call has to get fulfilled.
	if (IS_ERR(larval) || !crypto_is_larval(larval))
		return larval;

	crypto_alg *alg;
	// Both branches give up the caller's reference. The list's reference keeps the larval valid
	// until crypto_larval_kill, which also wakes others waiting for the same name.
	if (crypto_probing_notify(CRYPTO_MSG_ALG_REQUEST, larval) == NOTIFY_STOP) {
		alg = crypto_larval_wait(larval);
	} else {
		crypto_mod_put(larval);
		alg = ERR_PTR(-ENOENT);
	}
	crypto_larval_kill(larval);
	return alg;
}

int crypto_has_alg(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

void crypto_shoot_alg(crypto_alg *alg)
{
	down_write(&crypto_alg_sem);
	alg->cra_flags |= CRYPTO_ALG_DYING;
	up_write(&crypto_alg_sem);
}

// On success the transform keeps the caller's reference on alg until crypto_destroy_tfm; on
// failure the reference stays with the caller.
crypto_tfm *__crypto_alloc_tfm(crypto_alg *alg, u32 type, u32 mask)
{
	if (!frontend_serves_base(alg->cra_type))
		return ERR_PTR(-EINVAL);
	unsigned int tfm_size = sizeof(crypto_tfm) + crypto_ctxsize(alg, type, mask);
	auto *tfm = (crypto_tfm *)kzalloc(tfm_size, GFP_KERNEL);
	if (!tfm)
		return ERR_PTR(-ENOMEM);
	tfm->__crt_alg = alg;

	int err = crypto_tfm_init_alg(tfm, crypto_init_ops(tfm, type, mask));
	if (err) {
		kfree(tfm);
		return ERR_PTR(err);
	}
	return tfm;
}

crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask)
{
	return crypto_alloc_retry([=] { return crypto_alg_mod_lookup(alg_name, type, mask); },
				  [=](crypto_alg *alg) { return __crypto_alloc_tfm(alg, type, mask); });
}
EXPORT_SYMBOL(crypto_alloc_base);

void *crypto_create_tfm(crypto_alg *alg, const crypto_type *frontend)
{
	if (!frontend_serves_tfm(frontend))
		return ERR_PTR(-EINVAL);
	unsigned int tfmsize = frontend->tfmsize;
	// The frontend's own object comes first, then the crypto_tfm, then the extra context. The
	// start of the block is returned, so destruction needs both pointers: mem to free and tfm to
	// tear down.
	unsigned int total = tfmsize + sizeof(crypto_tfm) + frontend->extsize(alg, frontend);
	auto *mem = (char *)kzalloc(total, GFP_KERNEL);
	if (!mem)
		return ERR_PTR(-ENOMEM);
	auto *tfm = (crypto_tfm *)(mem + tfmsize);
	tfm->__crt_alg = alg;

	int err = crypto_tfm_init_alg(tfm, frontend->init_tfm(tfm, frontend));
	if (err) {
		kfree(mem);
		return ERR_PTR(err);
	}
	return mem;
}

crypto_alg *crypto_find_alg(const char *alg_name, const crypto_type *frontend, u32 type, u32 mask)
{
	crypto_alg *(*lookup)(const char *, u32, u32) = crypto_alg_mod_lookup;
	if (frontend) {
		// Clearing comes before setting, so the frontend's own type and mask bits survive even
		// where maskclear removes the caller's.
		type &= frontend->maskclear;
		mask &= frontend->maskclear;
		type |= frontend->type;
		mask |= frontend->maskset;
		if (frontend->lookup)
			lookup = frontend->lookup;
	}
	return lookup(alg_name, type, mask);
}

void *crypto_alloc_tfm(const char *alg_name, const crypto_type *frontend, u32 type, u32 mask)
{
	return crypto_alloc_retry([=] { return crypto_find_alg(alg_name, frontend, type, mask); },
				  [=](crypto_alg *alg) { return crypto_create_tfm(alg, frontend); });
}

void crypto_destroy_tfm(void *mem, crypto_tfm *tfm)
{
	if (unlikely(!mem))
		return;
	crypto_alg *alg = tfm->__crt_alg;
	// Mirrors crypto_tfm_init_alg: cra_init was skipped if the frontend set an exit, so cra_exit
	// is skipped too. The algorithm's part is undone before the frontend's, and alg is put only
	// after the last use of its code.
	if (!tfm->exit && alg->cra_exit)
		alg->cra_exit(tfm);
	crypto_exit_ops(tfm);
	crypto_mod_put(alg);
	memset(mem, 0, ksize(mem));
	kfree(mem);
}
EXPORT_SYMBOL(crypto_destroy_tfm);
}
