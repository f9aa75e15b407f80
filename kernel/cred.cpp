// Credentials: prepared as a private copy, edited, then committed; readers of another task's
// credentials rely on RCU, so an object is freed only after a grace period.
//
// Credentials hold a reference on their thread keyring and assumed authorisation key; the
// thread-group record holds one on the process and session keyrings.
#include <quorv/binfmts.h>
#include <quorv/bug.h>
#include <quorv/cred.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/key.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/mutex.h>

extern "C" {

// Builds and swaps the identity a task acts under. A preparing function hands back a private
// object with usage 1 and its own references on what it points to; the caller edits it and passes
// it to commit_creds, or to abort_creds to drop it. commit_creds replaces both of the task's
// pointers, while override_creds and revert_creds swap only cred for a while. When the last
// reference goes, __put_cred queues put_cred_rcu, which gives back the references and frees the
// object; thread-group records have a count and an RCU callback of their own.
thread_group_cred init_tgcred = {
	.usage = ATOMIC_INIT(2),
	.tgid = 0,
	.lock = __SPIN_LOCK_UNLOCKED(init_tgcred.lock),
	.session_keyring = nullptr,
	.process_keyring = nullptr,
	.rcu = {},
};

// Capability 8 (changing capability sets) is left out of the boot task's effective set.
struct cred init_cred = {
	.usage = ATOMIC_INIT(4),
	.uid = 0, .gid = 0,
	.suid = 0, .sgid = 0,
	.euid = 0, .egid = 0,
	.fsuid = 0, .fsgid = 0,
	.securebits = 0,
	.cap_inheritable = {{0, 0}},
	.cap_permitted = {{0xffffffff, 0xffffffff}},
	.cap_effective = {{0xfffffeff, 0xffffffff}},
	.cap_bset = {{0xffffffff, 0xffffffff}},
	.jit_keyring = 0,
	.thread_keyring = nullptr,
	.request_key_auth = nullptr,
	.tgcred = &init_tgcred,
	.user = &root_user,
	.group_info = &init_groups,
	.rcu = {},
};

}

namespace {

kmem_cache *cred_jar;

void user_processes_add(struct user_struct *u, int n)
{
	if (u)
		__atomic_add_fetch(&u->processes.counter, n, __ATOMIC_SEQ_CST);
}

// A new thread-group record for a new process: no process keyring, the same session keyring.
thread_group_cred *new_tgcred(const thread_group_cred *old, gfp_t gfp)
{
	auto *tgcred = static_cast<thread_group_cred *>(kmalloc(sizeof(thread_group_cred), gfp));
	if (!tgcred)
		return nullptr;
	memset(tgcred, 0, sizeof(*tgcred));
	tgcred->usage.counter = 1;
	spin_lock_init(&tgcred->lock);
	tgcred->session_keyring = old ? key_get(old->session_keyring) : nullptr;
	return tgcred;
}

int cred_count(const struct cred *c) { return __atomic_load_n(&c->usage.counter, __ATOMIC_SEQ_CST); }

void release_tgcred_rcu(rcu_head *rcu)
{
	thread_group_cred *tgcred = container_of(rcu, thread_group_cred, rcu);
	BUG_ON(__atomic_load_n(&tgcred->usage.counter, __ATOMIC_SEQ_CST) != 0);
	key_put(tgcred->session_keyring);
	key_put(tgcred->process_keyring);
	kfree(tgcred);
}

// Unhooks c from its record and drops one reference. Other credentials may share the record, so
// only the last drop queues it for freeing. A null record is accepted.
void release_tgcred(struct cred *c)
{
	thread_group_cred *tgcred = c->tgcred;
	c->tgcred = nullptr;
	if (tgcred && __atomic_sub_fetch(&tgcred->usage.counter, 1, __ATOMIC_SEQ_CST) == 0)
		call_rcu(&tgcred->rcu, release_tgcred_rcu);
}

void put_cred_rcu(rcu_head *rcu)
{
	struct cred *c = container_of(rcu, struct cred, rcu);
	// The count must still be zero after the grace period; anything else means it moved after the
	// object was queued for freeing.
	if (cred_count(c) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %d\n", c, cred_count(c));
	release_tgcred(c);
	key_put(c->thread_keyring);
	key_put(c->request_key_auth);
	if (c->group_info)
		put_group_info(c->group_info);
	free_uid(c->user);
	kmem_cache_free(cred_jar, c);
}

// After a byte copy both objects point to the same group list and user, so the copy takes its own
// references. Keyrings and the thread-group record are left to the callers, which treat them
// differently.
void get_cred_refs(struct cred *c)
{
	if (c->group_info)
		get_group_info(c->group_info);
	if (c->user)
		get_uid(c->user);
}

// True when new_caps holds a bit that old_caps lacks. Going from 0x1 to 0x3 leaves 0x2, a rise;
// going from 0x3 to 0x1 leaves 0, so dropping capabilities does not count.
bool caps_raised(const kernel_cap_t &old_caps, const kernel_cap_t &new_caps)
{
	return (new_caps.cap[0] & ~old_caps.cap[0]) || (new_caps.cap[1] & ~old_caps.cap[1]);
}

}

extern "C" {

void cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				     nullptr);
}

void __put_cred(struct cred *c)
{
	BUG_ON(cred_count(c) != 0);
	BUG_ON(c == current->cred || c == current->real_cred);
	call_rcu(&c->rcu, put_cred_rcu);
}
EXPORT_SYMBOL(__put_cred);

struct cred *prepare_creds(void)
{
	struct cred *c = static_cast<struct cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!c)
		return nullptr;
	memcpy(c, current->cred, sizeof(*c));
	c->usage.counter = 1;
	get_cred_refs(c);
	key_get(c->thread_keyring);
	key_get(c->request_key_auth);
	if (c->tgcred)
		__atomic_add_fetch(&c->tgcred->usage.counter, 1, __ATOMIC_SEQ_CST);
	return c;
}
EXPORT_SYMBOL(prepare_creds);

struct cred *prepare_kernel_cred(task_struct *daemon)
{
	struct cred *c = static_cast<struct cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!c)
		return nullptr;
	const struct cred *old = daemon ? get_cred(daemon->real_cred) : get_cred(&init_cred);
	memcpy(c, old, sizeof(*c));
	c->usage.counter = 1;
	get_cred_refs(c);
	// The copied record and keyring pointers are overwritten without a release, since no reference
	// was taken for them here.
	c->tgcred = &init_tgcred;
	__atomic_add_fetch(&init_tgcred.usage.counter, 1, __ATOMIC_SEQ_CST);
	c->thread_keyring = nullptr;
	c->request_key_auth = nullptr;
	c->jit_keyring = 1;  // the thread keyring
	put_cred(old);
	return c;
}
EXPORT_SYMBOL(prepare_kernel_cred);

struct cred *prepare_exec_creds(void)
{
	thread_group_cred *tgcred = static_cast<thread_group_cred *>(kmalloc(sizeof(*tgcred), GFP_KERNEL));
	if (!tgcred)
		return nullptr;
	struct cred *c = prepare_creds();
	if (!c) {
		kfree(tgcred);
		return nullptr;
	}
	key_put(c->thread_keyring);
	c->thread_keyring = nullptr;
	// Copied before release_tgcred, which gives up c's hold on the old record. The copy then needs
	// its own session keyring reference; the process keyring pointer is cleared without a put
	// because none was taken for it.
	memcpy(tgcred, c->tgcred, sizeof(*tgcred));
	tgcred->usage.counter = 1;
	spin_lock_init(&tgcred->lock);
	key_get(tgcred->session_keyring);
	tgcred->process_keyring = nullptr;
	release_tgcred(c);
	c->tgcred = tgcred;
	return c;
}

struct cred *prepare_usermodehelper_creds(void)
{
	// Both allocations are atomic, so this path does not sleep for memory.
	thread_group_cred *tgcred = new_tgcred(nullptr, GFP_ATOMIC);
	if (!tgcred)
		return nullptr;
	struct cred *c = static_cast<struct cred *>(kmem_cache_alloc(cred_jar, GFP_ATOMIC));
	if (!c) {
		kfree(tgcred);
		return nullptr;
	}
	memcpy(c, &init_cred, sizeof(*c));
	c->usage.counter = 1;
	get_cred_refs(c);
	c->thread_keyring = nullptr;
	c->request_key_auth = nullptr;
	c->jit_keyring = 0;
	c->tgcred = tgcred;
	return c;
}

struct cred *cred_alloc_blank(void)
{
	struct cred *c = static_cast<struct cred *>(kmem_cache_alloc(cred_jar, GFP_KERNEL));
	if (!c)
		return nullptr;
	memset(c, 0, sizeof(*c));
	c->tgcred = new_tgcred(nullptr, GFP_KERNEL);
	if (!c->tgcred) {
		kmem_cache_free(cred_jar, c);
		return nullptr;
	}
	c->usage.counter = 1;
	return c;
}

int set_security_override(struct cred *, u32) { return 0; }
EXPORT_SYMBOL(set_security_override);

int set_security_override_from_ctx(struct cred *, const char *) { return -EOPNOTSUPP; }
EXPORT_SYMBOL(set_security_override_from_ctx);

// Files a service creates on behalf of another take the owner and group of the given inode.
int set_create_files_as(struct cred *new_cred, inode *in)
{
	new_cred->fsuid = in->i_uid;
	new_cred->fsgid = in->i_gid;
	return 0;
}
EXPORT_SYMBOL(set_create_files_as);

int commit_creds(struct cred *new_cred)
{
	task_struct *task = current;
	const struct cred *old = task->real_cred;

	BUG_ON(task->cred != old);
	BUG_ON(cred_count(new_cred) < 1);

	// The caller's reference covers one of the task's two pointers and this one covers the other:
	// usage 1 becomes 2.
	get_new_cred(new_cred);

	// A task whose identity changed must not be dumped or traced by its former self.
	if (old->euid != new_cred->euid || old->egid != new_cred->egid ||
	    old->fsuid != new_cred->fsuid || old->fsgid != new_cred->fsgid ||
	    caps_raised(old->cap_permitted, new_cred->cap_permitted)) {
		if (task->mm)
			set_dumpable(task->mm, suid_dumpable);
		task->pdeath_signal = 0;
		__atomic_thread_fence(__ATOMIC_RELEASE);
	}

	// Counted on the new user before the switch and taken off the old one after it, so the task is
	// not missing from both in between.
	if (new_cred->user != old->user)
		user_processes_add(new_cred->user, 1);
	rcu_assign_pointer(task->real_cred, new_cred);
	rcu_assign_pointer(task->cred, new_cred);
	if (new_cred->fsuid != old->fsuid)
		key_fsuid_changed(task);
	if (new_cred->fsgid != old->fsgid)
		key_fsgid_changed(task);
	if (new_cred->user != old->user)
		user_processes_add(old->user, -1);

	// One put for real_cred and one for cred. They come last because old's fields are read up to
	// here.
	put_cred(old);
	put_cred(old);
	return 0;
}
EXPORT_SYMBOL(commit_creds);

void abort_creds(struct cred *new_cred)
{
	BUG_ON(cred_count(new_cred) < 1);
	put_cred(new_cred);
}
EXPORT_SYMBOL(abort_creds);

// Changes only cred; real_cred stays. The reference cred held on the previous object passes to the
// caller with the return value, to be given to revert_creds.
const struct cred *override_creds(const struct cred *new_cred)
{
	task_struct *task = current;
	const struct cred *old = task->cred;
	rcu_assign_pointer(task->cred, get_cred(new_cred));
	return old;
}
EXPORT_SYMBOL(override_creds);

// Puts old back without taking a reference, because override_creds did not drop it, then drops the
// one held on the override.
void revert_creds(const struct cred *old)
{
	task_struct *task = current;
	const struct cred *override = task->cred;
	rcu_assign_pointer(task->cred, old);
	put_cred(override);
}
EXPORT_SYMBOL(revert_creds);

}
