// Per-user records: one per user id and user namespace, found through the namespace's hash,
// and the user namespaces themselves.
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/key.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {
// Keeps one counted user_struct per uid in each namespace's hash table, with a single spinlock,
// uidhash_lock, over all the tables. Look-ups take their reference under that lock, and free_uid
// unhashes a record under it when the count reaches zero, so a dying record cannot be found again.
// A record pins its namespace, and a namespace created here keeps its creator's record. Creating a
// namespace therefore hands references over, and its teardown runs from a work item.
struct user_namespace init_user_ns = {
	.kref = ATOMIC_INIT(2),
	.uidhash_table = {},
	.creator = &root_user,
	.destroyer = {},
};

// The boot task's credentials and the initial namespace each hold a reference.
struct user_struct root_user = {
	.__count = ATOMIC_INIT(2),
	.processes = ATOMIC_INIT(1),
	.files = ATOMIC_INIT(0),
	.sigpending = ATOMIC_INIT(0),
	.inotify_watches = ATOMIC_INIT(0),
	.inotify_devs = ATOMIC_INIT(0),
	.epoll_watches = ATOMIC_INIT(0),
	.mq_bytes = 0,
	.locked_shm = 0,
	.uid_keyring = nullptr,
	.session_keyring = nullptr,
	.uidhash_node = {},
	.uid = 0,
	.user_ns = &init_user_ns,
	.locked_vm = ATOMIC_INIT(0),
};
}

namespace {
DEFINE_SPINLOCK(uidhash_lock);
kmem_cache *uid_cachep;

// Folds higher uid bits into the index: 1000 gives 3 + 1000 = 1003 before masking. The mask works
// only while UIDHASH_SZ is a power of two.
hlist_head *uidhashentry(user_namespace *ns, uid_t uid)
{
	return &ns->uidhash_table[((uid >> 8) + uid) & (UIDHASH_SZ - 1)];
}

// The caller must hold uidhash_lock and owns the reference on the record returned. Comparing uids
// is enough because each table belongs to one namespace.
user_struct *uid_hash_find(uid_t uid, hlist_head *head)
{
	for (hlist_node *n = head->first; n; n = n->next) {
		user_struct *user = container_of(n, user_struct, uidhash_node);
		if (user->uid == uid)
			return get_uid(user);
	}
	return nullptr;
}

void free_user_ns_work(work_struct *work)
{
	user_namespace *ns = container_of(work, user_namespace, destroyer);
	// This can in turn put the namespace the creator's record belongs to.
	free_uid(ns->creator);
	kfree(ns);
}
}  // namespace

extern "C" {

int uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(user_struct), 0,
				       SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_UBC, nullptr);
	unsigned long flags;
	spin_lock_irqsave(&uidhash_lock, flags);
	// Inserting a node that is already hashed would corrupt the chain.
	if (hlist_unhashed(&root_user.uidhash_node))
		hlist_add_head(&root_user.uidhash_node, uidhashentry(&init_user_ns, 0));
	spin_unlock_irqrestore(&uidhash_lock, flags);
	return 0;
}
__initcall(uid_cache_init);

user_struct *alloc_uid(user_namespace *ns, uid_t uid)
{
	hlist_head *hashent = uidhashentry(ns, uid);
	unsigned long flags;

	spin_lock_irqsave(&uidhash_lock, flags);
	user_struct *up = uid_hash_find(uid, hashent);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	if (up)
		return up;
	if (!uid_cachep)
		return nullptr;

	// GFP_KERNEL may sleep, so the spinlock is not held here and the search is repeated
	// afterwards: another CPU may have added the same uid meanwhile. The loser gives back its
	// namespace reference and its unused record.
	user_struct *new_user = static_cast<user_struct *>(kmem_cache_zalloc(uid_cachep, GFP_KERNEL));
	if (!new_user)
		return nullptr;
	new_user->uid = uid;
	new_user->__count.counter = 1;
	new_user->user_ns = get_user_ns(ns);

	spin_lock_irqsave(&uidhash_lock, flags);
	up = uid_hash_find(uid, hashent);
	if (up) {
		spin_unlock_irqrestore(&uidhash_lock, flags);
		put_user_ns(new_user->user_ns);
		kmem_cache_free(uid_cachep, new_user);
		return up;
	}
	hlist_add_head(&new_user->uidhash_node, hashent);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	return new_user;
}
EXPORT_SYMBOL(alloc_uid);

void free_uid(user_struct *up)
{
	if (!up)
		return;
	unsigned long flags;
	// atomic_dec_and_lock leaves interrupts alone, so they are disabled first. It returns true,
	// with the lock held, only when the last reference goes.
	local_irq_save(flags);
	if (!atomic_dec_and_lock(&up->__count, &uidhash_lock)) {
		local_irq_restore(flags);
		return;
	}
	hlist_del_init(&up->uidhash_node);
	spin_unlock(&uidhash_lock);
	local_irq_restore(flags);
	// The static root record of the first namespace is never freed.
	if (up == &root_user)
		return;
	key_put(up->uid_keyring);
	key_put(up->session_keyring);
	user_namespace *ns = up->user_ns;
	up->user_ns = nullptr;
	put_user_ns(ns);
	kmem_cache_free(uid_cachep, up);
}
EXPORT_SYMBOL(free_uid);

// Does not create a record; a non-null result carries a reference that the caller must drop with
// free_uid.
user_struct *find_user(uid_t uid)
{
	user_namespace *ns = current->cred->user ? current->cred->user->user_ns : &init_user_ns;
	unsigned long flags;
	spin_lock_irqsave(&uidhash_lock, flags);
	user_struct *up = uid_hash_find(uid, uidhashentry(ns, uid));
	spin_unlock_irqrestore(&uidhash_lock, flags);
	return up;
}

int uids_sysfs_init(void) { return 0; }

int task_can_switch_user(user_struct *, task_struct *) { return 1; }

int create_user_ns(struct cred *new_cred)
{
	auto *ns = static_cast<user_namespace *>(kmalloc(sizeof(user_namespace), GFP_KERNEL));
	if (!ns)
		return -ENOMEM;
	// Zeroing empties the hash chains, which alloc_uid searches next.
	memset(ns, 0, sizeof(*ns));
	ns->kref.counter = 1;

	user_struct *root = alloc_uid(ns, 0);
	if (!root) {
		kfree(ns);
		return -ENOMEM;
	}

	// The creator field takes over the reference new_cred held, and new_cred takes the one from
	// alloc_uid, so neither count changes.
	ns->creator = new_cred->user;
	new_cred->user = root;
	new_cred->uid = new_cred->euid = new_cred->suid = new_cred->fsuid = 0;
	new_cred->gid = new_cred->egid = new_cred->sgid = new_cred->fsgid = 0;
	put_group_info(new_cred->group_info);
	new_cred->group_info = get_group_info(&init_groups);
	// An assumed authority stays behind in the old name space.
	key_put(new_cred->request_key_auth);
	new_cred->request_key_auth = nullptr;

	// Only the root record holds the namespace from now on.
	ns->kref.counter = 1;
	return 0;
}
EXPORT_SYMBOL(create_user_ns);

void free_user_ns(user_namespace *ns)
{
	INIT_WORK(&ns->destroyer, free_user_ns_work);
	schedule_work(&ns->destroyer);
}
EXPORT_SYMBOL(free_user_ns);

}
