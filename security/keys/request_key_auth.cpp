// Authorisation keys: what a construction program holds to instantiate or negate the key it
// was started for. They carry the first requester's credentials, so a program building a key
// for another builder still acts for the task that first asked, and the callout information.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Builds and serves keys whose payload is a request_key_auth record: the target key, the
// destination keyring, a copy of the callout information and the requester's credentials.
// request_key_auth_new fills the record and hands it to a fresh key, whose type hooks look after
// it from there on. Revoking drops the credentials early, destroying releases whatever is left.
// The holder finds its key again through key_get_instantiation_authkey, which goes by the target's
// serial number.
request_key_auth *rka_of(const key *k) { return static_cast<request_key_auth *>(k->payload.data); }

// Stores the caller's pointer itself, so the record belongs to the key from here on. The length is
// ignored, which is why request_key_auth_new can pass 0.
int request_key_auth_instantiate(key *k, const void *data, size_t)
{
	k->payload.data = const_cast<void *>(data);
	return 0;
}

// The first requester's credentials go with the authority.
void request_key_auth_revoke(key *k)
{
	request_key_auth *rka = rka_of(k);
	if (rka && rka->cred) {
		put_cred(rka->cred);
		// Cleared so that free_rka does not put the credentials a second time and take_requester
		// can tell that they are gone.
		rka->cred = nullptr;
	}
}

void free_rka(request_key_auth *rka)
{
	if (rka->cred)
		put_cred(rka->cred);
	key_put(rka->target_key);
	key_put(rka->dest_keyring);
	kfree(rka->callout_info);
	kfree(rka);
}

void request_key_auth_destroy(key *k)
{
	if (rka_of(k))
		free_rka(rka_of(k));
	k->payload.data = nullptr;
}

void request_key_auth_describe(const key *k, seq_file *m)
{
	const request_key_auth *rka = rka_of(k);
	seq_puts(m, "key:");
	seq_puts(m, k->description);
	if (rka)
		seq_printf(m, " pid:%d ci:%u", rka->pid, (unsigned)rka->callout_len);
}

// Returns the full callout length whatever was copied: with 100 bytes of callout and a 40-byte
// buffer, 40 are copied and 100 is returned. Without a buffer it only reports the length.
long request_key_auth_read(const key *k, char __user *buffer, size_t buflen)
{
	const request_key_auth *rka = rka_of(k);
	size_t len = rka->callout_len;
	if (buffer && buflen > 0 && copy_to_user(buffer, rka->callout_info, buflen < len ? buflen : len))
		return -EFAULT;
	return (long)len;
}

int match_target(const key *k, const void *target_id)
{
	const request_key_auth *rka = rka_of(k);
	return rka && rka->target_key->serial == *static_cast<const key_serial_t *>(target_id);
}

// Takes over the requester context of the authorisation key the caller itself holds, if any.
int take_requester(request_key_auth *rka)
{
	const cred *c = current->cred;
	if (!c->request_key_auth) {
		rka->cred = get_cred(c);
		rka->pid = current->pid;
		return 0;
	}
	key *held = c->request_key_auth;
	int ret = -EKEYREVOKED;
	// The tests and get_cred share one hold of the semaphore, so the credentials found are the
	// ones referenced.
	down_read(&held->sem);
	if (!test_bit(KEY_FLAG_REVOKED, &held->flags) && rka_of(held)->cred) {
		rka->cred = get_cred(rka_of(held)->cred);
		rka->pid = rka_of(held)->pid;
		ret = 0;
	}
	up_read(&held->sem);
	return ret;
}

}  // namespace

extern "C" {

key_type key_type_request_key_auth = {
	.name = ".request_key_auth",
	.def_datalen = sizeof(request_key_auth),
	.instantiate = request_key_auth_instantiate,
	.update = nullptr,
	.match = nullptr,
	.revoke = request_key_auth_revoke,
	.destroy = request_key_auth_destroy,
	.describe = request_key_auth_describe,
	.read = request_key_auth_read,
	.request_key = nullptr,
	.link = {},
};

key *request_key_auth_new(key *target, const void *callout_info, size_t callout_len,
			  key *dest_keyring)
{
	auto *rka = static_cast<request_key_auth *>(kzalloc(sizeof(request_key_auth), GFP_KERNEL));
	if (!rka)
		return (key *)ERR_PTR(-ENOMEM);
	// Empty callout information still gets a one-byte block, so a null result here can only mean
	// that memory ran out.
	rka->callout_info = kmalloc(callout_len ? callout_len : 1, GFP_KERNEL);
	if (!rka->callout_info) {
		kfree(rka);
		return (key *)ERR_PTR(-ENOMEM);
	}
	memcpy(rka->callout_info, callout_info, callout_len);
	rka->callout_len = callout_len;
	int ret = take_requester(rka);
	if (ret < 0) {
		// Only the callout copy hangs off the record yet: a failed take_requester sets no
		// credentials, and the two key references come later.
		kfree(rka->callout_info);
		kfree(rka);
		return (key *)ERR_PTR(ret);
	}
	rka->target_key = key_get(target);
	rka->dest_keyring = key_get(dest_keyring);

	char desc[12];
	snprintf(desc, sizeof(desc), "%x", (unsigned)target->serial);
	const cred *c = current->cred;
	key *authkey = key_alloc(&key_type_request_key_auth, desc, c->fsuid, c->fsgid, c,
				 KEY_POS_VIEW | KEY_POS_READ | KEY_POS_SEARCH | KEY_USR_VIEW,
				 KEY_ALLOC_NOT_IN_QUOTA);
	if (IS_ERR(authkey)) {
		free_rka(rka);
		return authkey;
	}
	ret = key_instantiate_and_link(authkey, rka, 0, nullptr, nullptr);
	if (ret < 0) {
		free_rka(rka);
		key_revoke(authkey);
		key_put(authkey);
		return (key *)ERR_PTR(ret);
	}
	return authkey;
}

key *key_get_instantiation_authkey(key_serial_t target_id)
{
	key_ref_t ref = search_process_keyrings(&key_type_request_key_auth, &target_id, match_target,
						current->cred);
	// The search reports "nothing found" as -EAGAIN; callers get -ENOKEY for it and other errors
	// unchanged.
	if (IS_ERR(ref))
		return (key *)ERR_PTR(PTR_ERR(ref) == -EAGAIN ? -ENOKEY : PTR_ERR(ref));
	key *authkey = key_ref_to_ptr(ref);
	if (test_bit(KEY_FLAG_REVOKED, &authkey->flags)) {
		key_put(authkey);
		return (key *)ERR_PTR(-EKEYREVOKED);
	}
	return authkey;
}

}
