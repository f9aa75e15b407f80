// The dentry cache: names bound to inodes, their hash, the unused lists and their charges.
#pragma once

#include <quorv/bug.h>
#include <quorv/fs_types.h>
#include <quorv/list.h>
#include <quorv/rcupdate.h>
#include <quorv/seqlock.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

// Names shorter than this live inside the dentry.
#define DNAME_INLINE_LEN_MIN 40
// Must not exceed the declared size of d_iname. At 40, a name of 39 bytes still leaves room for a
// closing NUL.
#define DNAME_INLINE_LEN DNAME_INLINE_LEN_MIN

#define DCACHE_DISCONNECTED 0x0004
#define DCACHE_REFERENCED 0x0008
#define DCACHE_UNHASHED 0x0010
#define DCACHE_INOTIFY_PARENT_WATCHED 0x0020
#define DCACHE_COOKIE 0x0040
#define DCACHE_FSNOTIFY_PARENT_WATCHED 0x0080
#define DCACHE_VIRTUAL 0x0100

extern "C" {
struct user_beancounter;
struct kmem_cache;

// full_name_hash reads exactly len bytes and needs no terminator, so len must match the name. The
// hash is a stored value and has to be recomputed whenever the name changes.
struct qstr {
	unsigned int hash;
	unsigned int len;
	const unsigned char *name;
};

// Charge state of a dentry: d_inuse is -1 while no user holds a charge, else users - 1.
struct dentry_beancounter {
	// One user reads as 0 and three users as 2, so a value below 0 tells dget that nobody has paid
	// for the dentry.
	atomic_t d_inuse;
	unsigned long d_ubsize;
	user_beancounter *d_ub;
};

struct dentry_operations {
	int (*d_revalidate)(dentry *, nameidata *);
	int (*d_hash)(dentry *, qstr *);
	int (*d_compare)(dentry *, qstr *, qstr *);
	int (*d_delete)(dentry *);
	void (*d_release)(dentry *);
	void (*d_iput)(dentry *, inode *);
	char *(*d_dname)(dentry *, char *, int);
};

struct dentry {
	atomic_t d_count;
	unsigned int d_flags;
	spinlock_t d_lock;
	int d_mounted;
	inode *d_inode;
	hlist_node d_hash;
	// A root points to itself here, and IS_ROOT relies on that; a null parent would not count as a
	// root.
	dentry *d_parent;
	qstr d_name;
	list_head d_lru;
	// Both members occupy the same memory. The dentry must be off its parent's list of children
	// before d_rcu is used, since queueing the callback overwrites the sibling links.
	union {
		list_head d_child;
		rcu_head d_rcu;
	} d_u;
	list_head d_subdirs;
	list_head d_alias;
	unsigned long d_time;
	const dentry_operations *d_op;
	super_block *d_sb;
	void *d_fsdata;
	dentry_beancounter dentry_bc;
	unsigned char d_iname[DNAME_INLINE_LEN_MIN];
};

struct dentry_stat_t {
	int nr_dentry;
	int nr_unused;
	int age_limit;
	int want_pages;
	int dummy[2];
};

extern hlist_head *dentry_hashtable;
extern unsigned int d_hash_mask;
extern unsigned int d_hash_shift;
extern kmem_cache *names_cachep;
extern spinlock_t dcache_lock;
extern seqlock_t rename_lock;
extern dentry_stat_t dentry_stat;
extern int ub_dentry_on;
extern int ub_dentry_alloc_barrier;

// Creates the "dentry" cache; the hash comes earlier, from vfs_caches_init_early.
void dcache_init(void);

dentry *d_alloc(dentry *parent, const qstr *name);
dentry *d_alloc_root(inode *root_inode);
dentry *d_alloc_name(dentry *parent, const char *name);
void d_instantiate(dentry *entry, inode *inode);
dentry *d_instantiate_unique(dentry *entry, inode *inode);
void d_rehash(dentry *entry);
dentry *d_splice_alias(inode *inode, dentry *dentry);
dentry *d_materialise_unique(dentry *dentry, inode *inode);
dentry *d_add_ci(dentry *dentry, inode *inode, qstr *name);
dentry *d_obtain_alias(inode *inode);

dentry *__d_lookup(dentry *parent, qstr *name);
dentry *d_lookup(dentry *parent, qstr *name);
dentry *d_hash_and_lookup(dentry *dir, qstr *name);
unsigned long find_inode_number(dentry *dir, qstr *name);
int d_validate(dentry *d, dentry *dparent);
dentry *d_find_alias(inode *inode);

dentry *dget_locked(dentry *dentry);
void dput(dentry *dentry);
void d_delete(dentry *dentry);
void __d_drop(dentry *dentry);
int d_invalidate(dentry *dentry);
void d_move(dentry *d, dentry *target);
void d_prune_aliases(inode *inode);
void d_genocide(dentry *root);
int have_submounts(dentry *parent);
int is_subdir(dentry *new_dentry, dentry *old_dentry);
dentry *d_ancestor(dentry *p1, dentry *p2);

void shrink_dcache_sb(super_block *sb);
void shrink_dcache_parent(dentry *parent);
void shrink_dcache_for_umount(super_block *sb);
int shrink_dcache_memory(int nr, gfp_t gfp_mask);

// The beancounter side of dentry references; without containers charging they do nothing.
int __ub_dentry_alloc(dentry *dentry);
int __ub_dentry_charge(dentry *dentry);
void __ub_dentry_charge_nofail(dentry *dentry);
void __ub_dentry_uncharge(dentry *dentry);
void __ub_dentry_alloc_start(void);
void __ub_dentry_alloc_end(void);
void ub_dentry_drop_charge(dentry *d);
}

// The name hash of the path walk and the dentry cache.
inline unsigned long partial_name_hash(unsigned long c, unsigned long prevhash)
{
	// For 'a' (97) after 0: (0 + 1552 + 6) * 11 = 17138. Adding 'b' (98) gives (17138 + 1568 + 6)
	// * 11 = 205832, while "ba" gives 207592, so the order of the bytes counts.
	return (prevhash + (c << 4) + (c >> 4)) * 11;
}

inline unsigned int full_name_hash(const unsigned char *name, unsigned int len)
{
	// An empty name hashes to 0. The sum may grow past 32 bits or wrap, which does no harm:
	// additions and multiplications never carry downwards, so the low 32 bits returned are the
	// same for either width of long.
	unsigned long hash = 0;
	while (len--)
		hash = partial_name_hash(*name++, hash);
	return (unsigned int)hash;
}

inline bool d_unhashed(const dentry *d) { return d->d_flags & DCACHE_UNHASHED; }
// The parent test keeps out roots: an unhashed dentry that is its own parent is not reported as
// unlinked.
inline bool d_unlinked(const dentry *d) { return d_unhashed(d) && d->d_parent != d; }
inline bool IS_ROOT(const dentry *d) { return d == d->d_parent; }
inline bool d_mountpoint(const dentry *d) { return d->d_mounted; }

inline void d_drop(dentry *d)
{
	// Code that already holds dcache_lock must call __d_drop directly, because taking the spinlock
	// a second time would deadlock.
	spin_lock(&dcache_lock);
	__d_drop(d);
	spin_unlock(&dcache_lock);
}

inline void d_add(dentry *entry, inode *inode)
{
	// The inode is bound before the name enters the hash. In the reverse order a lookup could find
	// the entry while it still had no inode.
	d_instantiate(entry, inode);
	d_rehash(entry);
}

// A new reference; the dentry must be referenced already, and charged when charging is on.
inline dentry *dget(dentry *d)
{
	if (d) {
		// A count of zero cannot be revived here; the caller must own a reference that keeps the
		// dentry alive across the increment. Null skips the whole block and is returned as it
		// came.
		BUG_ON(!__atomic_load_n(&d->d_count.counter, __ATOMIC_SEQ_CST));
		__atomic_add_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
		if (ub_dentry_on) {
			// Tested before the increment, since raising -1 to 0 would look like one paid user.
			// For a charged dentry with one reference, d_count goes from 1 to 2 and d_inuse from 0
			// to 1.
			BUG_ON(__atomic_load_n(&d->dentry_bc.d_inuse.counter, __ATOMIC_SEQ_CST) < 0);
			__atomic_add_fetch(&d->dentry_bc.d_inuse.counter, 1, __ATOMIC_SEQ_CST);
		}
	}
	return d;
}
