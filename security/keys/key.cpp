// Keys: the serial tree, the owners' quota records, the type registry, and the life of a key
// from allocation through instantiation, update and revocation to its delayed destruction.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/panic.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

extern "C" {

// Holds keys in a tree ordered by serial number and the owners' quota records in a second tree.
// key_alloc finds the owner, charges the quota and files the key; instantiation gives it a
// payload, wakes those waiting for it and may link it into a keyring. When key_put drops the last
// reference the key stays in the tree until the queued key_cleanup takes it out and frees it. A
// keyring's semaphore is taken before key_construction_mutex, and key_serial_lock guards the
// serial tree.
rb_root key_serial_tree = RB_ROOT;
DEFINE_SPINLOCK(key_serial_lock);
DEFINE_MUTEX(key_construction_mutex);
rb_root key_user_tree = RB_ROOT;
DEFINE_SPINLOCK(key_user_lock);
DECLARE_RWSEM(key_types_sem);

// Two keys are counted from boot (as /proc/key-users shows them) although nothing creates
// them; the quota counts only the keys uid 0 really owns.
key_user root_key_user = {
	.node = {},
	.cons_lock = __MUTEX_INITIALIZER(root_key_user.cons_lock),
	.lock = __SPIN_LOCK_UNLOCKED(root_key_user.lock),
	.usage = ATOMIC_INIT(3),
	.nkeys = ATOMIC_INIT(2),
	.nikeys = ATOMIC_INIT(2),
	.uid = 0,
	.user_ns = &init_user_ns,
	.qnkeys = 0,
	.qnbytes = 0,
};

}  // extern "C"

namespace {

kmem_cache *key_jar;
LIST_HEAD(key_types_list);
void key_cleanup(work_struct *work);
work_struct key_cleanup_task = {0, {&key_cleanup_task.entry, &key_cleanup_task.entry}, key_cleanup};

void atomic_add(atomic_t *v, int n) { __atomic_add_fetch(&v->counter, n, __ATOMIC_SEQ_CST); }

// Uid first, then the name space's identity.
int key_user_cmp(uid_t uid, user_namespace *ns, const key_user *u)
{
	if (uid != u->uid)
		return uid < u->uid ? -1 : 1;
	if (ns != u->user_ns)
		return (unsigned long)ns < (unsigned long)u->user_ns ? -1 : 1;
	return 0;
}

// Returns the record without taking a reference; key_user_lock must be held. On a miss, linkp and
// parentp give the place for a new record, which is valid only until the lock is dropped.
key_user *key_user_lookup_locked(uid_t uid, user_namespace *ns, rb_node ***linkp, rb_node **parentp)
{
	rb_node **p = &key_user_tree.rb_node;
	rb_node *parent = nullptr;
	while (*p) {
		parent = *p;
		key_user *u = rb_entry(parent, key_user, node);
		int c = key_user_cmp(uid, ns, u);
		if (c < 0)
			p = &(*p)->rb_left;
		else if (c > 0)
			p = &(*p)->rb_right;
		else
			return u;
	}
	if (linkp) {
		*linkp = p;
		*parentp = parent;
	}
	return nullptr;
}

// Serials lie in 3..2^30-1 when drawn; a collision walks up past the taken values, computed
// unsigned so that running off the top wraps to 3.
void key_alloc_serial(key *k)
{
	do {
		u32 r;
		get_random_bytes(&r, sizeof(r));
		// The shift is signed, so half of the draws come out negative and are repeated, as are 0,
		// 1 and 2; the rest end below 2^30.
		k->serial = (key_serial_t)r >> 1;
	} while (k->serial < 3);

	spin_lock(&key_serial_lock);
	for (;;) {
		rb_node **p = &key_serial_tree.rb_node;
		rb_node *parent = nullptr;
		bool taken = false;
		while (*p) {
			parent = *p;
			key *x = rb_entry(parent, key, serial_node);
			if (k->serial < x->serial)
				p = &(*p)->rb_left;
			else if (k->serial > x->serial)
				p = &(*p)->rb_right;
			else {
				taken = true;
				break;
			}
		}
		if (!taken) {
			rb_link_node(&k->serial_node, parent, p);
			rb_insert_color(&k->serial_node, &key_serial_tree);
			break;
		}
		// With 10, 11 and 13 in the tree and 10 drawn, 11 is found taken, then 12 is below 13 and
		// ends the walk. The outer loop descends again, because the link position for 12 is not
		// the one found for 10.
		for (;;) {
			k->serial = (key_serial_t)((u32)k->serial + 1);
			if (k->serial < 3) {
				k->serial = 3;
				break;
			}
			parent = rb_next(parent);
			if (!parent || k->serial < rb_entry(parent, key, serial_node)->serial)
				break;
		}
	}
	spin_unlock(&key_serial_lock);
}

// Removes every key nobody refers to any more, one at a time.
void key_cleanup(work_struct *)
{
	// Each round starts again from the lowest serial, because the lock is dropped to free a key
	// and the tree may change meanwhile.
	for (;;) {
		key *k = nullptr;
		spin_lock(&key_serial_lock);
		for (rb_node *n = rb_first(&key_serial_tree); n; n = rb_next(n)) {
			key *x = rb_entry(n, key, serial_node);
			if (key_usage(x) == 0) {
				k = x;
				// Once out of the tree the key can no longer be found by key_lookup or the
				// collection, so the rest is done without the lock.
				rb_erase(n, &key_serial_tree);
				break;
			}
		}
		spin_unlock(&key_serial_lock);
		if (!k)
			return;
		if (test_bit(KEY_FLAG_IN_QUOTA, &k->flags))
			key_quota_return(k->user, 1, k->quotalen);
		atomic_add(&k->user->nkeys, -1);
		if (test_bit(KEY_FLAG_INSTANTIATED, &k->flags))
			atomic_add(&k->user->nikeys, -1);
		key_user_put(k->user);
		if (k->type->destroy)
			k->type->destroy(k);
		kfree(k->description);
		kmem_cache_free(key_jar, k);
	}
}

// Instantiation under the construction mutex; the caller holds the keyring's semaphore.
int __key_instantiate_and_link(key *k, const void *data, size_t datalen, key *keyring,
			       key *authkey, bool *awaken)
{
	int ret = -EBUSY;
	mutex_lock(&key_construction_mutex);
	// The flag is tested under the mutex, so of two callers with the same key one instantiates it
	// and the other gets EBUSY.
	if (!test_bit(KEY_FLAG_INSTANTIATED, &k->flags)) {
		ret = k->type->instantiate(k, data, datalen);
		if (ret == 0) {
			atomic_add(&k->user->nikeys, 1);
			set_bit(KEY_FLAG_INSTANTIATED, &k->flags);
			if (test_and_clear_bit(KEY_FLAG_USER_CONSTRUCT, &k->flags))
				*awaken = true;
			// A failed link is returned as the error, but the key stays instantiated and the
			// authorisation key is revoked all the same.
			if (keyring)
				ret = __key_link(keyring, k);
			if (authkey)
				key_revoke(authkey);
		}
	}
	mutex_unlock(&key_construction_mutex);
	return ret;
}

}  // namespace

extern "C" {

// Reserves one key and len bytes of the owner's quota; EDQUOT when a bound would be reached.
int key_quota_charge(key_user *user, uid_t uid, unsigned len, bool overrun)
{
	unsigned maxkeys = key_quota_keys(uid);
	unsigned maxbytes = key_quota_bytes(uid);
	spin_lock(&user->lock);
	if (!overrun) {
		// With a limit of 200 keys an owner of 198 gets one more and an owner of 199 is refused.
		// The last test catches a byte sum that wraps past zero.
		if ((unsigned)user->qnkeys + 1 >= maxkeys || (unsigned)user->qnbytes + len >= maxbytes ||
		    (unsigned)user->qnbytes + len < (unsigned)user->qnbytes) {
			spin_unlock(&user->lock);
			return -EDQUOT;
		}
	}
	user->qnkeys++;
	user->qnbytes += (int)len;
	spin_unlock(&user->lock);
	return 0;
}

void key_quota_return(key_user *user, unsigned nkeys, unsigned len)
{
	spin_lock(&user->lock);
	user->qnkeys -= (int)nkeys;
	user->qnbytes -= (int)len;
	spin_unlock(&user->lock);
}


unsigned key_quota_keys(uid_t uid) { return uid ? key_quota_maxkeys : key_quota_root_maxkeys; }

unsigned key_quota_bytes(uid_t uid) { return uid ? key_quota_maxbytes : key_quota_root_maxbytes; }

user_namespace *key_cred_user_ns(const cred *c) { return c->user->user_ns; }

long key_now(void) { return (long)current_kernel_time().tv_sec; }

// Searches, and on a miss allocates with the spinlock dropped, since the allocation may sleep. The
// search is then repeated, because another caller may have added the same record meanwhile. The
// record comes back in *out with one reference for the caller.
int key_user_find(uid_t uid, user_namespace *ns, key_user **out)
{
	key_user *fresh = nullptr;
	for (;;) {
		rb_node **link = nullptr, *parent = nullptr;
		spin_lock(&key_user_lock);
		key_user *u = key_user_lookup_locked(uid, ns, &link, &parent);
		if (u) {
			atomic_add(&u->usage, 1);
			spin_unlock(&key_user_lock);
			kfree(fresh);
			*out = u;
			return 0;
		}
		if (fresh) {
			rb_link_node(&fresh->node, parent, link);
			rb_insert_color(&fresh->node, &key_user_tree);
			spin_unlock(&key_user_lock);
			*out = fresh;
			return 0;
		}
		spin_unlock(&key_user_lock);
		fresh = (key_user *)kzalloc(sizeof(*fresh), GFP_KERNEL);
		if (!fresh)
			return -ENOMEM;
		mutex_init(&fresh->cons_lock);
		spin_lock_init(&fresh->lock);
		fresh->usage.counter = 1;
		fresh->uid = uid;
		fresh->user_ns = get_user_ns(ns);
	}
}

void key_user_put(key_user *user)
{
	// The lock is taken when the count falls to zero, and key_user_find raises counts under the
	// same lock, so a record on its way out cannot be picked up again.
	if (atomic_dec_and_lock(&user->usage, &key_user_lock)) {
		rb_erase(&user->node, &key_user_tree);
		spin_unlock(&key_user_lock);
		put_user_ns(user->user_ns);
		kfree(user);
	}
}

// Returns a key with one reference, which belongs to the caller, or an error pointer. The key has
// no payload yet and must still be instantiated. It keeps its reference on the owner's record
// until key_cleanup.
key *key_alloc(key_type *type, const char *desc, uid_t uid, gid_t gid, const cred *c,
	       key_perm_t perm, unsigned long flags)
{
	if (!desc || !*desc)
		return (key *)ERR_PTR(-EINVAL);
	size_t desclen = strlen(desc) + 1;
	// The charge covers the type's default payload size and the description with its end byte: a
	// default of 32 and the description "abc" give 36.
	unsigned quotalen = (unsigned)(type->def_datalen + desclen);

	key_user *user;
	int ret = key_user_find(uid, key_cred_user_ns(c), &user);
	if (ret)
		return (key *)ERR_PTR(ret);
	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA)) {
		ret = key_quota_charge(user, uid, quotalen, flags & KEY_ALLOC_QUOTA_OVERRUN);
		if (ret) {
			key_user_put(user);
			return (key *)ERR_PTR(ret);
		}
	}

	key *k = (key *)kmem_cache_alloc(key_jar, GFP_KERNEL);
	char *d = k ? (char *)kmemdup(desc, desclen, GFP_KERNEL) : nullptr;
	if (!d) {
		if (k)
			kmem_cache_free(key_jar, k);
		if (!(flags & KEY_ALLOC_NOT_IN_QUOTA))
			key_quota_return(user, 1, quotalen);
		key_user_put(user);
		return (key *)ERR_PTR(-ENOMEM);
	}
	memset(k, 0, sizeof(*k));
	k->usage.counter = 1;
	init_rwsem(&k->sem);
	k->type = type;
	k->user = user;
	k->quotalen = (unsigned short)quotalen;
	k->datalen = (unsigned short)type->def_datalen;
	k->uid = uid;
	k->gid = gid;
	k->perm = perm;
	k->description = d;
	if (!(flags & KEY_ALLOC_NOT_IN_QUOTA))
		set_bit(KEY_FLAG_IN_QUOTA, &k->flags);
	atomic_add(&user->nkeys, 1);
	// Filing comes last: once in the tree the key is visible to lookups and walks, so its fields
	// must be complete.
	key_alloc_serial(k);
	return k;
}

int key_payload_reserve(key *k, size_t datalen)
{
	// Just the difference is charged: going from 10 to 25 bytes charges 15, and shrinking gives
	// bytes back without a limit test. A key outside the quota merely records its new length.
	int delta = (int)datalen - k->datalen;
	if (delta != 0 && test_bit(KEY_FLAG_IN_QUOTA, &k->flags)) {
		unsigned maxbytes = key_quota_bytes(k->user->uid);
		spin_lock(&k->user->lock);
		if (delta > 0 && ((unsigned)k->user->qnbytes + (unsigned)delta >= maxbytes ||
				  (unsigned)k->user->qnbytes + (unsigned)delta < (unsigned)k->user->qnbytes)) {
			spin_unlock(&k->user->lock);
			return -EDQUOT;
		}
		k->user->qnbytes += delta;
		k->quotalen = (unsigned short)(k->quotalen + delta);
		spin_unlock(&k->user->lock);
	}
	k->datalen = (unsigned short)datalen;
	return 0;
}

int key_instantiate_and_link(key *k, const void *data, size_t datalen, key *keyring, key *authkey)
{
	bool awaken = false;
	if (keyring)
		down_write(&keyring->sem);
	int ret = __key_instantiate_and_link(k, data, datalen, keyring, authkey, &awaken);
	if (keyring)
		up_write(&keyring->sem);
	// Waiters are woken after the mutex and semaphore are free, so they do not run straight into
	// them.
	if (awaken)
		wake_up_bit(&k->flags, KEY_FLAG_USER_CONSTRUCT);
	return ret;
}

// Completes construction without a payload: the key is marked negative and expires after timeout
// seconds. A key that is already instantiated is left alone and gives EBUSY.
int key_negate_and_link(key *k, unsigned timeout, key *keyring, key *authkey)
{
	bool awaken = false;
	int ret = -EBUSY;
	if (keyring)
		down_write(&keyring->sem);
	mutex_lock(&key_construction_mutex);
	if (!test_bit(KEY_FLAG_INSTANTIATED, &k->flags)) {
		atomic_add(&k->user->nikeys, 1);
		// The negative mark goes first, so that nobody sees an instantiated key without learning
		// that it has no payload.
		set_bit(KEY_FLAG_NEGATIVE, &k->flags);
		set_bit(KEY_FLAG_INSTANTIATED, &k->flags);
		k->expiry = key_now() + (long)timeout;
		key_schedule_gc(k->expiry + (long)key_gc_delay);
		if (test_and_clear_bit(KEY_FLAG_USER_CONSTRUCT, &k->flags))
			awaken = true;
		ret = 0;
		if (keyring)
			ret = __key_link(keyring, k);
		if (authkey)
			key_revoke(authkey);
	}
	mutex_unlock(&key_construction_mutex);
	if (keyring)
		up_write(&keyring->sem);
	if (awaken)
		wake_up_bit(&k->flags, KEY_FLAG_USER_CONSTRUCT);
	return ret;
}

int key_update(key_ref_t key_ref, const void *payload, size_t plen)
{
	key *k = key_ref_to_ptr(key_ref);
	int ret = key_task_permission(key_ref, current->cred, KEY_WRITE);
	if (ret < 0)
		return ret;
	if (!k->type->update)
		return -EOPNOTSUPP;
	down_write(&k->sem);
	ret = k->type->update(k, payload, plen);
	if (ret == 0)
		clear_bit(KEY_FLAG_NEGATIVE, &k->flags);
	up_write(&k->sem);
	return ret;
}

// Updates the key of this type and description if the keyring has one and the type can update;
// otherwise it makes a new key and links it. The caller gets a counted reference or an error
// pointer.
key_ref_t key_create_or_update(key_ref_t keyring_ref, const char *type, const char *description,
			       const void *payload, size_t plen, key_perm_t perm, unsigned long flags)
{
	const cred *c = current->cred;
	key *keyring = key_ref_to_ptr(keyring_ref);
	key_type *ktype = key_type_lookup(type);
	if (IS_ERR(ktype))
		return (key_ref_t)ERR_PTR(-ENODEV);
	key_ref_t key_ref = (key_ref_t)ERR_PTR(-EINVAL);
	if (!ktype->match || !ktype->instantiate)
		goto error_type;
	key_ref = (key_ref_t)ERR_PTR(-ENOTDIR);
	if (keyring->type != &key_type_keyring)
		goto error_type;

	// Held from the search to the link, so that two callers cannot both miss and add the same key.
	down_write(&keyring->sem);
	{
		int ret = key_task_permission(keyring_ref, c, KEY_WRITE);
		if (ret < 0) {
			key_ref = (key_ref_t)ERR_PTR(ret);
			goto error_keyring;
		}
	}
	if (ktype->update) {
		key_ref = __keyring_search_one(keyring_ref, ktype, description, 0);
		if (!IS_ERR(key_ref)) {
			up_write(&keyring->sem);
			key_type_put(ktype);
			key *k = key_ref_to_ptr(key_ref);
			int ret = key_task_permission(key_ref, c, KEY_WRITE);
			if (ret == 0) {
				down_write(&k->sem);
				ret = k->type->update(k, payload, plen);
				if (ret == 0)
					clear_bit(KEY_FLAG_NEGATIVE, &k->flags);
				up_write(&k->sem);
			}
			if (ret < 0) {
				key_ref_put(key_ref);
				return (key_ref_t)ERR_PTR(ret);
			}
			return key_ref;
		}
	}

	if (perm == (key_perm_t)-1) {
		perm = KEY_POS_VIEW | KEY_POS_SEARCH | KEY_POS_LINK | KEY_POS_SETATTR;
		perm |= KEY_USR_VIEW | KEY_USR_SEARCH | KEY_USR_LINK | KEY_USR_SETATTR;
		if (ktype->read)
			perm |= KEY_POS_READ | KEY_USR_READ;
		if (ktype == &key_type_keyring || ktype->update)
			perm |= KEY_USR_WRITE;
	}
	{
		key *k = key_alloc(ktype, description, c->fsuid, c->fsgid, c, perm, flags);
		if (IS_ERR(k)) {
			key_ref = (key_ref_t)k;
			goto error_keyring;
		}
		bool awaken = false;
		int ret = __key_instantiate_and_link(k, payload, plen, keyring, nullptr, &awaken);
		if (ret < 0) {
			key_put(k);
			key_ref = (key_ref_t)ERR_PTR(ret);
			goto error_keyring;
		}
		key_ref = make_key_ref(k, is_key_possessed(keyring_ref));
	}

// A successful creation falls through here as well; the labels release in the reverse order of
// taking.
error_keyring:
	up_write(&keyring->sem);
error_type:
	key_type_put(ktype);
	return key_ref;
}

void key_revoke(key *k)
{
	// Nesting level 1 tells the lock checker that another key's semaphore may already be held, as
	// when an authorisation key is revoked while the destination keyring is locked.
	down_write_nested(&k->sem, 1);
	if (!test_and_set_bit(KEY_FLAG_REVOKED, &k->flags) && k->type->revoke)
		k->type->revoke(k);
	long now = key_now();
	// An expiry of zero means the key does not expire. Setting it to now lets the collection treat
	// the revoked key as expired once the delay has passed; an earlier expiry is kept.
	if (k->expiry == 0 || k->expiry > now) {
		k->expiry = now;
		key_schedule_gc(now + (long)key_gc_delay);
	}
	up_write(&k->sem);
}

void key_put(key *k)
{
	// The key is not freed here: the work item does that later, outside whatever locks the caller
	// holds.
	if (k && __atomic_sub_fetch(&k->usage.counter, 1, __ATOMIC_SEQ_CST) == 0)
		schedule_work(&key_cleanup_task);
}

key *key_lookup(key_serial_t id)
{
	key *found = nullptr;
	spin_lock(&key_serial_lock);
	for (rb_node *n = key_serial_tree.rb_node; n;) {
		key *k = rb_entry(n, key, serial_node);
		if (id < k->serial)
			n = n->rb_left;
		else if (id > k->serial)
			n = n->rb_right;
		else {
			// A dying key is already gone as far as callers can tell.
			if (key_usage(k) > 0) {
				key_get(k);
				found = k;
			}
			break;
		}
	}
	spin_unlock(&key_serial_lock);
	return found ? found : (key *)ERR_PTR(-ENOKEY);
}

// A null key passes. The expiry second itself already counts as expired: with an expiry of 500 the
// key is refused at 500.
int key_validate(key *k)
{
	if (!k)
		return 0;
	if (test_bit(KEY_FLAG_REVOKED, &k->flags) || test_bit(KEY_FLAG_DEAD, &k->flags))
		return -EKEYREVOKED;
	if (k->expiry && key_now() >= k->expiry)
		return -EKEYEXPIRED;
	return 0;
}

// One class of bits is chosen and the others do not count, so an owner is judged by the user bits
// even where the bits for others grant more. Possession then adds its own bits. With perm
// 0x04010000 the owner has 0x01, or 0x05 when also possessing the key. Access needs every
// requested bit.
int key_task_permission(key_ref_t key_ref, const cred *c, key_perm_t perm)
{
	const key *k = key_ref_to_ptr(key_ref);
	key_perm_t kperm;
	if (k->user->user_ns != key_cred_user_ns(c))
		kperm = k->perm;
	else if (k->uid == c->fsuid)
		kperm = k->perm >> 16;
	else if (k->gid != (gid_t)-1 && (k->perm & KEY_GRP_ALL) &&
		 (k->gid == c->fsgid || groups_search(c->group_info, k->gid)))
		kperm = k->perm >> 8;
	else
		kperm = k->perm;
	kperm &= KEY_ALL;
	if (is_key_possessed(key_ref))
		kperm |= (k->perm >> 24) & KEY_ALL;
	kperm &= perm & KEY_ALL;
	return kperm == (perm & KEY_ALL) ? 0 : -EACCES;
}

// On success it returns with key_types_sem held for reading, so the type cannot be unregistered
// until key_type_put. On failure the semaphore is already released and key_type_put must not be
// called.
key_type *key_type_lookup(const char *type)
{
	down_read(&key_types_sem);
	for (key_type *ktype : list_entries(&key_types_list, &key_type::link)) {
		if (strcmp(ktype->name, type) == 0)
			return ktype;
	}
	up_read(&key_types_sem);
	return (key_type *)ERR_PTR(-ENOKEY);
}

void key_type_put(key_type *) { up_read(&key_types_sem); }

int register_key_type(key_type *ktype)
{
	int ret = 0;
	down_write(&key_types_sem);
	for (key_type *p : list_entries(&key_types_list, &key_type::link)) {
		if (strcmp(p->name, ktype->name) == 0) {
			ret = -EEXIST;
			break;
		}
	}
	if (!ret)
		list_add(&ktype->link, &key_types_list);
	up_write(&key_types_sem);
	return ret;
}
EXPORT_SYMBOL(register_key_type);

void unregister_key_type(key_type *ktype)
{
	down_write(&key_types_sem);
	list_del_init(&ktype->link);
	spin_lock(&key_serial_lock);
	for (rb_node *n = rb_first(&key_serial_tree); n; n = rb_next(n)) {
		key *k = rb_entry(n, key, serial_node);
		if (k->type == ktype) {
			// Later calls through k->type must no longer reach the functions of the type that is
			// going away.
			k->type = &key_type_dead;
			set_bit(KEY_FLAG_DEAD, &k->flags);
		}
	}
	spin_unlock(&key_serial_lock);
	// Lets RCU readers that may still be using a payload finish before the payloads are destroyed.
	synchronize_rcu();
	// Each payload is destroyed once, here; the dead type has nothing left to destroy later.
	spin_lock(&key_serial_lock);
	for (rb_node *n = rb_first(&key_serial_tree); n; n = rb_next(n)) {
		key *k = rb_entry(n, key, serial_node);
		if (k->type == &key_type_dead && test_bit(KEY_FLAG_DEAD, &k->flags) &&
		    k->payload.x[0] != 0xbdbdbdbdUL) {
			if (ktype->destroy)
				ktype->destroy(k);
			memset(&k->payload, 0xbd, sizeof(k->payload));
		}
	}
	spin_unlock(&key_serial_lock);
	up_write(&key_types_sem);
	// Starts the collection at once, so that keyrings lose their links to the dead keys.
	key_schedule_gc(key_now());
}
EXPORT_SYMBOL(unregister_key_type);

// Must run before the first key is allocated. The built-in types go on the list directly, and uid
// 0's record is linked as the root of a still empty tree, so no search is needed.
void key_init(void)
{
	key_jar = kmem_cache_create("key_jar", sizeof(key), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	list_add_tail(&key_type_keyring.link, &key_types_list);
	list_add_tail(&key_type_dead.link, &key_types_list);
	list_add_tail(&key_type_user.link, &key_types_list);
	rb_link_node(&root_key_user.node, nullptr, &key_user_tree.rb_node);
	rb_insert_color(&root_key_user.node, &key_user_tree);
}

}  // extern "C"
