// Credentials: ids, capability sets and keyrings of a task, copied on write and reference
// counted; published credentials are never modified again.
#pragma once

#include <quorv/rcupdate.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct key;
struct user_struct;
struct group_info;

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
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);
// Frees credentials whose count reached 0, after a grace period.
void __put_cred(struct cred *c);
struct task_struct;
// A new task's credentials: shared with the parent's or copied (and counted in the user's
// processes); exit_creds drops the task's two references.
int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *tsk);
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
