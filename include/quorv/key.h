// Key management: keys with serial numbers, owners, permissions and expiry, their types, the
// per-user quota records, and keyrings (keys that hold links to other keys).
#pragma once

#include <quorv/mutex.h>
#include <quorv/rbtree.h>
#include <quorv/rcupdate.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

typedef s32 key_serial_t;
typedef u32 key_perm_t;

// Permission bytes, high to low: possessor, owner user, group, other.
#define KEY_POS_VIEW 0x01000000
#define KEY_POS_READ 0x02000000
#define KEY_POS_WRITE 0x04000000
#define KEY_POS_SEARCH 0x08000000
#define KEY_POS_LINK 0x10000000
#define KEY_POS_SETATTR 0x20000000
#define KEY_POS_ALL 0x3f000000
#define KEY_USR_VIEW 0x00010000
#define KEY_USR_READ 0x00020000
#define KEY_USR_WRITE 0x00040000
#define KEY_USR_SEARCH 0x00080000
#define KEY_USR_LINK 0x00100000
#define KEY_USR_SETATTR 0x00200000
#define KEY_USR_ALL 0x003f0000
#define KEY_GRP_ALL 0x00003f00
#define KEY_OTH_ALL 0x0000003f

// The rights asked for, in the low byte.
#define KEY_VIEW 0x01
#define KEY_READ 0x02
#define KEY_WRITE 0x04
#define KEY_SEARCH 0x08
#define KEY_LINK 0x10
#define KEY_SETATTR 0x20
#define KEY_ALL 0x3f

// key.flags bits
#define KEY_FLAG_INSTANTIATED 0
#define KEY_FLAG_DEAD 1
#define KEY_FLAG_REVOKED 2
#define KEY_FLAG_IN_QUOTA 3
#define KEY_FLAG_USER_CONSTRUCT 4
#define KEY_FLAG_NEGATIVE 5

// key_alloc flags
#define KEY_ALLOC_IN_QUOTA 0x0000
#define KEY_ALLOC_QUOTA_OVERRUN 0x0001
#define KEY_ALLOC_NOT_IN_QUOTA 0x0002

// Special key numbers of the user interface.
#define KEY_SPEC_THREAD_KEYRING -1
#define KEY_SPEC_PROCESS_KEYRING -2
#define KEY_SPEC_SESSION_KEYRING -3
#define KEY_SPEC_USER_KEYRING -4
#define KEY_SPEC_USER_SESSION_KEYRING -5
#define KEY_SPEC_GROUP_KEYRING -6
#define KEY_SPEC_REQKEY_AUTH_KEY -7
#define KEY_SPEC_REQUESTOR_KEYRING -8

// Key control operations.
#define KEYCTL_GET_KEYRING_ID 0
#define KEYCTL_JOIN_SESSION_KEYRING 1
#define KEYCTL_UPDATE 2
#define KEYCTL_REVOKE 3
#define KEYCTL_CHOWN 4
#define KEYCTL_SETPERM 5
#define KEYCTL_DESCRIBE 6
#define KEYCTL_CLEAR 7
#define KEYCTL_LINK 8
#define KEYCTL_UNLINK 9
#define KEYCTL_SEARCH 10
#define KEYCTL_READ 11
#define KEYCTL_INSTANTIATE 12
#define KEYCTL_NEGATE 13
#define KEYCTL_SET_REQKEY_KEYRING 14
#define KEYCTL_SET_TIMEOUT 15
#define KEYCTL_ASSUME_AUTHORITY 16
#define KEYCTL_GET_SECURITY 17
#define KEYCTL_SESSION_TO_PARENT 18

// Default destinations of requested keys (a credential's jit_keyring).
#define KEY_REQKEY_DEFL_NO_CHANGE -1
#define KEY_REQKEY_DEFL_DEFAULT 0
#define KEY_REQKEY_DEFL_THREAD_KEYRING 1
#define KEY_REQKEY_DEFL_PROCESS_KEYRING 2
#define KEY_REQKEY_DEFL_SESSION_KEYRING 3
#define KEY_REQKEY_DEFL_USER_KEYRING 4
#define KEY_REQKEY_DEFL_USER_SESSION_KEYRING 5
#define KEY_REQKEY_DEFL_GROUP_KEYRING 6
#define KEY_REQKEY_DEFL_REQUESTOR_KEYRING 7

// lookup_user_key flags
#define KEY_LOOKUP_CREATE 0x01
#define KEY_LOOKUP_PARTIAL 0x02
#define KEY_LOOKUP_FOR_UNLINK 0x04

// A keyring can hold at most this many links (a 4096-byte list block).
#define KEYRING_MAX_LINKS 1020

extern "C" {
struct cred;
struct ctl_table;
struct key;
struct key_construction;
struct key_type;
struct key_user;
struct seq_file;
struct task_struct;
struct user_namespace;

// A key pointer with a possessed bit (bit 0) beside it.
struct __key_reference_with_attributes;
typedef __key_reference_with_attributes *key_ref_t;

// Grows by four links at a time; replaced as a whole when a change does not fit in place.
struct keyring_list {
	rcu_head rcu;
	unsigned short maxkeys;
	unsigned short nkeys;
	unsigned short delkey;
	key *keys[];
};

// Per-(uid, user name space) counts and quota use.
struct key_user {
	rb_node node;
	mutex cons_lock;
	spinlock_t lock;
	atomic_t usage;
	atomic_t nkeys;
	atomic_t nikeys;
	uid_t uid;
	user_namespace *user_ns;
	int qnkeys;
	int qnbytes;
};

struct key {
	atomic_t usage;
	key_serial_t serial;
	rb_node serial_node;
	key_type *type;
	rw_semaphore sem;
	key_user *user;
	void *security;
	long expiry;  // seconds; 0 never
	uid_t uid;
	gid_t gid;
	key_perm_t perm;
	unsigned short quotalen;
	unsigned short datalen;
	unsigned long flags;
	char *description;
	union {
		list_head link;  // keyrings: their place in the name table
		unsigned long x[2];
	} type_data;
	union {
		unsigned long value;
		void *data;
		keyring_list *subscriptions;
		unsigned long x[2];
	} payload;
};

struct key_type {
	const char *name;
	size_t def_datalen;
	int (*instantiate)(key *k, const void *data, size_t datalen);
	int (*update)(key *k, const void *data, size_t datalen);
	int (*match)(const key *k, const void *description);
	void (*revoke)(key *k);
	void (*destroy)(key *k);
	void (*describe)(const key *k, seq_file *m);
	long (*read)(const key *k, char __user *buffer, size_t buflen);
	// Builds a key under construction; null: "/sbin/request-key" is started.
	int (*request_key)(key_construction *cons, const char *op, void *aux);
	list_head link;
};

// The "user" key type's payload.
struct user_key_payload {
	rcu_head rcu;
	unsigned short datalen;
	char data[];
};

typedef int (*key_match_func_t)(const key *k, const void *description);

// A key being built and the authorisation key its builder holds; both referenced.
struct key_construction {
	struct key *key;
	struct key *authkey;
};

// The payload of an authorisation key.
struct request_key_auth {
	struct key *target_key;
	struct key *dest_keyring;  // where the built key is linked; may be null
	const struct cred *cred;  // the first requester's; dropped when the key is revoked
	void *callout_info;
	size_t callout_len;
	pid_t pid;  // the first requester
};

extern key_type key_type_keyring;
extern key_type key_type_user;
extern key_type key_type_dead;
extern key_type key_type_request_key_auth;
extern key_user root_key_user;

extern unsigned key_quota_maxkeys;
extern unsigned key_quota_maxbytes;
extern unsigned key_quota_root_maxkeys;
extern unsigned key_quota_root_maxbytes;
extern unsigned key_gc_delay;
extern ctl_table key_sysctls[];

void key_init(void);
int register_key_type(key_type *ktype);
void unregister_key_type(key_type *ktype);
key_type *key_type_lookup(const char *type);
void key_type_put(key_type *ktype);

key *key_alloc(key_type *type, const char *desc, uid_t uid, gid_t gid, const cred *c,
	       key_perm_t perm, unsigned long flags);
int key_payload_reserve(key *k, size_t datalen);
int key_instantiate_and_link(key *k, const void *data, size_t datalen, key *keyring,
			     key *authkey);
int key_negate_and_link(key *k, unsigned timeout, key *keyring, key *authkey);
int key_update(key_ref_t key_ref, const void *payload, size_t plen);
key_ref_t key_create_or_update(key_ref_t keyring_ref, const char *type, const char *description,
			       const void *payload, size_t plen, key_perm_t perm, unsigned long flags);
void key_revoke(key *k);
void key_put(key *k);
key *key_lookup(key_serial_t id);
int key_validate(key *k);
int key_task_permission(key_ref_t key_ref, const cred *c, key_perm_t perm);
void key_schedule_gc(long gc_at);
int key_user_find(uid_t uid, user_namespace *ns, key_user **out);
void key_user_put(key_user *user);
unsigned key_quota_keys(uid_t uid);
unsigned key_quota_bytes(uid_t uid);

key *keyring_alloc(const char *description, uid_t uid, gid_t gid, const cred *c,
		   unsigned long flags, key *dest);
int key_link(key *keyring, key *k);
int key_unlink(key *keyring, key *k);
int keyring_clear(key *keyring);
key_ref_t keyring_search(key_ref_t keyring, key_type *type, const char *description);
key_ref_t keyring_search_aux(key_ref_t keyring_ref, const cred *c, key_type *type,
			     const void *description, key_match_func_t match);
key_ref_t __keyring_search_one(key_ref_t keyring_ref, const key_type *type,
			       const char *description, key_perm_t perm);
key *find_keyring_by_name(const char *name, bool skip_perm_check);
void keyring_gc(key *keyring, long limit);

// The keyrings a task possesses through its credentials.
int install_thread_keyring_to_cred(cred *new_cred);
int install_process_keyring_to_cred(cred *new_cred);
int install_session_keyring_to_cred(cred *new_cred, key *keyring);
int install_user_keyrings(void);
long join_session_keyring(const char *name);
key_ref_t search_process_keyrings(key_type *type, const void *description, key_match_func_t match,
				  const cred *c);
key_ref_t lookup_user_key(key_serial_t id, unsigned long flags, key_perm_t perm);
int lookup_user_key_possessed(const key *k, const void *target);
void key_fsuid_changed(task_struct *tsk);
void key_fsgid_changed(task_struct *tsk);
void key_replace_session_keyring(void);

// Finding a key and having a missing one built.
key *request_key_and_link(key_type *type, const char *description, const void *callout_info,
			  size_t callout_len, void *aux, key *dest_keyring, unsigned long flags);
key *request_key(key_type *type, const char *description, const char *callout_info);
key *request_key_with_auxdata(key_type *type, const char *description, const void *callout_info,
			      size_t callout_len, void *aux);
key *request_key_async(key_type *type, const char *description, const void *callout_info,
		       size_t callout_len);
key *request_key_async_with_auxdata(key_type *type, const char *description,
				    const void *callout_info, size_t callout_len, void *aux);
int wait_for_key_construction(key *k, bool intr);
void complete_request_key(key_construction *cons, int error);
key *request_key_auth_new(key *target, const void *callout_info, size_t callout_len,
			  key *dest_keyring);
key *key_get_instantiation_authkey(key_serial_t target_id);
int call_sbin_request_key(key_construction *cons, const char *op, void *aux);

long sys_add_key(const char __user *type, const char __user *description, const void __user *payload,
		 size_t plen, key_serial_t ringid);
long sys_request_key(const char __user *type, const char __user *description,
		     const char __user *callout_info, key_serial_t destringid);
long sys_keyctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
		unsigned long arg5);

int user_instantiate(key *k, const void *data, size_t datalen);
int user_update(key *k, const void *data, size_t datalen);
int user_match(const key *k, const void *description);
void user_revoke(key *k);
void user_destroy(key *k);
void user_describe(const key *k, seq_file *m);
long user_read(const key *k, char __user *buffer, size_t buflen);
}

inline key_ref_t make_key_ref(const key *k, unsigned long possession)
{
	return (key_ref_t)((unsigned long)k | possession);
}

inline key *key_ref_to_ptr(const key_ref_t key_ref)
{
	return (key *)((unsigned long)key_ref & ~1UL);
}

inline unsigned long is_key_possessed(const key_ref_t key_ref)
{
	return (unsigned long)key_ref & 1UL;
}

inline key *key_get(key *k)
{
	if (k)
		__atomic_add_fetch(&k->usage.counter, 1, __ATOMIC_SEQ_CST);
	return k;
}

inline void key_ref_put(key_ref_t key_ref) { key_put(key_ref_to_ptr(key_ref)); }

inline key_serial_t key_serial(const key *k) { return k ? k->serial : 0; }
