// Audit tree watches: a tree rule names a directory; the root inode of every mount at and below
// it carries a chunk (an inotify watch plus the trees that own the inode), and a call that meets
// a chunk on an inode or an ancestor matches the rules of the chunk's trees.
#include "audit_watch.h"

#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs_inode.h>
#include <quorv/init.h>
#include <quorv/inotify.h>
#include <quorv/kthread.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "auditsc_internal.h"

// Keeps directory trees attached to inodes through chunks and retires trees together with their
// rules. Adding a rule tags the root inode of each mount under its path; the new slots carry
// AUDIT_WILL_PRUNE until the operation either clears the marks or has trim_marked undo them.
// Changing a chunk's owners normally means building a replacement and swapping it in under
// hash_lock, so RCU readers see a whole chunk. audit_filter_mutex guards the rules and tree lists
// and is released around tagging and untagging, which take an inode's inotify_mutex. Dying trees
// are marked goner and untagged later, often by the pruning thread.
#define AUDIT_TREE_HASH_SIZE 128
#define AUDIT_CHUNK_MASK (IN_IGNORED | IN_DELETE_SELF)
// Set on a slot tagged by an operation that may still have to undo it.
#define AUDIT_WILL_PRUNE (1U << 31)

// Reference counted: one reference from creation, which prune_one normally drops, one for each
// chunk slot that names the tree, and short-lived ones held while audit_filter_mutex is released.
struct audit_tree {
	atomic_t count;
	// Set under hash_lock and never cleared. Code that tags must check it under that lock, or a
	// dying tree would gain new chunks.
	int goner;
	// The first chunk tagged, which belongs to the named directory itself because tag_mounts
	// starts there. When its inode goes, the tree goes.
	audit_chunk *root;
	list_head chunks;
	list_head rules;
	// Places the tree on tree_list, on prune_list or on a call's list of killed trees.
	list_head list;
	list_head same_root;
	rcu_head head;
	char pathname[];
};

struct audit_node {
	list_head list;
	audit_tree *owner;
	// The slot's position in owners, with AUDIT_WILL_PRUNE as a flag in the top bit.
	unsigned index;
};

// The number of slots is fixed at allocation, so gaining or losing an owner calls for a new chunk.
// Each slot with an owner holds a reference to that tree.
struct audit_chunk {
	list_head hash;
	inotify_watch watch;
	// Only the trees that have this chunk as their root, linked by same_root; other owners appear
	// in owners alone.
	list_head trees;
	// Set before the watch is evicted, so that evict_chunk leaves a replaced or emptied chunk
	// alone.
	int dead;
	int count;
	// Starts at 1 for the watch, which destroy_watch gives up after a grace period; each
	// successful lookup adds one.
	long refs;
	rcu_head head;
	audit_node owners[];
};

static LIST_HEAD(tree_list);
static LIST_HEAD(prune_list);
static list_head chunk_hash_heads[AUDIT_TREE_HASH_SIZE];
// Guards the hash buckets, the trees' chunk lists, their roots and the marks. It is a spinlock, so
// it has to be released before anything that may sleep.
static DEFINE_SPINLOCK(hash_lock);
static inotify_handle *rtree_ih;

static audit_tree *alloc_tree(const char *s)
{
	size_t len = strlen(s);
	auto *tree = (audit_tree *)kmalloc(sizeof(audit_tree) + len + 1, GFP_KERNEL);
	if (!tree)
		return nullptr;
	__atomic_store_n(&tree->count.counter, 1, __ATOMIC_SEQ_CST);
	tree->goner = 0;
	tree->root = nullptr;
	INIT_LIST_HEAD(&tree->chunks);
	INIT_LIST_HEAD(&tree->rules);
	INIT_LIST_HEAD(&tree->list);
	INIT_LIST_HEAD(&tree->same_root);
	memcpy(tree->pathname, s, len + 1);
	return tree;
}

static void get_tree(audit_tree *tree) { __atomic_add_fetch(&tree->count.counter, 1, __ATOMIC_SEQ_CST); }

static void free_tree_rcu(rcu_head *head) { kfree(container_of(head, audit_tree, head)); }

void audit_put_tree(audit_tree *tree)
{
	if (!__atomic_sub_fetch(&tree->count.counter, 1, __ATOMIC_SEQ_CST))
		call_rcu(&tree->head, free_tree_rcu);
}

const char *audit_tree_path(const audit_tree *tree) { return tree->pathname; }

// The zeroed memory leaves each owner null, so free_chunk can also dispose of a chunk that was
// never filled.
static audit_chunk *alloc_chunk(int count)
{
	auto *chunk = (audit_chunk *)kzalloc(sizeof(audit_chunk) + count * sizeof(audit_node), GFP_KERNEL);
	if (!chunk)
		return nullptr;
	INIT_LIST_HEAD(&chunk->hash);
	INIT_LIST_HEAD(&chunk->trees);
	chunk->count = count;
	chunk->refs = 1;
	for (int i = 0; i < count; i++) {
		INIT_LIST_HEAD(&chunk->owners[i].list);
		chunk->owners[i].index = (unsigned)i;
	}
	inotify_init_watch(&chunk->watch);
	return chunk;
}

static void free_chunk(audit_chunk *chunk)
{
	for (int i = 0; i < chunk->count; i++)
		if (chunk->owners[i].owner)
			audit_put_tree(chunk->owners[i].owner);
	kfree(chunk);
}

void audit_put_chunk(audit_chunk *chunk)
{
	if (!__atomic_sub_fetch(&chunk->refs, 1, __ATOMIC_SEQ_CST))
		free_chunk(chunk);
}

static void put_chunk_rcu(rcu_head *head) { audit_put_chunk(container_of(head, audit_chunk, head)); }

// An inode at address 4160 gives 4160 / 32 = 130, and 130 % 128 selects bucket 2.
static list_head *chunk_hash(const inode *in)
{
	return &chunk_hash_heads[((unsigned long)in / 32) % AUDIT_TREE_HASH_SIZE];
}

// The new chunk takes the old one's place for readers walking the bucket.
static void replace_hash(audit_chunk *old, audit_chunk *chunk)
{
	list_add_rcu(&chunk->hash, old->hash.prev);
	list_del_rcu(&old->hash);
}

// Returns the chunk with a reference that the caller must drop with audit_put_chunk. Taking it is
// sound inside the RCU section, because the watch's own reference is given up only after a grace
// period.
audit_chunk *audit_tree_lookup(const inode *in)
{
	if (!rtree_ih)
		return nullptr;
	list_head *list = chunk_hash(in);
	audit_chunk *p;
	rcu_read_lock();
	list_for_each_entry_rcu(p, list, hash) {
		if (p->watch.inode == in) {
			__atomic_add_fetch(&p->refs, 1, __ATOMIC_SEQ_CST);
			rcu_read_unlock();
			return p;
		}
	}
	rcu_read_unlock();
	return nullptr;
}

int audit_tree_match(const audit_chunk *chunk, const audit_tree *tree)
{
	for (int n = 0; n < chunk->count; n++)
		if (chunk->owners[n].owner == tree)
			return 1;
	return 0;
}

// A slot reaches its chunk through its own position.
static audit_chunk *find_chunk(audit_node *p)
{
	// Stepping back by the slot's position reaches owners[0]: an index of 0x80000002 is masked to
	// 2. A wrong index would therefore yield a wrong chunk address.
	p -= p->index & ~AUDIT_WILL_PRUNE;
	return (audit_chunk *)((char *)p - offsetof(audit_chunk, owners));
}

// Under hash_lock: the slot leaves its owner, which loses its root if it was this chunk.
static void detach_slot(audit_chunk *chunk, audit_node *p)
{
	audit_tree *owner = p->owner;
	if (owner->root == chunk) {
		list_del_init(&owner->same_root);
		owner->root = nullptr;
	}
	list_del_init(&p->list);
	p->owner = nullptr;
	audit_put_tree(owner);
}

// The chunk less slot p, replacing the old one; false when it could not be made.
static bool shrink_chunk(audit_chunk *chunk, audit_node *p)
{
	int size = chunk->count - 1;
	audit_chunk *n = alloc_chunk(size);
	if (!n)
		return false;
	if (inotify_clone_watch(&chunk->watch, &n->watch) < 0) {
		free_chunk(n);
		return false;
	}
	audit_tree *owner = p->owner;
	// Must come before the eviction below: its ignored event runs evict_chunk, which would
	// otherwise treat the inode as gone.
	chunk->dead = 1;
	spin_lock(&hash_lock);
	list_splice_init(&chunk->trees, &n->trees);
	// The splice has just carried this owner over to n->trees with the others, so it is unlinked
	// before the loop below gives those trees n as their root.
	if (owner->root == chunk) {
		list_del_init(&owner->same_root);
		owner->root = nullptr;
	}
	for (int i = 0, j = 0; j <= size; j++) {
		if (&chunk->owners[j] == p) {
			list_del_init(&p->list);
			continue;
		}
		audit_tree *s = chunk->owners[j].owner;
		n->owners[i].owner = s;
		// Shifts the position and keeps the mark. Dropping slot 1 of 3 moves slot 2 to slot 1:
		// 0x80000002 - 2 + 1 = 0x80000001.
		n->owners[i].index = chunk->owners[j].index - (unsigned)j + (unsigned)i;
		// A slot has no owner after an earlier detach_slot; it is carried over empty.
		if (s) {
			get_tree(s);
			// Inserting the new slot beside the old one before unlinking the old keeps its place
			// in the tree's list.
			list_add(&n->owners[i].list, &chunk->owners[j].list);
			list_del_init(&chunk->owners[j].list);
		}
		i++;
	}
	replace_hash(chunk, n);
	list_for_each_entry(owner, &n->trees, same_root)
		owner->root = n;
	spin_unlock(&hash_lock);
	// The ignored event takes the old watch's list reference.
	inotify_evict_watch(&chunk->watch);
	return true;
}

// Entered and left with hash_lock held; releases it while the chunk is replaced.
static void untag_chunk(audit_node *p)
{
	audit_chunk *chunk = find_chunk(p);
	if (!pin_inotify_watch(&chunk->watch)) {
		// Its file system is going: the eviction takes care of the rest.
		detach_slot(chunk, p);
		return;
	}
	// The mutex below may sleep, so the spinlock cannot be held across it; the pin keeps the
	// watch, and with it the chunk, in place meanwhile.
	spin_unlock(&hash_lock);
	inode *in = chunk->watch.inode;
	mutex_lock(&in->inotify_mutex);
	// While no lock was held, the chunk was replaced or evicted by someone else, who has already
	// taken the slot off its tree's list.
	if (chunk->dead) {
		mutex_unlock(&in->inotify_mutex);
	} else if (chunk->count == 1) {
		chunk->dead = 1;
		spin_lock(&hash_lock);
		// Removes the list head itself. With a single slot there is at most one tree on it, and
		// that tree's same_root is left pointing to itself, as if initialised.
		list_del_init(&chunk->trees);
		if (p->owner->root == chunk)
			p->owner->root = nullptr;
		list_del_init(&p->list);
		list_del_rcu(&chunk->hash);
		spin_unlock(&hash_lock);
		inotify_evict_watch(&chunk->watch);
		mutex_unlock(&in->inotify_mutex);
	} else {
		// Without memory or a cloned watch, the old chunk stays in use with this slot empty, so
		// untagging succeeds either way.
		if (!shrink_chunk(chunk, p)) {
			spin_lock(&hash_lock);
			detach_slot(chunk, p);
			spin_unlock(&hash_lock);
		}
		mutex_unlock(&in->inotify_mutex);
	}
	unpin_inotify_watch(&chunk->watch);
	spin_lock(&hash_lock);
}

static int create_chunk(inode *in, audit_tree *tree)
{
	audit_chunk *chunk = alloc_chunk(1);
	if (!chunk)
		return -ENOMEM;
	if (inotify_add_watch(rtree_ih, &chunk->watch, in, AUDIT_CHUNK_MASK) < 0) {
		free_chunk(chunk);
		return -ENOSPC;
	}
	mutex_lock(&in->inotify_mutex);
	spin_lock(&hash_lock);
	// The tree died before the locks were taken. The result is still 0; audit_add_tree_rule
	// notices through its rule's empty rlist.
	if (tree->goner) {
		spin_unlock(&hash_lock);
		chunk->dead = 1;
		inotify_evict_watch(&chunk->watch);
		mutex_unlock(&in->inotify_mutex);
		return 0;
	}
	audit_node *p = &chunk->owners[0];
	p->owner = tree;
	get_tree(tree);
	p->index = AUDIT_WILL_PRUNE;
	list_add(&p->list, &tree->chunks);
	// Later chunks leave the root as it is, so the tree stays tied to its first one.
	if (!tree->root) {
		tree->root = chunk;
		list_add(&tree->same_root, &chunk->trees);
	}
	list_add_rcu(&chunk->hash, chunk_hash(in));
	spin_unlock(&hash_lock);
	mutex_unlock(&in->inotify_mutex);
	return 0;
}

static int tag_chunk(inode *in, audit_tree *tree)
{
	if (!rtree_ih)
		return -ENOSPC;
	inotify_watch *watch;
	if (inotify_find_watch(rtree_ih, in, &watch) < 0)
		return create_chunk(in, tree);
	audit_chunk *old = container_of(watch, audit_chunk, watch);
	spin_lock(&hash_lock);
	// A slot that already exists gains no mark, so undoing this operation does not remove an
	// earlier tagging.
	bool there = audit_tree_match(old, tree);
	spin_unlock(&hash_lock);
	if (there) {
		put_inotify_watch(watch);
		return 0;
	}
	audit_chunk *chunk = alloc_chunk(old->count + 1);
	if (!chunk) {
		put_inotify_watch(watch);
		return -ENOMEM;
	}
	mutex_lock(&in->inotify_mutex);
	if (inotify_clone_watch(&old->watch, &chunk->watch) < 0) {
		mutex_unlock(&in->inotify_mutex);
		put_inotify_watch(watch);
		free_chunk(chunk);
		return -ENOSPC;
	}
	spin_lock(&hash_lock);
	if (tree->goner) {
		spin_unlock(&hash_lock);
		chunk->dead = 1;
		inotify_evict_watch(&chunk->watch);
		mutex_unlock(&in->inotify_mutex);
		put_inotify_watch(watch);
		return 0;
	}
	list_splice_init(&old->trees, &chunk->trees);
	audit_node *p = chunk->owners;
	for (int n = 0; n < old->count; n++, p++) {
		audit_tree *s = old->owners[n].owner;
		p->owner = s;
		p->index = old->owners[n].index;
		if (!s)
			continue;
		get_tree(s);
		list_add(&p->list, &old->owners[n].list);
		list_del_init(&old->owners[n].list);
	}
	// The added tree takes the last slot: with two old owners the count is 3 and the index is 2 |
	// AUDIT_WILL_PRUNE.
	p->index = (unsigned)(chunk->count - 1) | AUDIT_WILL_PRUNE;
	p->owner = tree;
	get_tree(tree);
	list_add(&p->list, &tree->chunks);
	replace_hash(old, chunk);
	audit_tree *owner;
	// The trees rooted at the old chunk must follow it to the new one, or find their root pointing
	// at freed memory later.
	list_for_each_entry(owner, &chunk->trees, same_root)
		owner->root = chunk;
	old->dead = 1;
	if (!tree->root) {
		tree->root = chunk;
		list_add(&tree->same_root, &chunk->trees);
	}
	spin_unlock(&hash_lock);
	// The ignored event takes the list reference; the lookup's goes here.
	inotify_evict_watch(&old->watch);
	mutex_unlock(&in->inotify_mutex);
	put_inotify_watch(watch);
	return 0;
}

// Under audit_filter_mutex: the tree's rules leave the filters, each with a record.
static void kill_rules(audit_tree *tree)
{
	list_head *pos, *next;
	list_for_each_safe(pos, next, &tree->rules) {
		auto *rule = list_entry(pos, audit_krule, rlist);
		auto *entry = container_of(rule, audit_entry, rule);
		// The entries are unlinked during the walk, which is why the next position is fetched
		// beforehand. list_del_init also leaves the empty rlist that audit_add_tree_rule tests.
		list_del_init(&rule->rlist);
		// A rule whose addition has not finished has no tree until it is done.
		if (!rule->tree)
			continue;
		audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_CONFIG_CHANGE);
		if (ab) {
			audit_log_format(ab, "op=");
			audit_log_string(ab, "remove rule");
			audit_log_format(ab, " dir=");
			audit_log_untrustedstring(ab, rule->tree->pathname);
			audit_log_key(ab, rule->filterkey);
			audit_log_format(ab, " list=%d res=1", rule->listnr);
			audit_log_end(ab);
		}
		rule->tree = nullptr;
		list_del_rcu(&entry->list);
		list_del(&entry->rule.list);
		audit_rule_uncount(entry);
		// Calls may still be walking the filter list, so the rule is freed only after a grace
		// period.
		call_rcu(&entry->rcu, audit_free_rule_rcu);
	}
}

// Restarts from the head each time, because untag_chunk releases hash_lock and the list may
// change. The last put drops the reference from creation, so the caller must hold its own to use
// the tree afterwards.
static void prune_one(audit_tree *victim)
{
	spin_lock(&hash_lock);
	while (!list_empty(&victim->chunks))
		untag_chunk(list_first_entry(&victim->chunks, audit_node, list));
	spin_unlock(&hash_lock);
	audit_put_tree(victim);
}

static int prune_tree_thread(void *)
{
	mutex_lock(&audit_cmd_mutex);
	mutex_lock(&audit_filter_mutex);
	while (!list_empty(&prune_list)) {
		audit_tree *victim = list_first_entry(&prune_list, audit_tree, list);
		// The victim leaves the list before the mutex is released, so that nobody else picks it
		// up; prune_one then runs without audit_filter_mutex because it takes inotify mutexes.
		list_del_init(&victim->list);
		mutex_unlock(&audit_filter_mutex);
		prune_one(victim);
		mutex_lock(&audit_filter_mutex);
	}
	mutex_unlock(&audit_filter_mutex);
	mutex_unlock(&audit_cmd_mutex);
	return 0;
}

// A failed start leaves the trees on prune_list for the next one.
static void audit_schedule_prune(void) { kthread_run(prune_tree_thread, nullptr, "audit_prune_tree"); }

static void clear_marks(audit_tree *tree)
{
	audit_node *node;
	spin_lock(&hash_lock);
	list_for_each_entry(node, &tree->chunks, list)
		node->index &= ~AUDIT_WILL_PRUNE;
	spin_unlock(&hash_lock);
}

// Undoes the marked taggings; a tree left without a root goes with its rules.
static void trim_marked(audit_tree *tree)
{
	spin_lock(&hash_lock);
	if (tree->goner) {
		spin_unlock(&hash_lock);
		return;
	}
	list_head *p, *q;
	// Moves the marked slots to the front, so that the loop below can stop at the first unmarked
	// one: a, b*, c* becomes c*, b*, a.
	for (p = tree->chunks.next; p != &tree->chunks; p = q) {
		q = p->next;
		if (list_entry(p, audit_node, list)->index & AUDIT_WILL_PRUNE)
			list_move(p, &tree->chunks);
	}
	while (!list_empty(&tree->chunks)) {
		audit_node *node = list_first_entry(&tree->chunks, audit_node, list);
		if (!(node->index & AUDIT_WILL_PRUNE))
			break;
		untag_chunk(node);
	}
	// The check is repeated because untag_chunk released hash_lock: the tree may have been
	// declared dead meanwhile, and whoever did that also disposes of it.
	if (tree->root || tree->goner) {
		spin_unlock(&hash_lock);
		return;
	}
	tree->goner = 1;
	spin_unlock(&hash_lock);
	mutex_lock(&audit_filter_mutex);
	kill_rules(tree);
	list_del_init(&tree->list);
	mutex_unlock(&audit_filter_mutex);
	prune_one(tree);
}

// A directory field is accepted only with an absolute path, on the exit list, tested for equality
// and without an inode, watch or other directory. The path is copied, and the new tree is on no
// list until audit_add_tree_rule.
int audit_make_tree(audit_krule *rule, char *pathname, u32 op)
{
	if (pathname[0] != '/' || rule->listnr != AUDIT_FILTER_EXIT || op != Audit_equal || rule->inode_f ||
	    rule->watch || rule->tree)
		return -EINVAL;
	rule->tree = alloc_tree(pathname);
	return rule->tree ? 0 : -ENOMEM;
}

// Returns 1 if the rule had a tree and 0 if not. When the last rule leaves, the tree is cut from
// its root chunk, so evict_chunk no longer finds it, and the pruning thread does the untagging.
int audit_remove_tree_rule(audit_krule *rule)
{
	audit_tree *tree = rule->tree;
	if (!tree)
		return 0;
	spin_lock(&hash_lock);
	list_del_init(&rule->rlist);
	rule->tree = nullptr;
	if (!list_empty(&tree->rules) || tree->goner) {
		spin_unlock(&hash_lock);
		return 1;
	}
	tree->root = nullptr;
	list_del_init(&tree->same_root);
	tree->goner = 1;
	list_move(&tree->list, &prune_list);
	spin_unlock(&hash_lock);
	audit_schedule_prune();
	return 1;
}

// The mounts at and below a path, as a private copy; none on failure (*err says why).
static vfsmount *collect_path(const char *pathname, int *err)
{
	path p;
	*err = kern_path(pathname, 0, &p);
	if (*err)
		return nullptr;
	vfsmount *mnt = collect_mounts(&p);
	path_put(&p);
	if (!mnt)
		*err = -ENOMEM;
	return mnt;
}

// Stops at the first error; the slots added before it keep their marks, by which trim_marked finds
// them.
static int tag_mounts(vfsmount *root, audit_tree *tree)
{
	for (vfsmount *p = root; p; p = next_mnt(p, root)) {
		int err = tag_chunk(p->mnt_root->d_inode, tree);
		if (err)
			return err;
	}
	return 0;
}

static bool is_mount_root(vfsmount *root, const inode *in)
{
	for (vfsmount *p = root; p; p = next_mnt(p, root))
		if (p->mnt_root->d_inode == in)
			return true;
	return false;
}

// Entered and left with audit_filter_mutex held, but released while mounts are collected and
// tagged, so the caller cannot assume that the filter lists are unchanged afterwards.
int audit_add_tree_rule(audit_krule *rule)
{
	audit_tree *seed = rule->tree, *tree;
	list_for_each_entry(tree, &tree_list, list) {
		// A tree for the same path is already there: the rule joins it, and the seed from
		// audit_make_tree is dropped.
		if (!strcmp(seed->pathname, tree->pathname)) {
			audit_put_tree(seed);
			rule->tree = tree;
			list_add(&rule->rlist, &tree->rules);
			return 0;
		}
	}
	tree = seed;
	list_add(&tree->list, &tree_list);
	list_add(&rule->rlist, &tree->rules);
	// The rule gets its tree only once every mount is tagged.
	rule->tree = nullptr;
	mutex_unlock(&audit_filter_mutex);

	int err;
	vfsmount *mnt = collect_path(tree->pathname, &err);
	if (mnt) {
		// Keeps the tree in memory while the mutex is released, even if it is retired meanwhile.
		get_tree(tree);
		err = tag_mounts(mnt, tree);
		drop_collected_mounts(mnt);
		if (!err) {
			clear_marks(tree);
			mutex_lock(&audit_filter_mutex);
			// An empty rlist means that kill_rules took the rule off while the mounts were being
			// tagged, so there is no live tree left to give it.
			if (list_empty(&rule->rlist)) {
				audit_put_tree(tree);
				return -ENOENT;
			}
			rule->tree = tree;
			audit_put_tree(tree);
			return 0;
		}
		// Nothing tagged is left: the tree goes with every rule that joined it.
		trim_marked(tree);
		audit_put_tree(tree);
		mutex_lock(&audit_filter_mutex);
		list_del_init(&rule->rlist);
		return err;
	}
	// Rules that joined meanwhile keep the tree, untagged.
	mutex_lock(&audit_filter_mutex);
	list_del_init(&rule->rlist);
	// Only a tree that nobody else uses or has declared dead is dropped here; the put gives back
	// the reference from creation.
	if (list_empty(&tree->rules) && !tree->goner) {
		list_del_init(&tree->list);
		audit_put_tree(tree);
	}
	return err;
}

// Drops the slots whose inode is no longer a mount root under the tree's path. The cursor stays in
// tree_list while audit_filter_mutex is released and would look like a tree to another walker; the
// request that leads here holds audit_cmd_mutex throughout.
void audit_trim_trees(void)
{
	list_head cursor;
	mutex_lock(&audit_filter_mutex);
	list_add(&cursor, &tree_list);
	while (cursor.next != &tree_list) {
		audit_tree *tree = container_of(cursor.next, audit_tree, list);
		get_tree(tree);
		// The cursor marks the position, since the tree itself may leave the list once the mutex
		// is released.
		list_move(&cursor, &tree->list);
		mutex_unlock(&audit_filter_mutex);
		int err;
		vfsmount *root_mnt = collect_path(tree->pathname, &err);
		// If the path cannot be resolved or its mounts collected, the tree is skipped and keeps
		// its slots.
		if (root_mnt) {
			audit_node *node;
			spin_lock(&hash_lock);
			list_for_each_entry(node, &tree->chunks, list) {
				if (is_mount_root(root_mnt, find_chunk(node)->watch.inode))
					node->index &= ~AUDIT_WILL_PRUNE;
				else
					node->index |= AUDIT_WILL_PRUNE;
			}
			spin_unlock(&hash_lock);
			trim_marked(tree);
			drop_collected_mounts(root_mnt);
		}
		audit_put_tree(tree);
		mutex_lock(&audit_filter_mutex);
	}
	list_del(&cursor);
	mutex_unlock(&audit_filter_mutex);
}

// Whether (mnt, d) lies at or below the path, through the mount's ancestry.
static bool is_under(vfsmount *mnt, dentry *d, const path *p)
{
	if (mnt != p->mnt) {
		// Climbs to the mount that sits directly on p's mount. If C is mounted on B and B on p's
		// mount, it stops at B, and B's mount point is what gets compared. A mount that is its own
		// parent is the top, so p's mount is no ancestor.
		for (;;) {
			if (mnt->mnt_parent == mnt)
				return false;
			if (mnt->mnt_parent == p->mnt)
				break;
			mnt = mnt->mnt_parent;
		}
		d = mnt->mnt_mountpoint;
	}
	return is_subdir(d, p->dentry);
}

static bool tree_is_under(const audit_tree *tree, const path *old)
{
	path p;
	if (kern_path(tree->pathname, 0, &p))
		return false;
	spin_lock(&vfsmount_lock);
	bool under = is_under(p.mnt, p.dentry, old);
	spin_unlock(&vfsmount_lock);
	path_put(&p);
	return under;
}

// Tags the mounts under new_path for each tree whose own path lies at or below old. The marks are
// settled only after the walk, because a later failure also undoes the trees already tagged.
int audit_tag_tree(char *old, char *new_path)
{
	int err;
	vfsmount *tagged = collect_path(new_path, &err);
	if (!tagged)
		return err;
	path old_path;
	err = kern_path(old, 0, &old_path);
	if (err) {
		drop_collected_mounts(tagged);
		return err;
	}
	list_head cursor, barrier;
	int failed = 0;
	mutex_lock(&audit_filter_mutex);
	list_add(&barrier, &tree_list);
	// With trees T1 and T2 the list starts as barrier, cursor, T1, T2. If only T1 is tagged, it
	// moves to the front, giving T1, barrier, T2, cursor, and the second loop then handles T1
	// alone.
	list_add(&cursor, &barrier);
	while (cursor.next != &tree_list) {
		audit_tree *tree = container_of(cursor.next, audit_tree, list);
		get_tree(tree);
		list_move(&cursor, &tree->list);
		mutex_unlock(&audit_filter_mutex);
		if (!tree_is_under(tree, &old_path)) {
			audit_put_tree(tree);
			mutex_lock(&audit_filter_mutex);
			continue;
		}
		failed = tag_mounts(tagged, tree);
		if (failed) {
			audit_put_tree(tree);
			mutex_lock(&audit_filter_mutex);
			break;
		}
		mutex_lock(&audit_filter_mutex);
		spin_lock(&hash_lock);
		// A dead tree may already be on another list for disposal, and moving it would take it
		// away from there.
		if (!tree->goner)
			list_move(&tree->list, &tree_list);
		spin_unlock(&hash_lock);
		audit_put_tree(tree);
	}
	// The trees tagged here now stand in front of the barrier: keep or undo their marks.
	while (barrier.prev != &tree_list) {
		audit_tree *tree = container_of(barrier.prev, audit_tree, list);
		get_tree(tree);
		// Putting the tree behind the barrier keeps it listed and brings the loop one step closer
		// to its end.
		list_move(&tree->list, &barrier);
		mutex_unlock(&audit_filter_mutex);
		if (failed)
			trim_marked(tree);
		else
			clear_marks(tree);
		audit_put_tree(tree);
		mutex_lock(&audit_filter_mutex);
	}
	list_del(&barrier);
	list_del(&cursor);
	mutex_unlock(&audit_filter_mutex);
	path_put(&old_path);
	drop_collected_mounts(tagged);
	return failed;
}

// Finishes the trees that evict_chunk put aside during a call. They are already goner, so only
// their rules and slots remain to be removed.
void audit_kill_trees(list_head *list)
{
	mutex_lock(&audit_cmd_mutex);
	mutex_lock(&audit_filter_mutex);
	while (!list_empty(list)) {
		audit_tree *victim = list_first_entry(list, audit_tree, list);
		kill_rules(victim);
		list_del_init(&victim->list);
		mutex_unlock(&audit_filter_mutex);
		prune_one(victim);
		mutex_lock(&audit_filter_mutex);
	}
	mutex_unlock(&audit_filter_mutex);
	mutex_unlock(&audit_cmd_mutex);
}

// The chunk's inode went: the trees rooted there go, at the current call's exit if inside one.
static void evict_chunk(audit_chunk *chunk)
{
	// A chunk that was replaced or emptied here also gets an ignored event on eviction; its trees
	// live on elsewhere and must not be killed.
	if (chunk->dead)
		return;
	chunk->dead = 1;
	list_head *postponed = audit_killed_trees();
	bool need_prune = false;
	mutex_lock(&audit_filter_mutex);
	spin_lock(&hash_lock);
	while (!list_empty(&chunk->trees)) {
		audit_tree *owner = list_first_entry(&chunk->trees, audit_tree, same_root);
		owner->goner = 1;
		owner->root = nullptr;
		list_del_init(&owner->same_root);
		// kill_rules allocates with GFP_KERNEL and may sleep, so the spinlock is released. The
		// owner is already off chunk->trees, so the loop can start again from the head.
		spin_unlock(&hash_lock);
		if (postponed) {
			list_move(&owner->list, postponed);
		} else {
			kill_rules(owner);
			list_move(&owner->list, &prune_list);
			need_prune = true;
		}
		spin_lock(&hash_lock);
	}
	list_del_rcu(&chunk->hash);
	// The slots leave their trees' lists but keep their owners; free_chunk drops those references
	// with the chunk.
	for (int n = 0; n < chunk->count; n++)
		list_del_init(&chunk->owners[n].list);
	spin_unlock(&hash_lock);
	if (need_prune)
		audit_schedule_prune();
	mutex_unlock(&audit_filter_mutex);
}

static void handle_event(inotify_watch *watch, u32, u32 mask, u32, const char *, inode *)
{
	if (!(mask & IN_IGNORED))
		return;
	evict_chunk(container_of(watch, audit_chunk, watch));
	put_inotify_watch(watch);
}

// Lookups may still be reading the chunk in its hash bucket, so the watch's reference is dropped
// only after a grace period.
static void destroy_watch(inotify_watch *watch)
{
	call_rcu(&container_of(watch, audit_chunk, watch)->head, put_chunk_rcu);
}

static const inotify_operations rtree_inotify_ops = {
	.handle_event = handle_event,
	.destroy_watch = destroy_watch,
};

static int __init audit_tree_init(void)
{
	// The heads are ready before lookups can see the handle.
	for (list_head &head : chunk_hash_heads)
		INIT_LIST_HEAD(&head);
	inotify_handle *ih = inotify_init(&rtree_inotify_ops);
	// If this fails and the system keeps running, rtree_ih stays null: lookups find nothing and
	// tagging returns -ENOSPC.
	if (IS_ERR(ih))
		audit_panic("cannot initialize inotify handle for rectree watches");
	else
		rtree_ih = ih;
	return 0;
}
device_initcall(audit_tree_init);
