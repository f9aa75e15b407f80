// Key requests: find a key in the caller's keyrings or, when it is missing and callout
// information is given, have it built: by the type's own builder or by "/sbin/request-key",
// which instantiates or negates it through the key control call with an authorisation key.
// Two requesters of one key share a single construction.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kmod.h>
#include <quorv/mutex.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/wait.h>

namespace {

// How long a failed construction keeps its key negative, in seconds.
constexpr unsigned FAILED_CONSTRUCTION_TIMEOUT = 60;

char request_key_path[] = "/sbin/request-key";
char request_key_home[] = "HOME=/";
char request_key_search_path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";

int construction_sleep_intr(void *)
{
	schedule();
	return signal_pending(current) ? -ERESTARTSYS : 0;
}

int construction_sleep(void *)
{
	schedule();
	return 0;
}

// Where a built key is linked when the caller names no keyring: by the default destination
// setting, each step taken when that keyring exists, else the next one.
key *default_dest_keyring(const cred *c)
{
	key *dest = nullptr;
	switch (c->jit_keyring) {
	case KEY_REQKEY_DEFL_DEFAULT:
	case KEY_REQKEY_DEFL_REQUESTOR_KEYRING:
		if (key_requestor_keyring(c, &dest) == 0)
			return dest;
		[[fallthrough]];
	case KEY_REQKEY_DEFL_THREAD_KEYRING:
		if (c->thread_keyring)
			return key_get(c->thread_keyring);
		[[fallthrough]];
	case KEY_REQKEY_DEFL_PROCESS_KEYRING:
		dest = get_group_keyring(&c->tgcred->process_keyring);
		if (dest)
			return dest;
		[[fallthrough]];
	case KEY_REQKEY_DEFL_SESSION_KEYRING:
		dest = get_group_keyring(&c->tgcred->session_keyring);
		if (dest)
			return dest;
		[[fallthrough]];
	case KEY_REQKEY_DEFL_USER_SESSION_KEYRING:
		return key_get(c->user->session_keyring);
	case KEY_REQKEY_DEFL_USER_KEYRING:
		return key_get(c->user->uid_keyring);
	default:
		BUG();
	}
}

key *dest_keyring_for(key *given)
{
	return given ? key_get(given) : default_dest_keyring(current->cred);
}

// Allocates the key to build and links it into dest, unless a matching key appeared in the
// meantime: then that one is linked and returned, and *built stays false.
key *construct_alloc_key(key_type *type, const char *description, key *dest, key_user *user,
			 unsigned long flags, bool *built)
{
	const cred *c = current->cred;
	*built = false;
	mutex_lock(&user->cons_lock);
	key *k = key_alloc(type, description, c->fsuid, c->fsgid, c, KEY_POS_ALL, flags);
	if (IS_ERR(k)) {
		mutex_unlock(&user->cons_lock);
		return k;
	}
	set_bit(KEY_FLAG_USER_CONSTRUCT, &k->flags);
	if (dest)
		down_write(&dest->sem);
	mutex_lock(&key_construction_mutex);
	key_ref_t found = search_process_keyrings(type, description, type->match, c);
	key *result = k;
	if (!IS_ERR(found)) {
		result = key_ref_to_ptr(found);
	} else {
		*built = true;
	}
	if (dest)
		__key_link(dest, result);  // a failed link leaves the key unlinked, nothing more
	mutex_unlock(&key_construction_mutex);
	if (dest)
		up_write(&dest->sem);
	mutex_unlock(&user->cons_lock);
	if (!*built) {
		// Nobody else can have seen the new key: it was never linked.
		clear_bit(KEY_FLAG_USER_CONSTRUCT, &k->flags);
		key_put(k);
	}
	return result;
}

// Starts the construction of k; on failure k is negated for a while.
int construct_key(key *k, const void *callout_info, size_t callout_len, void *aux, key *dest)
{
	auto *cons = static_cast<key_construction *>(kmalloc(sizeof(key_construction), GFP_KERNEL));
	if (!cons)
		return -ENOMEM;
	key *authkey = request_key_auth_new(k, callout_info, callout_len, dest);
	if (IS_ERR(authkey)) {
		kfree(cons);
		return (int)PTR_ERR(authkey);
	}
	cons->key = key_get(k);
	cons->authkey = key_get(authkey);
	int (*actor)(key_construction *, const char *, void *) =
		k->type->request_key ? k->type->request_key : call_sbin_request_key;
	int ret = actor(cons, "create", aux);
	WARN_ON(ret < 0 && !test_bit(KEY_FLAG_REVOKED, &authkey->flags));
	key_put(authkey);
	return ret;
}

key *request_and_wait(key_type *type, const char *description, const void *callout_info,
		      size_t callout_len, void *aux)
{
	key *k = request_key_and_link(type, description, callout_info, callout_len, aux, nullptr,
				      KEY_ALLOC_IN_QUOTA);
	if (IS_ERR(k))
		return k;
	int ret = wait_for_key_construction(k, false);
	if (ret < 0) {
		key_put(k);
		return (key *)ERR_PTR(ret);
	}
	return k;
}

}  // namespace

extern "C" {

int wait_for_key_construction(key *k, bool intr)
{
	int ret = wait_on_bit(&k->flags, KEY_FLAG_USER_CONSTRUCT,
			      intr ? construction_sleep_intr : construction_sleep,
			      intr ? TASK_INTERRUPTIBLE : TASK_UNINTERRUPTIBLE);
	if (ret)
		return -ERESTARTSYS;
	return key_validate(k);
}
EXPORT_SYMBOL(wait_for_key_construction);

void complete_request_key(key_construction *cons, int error)
{
	if (error < 0)
		key_negate_and_link(cons->key, FAILED_CONSTRUCTION_TIMEOUT, nullptr, cons->authkey);
	else
		key_revoke(cons->authkey);
	key_put(cons->key);
	key_put(cons->authkey);
	kfree(cons);
}
EXPORT_SYMBOL(complete_request_key);

int call_sbin_request_key(key_construction *cons, const char *op, void *)
{
	key *k = cons->key;
	const cred *c = current->cred;
	key *keyring = nullptr;
	int ret = install_user_keyrings();
	if (ret < 0)
		goto out;

	char desc[20];
	snprintf(desc, sizeof(desc), "_req.%u", (unsigned)k->serial);
	keyring = keyring_alloc(desc, c->fsuid, c->fsgid, c, KEY_ALLOC_QUOTA_OVERRUN, nullptr);
	if (IS_ERR(keyring)) {
		ret = (int)PTR_ERR(keyring);
		keyring = nullptr;
		goto out;
	}
	ret = key_link(keyring, cons->authkey);
	if (ret < 0)
		goto out;

	{
		char uid_str[12], gid_str[12], key_str[12], thread_str[12], process_str[12], session_str[12];
		snprintf(uid_str, sizeof(uid_str), "%u", c->fsuid);
		snprintf(gid_str, sizeof(gid_str), "%u", c->fsgid);
		snprintf(key_str, sizeof(key_str), "%d", k->serial);
		snprintf(thread_str, sizeof(thread_str), "%d", key_serial(c->thread_keyring));
		key *process = get_group_keyring(&c->tgcred->process_keyring);
		snprintf(process_str, sizeof(process_str), "%d", key_serial(process));
		key_put(process);
		key *session = get_group_keyring(&c->tgcred->session_keyring);
		if (!session)
			session = key_get(c->user->session_keyring);
		snprintf(session_str, sizeof(session_str), "%d", key_serial(session));
		key_put(session);

		char op_str[16];
		strlcpy(op_str, op, sizeof(op_str));
		char *argv[] = {request_key_path, op_str, key_str, uid_str, gid_str,
				thread_str, process_str, session_str, nullptr};
		char *envp[] = {request_key_home, request_key_search_path, nullptr};
		subprocess_info *info = call_usermodehelper_setup(request_key_path, argv, envp, GFP_KERNEL);
		if (!info) {
			ret = -ENOMEM;
			goto out;
		}
		call_usermodehelper_setkeys(info, keyring);
		ret = call_usermodehelper_exec(info, UMH_WAIT_PROC);
	}
	// The program's exit status does not matter once the key is built.
	if (ret >= 0)
		ret = test_bit(KEY_FLAG_USER_CONSTRUCT, &k->flags) || key_validate(k) < 0 ? -ENOKEY : 0;
out:
	key_put(keyring);
	complete_request_key(cons, ret);
	return ret;
}

key *request_key_and_link(key_type *type, const char *description, const void *callout_info,
			  size_t callout_len, void *aux, key *dest_keyring, unsigned long flags)
{
	key_ref_t found = search_process_keyrings(type, description, type->match, current->cred);
	if (!IS_ERR(found)) {
		key *k = key_ref_to_ptr(found);
		if (dest_keyring)
			key_link(dest_keyring, k);  // a failed link does not fail the request
		return k;
	}
	if (PTR_ERR(found) != -EAGAIN)
		return (key *)found;
	if (!callout_info)
		return (key *)ERR_PTR(-ENOKEY);

	const cred *c = current->cred;
	key_user *user;
	if (key_user_find(c->fsuid, key_cred_user_ns(c), &user) < 0)
		return (key *)ERR_PTR(-ENOMEM);
	key *dest = dest_keyring_for(dest_keyring);
	bool built;
	key *k = construct_alloc_key(type, description, dest, user, flags, &built);
	key_user_put(user);
	if (!IS_ERR(k) && built) {
		int ret = construct_key(k, callout_info, callout_len, aux, dest);
		if (ret < 0) {
			key_negate_and_link(k, FAILED_CONSTRUCTION_TIMEOUT, nullptr, nullptr);
			key_put(k);
			k = (key *)ERR_PTR(ret);
		}
	}
	key_put(dest);
	return k;
}

key *request_key(key_type *type, const char *description, const char *callout_info)
{
	return request_and_wait(type, description, callout_info,
				callout_info ? strlen(callout_info) : 0, nullptr);
}
EXPORT_SYMBOL(request_key);

key *request_key_with_auxdata(key_type *type, const char *description, const void *callout_info,
			      size_t callout_len, void *aux)
{
	return request_and_wait(type, description, callout_info, callout_len, aux);
}
EXPORT_SYMBOL(request_key_with_auxdata);

key *request_key_async(key_type *type, const char *description, const void *callout_info,
		       size_t callout_len)
{
	return request_key_and_link(type, description, callout_info, callout_len, nullptr, nullptr,
				    KEY_ALLOC_IN_QUOTA);
}
EXPORT_SYMBOL(request_key_async);

key *request_key_async_with_auxdata(key_type *type, const char *description,
				    const void *callout_info, size_t callout_len, void *aux)
{
	return request_key_and_link(type, description, callout_info, callout_len, aux, nullptr,
				    KEY_ALLOC_IN_QUOTA);
}
EXPORT_SYMBOL(request_key_async_with_auxdata);

}
