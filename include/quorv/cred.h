// Credentials: ids, capability sets and keyrings of a task, copied on write and reference
// counted; published credentials are never modified again.
#pragma once

#include <quorv/list.h>
#include <quorv/rcupdate.h>
#include <quorv/signal_types.h>  // the host build renames sigpending before the record uses it
#include <quorv/spinlock_types.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

#define UIDHASH_SZ 256
#define NGROUPS_SMALL 32
#define NGROUPS_PER_BLOCK 1024
#define NGROUPS_MAX 65536

extern "C" {
struct key;
struct task_struct;
struct user_namespace;

// Per-user accounting: one record per user id and user namespace.
struct user_struct {
	atomic_t __count;  // references
	atomic_t processes;  // tasks whose credentials name this record
	atomic_t files;
	atomic_t sigpending;
	atomic_t inotify_watches;
	atomic_t inotify_devs;
	atomic_t epoll_watches;
	unsigned long mq_bytes;
	unsigned long locked_shm;
	struct key *uid_keyring;
	struct key *session_keyring;
	hlist_node uidhash_node;
	uid_t uid;
	struct user_namespace *user_ns;
	atomic_t locked_vm;
};

// A fresh uid space whose root user belongs to it; lives as long as that root record.
struct user_namespace {
	atomic_t kref;
	hlist_head uidhash_table[UIDHASH_SZ];
	struct user_struct *creator;
	work_struct destroyer;
};

// Supplementary groups: sorted once installed, shared by credentials, never changed again.
struct group_info {
	atomic_t usage;
	int ngroups;
	int nblocks;
	gid_t small_block[NGROUPS_SMALL];
	gid_t *blocks[];
};

#define GROUP_AT(gi, i) ((gi)->blocks[(i) / NGROUPS_PER_BLOCK][(i) % NGROUPS_PER_BLOCK])

extern struct user_struct root_user;
extern struct user_namespace init_user_ns;
extern struct group_info init_groups;

// Capability n is bit n % 32 of word n / 32.
struct kernel_cap_t {
	u32 cap[2];
};
static_assert(sizeof(kernel_cap_t) == 8);

// Keyrings shared by a thread group.
struct thread_group_cred {
	atomic_t usage;
	pid_t tgid;
	spinlock_t lock;
	struct key *session_keyring;
	struct key *process_keyring;
	rcu_head rcu;
};

struct cred {
	atomic_t usage;  // a task whose real and subjective credentials are one object holds two
	u32 uid, gid;
	u32 suid, sgid;
	u32 euid, egid;
	u32 fsuid, fsgid;
	unsigned int securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	u8 jit_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	thread_group_cred *tgcred;
	struct user_struct *user;
	struct group_info *group_info;
	rcu_head rcu;
};

extern struct cred init_cred;
extern thread_group_cred init_tgcred;

void cred_init(void);
struct cred *prepare_creds(void);
struct cred *prepare_kernel_cred(struct task_struct *daemon);
struct cred *prepare_exec_creds(void);
struct cred *prepare_usermodehelper_creds(void);
struct cred *cred_alloc_blank(void);
// Credentials of a child at fork: shared for a thread, else a copy; 0 or an error.
int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *tsk);
int set_security_override(struct cred *new_cred, u32 secid);
int set_security_override_from_ctx(struct cred *new_cred, const char *secctx);
// Sets the file-system ids to the inode's owner and group; 0.
int set_create_files_as(struct cred *new_cred, struct inode *in);
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);
// Frees credentials whose count reached 0, after a grace period.
void __put_cred(struct cred *c);

// User records.
int uid_cache_init(void);
struct user_struct *alloc_uid(struct user_namespace *ns, uid_t uid);
void free_uid(struct user_struct *up);
struct user_struct *find_user(uid_t uid);
int uids_sysfs_init(void);
int task_can_switch_user(struct user_struct *up, struct task_struct *tsk);

// User namespaces.
int create_user_ns(struct cred *new_cred);
void free_user_ns(struct user_namespace *ns);

// Supplementary groups.
struct group_info *groups_alloc(int gidsetsize);
void groups_free(struct group_info *group_info);
int groups_search(const struct group_info *group_info, gid_t grp);
int in_group_p(gid_t grp);
int in_egroup_p(gid_t grp);
int set_groups(struct cred *new_cred, struct group_info *group_info);
int set_current_groups(struct group_info *group_info);
}

inline struct user_struct *get_uid(struct user_struct *u)
{
	__atomic_add_fetch(&u->__count.counter, 1, __ATOMIC_SEQ_CST);
	return u;
}

inline struct group_info *get_group_info(struct group_info *gi)
{
	__atomic_add_fetch(&gi->usage.counter, 1, __ATOMIC_SEQ_CST);
	return gi;
}

inline void put_group_info(struct group_info *gi)
{
	if (__atomic_sub_fetch(&gi->usage.counter, 1, __ATOMIC_SEQ_CST) == 0)
		groups_free(gi);
}

inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns)
		__atomic_add_fetch(&ns->kref.counter, 1, __ATOMIC_SEQ_CST);
	return ns;
}

inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && __atomic_sub_fetch(&ns->kref.counter, 1, __ATOMIC_SEQ_CST) == 0)
		free_user_ns(ns);
}

inline struct cred *get_new_cred(struct cred *c)
{
	__atomic_add_fetch(&c->usage.counter, 1, __ATOMIC_SEQ_CST);
	return c;
}

inline const struct cred *get_cred(const struct cred *c)
{
	return get_new_cred(const_cast<struct cred *>(c));
}

inline void put_cred(const struct cred *c)
{
	struct cred *cr = const_cast<struct cred *>(c);
	if (__atomic_sub_fetch(&cr->usage.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__put_cred(cr);
}
