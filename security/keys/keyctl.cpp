// The user interface of key management: adding keys and the key control call with its
// operations, each resolving key numbers through the caller's keyrings.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/vmalloc.h>

#include <asm/thread_info.h>

namespace {

// Handles requests from user space to add, request, change, read and link keys. sys_add_key and
// sys_request_key each do one job, while sys_keyctl picks a handler by option number and casts the
// raw arguments for it. A handler typically copies in its strings or payload, turns key numbers
// into references with lookup_user_key, which is told the permission needed, and then calls the
// key core. References and payloads sit in scope-bound holders, but copied strings are freed by
// hand. Instantiating and negating also depend on state in the caller's credentials: authority
// over that key must have been assumed first, and success gives it up.
constexpr long KEY_TYPE_NAME_MAX = 32;
constexpr long KEY_STRING_MAX = 4096;  // descriptions, names and callout information, with the zero
// Adding and instantiating accept up to 1048575 bytes, one short of a mebibyte, whereas an update
// stops at the 4096 below. The length is checked before the payload is copied, so it bounds the
// allocation a caller can ask for.
constexpr size_t KEY_PAYLOAD_MAX = 1024 * 1024 - 1;
constexpr size_t KEY_UPDATE_MAX = 4096;

// A type name: empty or too long is EINVAL, a leading '.' (internal types) EPERM.
long copy_type_name(char *type, const char __user *utype)
{
	long ret = strncpy_from_user(type, utype, KEY_TYPE_NAME_MAX);
	if (ret < 0)
		return ret;
	// strncpy_from_user returns the length without the zero, or the full limit when it met no
	// zero. A name of 31 characters returns 31 and passes; one of 32 returns 32 and is refused.
	if (ret == 0 || ret >= KEY_TYPE_NAME_MAX)
		return -EINVAL;
	if (type[0] == '.')
		return -EPERM;
	type[KEY_TYPE_NAME_MAX - 1] = '\0';
	return 0;
}

// A string of at most 4095 characters, in a new buffer the caller frees.
char *copy_string(const char __user *ustr)
{
	char *buf = static_cast<char *>(kmalloc(KEY_STRING_MAX, GFP_KERNEL));
	if (!buf)
		return (char *)ERR_PTR(-ENOMEM);
	long ret = strncpy_from_user(buf, ustr, KEY_STRING_MAX);
	// Reaching the limit means no terminating zero was found within 4096 bytes, so the buffer
	// can't be used as a string and is freed here.
	if (ret < 0 || ret >= KEY_STRING_MAX) {
		kfree(buf);
		return (char *)ERR_PTR(ret < 0 ? ret : -EINVAL);
	}
	return buf;
}

// What the calls that name a key take first: its type's name and a description the caller frees.
long copy_type_and_description(char *type, const char __user *utype, const char __user *udesc,
			       char **description)
{
	// The type is checked first because it needs no allocation. On any error the caller has
	// nothing to free, and *description may be unset or hold an error pointer, so it must be used
	// only after a return of 0.
	long ret = copy_type_name(type, utype);
	if (ret < 0)
		return ret;
	*description = copy_string(udesc);
	return IS_ERR(*description) ? PTR_ERR(*description) : 0;
}

// A payload copied in: small ones from the object caches, large ones from mapped pages.
struct payload_buf {
	void *data = nullptr;
	// Records which allocator data came from, since vmalloc memory must go back through vfree and
	// kmalloc memory through kfree.
	bool mapped = false;

	~payload_buf()
	{
		if (mapped)
			vfree(data);
		else
			kfree(data);
	}

	long copy(const void __user *src, size_t len)
	{
		if (!src || !len)
			return 0;
		data = kmalloc(len, GFP_KERNEL);
		// kmalloc needs physically contiguous pages, which may be hard to find for a large
		// payload. vmalloc only needs scattered pages, so it is tried as a second choice, and only
		// above one page, where contiguity matters.
		if (!data && len > PAGE_SIZE) {
			data = vmalloc(len);
			mapped = data != nullptr;
		}
		if (!data)
			return -ENOMEM;
		// copy_from_user returns the number of bytes it could not copy, so any nonzero result is a
		// fault. The buffer is left for the destructor to free.
		return copy_from_user(data, src, len) ? -EFAULT : 0;
	}
};

// A looked-up key reference released at the end of its scope.
struct key_ref_holder {
	// May be a real reference, an encoded error or null; null stands for an optional key that was
	// not asked for. failed() is false for null, so callers with an optional key test its number
	// before using get().
	key_ref_t ref;

	explicit key_ref_holder(key_ref_t r) : ref(r) {}
	// Runs on every return path, which is why the handlers can return early without cleanup. One
	// holder must own one reference: a copied holder would put the same reference twice.
	~key_ref_holder()
	{
		if (!IS_ERR(ref))
			key_ref_put(ref);
	}
	bool failed() const { return IS_ERR(ref); }
	long error() const { return PTR_ERR(ref); }
	key *get() const { return key_ref_to_ptr(ref); }
};

long keyctl_get_keyring_id(key_serial_t id, int create)
{
	// The caller's flag decides whether a special keyring that does not exist yet may be created
	// by the lookup.
	key_ref_holder k(lookup_user_key(id, create ? KEY_LOOKUP_CREATE : 0, KEY_SEARCH));
	return k.failed() ? k.error() : k.get()->serial;
}

long keyctl_join_session_keyring(const char __user *uname)
{
	// A null name is passed on as null, and is distinct from an empty string, which is copied and
	// passed as a name.
	if (!uname)
		return join_session_keyring(nullptr);
	char *name = copy_string(uname);
	if (IS_ERR(name))
		return PTR_ERR(name);
	long ret = join_session_keyring(name);
	kfree(name);
	return ret;
}

long keyctl_update_key(key_serial_t id, const void __user *upayload, size_t plen)
{
	if (plen > KEY_UPDATE_MAX)
		return -EINVAL;
	payload_buf payload;
	// The payload is copied before the key is looked up, so a bad user pointer fails without
	// touching the key.
	long ret = payload.copy(upayload, plen);
	if (ret < 0)
		return ret;
	key_ref_holder k(lookup_user_key(id, 0, KEY_WRITE));
	if (k.failed())
		return k.error();
	return key_update(k.ref, payload.data, plen);
}

long keyctl_revoke_key(key_serial_t id)
{
	// Either write or setattr permission is enough to revoke. The second lookup is made only after
	// -EACCES; other errors, such as a missing key, are returned as they are.
	key_ref_t ref = lookup_user_key(id, 0, KEY_WRITE);
	if (IS_ERR(ref) && PTR_ERR(ref) == -EACCES)
		ref = lookup_user_key(id, 0, KEY_SETATTR);
	key_ref_holder k(ref);
	if (k.failed())
		return k.error();
	key_revoke(k.get());
	return 0;
}

// Moves a key's charge and counts to a new owner, who needs room for them.
long move_key_owner(key *k, uid_t uid)
{
	key_user *newowner = nullptr;
	// The user record found here carries a reference. It is either stored in k->user at the end or
	// put back if the quota charge fails. The caller holds k->sem for writing, so owner and counts
	// change together for others who take it.
	if (key_user_find(uid, key_cred_user_ns(current->cred), &newowner) < 0)
		return -ENOMEM;
	if (test_bit(KEY_FLAG_IN_QUOTA, &k->flags)) {
		// The new owner is charged before the old one is credited. If there is no room, the
		// function leaves with the key, its owner and the old charge unchanged.
		int ret = key_quota_charge(newowner, uid, k->quotalen, false);
		if (ret < 0) {
			key_user_put(newowner);
			return ret;
		}
		key_quota_return(k->user, 1, k->quotalen);
	}
	key_user *old = k->user;
	__atomic_sub_fetch(&old->nkeys.counter, 1, __ATOMIC_SEQ_CST);
	__atomic_add_fetch(&newowner->nkeys.counter, 1, __ATOMIC_SEQ_CST);
	// nkeys counts the key whatever its state, but nikeys counts only instantiated ones, so a key
	// still under construction moves just the first count.
	if (test_bit(KEY_FLAG_INSTANTIATED, &k->flags)) {
		__atomic_sub_fetch(&old->nikeys.counter, 1, __ATOMIC_SEQ_CST);
		__atomic_add_fetch(&newowner->nikeys.counter, 1, __ATOMIC_SEQ_CST);
	}
	k->uid = uid;
	k->user = newowner;
	// The old owner's record is put last, after its counters were adjusted and the key stopped
	// pointing to it, because this may be the final reference.
	key_user_put(old);
	return 0;
}

long keyctl_chown_key(key_serial_t id, uid_t uid, gid_t gid)
{
	// An id of -1 means leave that one alone. With both at -1 there is nothing to do, and the call
	// succeeds without even looking the key up.
	if (uid == (uid_t)-1 && gid == (gid_t)-1)
		return 0;
	key_ref_holder ref(lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_SETATTR));
	if (ref.failed())
		return ref.error();
	key *k = ref.get();
	long ret = -EACCES;
	down_write(&k->sem);
	if (!capable(CAP_SYS_ADMIN)) {
		// Without CAP_SYS_ADMIN the owner can't really change: on a key owned by 1000, passing
		// 1000 is accepted and does nothing, while 1001 gives -EACCES. The group may change only
		// to one the caller belongs to.
		if (uid != (uid_t)-1 && k->uid != uid)
			goto out;
		if (gid != (gid_t)-1 && gid != k->gid && !in_group_p(gid))
			goto out;
	}
	ret = 0;
	if (uid != (uid_t)-1 && uid != k->uid)
		ret = move_key_owner(k, uid);
	// The group is set only once the owner move has succeeded, so a quota failure changes neither.
	if (ret == 0 && gid != (gid_t)-1)
		k->gid = gid;
out:
	// The semaphore lives inside the key, so it must be released before the holder's destructor
	// drops the reference at return.
	up_write(&k->sem);
	return ret;
}

long keyctl_setperm_key(key_serial_t id, key_perm_t perm)
{
	// Bits outside the possessor, user, group and other sets are refused rather than masked off,
	// before any lookup.
	if (perm & ~(KEY_POS_ALL | KEY_USR_ALL | KEY_GRP_ALL | KEY_OTH_ALL))
		return -EINVAL;
	key_ref_holder ref(lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_SETATTR));
	if (ref.failed())
		return ref.error();
	key *k = ref.get();
	long ret = -EACCES;
	down_write(&k->sem);
	// Setattr permission from the lookup is not enough by itself: the caller must also own the
	// key, judged by fsuid, or have CAP_SYS_ADMIN. Ownership is tested under the semaphore because
	// chown changes it under the same lock.
	if (capable(CAP_SYS_ADMIN) || k->uid == current->cred->fsuid) {
		k->perm = perm;
		ret = 0;
	}
	up_write(&k->sem);
	return ret;
}

// Copies min(buflen, len) bytes of a record when a buffer is given; the record's length.
long copy_record(char __user *buffer, size_t buflen, const char *record, size_t len)
{
	// The full length is returned even when the copy was cut short, so a caller can pass no buffer
	// to learn the size and then call again. For a 27-byte record and a buffer of 10, 10 bytes are
	// copied, without a terminating zero, and 27 is returned.
	if (buffer && buflen > 0 && copy_to_user(buffer, record, buflen < len ? buflen : len))
		return -EFAULT;
	return (long)len;
}

// A key to describe: viewable, or being built by the caller.
key_ref_t lookup_for_view(key_serial_t id)
{
	key_ref_t r = lookup_user_key(id, KEY_LOOKUP_PARTIAL, KEY_VIEW);
	if (IS_ERR(r) && PTR_ERR(r) == -EACCES) {
		// The authorisation key is wanted only as proof that the caller may build this key, so its
		// reference is dropped at once. The lookup is then repeated with no permission demanded.
		// Without that proof the original -EACCES stands.
		key *authkey = key_get_instantiation_authkey(id);
		if (!IS_ERR(authkey)) {
			key_put(authkey);
			r = lookup_user_key(id, KEY_LOOKUP_PARTIAL, 0);
		}
	}
	return r;
}

long keyctl_describe_key(key_serial_t id, char __user *buffer, size_t buflen)
{
	key_ref_holder ref(lookup_for_view(id));
	if (ref.failed())
		return ref.error();
	key *k = ref.get();
	char *record = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!record)
		return -ENOMEM;
	int n = snprintf(record, PAGE_SIZE, "%s;%d;%d;%08x;%s", k->type->name, k->uid, k->gid, k->perm,
			 k->description ? k->description : "");
	// snprintf returns the length it would have written, so a cut record must be clamped. With
	// 4096-byte pages, a result of 5000 becomes 4095 characters plus the zero, 4096 in all; a
	// result of 26 becomes 27.
	size_t len = (n >= (int)PAGE_SIZE ? PAGE_SIZE - 1 : (size_t)n) + 1;
	long ret = copy_record(buffer, buflen, record, len);
	kfree(record);
	return ret;
}

long keyctl_keyring_clear(key_serial_t ringid)
{
	key_ref_holder ring(lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE));
	return ring.failed() ? ring.error() : keyring_clear(ring.get());
}

long keyctl_keyring_link(key_serial_t id, key_serial_t ringid)
{
	// The keyring needs write permission, but the key being linked needs only link permission.
	key_ref_holder ring(lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE));
	if (ring.failed())
		return ring.error();
	key_ref_holder k(lookup_user_key(id, KEY_LOOKUP_CREATE, KEY_LINK));
	if (k.failed())
		return k.error();
	return key_link(ring.get(), k.get());
}

long keyctl_keyring_unlink(key_serial_t id, key_serial_t ringid)
{
	key_ref_holder ring(lookup_user_key(ringid, 0, KEY_WRITE));
	if (ring.failed())
		return ring.error();
	// No permission on the key itself is asked for: removing a link is governed by write
	// permission on the keyring that holds it.
	key_ref_holder k(lookup_user_key(id, KEY_LOOKUP_FOR_UNLINK, 0));
	if (k.failed())
		return k.error();
	return key_unlink(ring.get(), k.get());
}

long keyctl_keyring_search(key_serial_t ringid, const char __user *utype, const char __user *udesc,
			   key_serial_t destringid)
{
	char type[KEY_TYPE_NAME_MAX];
	char *description;
	// From here on the description is owned by this function, so the later failures set ret and
	// fall through to the single kfree instead of returning.
	long ret = copy_type_and_description(type, utype, udesc, &description);
	if (ret < 0)
		return ret;

	key_ref_holder ring(lookup_user_key(ringid, 0, KEY_SEARCH));
	// With no destination the holder carries null, and each use of dest is guarded by destringid.
	key_ref_holder dest(destringid ? lookup_user_key(destringid, KEY_LOOKUP_CREATE, KEY_WRITE) : nullptr);
	if (ring.failed()) {
		ret = ring.error();
	} else if (destringid && dest.failed()) {
		ret = dest.error();
	} else {
		key_type *ktype = key_type_lookup(type);
		if (IS_ERR(ktype)) {
			ret = PTR_ERR(ktype);
		} else {
			key_ref_holder found(keyring_search(ring.ref, ktype, description));
			// The type is needed only for the search itself, so its reference goes back before the
			// result is examined.
			key_type_put(ktype);
			if (found.failed()) {
				// The search's -EAGAIN is reported to the caller as -ENOKEY; other errors pass
				// through.
				ret = found.error() == -EAGAIN ? -ENOKEY : found.error();
			} else {
				ret = 0;
				if (destringid) {
					// Finding a key doesn't give the right to link it, so link permission is
					// checked separately. If that check or the link fails, its error replaces the
					// serial number.
					ret = key_task_permission(found.ref, current->cred, KEY_LINK);
					if (ret == 0)
						ret = key_link(dest.get(), found.get());
				}
				if (ret == 0)
					ret = found.get()->serial;
			}
		}
	}
	kfree(description);
	return ret;
}

long keyctl_read_key(key_serial_t id, char __user *buffer, size_t buflen)
{
	key_ref_holder ref(lookup_user_key(id, 0, 0));
	// Whatever the reason the lookup failed, the caller is told only that there is no such key.
	if (ref.failed())
		return -ENOKEY;
	key *k = ref.get();
	long ret = key_task_permission(ref.ref, current->cred, KEY_READ);
	// A key reachable through the caller's own keyrings may be read even when its permission bits
	// deny it. Errors other than -EACCES are not overridden.
	if (ret == -EACCES && is_key_possessed(ref.ref))
		ret = 0;
	if (ret < 0)
		return ret;
	ret = key_validate(k);
	if (ret < 0)
		return ret;
	if (!k->type->read)
		return -EOPNOTSUPP;
	// The type's read method runs with the semaphore held shared, which keeps out writers such as
	// chown and setperm while it copies to the user buffer. Its result is returned unchanged.
	down_read(&k->sem);
	ret = k->type->read(k, buffer, buflen);
	up_read(&k->sem);
	return ret;
}

long keyctl_set_reqkey_keyring(int reqkey_defl)
{
	// This value only queries the setting, so no new credentials are prepared.
	if (reqkey_defl == KEY_REQKEY_DEFL_NO_CHANGE)
		return current->cred->jit_keyring;
	if (reqkey_defl < KEY_REQKEY_DEFL_DEFAULT || reqkey_defl > KEY_REQKEY_DEFL_REQUESTOR_KEYRING ||
	    reqkey_defl == KEY_REQKEY_DEFL_GROUP_KEYRING)
		return -EINVAL;
	// Live credentials are not edited in place: changes go into a private copy that is either
	// committed or aborted, so a failed keyring installation leaves the task as it was.
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	int ret = 0;
	if (reqkey_defl == KEY_REQKEY_DEFL_THREAD_KEYRING && !new_cred->thread_keyring)
		ret = install_thread_keyring_to_cred(new_cred);
	else if (reqkey_defl == KEY_REQKEY_DEFL_PROCESS_KEYRING) {
		ret = install_process_keyring_to_cred(new_cred);
		// The process keyring already being there is as good as having installed it.
		if (ret == -EEXIST)
			ret = 0;
	}
	// Any installation failure is reported as -EINVAL, whatever its own code was.
	if (ret < 0) {
		abort_creds(new_cred);
		return -EINVAL;
	}
	long old = new_cred->jit_keyring;
	new_cred->jit_keyring = (u8)reqkey_defl;
	commit_creds(new_cred);
	return old;
}

long keyctl_set_timeout(key_serial_t id, unsigned timeout)
{
	key_ref_holder ref(lookup_user_key(id, KEY_LOOKUP_CREATE | KEY_LOOKUP_PARTIAL, KEY_SETATTR));
	if (ref.failed())
		return ref.error();
	key *k = ref.get();
	down_write(&k->sem);
	// A timeout of 0 stores an expiry of 0, which removes any earlier limit, and schedules no
	// collection.
	long expiry = 0;
	if (timeout > 0) {
		expiry = key_now() + (long)timeout;
		// Matters where long is 32 bits: a timeout of 0xffffffff casts to -1, making the sum one
		// second before now, and the key would expire at once. The largest 31-bit time is stored
		// instead.
		if (expiry < key_now())
			expiry = 0x7fffffff;  // far enough to be never in practice
	}
	k->expiry = expiry;
	if (expiry)
		key_schedule_gc(expiry + key_gc_delay);
	up_write(&k->sem);
	return 0;
}

// Replaces the caller's assumed authorisation key (taking over the reference); none drops it.
long change_reqkey_auth(key *authkey)
{
	cred *new_cred = prepare_creds();
	if (!new_cred) {
		key_put(authkey);
		return -ENOMEM;
	}
	// Releases the reference held by the new copy of the credentials before the field is
	// overwritten.
	key_put(new_cred->request_key_auth);
	new_cred->request_key_auth = authkey;
	commit_creds(new_cred);
	return 0;
}

long keyctl_assume_authority(key_serial_t id)
{
	if (id < 0)
		return -EINVAL;
	if (id == 0)
		return change_reqkey_auth(nullptr);
	key *authkey = key_get_instantiation_authkey(id);
	if (IS_ERR(authkey))
		return PTR_ERR(authkey);
	// The serial is read first because change_reqkey_auth takes over the reference, and drops it
	// on failure, so authkey must not be touched afterwards.
	key_serial_t serial = authkey->serial;
	long ret = change_reqkey_auth(authkey);
	return ret < 0 ? ret : serial;
}

// The caller's assumed authority over the key numbered id, or null.
const request_key_auth *assumed_authority(key_serial_t id)
{
	key *authkey = current->cred->request_key_auth;
	if (!authkey)
		return nullptr;
	const request_key_auth *rka = static_cast<request_key_auth *>(authkey->payload.data);
	// Authority covers a single key: having assumed it for key 50 gives null for key 51. The
	// result points into the authorisation key's payload and carries no reference of its own.
	return rka && rka->target_key->serial == id ? rka : nullptr;
}

// Where an instantiated or negated key goes: none, a keyring the caller may write, or for a
// special number the destination the request recorded.
long instantiation_keyring(key_serial_t ringid, const request_key_auth *rka, key **dest)
{
	*dest = nullptr;
	// Zero means no destination and leaves *dest null. Otherwise success hands the caller a
	// reference to put.
	if (ringid == 0)
		return 0;
	if (ringid > 0) {
		key_ref_t r = lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE);
		if (IS_ERR(r))
			return PTR_ERR(r);
		*dest = key_ref_to_ptr(r);
		return 0;
	}
	if (ringid == KEY_SPEC_REQKEY_AUTH_KEY)
		return -EINVAL;
	// Special numbers from KEY_SPEC_REQUESTOR_KEYRING upwards, except the authorisation key
	// refused above, all lead to the recorded destination; anything lower is unknown.
	if (ringid < KEY_SPEC_REQUESTOR_KEYRING)
		return -ENOKEY;
	*dest = key_get(rka->dest_keyring);
	return 0;
}

long keyctl_instantiate_key(key_serial_t id, const void __user *upayload, size_t plen,
			    key_serial_t ringid)
{
	if (plen > KEY_PAYLOAD_MAX)
		return -EINVAL;
	// Authority is checked before the payload is copied, so a caller without it is turned away
	// before a large allocation.
	const request_key_auth *rka = assumed_authority(id);
	if (!rka)
		return -EPERM;
	payload_buf payload;
	long ret = payload.copy(upayload, plen);
	if (ret < 0)
		return ret;
	key *dest;
	ret = instantiation_keyring(ringid, rka, &dest);
	if (ret < 0)
		return ret;
	ret = key_instantiate_and_link(rka->target_key, payload.data, plen, dest,
				       current->cred->request_key_auth);
	key_put(dest);
	// Authority is given up only on success. After a failure it remains assumed, so the caller can
	// try again or negate the key.
	if (ret == 0)
		change_reqkey_auth(nullptr);
	return ret;
}

long keyctl_negate_key(key_serial_t id, unsigned timeout, key_serial_t ringid)
{
	const request_key_auth *rka = assumed_authority(id);
	if (!rka)
		return -EPERM;
	key *dest;
	long ret = instantiation_keyring(ringid, rka, &dest);
	if (ret < 0)
		return ret;
	// Takes the same path as instantiation but with a timeout in place of a payload, and likewise
	// ends the authority once it succeeds.
	ret = key_negate_and_link(rka->target_key, timeout, dest, current->cred->request_key_auth);
	key_put(dest);
	if (ret == 0)
		change_reqkey_auth(nullptr);
	return ret;
}

long keyctl_get_security(key_serial_t id, char __user *buffer, size_t buflen)
{
	key_ref_holder ref(lookup_for_view(id));
	if (ref.failed())
		return ref.error();
	// The label reported is an empty string, so the one byte written is its terminator and the
	// returned length is 1, which counts that zero.
	if (buffer && buflen > 0 && put_user('\0', buffer))
		return -EFAULT;
	return 1;
}

// A parent may take the caller's session keyring when it is an ordinary single-threaded
// process of the same identity whose keyrings are the caller's own.
long parent_may_take(task_struct *parent, const cred *mycred)
{
	// Shuts out the init process, kernel threads, which have no mm, and parents with more than one
	// thread. The caller must hold tasklist_lock. The result has three outcomes: negative refuses,
	// 0 means the keyring is already shared and nothing is needed, and 1 means go ahead.
	if (parent->pid <= 1 || !parent->mm || !thread_group_empty(parent))
		return -EPERM;
	const cred *pcred = parent->cred;
	if (pcred == mycred || pcred->tgcred->session_keyring == mycred->tgcred->session_keyring)
		return 0;
	// All three of the parent's user ids and all three group ids must equal the caller's effective
	// ones, so a parent with a differing saved id is refused.
	if (pcred->uid != mycred->euid || pcred->euid != mycred->euid || pcred->suid != mycred->euid ||
	    pcred->gid != mycred->egid || pcred->egid != mycred->egid || pcred->sgid != mycred->egid)
		return -EPERM;
	if ((pcred->tgcred->session_keyring && pcred->tgcred->session_keyring->uid != mycred->euid) ||
	    mycred->tgcred->session_keyring->uid != mycred->euid)
		return -EPERM;
	return 1;
}

long keyctl_session_to_parent(void)
{
	key_ref_holder ring(lookup_user_key(KEY_SPEC_SESSION_KEYRING, 0, KEY_LINK));
	if (ring.failed())
		return ring.error();
	// Allocation happens before the lock is taken, because tasklist_lock is held with interrupts
	// off and sleeping is not allowed there.
	cred *cred = cred_alloc_blank();
	if (!cred)
		return -ENOMEM;
	cred->tgcred->session_keyring = key_get(ring.get());

	const struct cred *mycred = current->cred;
	const struct cred *dropped = nullptr;
	write_lock_irq(&tasklist_lock);
	task_struct *parent = current->real_parent;
	long ret = parent_may_take(parent, mycred);
	if (ret > 0) {
		// A replacement still waiting on the parent is taken off and remembered, so that a second
		// call supersedes the first without losing its reference.
		dropped = parent->replacement_session_keyring;
		parent->replacement_session_keyring = cred;
		// Ownership has passed to the parent; clearing the pointer stops the put below from
		// releasing it. When ret is 0 or negative it stays set and the unused credentials are
		// dropped.
		cred = nullptr;
		// Set after the pointer is stored, so a parent acting on the flag finds the credentials in
		// place.
		set_bit(THR_NOTIFY_RESUME, &task_thread_info(parent)->flags);
		ret = 0;
	}
	write_unlock_irq(&tasklist_lock);
	if (dropped)
		put_cred(dropped);
	if (cred)
		put_cred(cred);
	return ret;
}

}  // namespace

extern "C" {

long sys_add_key(const char __user *utype, const char __user *udesc, const void __user *upayload,
		 size_t plen, key_serial_t ringid)
{
	if (plen > KEY_PAYLOAD_MAX)
		return -EINVAL;
	char type[KEY_TYPE_NAME_MAX];
	char *description;
	long ret = copy_type_and_description(type, utype, udesc, &description);
	if (ret < 0)
		return ret;
	payload_buf payload;
	ret = payload.copy(upayload, plen);
	// Failures from here on go through ret, so that the description is freed on every path.
	if (ret == 0) {
		key_ref_holder ring(lookup_user_key(ringid, KEY_LOOKUP_CREATE, KEY_WRITE));
		if (ring.failed()) {
			ret = ring.error();
		} else {
			key_ref_holder k(key_create_or_update(ring.ref, type, description, payload.data, plen,
							      (key_perm_t)-1, KEY_ALLOC_IN_QUOTA));
			// The serial is read while the holder still keeps the new or updated key referenced.
			ret = k.failed() ? k.error() : k.get()->serial;
		}
	}
	kfree(description);
	return ret;
}

long sys_request_key(const char __user *utype, const char __user *udesc,
		     const char __user *ucallout, key_serial_t destringid)
{
	char type[KEY_TYPE_NAME_MAX];
	char *description;
	long ret = copy_type_and_description(type, utype, udesc, &description);
	if (ret < 0)
		return ret;
	char *callout = ucallout ? copy_string(ucallout) : nullptr;
	// A null callout means none was given and is not an error; only a failed copy ends the call
	// here, with the description still to be freed.
	if (IS_ERR(callout)) {
		kfree(description);
		return PTR_ERR(callout);
	}
	{
		key_ref_holder dest(destringid ? lookup_user_key(destringid, KEY_LOOKUP_CREATE, KEY_WRITE)
					       : nullptr);
		// The type is looked up only if the destination is usable, so a failed destination leaves
		// no type reference to return.
		key_type *ktype = destringid && dest.failed() ? nullptr : key_type_lookup(type);
		if (destringid && dest.failed()) {
			ret = dest.error();
		} else if (IS_ERR(ktype)) {
			ret = PTR_ERR(ktype);
		} else {
			key *k = request_key_and_link(ktype, description, callout,
						      callout ? strlen(callout) : 0, nullptr,
						      destringid ? dest.get() : nullptr, KEY_ALLOC_IN_QUOTA);
			key_type_put(ktype);
			// The serial must be taken before key_put, which may drop the last reference.
			ret = IS_ERR(k) ? PTR_ERR(k) : k->serial;
			if (!IS_ERR(k))
				key_put(k);
		}
	}
	kfree(callout);
	kfree(description);
	return ret;
}

long sys_keyctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
		unsigned long arg5)
{
	// Arguments arrive as unsigned longs and are narrowed here, so a negative special key number
	// regains its sign through the key_serial_t cast. Unknown options give -EOPNOTSUPP.
	switch (option) {
	case KEYCTL_GET_KEYRING_ID:
		return keyctl_get_keyring_id((key_serial_t)arg2, (int)arg3);
	case KEYCTL_JOIN_SESSION_KEYRING:
		return keyctl_join_session_keyring((const char __user *)arg2);
	case KEYCTL_UPDATE:
		return keyctl_update_key((key_serial_t)arg2, (const void __user *)arg3, arg4);
	case KEYCTL_REVOKE:
		return keyctl_revoke_key((key_serial_t)arg2);
	case KEYCTL_CHOWN:
		return keyctl_chown_key((key_serial_t)arg2, (uid_t)arg3, (gid_t)arg4);
	case KEYCTL_SETPERM:
		return keyctl_setperm_key((key_serial_t)arg2, (key_perm_t)arg3);
	case KEYCTL_DESCRIBE:
		return keyctl_describe_key((key_serial_t)arg2, (char __user *)arg3, arg4);
	case KEYCTL_CLEAR:
		return keyctl_keyring_clear((key_serial_t)arg2);
	case KEYCTL_LINK:
		return keyctl_keyring_link((key_serial_t)arg2, (key_serial_t)arg3);
	case KEYCTL_UNLINK:
		return keyctl_keyring_unlink((key_serial_t)arg2, (key_serial_t)arg3);
	case KEYCTL_SEARCH:
		return keyctl_keyring_search((key_serial_t)arg2, (const char __user *)arg3,
					     (const char __user *)arg4, (key_serial_t)arg5);
	case KEYCTL_READ:
		return keyctl_read_key((key_serial_t)arg2, (char __user *)arg3, arg4);
	case KEYCTL_INSTANTIATE:
		return keyctl_instantiate_key((key_serial_t)arg2, (const void __user *)arg3, arg4,
					      (key_serial_t)arg5);
	case KEYCTL_NEGATE:
		return keyctl_negate_key((key_serial_t)arg2, (unsigned)arg3, (key_serial_t)arg4);
	case KEYCTL_SET_REQKEY_KEYRING:
		return keyctl_set_reqkey_keyring((int)arg2);
	case KEYCTL_SET_TIMEOUT:
		return keyctl_set_timeout((key_serial_t)arg2, (unsigned)arg3);
	case KEYCTL_ASSUME_AUTHORITY:
		return keyctl_assume_authority((key_serial_t)arg2);
	case KEYCTL_GET_SECURITY:
		return keyctl_get_security((key_serial_t)arg2, (char __user *)arg3, arg4);
	case KEYCTL_SESSION_TO_PARENT:
		return keyctl_session_to_parent();
	default:
		return -EOPNOTSUPP;
	}
}

}
