// The "user" key type: an opaque blob of 1 to 32767 bytes, replaced whole on update. Readers
// that do not hold the key's semaphore see the old or the new payload, so a displaced payload
// is freed after a grace period.
#include "internal.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Builds, swaps and releases the payloads behind key_type_user. A new blob is copied completely
// before rcu_assign_pointer publishes it, and update and revoke hand what they displace to
// call_rcu. The reservation is adjusted before the payload pointer changes, so a refused update
// leaves the old blob in place.
constexpr size_t USER_KEY_MAX = 32767;

void user_payload_free(rcu_head *rcu) { kfree(container_of(rcu, user_key_payload, rcu)); }

user_key_payload *user_payload_new(const void *data, size_t datalen)
{
	if (datalen == 0 || datalen > USER_KEY_MAX || !data)
		return (user_key_payload *)ERR_PTR(-EINVAL);
	// Header and bytes share one block, so a single kfree releases both.
	auto *upayload = (user_key_payload *)kmalloc(sizeof(user_key_payload) + datalen, GFP_KERNEL);
	if (!upayload)
		return (user_key_payload *)ERR_PTR(-ENOMEM);
	// The cast loses nothing, since USER_KEY_MAX fits in an unsigned short.
	upayload->datalen = (unsigned short)datalen;
	memcpy(upayload->data, data, datalen);
	return upayload;
}

}  // namespace

extern "C" {

key_type key_type_user = {
	.name = "user",
	.def_datalen = 0,
	.instantiate = user_instantiate,
	.update = user_update,
	.match = user_match,
	.revoke = user_revoke,
	.destroy = user_destroy,
	.describe = user_describe,
	.read = user_read,
	.request_key = nullptr,
	.link = {},
};

// Keys of a withdrawn type end up here; it has no operations.
key_type key_type_dead = {
	.name = "dead",
	.def_datalen = 0,
	.instantiate = nullptr,
	.update = nullptr,
	.match = nullptr,
	.revoke = nullptr,
	.destroy = nullptr,
	.describe = nullptr,
	.read = nullptr,
	.request_key = nullptr,
	.link = {},
};

int user_instantiate(key *k, const void *data, size_t datalen)
{
	// Tested here as well as in user_payload_new, so that a bad blob is refused before the
	// reservation is touched.
	if (datalen == 0 || datalen > USER_KEY_MAX || !data)
		return -EINVAL;
	int ret = key_payload_reserve(k, datalen);
	if (ret < 0)
		return ret;
	user_key_payload *upayload = user_payload_new(data, datalen);
	if (IS_ERR(upayload))
		return (int)PTR_ERR(upayload);
	rcu_assign_pointer(k->payload.data, upayload);
	return 0;
}
EXPORT_SYMBOL(user_instantiate);

int user_update(key *k, const void *data, size_t datalen)
{
	user_key_payload *upayload = user_payload_new(data, datalen);
	if (IS_ERR(upayload))
		return (int)PTR_ERR(upayload);
	// zap is whichever payload loses. If the reservation fails it stays the new blob, which no
	// reader has seen; if it succeeds it becomes the old one, which may be null when the key had
	// no payload.
	user_key_payload *zap = upayload;
	int ret = key_payload_reserve(k, datalen);
	if (ret == 0) {
		zap = (user_key_payload *)k->payload.data;
		rcu_assign_pointer(k->payload.data, upayload);
		k->expiry = 0;
	}
	if (zap)
		call_rcu(&zap->rcu, user_payload_free);
	return ret;
}
EXPORT_SYMBOL(user_update);

int user_match(const key *k, const void *description)
{
	return strcmp(k->description, (const char *)description) == 0;
}
EXPORT_SYMBOL(user_match);

void user_revoke(key *k)
{
	auto *upayload = (user_key_payload *)k->payload.data;
	key_payload_reserve(k, 0);
	if (upayload) {
		// With the pointer null, user_read returns 0 and user_destroy has nothing left to free a
		// second time.
		rcu_assign_pointer(k->payload.data, nullptr);
		call_rcu(&upayload->rcu, user_payload_free);
	}
}
EXPORT_SYMBOL(user_revoke);

void user_destroy(key *k) { kfree(k->payload.data); }
EXPORT_SYMBOL(user_destroy);

void user_describe(const key *k, seq_file *m)
{
	seq_puts(m, k->description);
	seq_printf(m, ": %u", k->datalen);
}
EXPORT_SYMBOL(user_describe);

long user_read(const key *k, char __user *buffer, size_t buflen)
{
	auto *upayload = (const user_key_payload *)k->payload.data;
	// The result is the blob's full length, not the number of bytes copied: a 64-byte blob read
	// into a 10-byte buffer copies 10 and returns 64.
	long ret = upayload ? upayload->datalen : 0;
	if (upayload && buffer && buflen > 0) {
		size_t n = buflen < upayload->datalen ? buflen : upayload->datalen;
		if (copy_to_user(buffer, upayload->data, n) != 0)
			ret = -EFAULT;
	}
	return ret;
}
EXPORT_SYMBOL(user_read);

}  // extern "C"
