// What the key files share among themselves: the serial tree, the construction mutex, the
// collection, and the owner-record tree that /proc/key-users walks.
#pragma once

#include <quorv/key.h>
#include <quorv/rbtree.h>
#include <quorv/spinlock_types.h>

extern "C" {
struct cred;
struct task_struct;

extern rb_root key_serial_tree;
extern spinlock_t key_serial_lock;
extern mutex key_construction_mutex;
extern rb_root key_user_tree;
extern spinlock_t key_user_lock;
extern rw_semaphore key_types_sem;

// The user name space of a set of credentials.
user_namespace *key_cred_user_ns(const cred *c);
long key_now(void);
// Links key into keyring; the caller holds the keyring's semaphore for writing.
int __key_link(key *keyring, key *k);
// A keyring holds a link to a dead key or to one expired at limit.
bool key_gc_keyring(key *keyring, long limit);
// Reserves one key and len bytes of the owner's quota unless overrun; EDQUOT when a bound
// would be reached.
int key_quota_charge(key_user *user, uid_t uid, unsigned len, bool overrun);
void key_quota_return(key_user *user, unsigned nkeys, unsigned len);
// A keyring of a thread group, taken with a reference under the grace period; null if none.
key *get_group_keyring(key *const *slot);
// The destination keyring recorded in the assumed authorisation key of c: 0 with a reference
// in *out, ENOKEY without one, EKEYREVOKED when that authority was revoked.
int key_requestor_keyring(const cred *c, key **out);
// Makes /proc/keys and /proc/key-users.
int key_proc_init(void);
}

inline int key_usage(const key *k) { return __atomic_load_n(&k->usage.counter, __ATOMIC_SEQ_CST); }
