// The crypto registry's registration side: algorithms with their test larvals, templates and
// the instances they build, spawns and the tear-down of everything built on an algorithm,
// template attributes, request queues and the block helpers.
#include <quorv/crypto_internal.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/workqueue.h>

extern "C" {
// Keeps the lists of algorithms and templates and the links between an algorithm and the instances
// built on it, all under crypto_alg_sem. Registering lists an algorithm together with a test
// larval, drops the lock and waits until crypto_alg_tested gives the verdict, which may also
// replace instances on weaker algorithms. Removal collects dead instances on a local list under
// the write lock, and crypto_remove_final drops them after unlocking. Spawns record which
// algorithm an instance uses; a null alg means it has been taken away. The rest is attribute
// parsing, request queues and byte helpers.
LIST_HEAD(crypto_template_list);
workqueue_struct *kcrypto_wq;
}

namespace {

crypto_larval *to_larval(crypto_alg *alg) { return container_of(alg, crypto_larval, alg); }

bool crypto_tmpl_get(crypto_template *tmpl) { return try_module_get(tmpl->module); }
void crypto_tmpl_put(crypto_template *tmpl) { module_put(tmpl->module); }

// An empty driver name becomes the generic name followed by "-generic".
int crypto_set_driver_name(crypto_alg *alg)
{
	static const char suffix[] = "-generic";
	size_t len = strnlen(alg->cra_name, CRYPTO_MAX_ALG_NAME);
	if (len >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (strnlen(alg->cra_driver_name, CRYPTO_MAX_ALG_NAME) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (alg->cra_driver_name[0])
		return 0;
	// sizeof counts the terminator, so the suffix takes 9 bytes: "aes" becomes "aes-generic", and
	// the second memcpy also ends the string.
	if (len + sizeof(suffix) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	memcpy(alg->cra_driver_name, alg->cra_name, len);
	memcpy(alg->cra_driver_name + len, suffix, sizeof(suffix));
	return 0;
}

void crypto_destroy_instance(crypto_alg *alg)
{
	auto *inst = (crypto_instance *)alg;
	crypto_template *tmpl = inst->tmpl;
	tmpl->free(inst);
	// Put last: the module reference taken in crypto_remove_spawn keeps the template's free
	// function loaded until it has returned.
	crypto_tmpl_put(tmpl);
}

// The instance held by spawn dies: off the algorithm list and its template, onto the
// caller's list, destroyed through its template when the last reference goes.
void crypto_remove_spawn(crypto_spawn *spawn, list_head *list)
{
	crypto_instance *inst = spawn->inst;
	crypto_template *tmpl = inst->tmpl;

	if (crypto_is_dead(&inst->alg))
		return;
	// Set even when the instance isn't registered yet; __crypto_register_alg then refuses it with
	// -EAGAIN, so nothing gets listed on top of a lost algorithm.
	inst->alg.cra_flags |= CRYPTO_ALG_DEAD;
	if (hlist_unhashed(&inst->list))
		return;
	if (!tmpl || !crypto_tmpl_get(tmpl))
		return;
	crypto_notify(CRYPTO_MSG_ALG_UNREGISTER, &inst->alg);
	list_move(&inst->alg.cra_list, list);
	hlist_del_init(&inst->list);
	inst->alg.cra_destroy = crypto_destroy_instance;
	// crypto_visit_spawns has already moved the spawns of this instance's own users away, so a
	// remaining user would be left pointing at a dying algorithm.
	BUG_ON(!list_empty(&inst->alg.cra_users));
}

// Moves every spawn of users onto visited, depth first through the instances that hold
// them. A spawn whose instance leads to nalg keeps its algorithm (its instance survives);
// the others lose it. True when nalg was reached.
bool crypto_visit_spawns(crypto_alg *alg, list_head *users, list_head *visited, crypto_alg *nalg)
{
	bool reached = false;
	while (!list_empty(users)) {
		crypto_spawn *spawn = list_first_entry(users, crypto_spawn, list);
		crypto_instance *inst = spawn->inst;
		// Moved before the recursion, so the loop always shrinks users, and a holder's spawn comes
		// before those of the instances built on it.
		list_move_tail(&spawn->list, visited);
		// nalg may itself be built on alg. Its spawn keeps its algorithm, and the true result
		// protects each spawn on the path back up.
		if (&inst->alg == nalg) {
			reached = true;
			continue;
		}
		// An instance that leads back to alg would be a cycle and the recursion would not end.
		BUG_ON(&inst->alg == alg);
		if (crypto_visit_spawns(alg, &inst->alg.cra_users, visited, nalg))
			reached = true;
		else
			spawn->alg = nullptr;
	}
	return reached;
}

// Waits for the manager's verdict on a new algorithm (or gives it at once when nothing
// tests algorithms), then drops the test larval.
void crypto_wait_for_test(crypto_larval *larval)
{
	// NOTIFY_STOP means that someone took the test and will report through crypto_alg_tested; zero
	// means nobody did, so the algorithm passes at once.
	int err = crypto_probing_notify(CRYPTO_MSG_ALG_REGISTER, larval->adult);
	if (err != NOTIFY_STOP) {
		if (WARN_ON(err))
			goto out;
		crypto_alg_tested(larval->alg.cra_driver_name, 0);
	}
	err = wait_for_completion_interruptible(&larval->completion);
	WARN_ON(err);
out:
	crypto_larval_kill(&larval->alg);
}

// Lists alg with a test larval in front of it; the caller holds the write lock.
crypto_larval *__crypto_register_alg(crypto_alg *alg)
{
	int ret = -EAGAIN;
	if (crypto_is_dead(alg))
		return ERR_PTR(ret);

	// Checked before any field is reset, so that a listed algorithm keeps its users.
	ret = -EEXIST;
	// Two checks: a pending larval with the same driver name blocks the new one, and a listed
	// algorithm blocks it if one's generic name is the other's driver name. Equal generic names
	// are fine; that is how several implementations of one cipher coexist.
	for (crypto_alg *q : list_entries(&crypto_alg_list, &crypto_alg::cra_list)) {
		if (q == alg)
			return ERR_PTR(ret);
		if (crypto_is_moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			if (!strcmp(alg->cra_driver_name, q->cra_driver_name))
				return ERR_PTR(ret);
			continue;
		}
		if (!strcmp(q->cra_driver_name, alg->cra_name) || !strcmp(q->cra_name, alg->cra_driver_name))
			return ERR_PTR(ret);
	}

	INIT_LIST_HEAD(&alg->cra_users);
	alg->cra_flags &= ~CRYPTO_ALG_TESTED;
	__atomic_store_n(&alg->cra_refcnt.counter, 1, __ATOMIC_SEQ_CST);

	crypto_larval *larval = crypto_larval_alloc(alg->cra_name, alg->cra_flags | CRYPTO_ALG_TESTED, 0);
	if (IS_ERR(larval))
		return larval;
	// The larval holds its own reference to the algorithm under test, so the algorithm can't go
	// away before the verdict.
	larval->adult = crypto_mod_get(alg);
	if (!larval->adult) {
		kfree(larval);
		return ERR_PTR(-ENOENT);
	}
	__atomic_store_n(&larval->alg.cra_refcnt.counter, 1, __ATOMIC_SEQ_CST);
	memcpy(larval->alg.cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	larval->alg.cra_priority = alg->cra_priority;

	list_add(&alg->cra_list, &crypto_alg_list);
	list_add(&larval->alg.cra_list, &crypto_alg_list);
	return larval;
}

crypto_template *__crypto_lookup_template(const char *name)
{
	crypto_template *tmpl = nullptr;
	down_read(&crypto_alg_sem);
	for (crypto_template *q : list_entries(&crypto_template_list, &crypto_template::list)) {
		if (strcmp(q->name, name))
			continue;
		// A template whose module is unloading can't be pinned and is passed over as if it weren't
		// listed. The caller owns the reference on the one returned.
		if (unlikely(!crypto_tmpl_get(q)))
			continue;
		tmpl = q;
		break;
	}
	up_read(&crypto_alg_sem);
	return tmpl;
}

crypto_alg *crypto_spawn_alg(crypto_spawn *spawn)
{
	down_read(&crypto_alg_sem);
	crypto_alg *alg = spawn->alg;
	// The reference has to be taken under the lock; once it is released, the algorithm could be
	// removed and freed.
	crypto_alg *held = alg ? crypto_mod_get(alg) : nullptr;
	up_read(&crypto_alg_sem);
	if (!held) {
		if (alg)
			crypto_shoot_alg(alg);
		return ERR_PTR(-EAGAIN);
	}
	return alg;
}

// Unaligned 32-bit access: the helpers take buffers at any address.
u32 load32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}
void store32(u8 *p, u32 v) { __builtin_memcpy(p, &v, 4); }

}  // namespace

extern "C" {

int crypto_check_alg(crypto_alg *alg)
{
	// Only a power of two minus one passes: 15 & 16 is 0, but 12 & 13 is 12 and fails.
	if (alg->cra_alignmask & (alg->cra_alignmask + 1))
		return -EINVAL;
	if (alg->cra_blocksize > PAGE_SIZE / 8)
		return -EINVAL;
	if (alg->cra_priority < 0)
		return -EINVAL;
	return crypto_set_driver_name(alg);
}

int crypto_register_alg(crypto_alg *alg)
{
	int err = crypto_check_alg(alg);
	if (err)
		return err;

	down_write(&crypto_alg_sem);
	crypto_larval *larval = __crypto_register_alg(alg);
	// Released before waiting, because crypto_alg_tested takes the same lock for writing and would
	// deadlock.
	up_write(&crypto_alg_sem);
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	// The test's result isn't returned: an algorithm that fails stays listed without
	// CRYPTO_ALG_TESTED, and registration still gives 0.
	crypto_wait_for_test(larval);
	return 0;
}

void crypto_alg_tested(const char *name, int err)
{
	LIST_HEAD(list);
	crypto_larval *test = nullptr;

	down_write(&crypto_alg_sem);
	for (crypto_alg *q : list_entries(&crypto_alg_list, &crypto_alg::cra_list)) {
		if (crypto_is_moribund(q) || !crypto_is_larval(q))
			continue;
		if (!strcmp(q->cra_driver_name, name)) {
			test = to_larval(q);
			break;
		}
	}
	if (!test) {
		printk(KERN_ERR "alg: Unexpected test result for %s: %d\n", name, err);
		up_write(&crypto_alg_sem);
		return;
	}

	test->alg.cra_flags |= CRYPTO_ALG_DEAD;
	crypto_alg *alg = test->adult;
	// An empty link means the algorithm was unregistered while its test ran; it must not be marked
	// tested or handed to anyone.
	if (!err && !list_empty(&alg->cra_list)) {
		alg->cra_flags |= CRYPTO_ALG_TESTED;
		for (crypto_alg *q : list_entries(&crypto_alg_list, &crypto_alg::cra_list)) {
			if (q == alg || crypto_is_moribund(q))
				continue;
			if (crypto_is_larval(q)) {
				crypto_larval *larval = to_larval(q);
				// Request larvals waiting for this name get it.
				if (strcmp(alg->cra_name, q->cra_name) && strcmp(alg->cra_driver_name, q->cra_name))
					continue;
				if (larval->adult)
					continue;
				if ((q->cra_flags ^ alg->cra_flags) & larval->mask)
					continue;
				// Each waiting larval gets its own reference, which goes to whoever is waiting on
				// it.
				if (!crypto_mod_get(alg))
					continue;
				larval->adult = alg;
				complete_all(&larval->completion);
				continue;
			}
			if (strcmp(alg->cra_name, q->cra_name))
				continue;
			// A different implementation with higher priority keeps its users. Equal priority
			// doesn't, and the same driver name gives way whatever its priority.
			if (strcmp(alg->cra_driver_name, q->cra_driver_name) && q->cra_priority > alg->cra_priority)
				continue;
			// Instances on the weaker algorithm are rebuilt on the new one when next looked up.
			crypto_remove_spawns(q, &list, alg);
		}
	}
	complete_all(&test->completion);
	up_write(&crypto_alg_sem);
	// Has to wait until the lock is released: destroying an instance can lead to
	// crypto_drop_spawn, which takes it again.
	crypto_remove_final(&list);
}

void crypto_remove_spawns(crypto_alg *alg, list_head *list, crypto_alg *nalg)
{
	// With nalg, only spawns whose masked flag bits nalg also matches are moved; a user needing a
	// synchronous algorithm isn't pulled off for an async one. With a null nalg the flags are
	// compared with themselves, so every spawn goes.
	u32 new_type = (nalg ? nalg : alg)->cra_flags;
	LIST_HEAD(top);
	LIST_HEAD(visited);

	list_head *pos, *n;
	list_for_each_safe(pos, n, &alg->cra_users) {
		crypto_spawn *spawn = list_entry(pos, crypto_spawn, list);
		if ((spawn->alg->cra_flags ^ new_type) & spawn->mask)
			continue;
		list_move_tail(&spawn->list, &top);
	}
	crypto_visit_spawns(alg, &top, &visited, nalg);

	list_for_each_safe(pos, n, &visited) {
		crypto_spawn *spawn = list_entry(pos, crypto_spawn, list);
		if (spawn->alg) {
			// The instance survives, so its spawn returns to the user list of the algorithm it
			// still points to.
			list_move(&spawn->list, &spawn->alg->cra_users);
		} else {
			// visited lives on this stack frame, so the spawn must be unlinked before returning.
			// Its null alg later makes crypto_drop_spawn leave it alone.
			list_del_init(&spawn->list);
			crypto_remove_spawn(spawn, list);
		}
	}
}

int crypto_remove_alg(crypto_alg *alg, list_head *list)
{
	// The caller holds the write lock. An empty link means not listed, and list_del_init below
	// makes a second removal end here too.
	if (unlikely(list_empty(&alg->cra_list)))
		return -ENOENT;
	alg->cra_flags |= CRYPTO_ALG_DEAD;
	crypto_notify(CRYPTO_MSG_ALG_UNREGISTER, alg);
	list_del_init(&alg->cra_list);
	crypto_remove_spawns(alg, list, nullptr);
	return 0;
}

void crypto_remove_final(list_head *list)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, list) {
		crypto_alg *alg = list_entry(pos, crypto_alg, cra_list);
		list_del_init(&alg->cra_list);
		crypto_alg_put(alg);
	}
}

int crypto_unregister_alg(crypto_alg *alg)
{
	LIST_HEAD(list);
	down_write(&crypto_alg_sem);
	int ret = crypto_remove_alg(alg, &list);
	up_write(&crypto_alg_sem);
	if (ret)
		return ret;

	// Only the reference set at registration may be left; a transform or larval still holding one
	// would be using an algorithm about to be destroyed.
	BUG_ON(__atomic_load_n(&alg->cra_refcnt.counter, __ATOMIC_SEQ_CST) != 1);
	if (alg->cra_destroy)
		alg->cra_destroy(alg);
	crypto_remove_final(&list);
	return 0;
}

int crypto_register_template(crypto_template *tmpl)
{
	down_write(&crypto_alg_sem);
	for (crypto_template *q : list_entries(&crypto_template_list, &crypto_template::list)) {
		if (q == tmpl) {
			up_write(&crypto_alg_sem);
			return -EEXIST;
		}
	}
	list_add(&tmpl->list, &crypto_template_list);
	up_write(&crypto_alg_sem);
	crypto_notify(CRYPTO_MSG_TMPL_REGISTER, tmpl);
	return 0;
}

void crypto_unregister_template(crypto_template *tmpl)
{
	LIST_HEAD(users);

	down_write(&crypto_alg_sem);
	// Searched for rather than judged by its own links, which may never have been initialised.
	bool listed = false;
	for (crypto_template *q : list_entries(&crypto_template_list, &crypto_template::list))
		listed |= q == tmpl;
	BUG_ON(!listed);
	list_del_init(&tmpl->list);

	for (hlist_node *node = tmpl->instances.first; node; node = node->next) {
		crypto_instance *inst = container_of(node, crypto_instance, list);
		// This can also take other instances of the same template off the list, when they are
		// built on this one; those end up on users.
		int err = crypto_remove_alg(&inst->alg, &users);
		BUG_ON(err);
	}
	crypto_notify(CRYPTO_MSG_TMPL_UNREGISTER, tmpl);
	up_write(&crypto_alg_sem);

	// The head is read afresh each time because free may release the node. Instances moved to
	// users are no longer here, so none is freed twice.
	while (tmpl->instances.first) {
		crypto_instance *inst = container_of(tmpl->instances.first, crypto_instance, list);
		hlist_del_init(&inst->list);
		BUG_ON(__atomic_load_n(&inst->alg.cra_refcnt.counter, __ATOMIC_SEQ_CST) != 1);
		tmpl->free(inst);
	}
	crypto_remove_final(&users);
}

crypto_template *crypto_lookup_template(const char *name)
{
	crypto_template *tmpl = __crypto_lookup_template(name);
	if (tmpl)
		return tmpl;
	// The module may register the template while loading, so the list is searched a second time.
	// Null means it still isn't there.
	request_module("%s", name);
	return __crypto_lookup_template(name);
}

int crypto_register_instance(crypto_template *tmpl, crypto_instance *inst)
{
	int err = crypto_check_alg(&inst->alg);
	if (err)
		return err;
	inst->alg.cra_module = tmpl->module;

	down_write(&crypto_alg_sem);
	crypto_larval *larval = __crypto_register_alg(&inst->alg);
	if (!IS_ERR(larval)) {
		// Done under the same lock as the listing, so that a removal sees the algorithm and its
		// template link together.
		hlist_add_head(&inst->list, &tmpl->instances);
		inst->tmpl = tmpl;
	}
	up_write(&crypto_alg_sem);
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	crypto_wait_for_test(larval);
	return 0;
}

void *crypto_alloc_instance2(const char *name, crypto_alg *alg, unsigned int head)
{
	// head bytes are reserved in front for a larger structure that embeds the instance, and one
	// spawn fits behind it. The start of the block is returned, and that is the pointer to free.
	auto *p = (char *)kzalloc(head + sizeof(crypto_instance) + sizeof(crypto_spawn), GFP_KERNEL);
	if (!p)
		return ERR_PTR(-ENOMEM);
	auto *inst = (crypto_instance *)(p + head);
	// snprintf returns the full length it wanted, so a result at or above the limit means the name
	// was cut. "cbc" over "aes" gives "cbc(aes)".
	if (snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_name) >=
		    CRYPTO_MAX_ALG_NAME ||
	    snprintf(inst->alg.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_driver_name) >=
		    CRYPTO_MAX_ALG_NAME) {
		kfree(p);
		return ERR_PTR(-ENAMETOOLONG);
	}
	return p;
}

crypto_instance *crypto_alloc_instance(const char *name, crypto_alg *alg)
{
	auto *inst = (crypto_instance *)crypto_alloc_instance2(name, alg, 0);
	if (IS_ERR(inst))
		return inst;
	auto *spawn = (crypto_spawn *)crypto_instance_ctx(inst);
	int err = crypto_init_spawn(spawn, alg, inst, CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_ASYNC);
	if (err) {
		kfree(inst);
		return ERR_PTR(err);
	}
	return inst;
}

int crypto_init_spawn(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst, u32 mask)
{
	int err = -EAGAIN;
	spawn->inst = inst;
	spawn->mask = mask;
	down_write(&crypto_alg_sem);
	// Checked under the lock: an algorithm already on its way out would never tell a new user
	// about its removal. -EAGAIN lets the caller look for another.
	if (!crypto_is_moribund(alg)) {
		list_add(&spawn->list, &alg->cra_users);
		spawn->alg = alg;
		err = 0;
	}
	up_write(&crypto_alg_sem);
	return err;
}

int crypto_init_spawn2(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst,
		       const crypto_type *frontend)
{
	if ((alg->cra_flags ^ frontend->type) & frontend->maskset)
		return -EINVAL;
	spawn->frontend = frontend;
	return crypto_init_spawn(spawn, alg, inst, frontend->maskset);
}

void crypto_drop_spawn(crypto_spawn *spawn)
{
	down_write(&crypto_alg_sem);
	// alg is null if crypto_remove_spawns got there first; the spawn is then already unlinked.
	if (spawn->alg) {
		list_del_init(&spawn->list);
		spawn->alg = nullptr;
	}
	up_write(&crypto_alg_sem);
}

crypto_tfm *crypto_spawn_tfm(crypto_spawn *spawn, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return ERR_CAST(alg);
	crypto_tfm *tfm = ERR_PTR(-EINVAL);
	if (!((alg->cra_flags ^ type) & mask))
		tfm = __crypto_alloc_tfm(alg, type, mask);
	// On success the reference from crypto_spawn_alg stays with the transform; on failure it is
	// given back here.
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

void *crypto_spawn_tfm2(crypto_spawn *spawn)
{
	crypto_alg *alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return ERR_CAST(alg);
	void *tfm = crypto_create_tfm(alg, spawn->frontend);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

int crypto_register_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_register(&crypto_chain, nb);
}

int crypto_unregister_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&crypto_chain, nb);
}

crypto_attr_type *crypto_get_attr_type(rtattr **tb)
{
	rtattr *rta = tb[0];
	if (!rta)
		return ERR_PTR(-ENOENT);
	if (RTA_PAYLOAD(rta) < (int)sizeof(crypto_attr_type))
		return ERR_PTR(-EINVAL);
	if (rta->rta_type != CRYPTOA_TYPE)
		return ERR_PTR(-EINVAL);
	return (crypto_attr_type *)RTA_DATA(rta);
}

int crypto_check_attr_type(rtattr **tb, u32 type)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return PTR_ERR(algt);
	// Only bits set in the requester's mask count, so a mask of 0 accepts any template type.
	if ((algt->type ^ type) & algt->mask)
		return -EINVAL;
	return 0;
}

const char *crypto_attr_alg_name(rtattr *rta)
{
	if (!rta)
		return ERR_PTR(-ENOENT);
	if (RTA_PAYLOAD(rta) < (int)sizeof(struct crypto_attr_alg))
		return ERR_PTR(-EINVAL);
	if (rta->rta_type != CRYPTOA_ALG)
		return ERR_PTR(-EINVAL);
	auto *alga = (struct crypto_attr_alg *)RTA_DATA(rta);
	// Forces an end to the string within the attribute. The returned pointer leads into the
	// attribute and is valid only as long as it is.
	alga->name[CRYPTO_MAX_ALG_NAME - 1] = 0;
	return alga->name;
}

crypto_alg *crypto_attr_alg2(rtattr *rta, const crypto_type *frontend, u32 type, u32 mask)
{
	const char *name = crypto_attr_alg_name(rta);
	if (IS_ERR(name))
		return ERR_CAST(name);
	return crypto_find_alg(name, frontend, type, mask);
}

int crypto_attr_u32(rtattr *rta, u32 *num)
{
	if (!rta)
		return -ENOENT;
	if (RTA_PAYLOAD(rta) < (int)sizeof(struct crypto_attr_u32))
		return -EINVAL;
	if (rta->rta_type != CRYPTOA_U32)
		return -EINVAL;
	*num = ((struct crypto_attr_u32 *)RTA_DATA(rta))->num;
	return 0;
}

void crypto_larval_error(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_lookup(name, type, mask);
	if (!alg)
		return;
	// Wakes those waiting without setting adult, so they find no algorithm instead of sleeping on.
	if (crypto_is_larval(alg))
		complete_all(&to_larval(alg)->completion);
	crypto_mod_put(alg);
}

void crypto_init_queue(crypto_queue *queue, unsigned int max_qlen)
{
	INIT_LIST_HEAD(&queue->list);
	// backlog pointing at the list head means that no request is over the limit.
	queue->backlog = &queue->list;
	queue->qlen = 0;
	queue->max_qlen = max_qlen;
}

int crypto_enqueue_request(crypto_queue *queue, crypto_async_request *request)
{
	int err = -EINPROGRESS;
	// With max_qlen 2 and two requests queued, a third is refused with -EBUSY, or, if it may
	// backlog, is queued with the same code and becomes the backlog mark. The caller must check
	// its own flag to tell the two apart.
	if (unlikely(queue->qlen >= queue->max_qlen)) {
		err = -EBUSY;
		if (!(request->flags & CRYPTO_TFM_REQ_MAY_BACKLOG))
			return err;
		if (queue->backlog == &queue->list)
			queue->backlog = &request->list;
	}
	queue->qlen++;
	list_add_tail(&request->list, &queue->list);
	return err;
}

void *__crypto_dequeue_request(crypto_queue *queue, unsigned int offset)
{
	if (unlikely(!queue->qlen))
		return nullptr;
	queue->qlen--;
	// Each removal frees one place, so the oldest backlogged request moves within the limit.
	// Stepping past the last one reaches the list head, which again means no backlog.
	if (queue->backlog != &queue->list)
		queue->backlog = queue->backlog->next;
	list_head *request = queue->list.next;
	list_del_init(request);
	// offset is how far the request lies inside a larger structure, whose start is returned.
	return (char *)list_entry(request, crypto_async_request, list) - offset;
}

crypto_async_request *crypto_dequeue_request(crypto_queue *queue)
{
	return (crypto_async_request *)__crypto_dequeue_request(queue, 0);
}

int crypto_tfm_in_queue(crypto_queue *queue, crypto_tfm *tfm)
{
	for (crypto_async_request *req : list_entries(&queue->list, &crypto_async_request::list))
		if (req->tfm == tfm)
			return 1;
	return 0;
}

void crypto_xor(u8 *dst, const u8 *src, unsigned int size)
{
	// Ten bytes take two word steps and leave two for the byte loop. Byte order doesn't matter to
	// an exclusive or.
	for (; size >= 4; size -= 4, dst += 4, src += 4)
		store32(dst, load32(dst) ^ load32(src));
	for (; size; size--)
		*dst++ ^= *src++;
}

void crypto_inc(u8 *a, unsigned int size)
{
	// The buffer is one big-endian counter, so work starts at its end and moves forward only on a
	// carry: 00 ff ff ff ff wraps the last word to 0 and ends as 01 00 00 00 00. If everything is
	// ff, the counter wraps to zero.
	u8 *b = a + size;
	for (; size >= 4; size -= 4) {
		b -= 4;
		u32 c = __builtin_bswap32(load32(b)) + 1;
		store32(b, __builtin_bswap32(c));
		if (c)
			return;
	}
	for (; size; size--) {
		u8 c = (u8)(*--b + 1);
		*b = c;
		if (c)
			return;
	}
}

int crypto_wq_init(void)
{
	kcrypto_wq = create_workqueue("crypto");
	return kcrypto_wq ? 0 : -ENOMEM;
}

void crypto_wq_exit(void)
{
	destroy_workqueue(kcrypto_wq);
	kcrypto_wq = nullptr;
}
}

subsys_initcall(crypto_wq_init);
