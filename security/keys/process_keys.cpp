// The keyrings a task possesses: its thread keyring, its thread group's process and session
// keyrings, and its user's keyring and default session keyring; the special numbers of the
// user interface, possession, and the search through them in their fixed order.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/wait.h>

namespace {

// Keyrings are created on demand and attached to new credentials, to the thread group's shared
// record or to the user. lookup_user_key turns a number into a key reference: special numbers go
// through special_keyring, which may install a keyring and ask for a fresh start, and positive
// ones are serials whose possession is settled by search_process_keyrings. That search tries
// thread, process and session keyrings and then, for a task building a key, those of the
// requester. Group slots are read under RCU and changed under the group's spin lock, while user
// keyrings are set up once under a mutex.
DEFINE_MUTEX(key_user_keyring_mutex);
// Makes finding a session keyring by name and creating it one step, so that two tasks joining the
// same new name do not each create one.
DEFINE_MUTEX(key_session_mutex);

// New credentials with one change made by install, committed when it succeeds.
int commit_with(int (*install)(cred *new_cred))
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	int ret = install(new_cred);
	// On failure the prepared credentials were never put into use and have to be discarded; after
	// success commit_creds takes them over.
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	return commit_creds(new_cred);
}

// Fits the two-argument installer to the signature commit_with expects; the null asks for a new
// keyring.
int install_anonymous_session(cred *new_cred) { return install_session_keyring_to_cred(new_cred, nullptr); }

// Waits for a key under construction; then 0, or why it cannot be used.
int wait_for_usable_key(key *k)
{
	int ret = wait_for_key_construction(k, true);
	if (ret == 0 && test_bit(KEY_FLAG_NEGATIVE, &k->flags))
		return -ENOKEY;
	return ret;
}

}  // namespace

// Hands out the destination keyring recorded in the task's authorisation key, with a reference for
// the caller. Without such a key, or without a destination, the result is -ENOKEY.
extern "C" int key_requestor_keyring(const cred *c, key **out)
{
	key *authkey = c->request_key_auth;
	if (!authkey)
		return -ENOKEY;
	int ret = -EKEYREVOKED;
	// Keeps the payload in place while it is read. The flags are tested under the same lock, since
	// the payload may be used only while the key is neither revoked nor dead.
	down_read(&authkey->sem);
	if (!test_bit(KEY_FLAG_REVOKED, &authkey->flags) && !test_bit(KEY_FLAG_DEAD, &authkey->flags)) {
		*out = key_get(static_cast<request_key_auth *>(authkey->payload.data)->dest_keyring);
		ret = *out ? 0 : -ENOKEY;
	}
	up_read(&authkey->sem);
	return ret;
}

namespace {

// For a builder acting on a request: the search again with the credentials of the task that
// asked, while the authority is still valid.
key_ref_t search_for_requester(key_type *type, const void *description, key_match_func_t match,
			       const cred *c)
{
	key *authkey = c->request_key_auth;
	key_ref_t r = (key_ref_t)ERR_PTR(-EAGAIN);
	// Held across the whole nested search, because the requester's credentials are reached through
	// this key's payload.
	down_read(&authkey->sem);
	const request_key_auth *rka = static_cast<request_key_auth *>(authkey->payload.data);
	if (key_validate(authkey) == 0 && rka && rka->cred)
		r = search_process_keyrings(type, description, match, rka->cred);
	up_read(&authkey->sem);
	return r;
}

// Folds one keyring's search result into the running ones: a negative key beats nothing
// found, which beats any other error.
bool search_one(key_ref_t r, key_ref_t *ret, key_ref_t *err)
{
	if (!IS_ERR(r)) {
		*ret = r;
		return true;
	}
	// Say three keyrings give -EACCES, -EAGAIN and -ENOKEY: the first goes to err, the second to
	// ret, and the third replaces it, so the caller reports -ENOKEY. A later -EAGAIN would not
	// displace it.
	if (PTR_ERR(r) == -ENOKEY || (PTR_ERR(r) == -EAGAIN && !*ret))
		*ret = r;
	else if (PTR_ERR(r) != -EAGAIN)
		*err = r;
	return false;
}

// The keyring behind a special number, installing it when asked; 1 means the credentials
// changed and the lookup starts again.
int special_keyring(key_serial_t id, unsigned long flags, const cred *c, key **out)
{
	int ret;
	switch (id) {
	case KEY_SPEC_THREAD_KEYRING:
		if (!c->thread_keyring) {
			if (!(flags & KEY_LOOKUP_CREATE))
				return -ENOKEY;
			ret = commit_with(install_thread_keyring_to_cred);
			// The installed keyring belongs to the new credentials, not to c, so the caller has to
			// read current->cred again.
			return ret < 0 ? ret : 1;
		}
		*out = key_get(c->thread_keyring);
		return 0;
	case KEY_SPEC_PROCESS_KEYRING:
		if (!c->tgcred->process_keyring) {
			if (!(flags & KEY_LOOKUP_CREATE))
				return -ENOKEY;
			ret = commit_with(install_process_keyring_to_cred);
			// -EEXIST means that another thread installed the process keyring first, which serves
			// just as well; the retry picks it up.
			return ret < 0 && ret != -EEXIST ? ret : 1;
		}
		*out = get_group_keyring(&c->tgcred->process_keyring);
		return 0;
	case KEY_SPEC_SESSION_KEYRING:
		// Unlike the thread and process keyrings, a missing session keyring is created whether or
		// not KEY_LOOKUP_CREATE is given.
		if (!c->tgcred->session_keyring) {
			if (install_user_keyrings() < 0 || commit_with(install_anonymous_session) < 0)
				return -ENOKEY;
			return 1;
		}
		*out = get_group_keyring(&c->tgcred->session_keyring);
		// The slot is read a second time here; if no key comes back, the lookup starts again.
		return *out ? 0 : 1;
	case KEY_SPEC_USER_KEYRING:
	case KEY_SPEC_USER_SESSION_KEYRING:
		if (install_user_keyrings() < 0)
			return -ENOKEY;
		*out = key_get(id == KEY_SPEC_USER_KEYRING ? c->user->uid_keyring : c->user->session_keyring);
		return 0;
	case KEY_SPEC_REQKEY_AUTH_KEY:
		if (!c->request_key_auth)
			return -ENOKEY;
		*out = key_get(c->request_key_auth);
		return 0;
	case KEY_SPEC_REQUESTOR_KEYRING:
		return key_requestor_keyring(c, out);
	default:
		return -EINVAL;
	}
}

}  // namespace

extern "C" {

// Taking the reference inside the read section matters: install_session_keyring_to_cred waits for
// a grace period before it drops the keyring it replaced.
key *get_group_keyring(key *const *slot)
{
	rcu_read_lock();
	key *k = key_get(rcu_dereference(*slot));
	rcu_read_unlock();
	return k;
}

int install_thread_keyring_to_cred(cred *new_cred)
{
	key *keyring = keyring_alloc("_tid", new_cred->uid, new_cred->gid, new_cred,
				     KEY_ALLOC_QUOTA_OVERRUN, nullptr);
	if (IS_ERR(keyring))
		return PTR_ERR(keyring);
	// A plain store is enough, as these credentials are not in use yet. They now own the reference
	// from keyring_alloc.
	new_cred->thread_keyring = keyring;
	return 0;
}

int install_process_keyring_to_cred(cred *new_cred)
{
	thread_group_cred *tgcred = new_cred->tgcred;
	if (tgcred->process_keyring)
		return -EEXIST;
	// Allocated before the spin lock is taken, because the allocation may sleep. That leaves a gap
	// in which another thread can install one, so the slot is tested again under the lock.
	key *keyring = keyring_alloc("_pid", new_cred->uid, new_cred->gid, new_cred,
				     KEY_ALLOC_QUOTA_OVERRUN, nullptr);
	if (IS_ERR(keyring))
		return PTR_ERR(keyring);
	spin_lock_irq(&tgcred->lock);
	if (!tgcred->process_keyring) {
		rcu_assign_pointer(tgcred->process_keyring, keyring);
		keyring = nullptr;
	}
	spin_unlock_irq(&tgcred->lock);
	if (keyring) {
		key_put(keyring);  // another thread installed one first
		return -EEXIST;
	}
	return 0;
}

int install_session_keyring_to_cred(cred *new_cred, key *keyring)
{
	thread_group_cred *tgcred = new_cred->tgcred;
	if (!keyring) {
		// The first session keyring may exceed the quota; one that replaces an existing keyring
		// must fit within it.
		unsigned long flags = tgcred->session_keyring ? 0 : KEY_ALLOC_QUOTA_OVERRUN;
		keyring = keyring_alloc("_ses", new_cred->uid, new_cred->gid, new_cred, flags, nullptr);
		if (IS_ERR(keyring))
			return PTR_ERR(keyring);
	} else {
		// The slot needs a reference of its own; the caller keeps the one it passed in and must
		// still drop it.
		key_get(keyring);
	}
	spin_lock_irq(&tgcred->lock);
	key *old = tgcred->session_keyring;
	rcu_assign_pointer(tgcred->session_keyring, keyring);
	spin_unlock_irq(&tgcred->lock);
	if (old) {
		// This waits, so it has to come after the spin lock is released.
		synchronize_rcu();  // readers take their reference under the grace period
		key_put(old);
	}
	return 0;
}

int install_user_keyrings(void)
{
	const cred *c = current->cred;
	user_struct *user = c->user;
	// The usual case, without the mutex. Seeing uid_keyring set is enough to know that
	// session_keyring is set too, because of the order of the stores below.
	if (__atomic_load_n(&user->uid_keyring, __ATOMIC_ACQUIRE))
		return 0;

	// Exactly fits the longest name: nine characters of "_uid_ses.", ten digits for 4294967295 and
	// the terminator.
	char buf[20];
	int ret = 0;
	mutex_lock(&key_user_keyring_mutex);
	// Tested again under the mutex, since another task may have finished the setup while this one
	// waited.
	if (!user->uid_keyring) {
		snprintf(buf, sizeof(buf), "_uid.%u", user->uid);
		key *uid_keyring = find_keyring_by_name(buf, true);
		if (IS_ERR(uid_keyring)) {
			uid_keyring = keyring_alloc(buf, user->uid, (gid_t)-1, c, 0, nullptr);
			if (IS_ERR(uid_keyring)) {
				ret = PTR_ERR(uid_keyring);
				goto out;
			}
		}
		snprintf(buf, sizeof(buf), "_uid_ses.%u", user->uid);
		key *session_keyring = find_keyring_by_name(buf, true);
		if (IS_ERR(session_keyring)) {
			session_keyring = keyring_alloc(buf, user->uid, (gid_t)-1, c, 0, nullptr);
			if (IS_ERR(session_keyring)) {
				ret = PTR_ERR(session_keyring);
				key_put(uid_keyring);
				goto out;
			}
			// The new session keyring links to the user keyring, so a search of the first also
			// reaches the keys in the second.
			ret = key_link(session_keyring, uid_keyring);
			if (ret < 0) {
				key_put(session_keyring);
				key_put(uid_keyring);
				goto out;
			}
		}
		user->session_keyring = session_keyring;
		// Must be stored last, with release: readers on the fast path test only this pointer and
		// then use both keyrings.
		__atomic_store_n(&user->uid_keyring, uid_keyring, __ATOMIC_RELEASE);
	}
out:
	mutex_unlock(&key_user_keyring_mutex);
	return ret;
}

// Returns the serial of the session keyring joined, or a negative error. A null name asks for a
// new anonymous one.
long join_session_keyring(const char *name)
{
	// The session keyring is shared by the thread group, so a task with other threads may not
	// switch it for them.
	if (!thread_group_empty(current))
		return -EMLINK;
	const cred *old = current->cred;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;

	long ret;
	if (!name) {
		ret = install_session_keyring_to_cred(new_cred, nullptr);
		if (ret < 0)
			goto error;
		ret = new_cred->tgcred->session_keyring->serial;
		commit_creds(new_cred);
		return ret;
	}

	mutex_lock(&key_session_mutex);
	{
		key *keyring = find_keyring_by_name(name, false);
		// Only a name that was not found leads to a new keyring; whatever other error comes back
		// is passed on.
		if (PTR_ERR(keyring) == -ENOKEY)
			keyring = keyring_alloc(name, old->uid, old->gid, old, 0, nullptr);
		if (IS_ERR(keyring)) {
			ret = PTR_ERR(keyring);
			goto error_unlock;
		}
		ret = install_session_keyring_to_cred(new_cred, keyring);
		if (ret < 0) {
			key_put(keyring);
			goto error_unlock;
		}
		commit_creds(new_cred);
		mutex_unlock(&key_session_mutex);
		// Still readable after the mutex is released, because the reference from the lookup or
		// allocation is dropped only on the next line.
		ret = keyring->serial;
		key_put(keyring);
		return ret;
	}
error_unlock:
	mutex_unlock(&key_session_mutex);
error:
	abort_creds(new_cred);
	return ret;
}

// Returns the first usable key with a reference. The keyrings are passed as possessed, so a key
// found through them is possessed too.
key_ref_t search_process_keyrings(key_type *type, const void *description, key_match_func_t match,
				  const cred *c)
{
	key_ref_t ret = nullptr;
	key_ref_t err = (key_ref_t)ERR_PTR(-EAGAIN);

	if (c->thread_keyring &&
	    search_one(keyring_search_aux(make_key_ref(c->thread_keyring, 1), c, type, description, match),
		       &ret, &err))
		return ret;

	// Other threads can replace these slots during the search, so both keyrings are pinned first;
	// the loop drops each reference even after a key was found.
	key *keyrings[2] = {get_group_keyring(&c->tgcred->process_keyring),
			    get_group_keyring(&c->tgcred->session_keyring)};
	// A task without a session keyring falls back to its user's default one.
	if (!keyrings[1])
		keyrings[1] = key_get(c->user->session_keyring);
	bool found = false;
	for (key *keyring : keyrings) {
		if (keyring && !found)
			found = search_one(keyring_search_aux(make_key_ref(keyring, 1), c, type, description, match),
					   &ret, &err);
		key_put(keyring);
	}
	// Only a search with the task's own credentials turns to the requester. A search run with
	// other credentials ends here, and looking for an authorisation key does not go through one.
	if (!found && c->request_key_auth && c == current->cred && type != &key_type_request_key_auth &&
	    search_one(search_for_requester(type, description, match, c), &ret, &err))
		return ret;
	// A remembered -ENOKEY or -EAGAIN goes before any other error. If there was no keyring to
	// search, err still holds its initial -EAGAIN.
	return ret ? ret : err;
}

// Compares addresses, so the process search finds this very key and not another with the same
// description.
int lookup_user_key_possessed(const key *k, const void *target) { return k == target; }

key_ref_t lookup_user_key(key_serial_t id, unsigned long flags, key_perm_t perm)
{
	const cred *c;
	key *k = nullptr;
	key_ref_t key_ref;
	int ret;

	for (;;) {
		// Read anew on each turn, because special_keyring may have committed new credentials.
		c = current->cred;
		if (id > 0)
			break;
		ret = special_keyring(id, flags, c, &k);
		if (ret < 0)
			return (key_ref_t)ERR_PTR(ret);
		if (ret == 0)
			break;
	}

	if (id > 0) {
		k = key_lookup(id);
		if (IS_ERR(k))
			return (key_ref_t)ERR_PTR(-ENOKEY);
		// The search serves only to learn whether the task possesses the key. Its extra reference
		// is dropped at once, and the one from key_lookup goes to the caller.
		key_ref_t found = search_process_keyrings(k->type, k, lookup_user_key_possessed, c);
		bool possessed = !IS_ERR(found);
		if (possessed)
			key_ref_put(found);
		key_ref = make_key_ref(k, possessed);
	} else {
		key_ref = make_key_ref(k, 1);  // the task's own keyrings are always possessed
	}

	// A key looked up for unlinking skips the state checks, so one that is no longer usable can
	// still be removed.
	if (!(flags & KEY_LOOKUP_FOR_UNLINK)) {
		if (!(flags & KEY_LOOKUP_PARTIAL)) {
			ret = wait_for_usable_key(k);
			// An interrupted wait always ends the lookup; other failures do so only when the
			// caller asked for a permission.
			if (ret == -ERESTARTSYS || (ret < 0 && perm))
				goto invalid;
			ret = -EIO;
			if (!test_bit(KEY_FLAG_INSTANTIATED, &k->flags))
				goto invalid;
		} else if (perm) {
			ret = key_validate(k);
			if (ret < 0)
				goto invalid;
		}
	}
	// Checked with the same credentials that settled possession, since possession can add rights.
	ret = key_task_permission(key_ref, c, perm);
	if (ret < 0)
		goto invalid;
	return key_ref;
invalid:
	key_ref_put(key_ref);
	return (key_ref_t)ERR_PTR(ret);
}

}
