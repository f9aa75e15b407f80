// Keyrings: keys whose payload is a list of links to other keys. Readers walk the lists
// under RCU; writers hold the keyring's semaphore and publish a new list, or append in place.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

// Links sit in a counted array reached through the keyring's payload. A change either fills a
// spare slot and raises the count, or publishes another array or null and retires the old one
// through call_rcu; the callback chosen decides whether none, one or all of its links are dropped.
// Searches and the cycle check walk nested keyrings with a small explicit stack inside one RCU
// read section. __key_link expects its caller to hold the keyring's semaphore and takes the
// linking semaphore inside it. Keyrings with a description are also on hash buckets under
// keyring_name_lock, where find_keyring_by_name looks them up.
static_assert(sizeof(keyring_list) == 16);

namespace {

// Size of the explicit walk stacks. Past it keyring_detect_cycle fails with -ELOOP, while
// keyring_search_aux leaves the deeper keyrings out.
constexpr int KEYRING_SEARCH_MAX_DEPTH = 6;
// Must stay a power of two, because keyring_hash masks with this value minus one.
constexpr int KEYRING_NAME_HASH_SIZE = 32;
// Bound in bytes on the header plus its slots. With a 16-byte header and 8-byte pointers, growth
// in steps of four ends at 508 slots (4080 bytes), as 512 would need 4112.
constexpr size_t KEYRING_LIST_LIMIT = 4096;

list_head keyring_name_hash[KEYRING_NAME_HASH_SIZE];
bool keyring_name_hash_ready;
DEFINE_RWLOCK(keyring_name_lock);
// Serialises linking, so that two links made at once cannot close a cycle between them.
DECLARE_RWSEM(keyring_serialise_link_sem);

// Adds up the bytes and keeps the low five bits: "ab" gives 97 + 98 = 195, and 195 & 31 is bucket
// 3. "ba" lands there too, so a lookup must still compare the whole name.
int keyring_hash(const char *desc)
{
	unsigned bucket = 0;
	for (; *desc; desc++)
		bucket += (unsigned char)*desc;
	return (int)(bucket & (KEYRING_NAME_HASH_SIZE - 1));
}

void name_hash_init(void)
{
	// The caller holds keyring_name_lock for writing. A second initialisation would empty the
	// buckets and lose the keyrings already on them.
	if (keyring_name_hash_ready)
		return;
	for (auto &h : keyring_name_hash)
		INIT_LIST_HEAD(&h);
	keyring_name_hash_ready = true;
}

// For readers inside rcu_read_lock; the list may be freed once they leave it. Writers holding the
// semaphore read the pointer directly.
keyring_list *klist_of(const key *keyring) { return rcu_dereference(keyring->payload.subscriptions); }

unsigned short klist_count(const keyring_list *klist)
{
	// Pairs with the release store in __key_link: whoever sees the raised count also sees the key
	// stored in the new slot.
	return __atomic_load_n(&klist->nkeys, __ATOMIC_ACQUIRE);
}

keyring_list *klist_alloc(unsigned short maxkeys)
{
	// The slots are left unset, so the caller must fill them before raising nkeys or publishing
	// the list. The allocation may sleep, which rules out calling this under a spin lock or in an
	// RCU read section.
	auto *klist = (keyring_list *)kmalloc(sizeof(keyring_list) + maxkeys * sizeof(key *), GFP_KERNEL);
	if (klist) {
		klist->maxkeys = maxkeys;
		klist->nkeys = 0;
		// Means that no link is to be dropped: nkeys never exceeds maxkeys, so this index fails
		// the test in klist_unlink_rcu until a writer sets a real one.
		klist->delkey = maxkeys;
	}
	return klist;
}

// For a list that was outgrown: its references moved to the larger copy, so only the memory goes.
void klist_free_rcu(rcu_head *rcu) { kfree(container_of(rcu, keyring_list, rcu)); }

// The old list after an unlink or a replacement: drops the one link that went away.
void klist_unlink_rcu(rcu_head *rcu)
{
	auto *klist = container_of(rcu, keyring_list, rcu);
	if (klist->delkey < klist->nkeys)
		key_put(klist->keys[klist->delkey]);
	kfree(klist);
}

// A list nobody uses any more: drops every link.
void klist_clear_rcu(rcu_head *rcu)
{
	auto *klist = container_of(rcu, keyring_list, rcu);
	for (int i = klist->nkeys - 1; i >= 0; i--)
		key_put(klist->keys[i]);
	kfree(klist);
}

bool key_is_revoked(const key *k) { return test_bit(KEY_FLAG_REVOKED, &k->flags); }

// An expiry of 0 means the key does not expire; otherwise it counts as expired from that very
// second.
bool key_is_expired(const key *k, long now) { return k->expiry && now >= k->expiry; }

// Walks the tree below top; EDEADLK when keyring is in it, ELOOP when it nests too deep.
int keyring_detect_cycle(const key *keyring, const key *top)
{
	// Each entry keeps a list and the slot of the nested keyring entered from it, so that the walk
	// can resume at the slot after it.
	struct {
		keyring_list *klist;
		int kix;
	} stack[KEYRING_SEARCH_MAX_DEPTH];
	int sp = 0;
	int ret = 0;
	keyring_list *klist;
	int kix;

	// One read section covers the whole walk, because the stack holds list pointers that a writer
	// may replace meanwhile; call_rcu keeps them allocated until the section ends.
	rcu_read_lock();
	const key *subtree = top;
descend:
	if (key_is_revoked(subtree))
		goto not_this_keyring;
	klist = klist_of(subtree);
	if (!klist)
		goto not_this_keyring;
	kix = 0;
ascend:
	for (; kix < klist_count(klist); kix++) {
		key *k = klist->keys[kix];
		// Tested before the depth, so a cycle is reported as such even at the deepest level
		// reached.
		if (k == keyring) {
			ret = -EDEADLK;
			goto out;
		}
		if (k->type == &key_type_keyring) {
			// Six keyrings nested in a chain below top fill the stack; a seventh gives -ELOOP, and
			// the link is refused because the rest of the tree was not examined.
			if (sp >= KEYRING_SEARCH_MAX_DEPTH) {
				ret = -ELOOP;
				goto out;
			}
			stack[sp].klist = klist;
			stack[sp].kix = kix;
			sp++;
			subtree = k;
			goto descend;
		}
	}
not_this_keyring:
	if (sp > 0) {
		sp--;
		klist = stack[sp].klist;
		kix = stack[sp].kix + 1;
		goto ascend;
	}
out:
	rcu_read_unlock();
	return ret;
}

// A link the collector drops: to a dead key, or to one expired at limit.
bool key_is_dead(const key *k, long limit)
{
	return test_bit(KEY_FLAG_DEAD, &k->flags) || (k->expiry > 0 && k->expiry <= limit);
}

int keyring_instantiate(key *keyring, const void *, size_t datalen)
{
	// A new keyring takes no initial data and gets no list here, so a null list pointer has to be
	// read as an empty keyring everywhere.
	if (datalen != 0)
		return -EINVAL;
	if (keyring->description) {
		write_lock(&keyring_name_lock);
		name_hash_init();
		list_add_tail(&keyring->type_data.link, &keyring_name_hash[keyring_hash(keyring->description)]);
		write_unlock(&keyring_name_lock);
	}
	return 0;
}

int keyring_match(const key *keyring, const void *description)
{
	return keyring->description && strcmp(keyring->description, (const char *)description) == 0;
}

void keyring_revoke(key *keyring)
{
	keyring_list *klist = keyring->payload.subscriptions;
	if (key_payload_reserve(keyring, 0) < 0)
		return;
	if (klist) {
		// New readers find no list from here on; those already walking the old one keep it, and
		// its links, until their read section ends.
		rcu_assign_pointer(keyring->payload.subscriptions, nullptr);
		call_rcu(&klist->rcu, klist_clear_rcu);
	}
}

void keyring_destroy(key *keyring)
{
	// list_del follows the link's pointers, so a keyring whose link was never put on a bucket must
	// not reach it; a null next tells.
	if (keyring->description && keyring->type_data.link.next) {
		// Waits for name lookups that may be looking at this key on its bucket. Such a lookup
		// passes over it when its usage has reached zero.
		write_lock(&keyring_name_lock);
		list_del(&keyring->type_data.link);
		write_unlock(&keyring_name_lock);
	}
	keyring_list *klist = keyring->payload.subscriptions;
	if (klist) {
		for (int i = klist->nkeys - 1; i >= 0; i--)
			key_put(klist->keys[i]);
		kfree(klist);
	}
}

void keyring_describe(const key *keyring, seq_file *m)
{
	seq_puts(m, keyring->description ? keyring->description : "[anon]");
	rcu_read_lock();
	const keyring_list *klist = klist_of(keyring);
	if (klist)
		seq_printf(m, ": %u/%u", klist->nkeys, klist->maxkeys);
	else
		seq_puts(m, ": empty");
	rcu_read_unlock();
}

// The serials of the linked keys in list order; a short buffer may cut the last one.
long keyring_read(const key *keyring, char __user *buffer, size_t buflen)
{
	const keyring_list *klist = keyring->payload.subscriptions;
	if (!klist)
		return 0;
	// The full size is returned even when less is copied, so a caller can learn how much room it
	// needs. With three links and 4-byte serials, a 10-byte buffer receives 4, 4 and 2 bytes and
	// the result is 12.
	long qty = (long)klist->nkeys * (long)sizeof(key_serial_t);
	if (!buffer || buflen == 0)
		return qty;
	size_t left = buflen < (size_t)qty ? buflen : (size_t)qty;
	for (int i = 0; left > 0; i++) {
		key_serial_t serial = klist->keys[i]->serial;
		size_t n = left < sizeof(serial) ? left : sizeof(serial);
		if (copy_to_user(buffer, &serial, n) != 0)
			return -EFAULT;
		buffer += n;
		left -= n;
	}
	return qty;
}

}  // namespace

extern "C" {

// def_datalen covers the bare list header, and each link adds one pointer to it: three links make
// 16 + 3 * 8 = 40 bytes. Linking, unlinking and collecting must all keep to this sum.
key_type key_type_keyring = {
	.name = "keyring",
	.def_datalen = sizeof(keyring_list),
	.instantiate = keyring_instantiate,
	.update = nullptr,
	.match = keyring_match,
	.revoke = keyring_revoke,
	.destroy = keyring_destroy,
	.describe = keyring_describe,
	.read = keyring_read,
	.request_key = nullptr,
	.link = {},
};

// Returns an error pointer on failure, so callers test with IS_ERR. The possessor gets every right
// except changing attributes, the owning user gets them all; dest, when given, is a keyring to
// link the new one into.
key *keyring_alloc(const char *description, uid_t uid, gid_t gid, const cred *c,
		   unsigned long flags, key *dest)
{
	key *keyring = key_alloc(&key_type_keyring, description, uid, gid, c,
				 (KEY_POS_ALL & ~KEY_POS_SETATTR) | KEY_USR_ALL, flags);
	if (!IS_ERR(keyring)) {
		int ret = key_instantiate_and_link(keyring, nullptr, 0, dest, nullptr);
		if (ret < 0) {
			key_put(keyring);
			keyring = (key *)ERR_PTR(ret);
		}
	}
	return keyring;
}

// The caller holds keyring->sem for writing. The list takes its own reference to k, and the caller
// keeps the one it has.
int __key_link(key *keyring, key *k)
{
	if (key_is_revoked(keyring))
		return -EKEYREVOKED;
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;

	// Held from the cycle check until the link is published. Otherwise A into B and B into A could
	// both pass the check and then both be linked.
	down_write(&keyring_serialise_link_sem);
	int ret = 0;
	if (k->type == &key_type_keyring) {
		// The walk compares only the keys found below k, so linking a keyring to itself needs its
		// own test.
		ret = k == keyring ? -EDEADLK : keyring_detect_cycle(keyring, k);
		if (ret < 0)
			goto out;
	}

	{
		// A link to a key of the same type and description is replaced in place.
		keyring_list *klist = keyring->payload.subscriptions;
		if (klist && klist->nkeys) {
			for (int i = klist->nkeys - 1; i >= 0; i--) {
				key *x = klist->keys[i];
				if (x->type != k->type || strcmp(x->description, k->description) != 0)
					continue;
				// Readers may be using the old slot, so it is not overwritten; a copy of the same
				// capacity is changed instead. The number of links stays the same and no payload
				// needs reserving.
				keyring_list *nklist = klist_alloc(klist->maxkeys);
				if (!nklist) {
					ret = -ENOMEM;
					goto out;
				}
				memcpy(nklist->keys, klist->keys, klist->nkeys * sizeof(key *));
				nklist->nkeys = klist->nkeys;
				// Only the new key gains a reference. Those of the copied links pass to the new
				// list along with the pointers.
				nklist->keys[i] = key_get(k);
				rcu_assign_pointer(keyring->payload.subscriptions, nklist);
				// Names the replaced link, which klist_unlink_rcu drops after the grace period,
				// when no reader can still be looking at it through the old list.
				klist->delkey = (unsigned short)i;
				call_rcu(&klist->rcu, klist_unlink_rcu);
				goto out;
			}
		}

		// Room for one more pointer is charged before the list changes; a later failure to grow
		// the list gives it back below.
		ret = key_payload_reserve(keyring, keyring->datalen + sizeof(key *));
		if (ret < 0)
			goto out;

		if (klist && klist->nkeys < klist->maxkeys) {
			// The key must be in its slot before the count covers it, since readers walk this same
			// list without the semaphore.
			klist->keys[klist->nkeys] = key_get(k);
			__atomic_store_n(&klist->nkeys, (unsigned short)(klist->nkeys + 1), __ATOMIC_RELEASE);
			goto out;
		}

		// Growth is by four slots: an empty keyring starts with 4, a full list of 4 is replaced by
		// one of 8.
		unsigned max = klist ? klist->maxkeys + 4U : 4U;
		if (max > 65535 || sizeof(keyring_list) + max * sizeof(key *) > KEYRING_LIST_LIMIT) {
			ret = -ENFILE;
		} else {
			keyring_list *nklist = klist_alloc((unsigned short)max);
			if (!nklist) {
				ret = -ENOMEM;
			} else {
				unsigned short n = klist ? klist->nkeys : 0;
				if (n)
					memcpy(nklist->keys, klist->keys, n * sizeof(key *));
				nklist->keys[n] = key_get(k);
				nklist->nkeys = (unsigned short)(n + 1);
				// The old list's references now belong to the copy, hence klist_free_rcu, which
				// drops none.
				rcu_assign_pointer(keyring->payload.subscriptions, nklist);
				if (klist)
					call_rcu(&klist->rcu, klist_free_rcu);
			}
		}
		if (ret < 0)
			key_payload_reserve(keyring, keyring->datalen - sizeof(key *));
	}
out:
	up_write(&keyring_serialise_link_sem);
	return ret;
}

int key_link(key *keyring, key *k)
{
	down_write(&keyring->sem);
	int ret = __key_link(keyring, k);
	up_write(&keyring->sem);
	return ret;
}

// Removes the link to exactly this key, found by address and not by description; -ENOENT when
// there is none.
int key_unlink(key *keyring, key *k)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	keyring_list *klist = keyring->payload.subscriptions;
	int at = -1;
	for (int i = 0; klist && i < klist->nkeys; i++) {
		if (klist->keys[i] == k) {
			at = i;
			break;
		}
	}
	if (at < 0) {
		up_write(&keyring->sem);
		return -ENOENT;
	}
	// When this fails, the old list is still in place and the key remains linked.
	keyring_list *nklist = klist_alloc(klist->maxkeys);
	if (!nklist) {
		up_write(&keyring->sem);
		return -ENOMEM;
	}
	// Copies around the removed slot: with five links and at = 2, slots 0 and 1 stay put and slots
	// 3 and 4 move to 2 and 3. Removing the last link leaves an empty list, not a null one.
	memcpy(nklist->keys, klist->keys, at * sizeof(key *));
	memcpy(nklist->keys + at, klist->keys + at + 1, (klist->nkeys - at - 1) * sizeof(key *));
	nklist->nkeys = (unsigned short)(klist->nkeys - 1);
	key_payload_reserve(keyring, keyring->datalen - sizeof(key *));
	rcu_assign_pointer(keyring->payload.subscriptions, nklist);
	up_write(&keyring->sem);
	// The old list can still be changed after the semaphore is released: it is no longer
	// published, and readers do not look at delkey.
	klist->delkey = (unsigned short)at;
	call_rcu(&klist->rcu, klist_unlink_rcu);
	return 0;
}

int keyring_clear(key *keyring)
{
	if (keyring->type != &key_type_keyring)
		return -ENOTDIR;
	down_write(&keyring->sem);
	keyring_list *klist = keyring->payload.subscriptions;
	if (klist) {
		key_payload_reserve(keyring, sizeof(keyring_list));
		rcu_assign_pointer(keyring->payload.subscriptions, nullptr);
	}
	up_write(&keyring->sem);
	// Each link loses its reference only after the grace period, as readers may still be walking
	// the detached list.
	if (klist)
		call_rcu(&klist->rcu, klist_clear_rcu);
	return 0;
}

// Looks at the direct links only and does not descend. A key that is revoked or lacks perm is
// passed over, so the caller sees -ENOKEY for it. A key that is found comes with a reference and
// the possession of keyring_ref.
key_ref_t __keyring_search_one(key_ref_t keyring_ref, const key_type *type, const char *description,
			       key_perm_t perm)
{
	key *keyring = key_ref_to_ptr(keyring_ref);
	unsigned long possessed = is_key_possessed(keyring_ref);
	key_ref_t found = (key_ref_t)ERR_PTR(-ENOKEY);
	rcu_read_lock();
	keyring_list *klist = klist_of(keyring);
	for (int i = 0; klist && i < klist_count(klist); i++) {
		key *k = klist->keys[i];
		if (k->type == type && (!type->match || type->match(k, description)) &&
		    key_task_permission(make_key_ref(k, possessed), current->cred, perm) == 0 &&
		    !key_is_revoked(k)) {
			found = make_key_ref(key_get(k), possessed);
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

key_ref_t keyring_search_aux(key_ref_t keyring_ref, const cred *c, key_type *type,
			     const void *description, key_match_func_t match)
{
	struct {
		keyring_list *klist;
		int kix;
	} stack[KEYRING_SEARCH_MAX_DEPTH];
	key *keyring = key_ref_to_ptr(keyring_ref);
	unsigned long possessed = is_key_possessed(keyring_ref);
	int err = key_task_permission(keyring_ref, c, KEY_SEARCH);
	if (err < 0)
		return (key_ref_t)ERR_PTR(err);
	if (keyring->type != &key_type_keyring)
		return (key_ref_t)ERR_PTR(-ENOTDIR);

	rcu_read_lock();
	// One time for the whole search, so that every key is measured against the same moment.
	long now = key_now();
	// -EAGAIN stands for nothing found. A matching negative key changes it to -ENOKEY, but the
	// search goes on, since a usable key elsewhere still wins.
	err = -EAGAIN;
	int sp = 0;
	keyring_list *klist;
	int kix;
	key *k;

	// The top keyring can itself be the key sought; then its own state decides and its links are
	// not searched.
	if (keyring->type == type && match(keyring, description)) {
		k = keyring;
		if (key_is_revoked(k) || key_is_expired(k, now))
			goto error;
		if (test_bit(KEY_FLAG_NEGATIVE, &k->flags)) {
			err = -ENOKEY;
			goto error;
		}
		goto found;
	}
	if (key_is_revoked(keyring) || test_bit(KEY_FLAG_NEGATIVE, &keyring->flags) ||
	    key_is_expired(keyring, now))
		goto error;

descend:
	if (key_is_revoked(keyring))
		goto not_this_keyring;
	klist = klist_of(keyring);
	if (!klist || klist_count(klist) == 0)
		goto not_this_keyring;
	// First pass: all direct links are tried before any nested keyring is entered, so a key linked
	// here wins over one further down.
	for (kix = 0; kix < klist_count(klist); kix++) {
		k = klist->keys[kix];
		if (k->type != type || key_is_revoked(k) || key_is_expired(k, now))
			continue;
		if (!match(k, description))
			continue;
		if (key_task_permission(make_key_ref(k, possessed), c, KEY_SEARCH) < 0)
			continue;
		if (test_bit(KEY_FLAG_NEGATIVE, &k->flags)) {
			err = -ENOKEY;
			continue;
		}
		goto found;
	}
	// Second pass over the same list, now entering the nested keyrings in link order.
	kix = 0;
ascend:
	for (; kix < klist_count(klist); kix++) {
		k = klist->keys[kix];
		if (k->type != &key_type_keyring)
			continue;
		// Six levels below the top are searched; deeper keyrings are skipped without an error.
		if (sp >= KEYRING_SEARCH_MAX_DEPTH)
			continue;
		// A nested keyring that the credentials may not search hides its whole subtree, but does
		// not fail the search.
		if (key_task_permission(make_key_ref(k, possessed), c, KEY_SEARCH) < 0)
			continue;
		stack[sp].klist = klist;
		stack[sp].kix = kix;
		sp++;
		keyring = k;
		goto descend;
	}
not_this_keyring:
	if (sp > 0) {
		sp--;
		klist = stack[sp].klist;
		kix = stack[sp].kix + 1;
		goto ascend;
	}
error:
	rcu_read_unlock();
	return (key_ref_t)ERR_PTR(err);
found:
	// The reference must be taken before the read section ends, because afterwards the link that
	// keeps the key alive may be dropped.
	key_get(k);
	rcu_read_unlock();
	return make_key_ref(k, possessed);
}

key_ref_t keyring_search(key_ref_t keyring, key_type *type, const char *description)
{
	// keyring_search_aux calls match without testing it, so a type that has none is turned away
	// here.
	if (!type->match)
		return (key_ref_t)ERR_PTR(-ENOKEY);
	return keyring_search_aux(keyring, current->cred, type, description, type->match);
}

key *find_keyring_by_name(const char *name, bool skip_perm_check)
{
	if (!name)
		return (key *)ERR_PTR(-EINVAL);
	key *found = (key *)ERR_PTR(-ENOKEY);
	user_namespace *ns = key_cred_user_ns(current->cred);
	read_lock(&keyring_name_lock);
	// Until the first keyring with a description is added the buckets are not initialised and must
	// not be walked.
	if (keyring_name_hash_ready) {
		list_head *bucket = &keyring_name_hash[keyring_hash(name)];
		for (list_head *pos = bucket->next; pos != bucket; pos = pos->next) {
			key *keyring = container_of(pos, key, type_data.link);
			// Names are matched within the caller's user name space only. Revoked keyrings stay on
			// their bucket until destroyed, so they are skipped here.
			if (keyring->user->user_ns != ns || key_is_revoked(keyring) ||
			    strcmp(keyring->description, name) != 0)
				continue;
			if (!skip_perm_check &&
			    key_task_permission(make_key_ref(keyring, 0), current->cred, KEY_SEARCH) < 0)
				continue;
			// Only a key that is not already dying may gain a reference.
			int usage = key_usage(keyring);
			// Raises the usage only from a value above zero: 2 becomes 3, but if the last holder
			// lets go first, the failed exchange reloads 0 and the loop gives up on this keyring.
			bool taken = false;
			while (usage > 0 && !taken)
				taken = __atomic_compare_exchange_n(&keyring->usage.counter, &usage, usage + 1,
								    false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
			if (!taken)
				continue;
			found = keyring;
			break;
		}
	}
	read_unlock(&keyring_name_lock);
	return found;
}

// Only reports whether a link is dead, under RCU and without the semaphore. The removal is left to
// keyring_gc, which looks again for itself.
bool key_gc_keyring(key *keyring, long limit)
{
	if (key_is_revoked(keyring))
		return false;
	bool dead = false;
	rcu_read_lock();
	keyring_list *klist = klist_of(keyring);
	for (int i = 0; klist && i < klist_count(klist) && !dead; i++)
		dead = key_is_dead(klist->keys[i], limit);
	rcu_read_unlock();
	return dead;
}

void keyring_gc(key *keyring, long limit)
{
	down_write(&keyring->sem);
	keyring_list *klist = keyring->payload.subscriptions;
	if (!klist) {
		up_write(&keyring->sem);
		return;
	}
	int keep = 0;
	for (int i = 0; i < klist->nkeys; i++)
		keep += !key_is_dead(klist->keys[i], limit);
	// Nothing to drop, so the list and the order of its links are left alone.
	if (keep == klist->nkeys) {
		up_write(&keyring->sem);
		return;
	}
	// Capacity is rounded up to a multiple of four: five survivors get eight slots.
	keyring_list *nklist = klist_alloc((unsigned short)ALIGN(keep, 4));
	if (!nklist) {
		up_write(&keyring->sem);
		return;
	}
	// Taken from the last link to the first: the survivors end up in reverse order.
	int n = 0;
	for (int i = klist->nkeys - 1; i >= 0; i--)
		if (!key_is_dead(klist->keys[i], limit))
			nklist->keys[n++] = key_get(klist->keys[i]);
	nklist->nkeys = (unsigned short)n;
	key_payload_reserve(keyring, sizeof(keyring_list) + n * sizeof(key *));
	// An emptied keyring goes back to a null list pointer.
	if (n == 0) {
		kfree(nklist);
		nklist = nullptr;
	}
	rcu_assign_pointer(keyring->payload.subscriptions, nklist);
	up_write(&keyring->sem);
	// The survivors gained a second reference for the new list, so here every link of the old one
	// is dropped, the dead and the kept alike.
	call_rcu(&klist->rcu, klist_clear_rcu);
}

}  // extern "C"
