// Directory cookies: the cookie of a path is its dentry's address; the dentry carries
// DCACHE_COOKIE while the table holds the path (with its references) for it.
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/dcookies.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/list.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/path.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>


// Hands out numeric cookies for paths and turns them back into path names for callers with
// CAP_SYS_ADMIN. Registered users keep the machinery alive: the first creates the slab cache and
// the hash table, and the last to leave drops the held paths and frees both. get_dcookie enters a
// path once and pins it, so the dentry address that serves as cookie cannot be reused while its
// entry exists; sys_lookup_dcookie finds the entry and copies out the name. dcookie_mutex covers
// the user list, the table and their lifetime.
struct dcookie_user {
	list_head next;
};

namespace {

// One page of chains.
constexpr unsigned int hash_size = PAGE_SIZE / sizeof(list_head);

struct dcookie_struct {
	path p;
	list_head hash_list;
};

DEFINE_MUTEX(dcookie_mutex);
kmem_cache *dcookie_cache;
list_head *dcookie_hashtable;
LIST_HEAD(dcookie_users);

unsigned long dcookie_value(dcookie_struct *dcs) { return (unsigned long)dcs->p.dentry; }

// The mask relies on hash_size being a power of two. With 16-byte list heads a page holds 256
// chains, so cookie 0x12345680 becomes 0x91a2b4 after the shift and lands in chain 0xb4.
list_head *dcookie_chain(unsigned long cookie) { return &dcookie_hashtable[(cookie >> 5) & (hash_size - 1)]; }

dcookie_struct *find_dcookie(unsigned long cookie)
{
	list_head *chain = dcookie_chain(cookie);
	for (list_head *pos = chain->next; pos != chain; pos = pos->next) {
		dcookie_struct *dcs = list_entry(pos, dcookie_struct, hash_list);
		if (dcookie_value(dcs) == cookie)
			return dcs;
	}
	return nullptr;
}

int dcookie_init(void)
{
	dcookie_cache = kmem_cache_create("dcookie_cache", sizeof(dcookie_struct), 0, 0, nullptr);
	if (!dcookie_cache)
		return -ENOMEM;
	dcookie_hashtable = (list_head *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!dcookie_hashtable) {
		// Cache and table exist together or not at all, so the next registration can start afresh.
		kmem_cache_destroy(dcookie_cache);
		dcookie_cache = nullptr;
		return -ENOMEM;
	}
	for (int i = 0; i < hash_size; i++)
		INIT_LIST_HEAD(&dcookie_hashtable[i]);
	return 0;
}

void free_dcookie(dcookie_struct *dcs)
{
	dentry *d = dcs->p.dentry;
	spin_lock(&d->d_lock);
	// Must precede path_put, which may drop the last reference to the dentry.
	d->d_flags &= ~DCACHE_COOKIE;
	spin_unlock(&d->d_lock);
	path_put(&dcs->p);
	kmem_cache_free(dcookie_cache, dcs);
}

void dcookie_exit(void)
{
	for (int i = 0; i < hash_size; i++) {
		list_head *chain = &dcookie_hashtable[i];
		while (!list_empty(chain)) {
			dcookie_struct *dcs = list_entry(chain->next, dcookie_struct, hash_list);
			list_del(&dcs->hash_list);
			free_dcookie(dcs);
		}
	}
	kfree(dcookie_hashtable);
	dcookie_hashtable = nullptr;
	kmem_cache_destroy(dcookie_cache);
	dcookie_cache = nullptr;
}

}  // namespace

extern "C" {

static_assert(hash_size * sizeof(list_head) == 4096);

dcookie_user *dcookie_register(void)
{
	dcookie_user *user = (dcookie_user *)kmalloc(sizeof(*user), GFP_KERNEL);
	if (!user)
		return nullptr;
	mutex_lock(&dcookie_mutex);
	if (list_empty(&dcookie_users) && dcookie_init()) {
		mutex_unlock(&dcookie_mutex);
		kfree(user);
		return nullptr;
	}
	list_add(&user->next, &dcookie_users);
	mutex_unlock(&dcookie_mutex);
	return user;
}
EXPORT_SYMBOL(dcookie_register);

void dcookie_unregister(dcookie_user *user)
{
	mutex_lock(&dcookie_mutex);
	list_del(&user->next);
	kfree(user);
	if (list_empty(&dcookie_users))
		dcookie_exit();
	mutex_unlock(&dcookie_mutex);
}
EXPORT_SYMBOL(dcookie_unregister);

int get_dcookie(path *p, unsigned long *cookie)
{
	int err = 0;
	mutex_lock(&dcookie_mutex);
	if (list_empty(&dcookie_users)) {
		err = -EINVAL;
		goto out;
	}
	// Entries are keyed by dentry alone: a second call for the same dentry takes no reference and
	// keeps the mount recorded first.
	if (!(p->dentry->d_flags & DCACHE_COOKIE)) {
		dcookie_struct *dcs = (dcookie_struct *)kmem_cache_alloc(dcookie_cache, GFP_KERNEL);
		if (!dcs) {
			err = -ENOMEM;
			goto out;
		}
		spin_lock(&p->dentry->d_lock);
		p->dentry->d_flags |= DCACHE_COOKIE;
		spin_unlock(&p->dentry->d_lock);
		dcs->p = *p;
		path_get(p);
		list_add(&dcs->hash_list, dcookie_chain(dcookie_value(dcs)));
	}
	*cookie = (unsigned long)p->dentry;
out:
	mutex_unlock(&dcookie_mutex);
	return err;
}
EXPORT_SYMBOL(get_dcookie);

long sys_lookup_dcookie(u64 cookie64, char __user *buf, size_t len)
{
	unsigned long cookie = (unsigned long)cookie64;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	long err = -EINVAL;
	mutex_lock(&dcookie_mutex);
	// Without users the table is freed, so the list is tested before the lookup touches it.
	dcookie_struct *dcs = list_empty(&dcookie_users) ? nullptr : find_dcookie(cookie);
	if (dcs) {
		char *kbuf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
		err = -ENOMEM;
		if (kbuf) {
			char *name = d_path(&dcs->p, kbuf, PAGE_SIZE);
			if (IS_ERR(name)) {
				err = PTR_ERR(name);
			} else {
				// d_path builds the name at the end of the buffer, so this length includes the
				// NUL: "/bin/ls" starts 8 bytes before the end and gives 8.
				size_t pathlen = kbuf + PAGE_SIZE - name;
				err = -ERANGE;
				if (len >= pathlen) {
					err = copy_to_user(buf, name, pathlen) ? -EFAULT : (long)pathlen;
				}
			}
			kfree(kbuf);
		}
	}
	mutex_unlock(&dcookie_mutex);
	return err;
}

}  // extern "C"
