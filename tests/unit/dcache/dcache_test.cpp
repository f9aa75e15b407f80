// The dentry cache: names inside and outside the record, the virtual mark, lookup, the last
// reference of hashed and unhashed dentries, invalidation, moves, and the use counts that
// carry the container charges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "fake_sched.h"
#include "vfs_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/shrinker.h>
#include <quorv/slab.h>

namespace {

qstr name_of(const char *s)
{
	qstr q;
	q.name = reinterpret_cast<const unsigned char *>(s);
	q.len = (unsigned)strlen(s);
	q.hash = full_name_hash(q.name, q.len);
	return q;
}

std::string str(const dentry *d) { return std::string(reinterpret_cast<const char *>(d->d_name.name), d->d_name.len); }

class DcacheTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		sb = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_KERNEL));
		INIT_LIST_HEAD(&sb->s_inodes);
		INIT_LIST_HEAD(&sb->s_dentry_lru);
		sb->s_flags = MS_ACTIVE;
		sb->s_op = &no_ops;
		base = dentry_stat.nr_dentry;
		root_inode = new_inode(sb);
		root_inode->i_mode = S_IFDIR | 0755;
		root = d_alloc_root(root_inode);
		ASSERT_NE(root, nullptr);
	}
	void TearDown() override
	{
		shrink_dcache_sb(sb);
		dput(root);
		rcu_barrier();
		EXPECT_EQ(dentry_stat.nr_dentry, base);
		EXPECT_TRUE(list_empty(&sb->s_dentry_lru));
		sb->s_flags = 0;
		invalidate_inodes_check(sb, 0);
		kfree(sb);
		vfs_world_down();
	}
	dentry *child(dentry *parent, const char *n, bool positive = true)
	{
		qstr q = name_of(n);
		dentry *d = d_alloc(parent, &q);
		EXPECT_NE(d, nullptr);
		inode *i = nullptr;
		if (positive) {
			i = new_inode(sb);
			i->i_mode = S_IFDIR | 0755;
		}
		d_add(d, i);
		return d;
	}
	static constexpr super_operations no_ops = {};
	super_block *sb = nullptr;
	inode *root_inode = nullptr;
	dentry *root = nullptr;
	int base = 0;
};

TEST_F(DcacheTest, RootIsItsOwnParentNamedSlash)
{
	EXPECT_TRUE(IS_ROOT(root));
	EXPECT_EQ(str(root), "/");
	EXPECT_EQ(root->d_inode, root_inode);
	EXPECT_EQ(root->d_sb, sb);
	EXPECT_EQ(d_alloc_root(nullptr), nullptr);
}

TEST_F(DcacheTest, LongNamesLiveOutsideTheRecord)
{
	std::string n39(39, 'a'), n40(40, 'b');
	qstr q39 = name_of(n39.c_str()), q40 = name_of(n40.c_str());
	dentry *in = d_alloc(root, &q39);
	dentry *out = d_alloc(root, &q40);
	EXPECT_EQ(in->d_name.name, in->d_iname);
	EXPECT_NE(out->d_name.name, out->d_iname);
	EXPECT_EQ(str(in), n39);
	EXPECT_EQ(str(out), n40);
	EXPECT_EQ(in->d_name.name[39], 0);
	dput(in);
	dput(out);
}

TEST_F(DcacheTest, VirtualMarkIsInherited)
{
	qstr qa = name_of("a"), qb = name_of("b");
	dentry *plain = d_alloc(root, &qa);
	EXPECT_FALSE(plain->d_flags & DCACHE_VIRTUAL);
	root->d_flags |= DCACHE_VIRTUAL;
	dentry *marked = d_alloc(root, &qb);
	EXPECT_TRUE(marked->d_flags & DCACHE_VIRTUAL);
	root->d_flags &= ~DCACHE_VIRTUAL;
	dput(plain);
	dput(marked);
}

TEST_F(DcacheTest, LookupFindsHashedNamesOnly)
{
	dentry *etc = child(root, "etc");
	qstr q = name_of("etc"), other = name_of("usr");
	dentry *found = d_lookup(root, &q);
	EXPECT_EQ(found, etc);
	EXPECT_EQ(etc->d_count.counter, 2);
	dput(found);
	EXPECT_EQ(d_lookup(root, &other), nullptr);
	EXPECT_EQ(find_inode_number(root, &q), etc->d_inode->i_ino);
	d_drop(etc);
	EXPECT_EQ(d_lookup(root, &q), nullptr);
	dput(etc);
}

// The parent's name comparison that first holds the lookup on the candidate it was given
// (under that candidate's lock) until the test lets it go.
std::atomic<int> compare_stage;
int held_compare(dentry *, qstr *a, qstr *b)
{
	int expected = 0;
	if (compare_stage.compare_exchange_strong(expected, 1)) {
		while (compare_stage.load() != 2)
			std::this_thread::yield();
		return 1;
	}
	return a->len != b->len || memcmp(a->name, b->name, a->len) != 0;
}

// A lookup standing on a dentry that is dropped meanwhile goes on along the hash chain to the
// next entry of the same name, and the dropped record still counts as once hashed, so that
// it is freed only after a grace period: a lookup may still hold it (and, freed at once,
// its memory could become a new dentry whose lock that lookup then releases).
TEST_F(DcacheTest, LookupStandingOnADroppedDentryGoesOn)
{
	static const dentry_operations held_ops = {.d_compare = held_compare};
	dentry *later = child(root, "x");
	dentry *first = child(root, "x");  // at the head of the same chain
	ASSERT_EQ(first->d_hash.next, &later->d_hash);
	root->d_op = &held_ops;
	compare_stage = 0;
	qstr q = name_of("x");
	dentry *found = nullptr;
	fake_task *t = fake_task_start("lookup", [&] { found = __d_lookup(root, &q); });
	while (compare_stage.load() != 1)
		std::this_thread::yield();
	d_drop(first);
	compare_stage = 2;
	fake_task_join(t);
	root->d_op = nullptr;
	EXPECT_EQ(found, later);
	EXPECT_FALSE(hlist_unhashed(&first->d_hash));
	dput(found);
	dput(first);
	dput(later);
}

TEST_F(DcacheTest, LastReferenceKeepsHashedAndFreesUnhashed)
{
	int unused = dentry_stat.nr_unused;
	dentry *kept = child(root, "kept");
	dput(kept);
	EXPECT_EQ(dentry_stat.nr_unused, unused + 1);
	EXPECT_TRUE(kept->d_flags & DCACHE_REFERENCED);
	EXPECT_EQ(sb->s_nr_dentry_unused, 1);
	qstr q = name_of("kept");
	dentry *again = d_lookup(root, &q);
	EXPECT_EQ(again, kept);
	dput(again);

	// an unhashed dentry dies with its last reference and gives back its parent reference
	int before = dentry_stat.nr_dentry;
	int parent_refs = root->d_count.counter;
	qstr qt = name_of("temp");
	dentry *temp = d_alloc(root, &qt);
	EXPECT_EQ(root->d_count.counter, parent_refs + 1);
	dput(temp);
	EXPECT_EQ(dentry_stat.nr_dentry, before);
	EXPECT_EQ(root->d_count.counter, parent_refs);
}

TEST_F(DcacheTest, ShrinkingPrunesUnusedChildrenAndTheirParents)
{
	dentry *dir = child(root, "dir");
	dentry *leaf = child(dir, "leaf");
	int refs = root->d_count.counter;
	dput(leaf);
	dput(dir);  // dir stays referenced by leaf until leaf goes
	shrink_dcache_parent(root);
	EXPECT_TRUE(list_empty(&root->d_subdirs));
	EXPECT_EQ(root->d_count.counter, refs - 1);
}

TEST_F(DcacheTest, InvalidateRefusesABusyDirectory)
{
	dentry *busy = child(root, "busy");
	dentry *extra = dget(busy);
	EXPECT_EQ(d_invalidate(busy), -EBUSY);
	dput(extra);
	EXPECT_EQ(d_invalidate(busy), 0);
	EXPECT_TRUE(d_unhashed(busy));
	EXPECT_EQ(d_invalidate(busy), 0);  // unhashed: at once
	dput(busy);
}

TEST_F(DcacheTest, MoveSwapsNamesAndParents)
{
	dentry *a = child(root, "a");
	dentry *b = child(root, "b");
	std::string longname(50, 'x');
	dentry *src = child(a, "short");
	qstr ql = name_of(longname.c_str());
	dentry *target = d_alloc(b, &ql);
	d_rehash(target);
	d_move(src, target);
	EXPECT_EQ(src->d_parent, b);
	EXPECT_EQ(str(src), longname);
	EXPECT_EQ(target->d_parent, a);
	EXPECT_EQ(str(target), "short");
	EXPECT_TRUE(d_unhashed(target));
	dentry *found = d_lookup(b, &ql);
	EXPECT_EQ(found, src);
	dput(found);
	EXPECT_TRUE(is_subdir(src, b));
	EXPECT_FALSE(is_subdir(src, a));
	EXPECT_EQ(d_ancestor(root, src), b);
	dput(target);
	dput(src);
	dput(a);
	dput(b);
}

TEST_F(DcacheTest, UseCountsFollowReferencesUpTheTree)
{
	if (!ub_dentry_on)
		GTEST_SKIP();
	EXPECT_EQ(root->dentry_bc.d_inuse.counter, 0);
	dentry *dir = child(root, "dir");
	EXPECT_EQ(dir->dentry_bc.d_inuse.counter, 0);
	EXPECT_EQ(root->dentry_bc.d_inuse.counter, 1);  // the child's use
	dentry *more = dget(dir);
	EXPECT_EQ(dir->dentry_bc.d_inuse.counter, 1);
	dput(more);
	dput(dir);  // unused now: its parent use goes too
	EXPECT_EQ(dir->dentry_bc.d_inuse.counter, -1);
	EXPECT_EQ(root->dentry_bc.d_inuse.counter, 0);
	qstr q = name_of("dir");
	dentry *found = d_lookup(root, &q);  // taken into use again
	EXPECT_EQ(found->dentry_bc.d_inuse.counter, 0);
	EXPECT_EQ(root->dentry_bc.d_inuse.counter, 1);
	dput(found);
}

TEST_F(DcacheTest, ValidateKnowsLiveHashedChildren)
{
	dentry *c = child(root, "c");
	EXPECT_EQ(d_validate(c, root), 1);
	EXPECT_EQ(c->d_count.counter, 2);
	dput(c);
	EXPECT_EQ(d_validate(c, c), 0);  // wrong parent
	d_drop(c);
	EXPECT_EQ(d_validate(c, root), 0);  // unhashed
	dput(c);
}

// d_materialise_unique: what a file system that finds inodes by its own means (not by name)
// hands over for a name it looked up.
class MaterialiseTest : public DcacheTest {
protected:
	void SetUp() override
	{
		DcacheTest::SetUp();
		mutex_init(&sb->s_vfs_rename_mutex);
	}
	dentry *fresh(dentry *parent, const char *n)
	{
		qstr q = name_of(n);
		return d_alloc(parent, &q);
	}
	inode *new_node(umode_t mode)
	{
		inode *i = new_inode(sb);
		i->i_mode = mode;
		return i;
	}
	dentry *lookup(dentry *parent, const char *n)
	{
		qstr q = name_of(n);
		dentry *d = d_lookup(parent, &q);
		if (d)
			dput(d);
		return d;
	}
	static int icount(const inode *i) { return i->i_count.counter; }
};

TEST_F(MaterialiseTest, NegativeAndNewNamesAreBoundInPlace)
{
	dentry *neg = fresh(root, "neg");
	EXPECT_EQ(d_materialise_unique(neg, nullptr), nullptr);
	EXPECT_FALSE(d_unhashed(neg));
	EXPECT_EQ(neg->d_inode, nullptr);
	EXPECT_EQ(lookup(root, "neg"), neg);

	inode *file = new_node(S_IFREG | 0644);
	dentry *f = fresh(root, "file");
	EXPECT_EQ(d_materialise_unique(f, file), nullptr);
	EXPECT_EQ(f->d_inode, file);
	EXPECT_EQ(lookup(root, "file"), f);
	dput(f);
	dput(neg);
}

TEST_F(MaterialiseTest, SameFileUnderTheSameNameReusesTheExistingDentry)
{
	inode *file = new_node(S_IFREG | 0644);
	dentry *first = fresh(root, "file");
	ASSERT_EQ(d_materialise_unique(first, file), nullptr);

	// Looked up again before the first result was seen: hashed or not, one dentry stays.
	for (bool drop_first : {false, true}) {
		if (drop_first)
			d_drop(first);
		dentry *again = fresh(root, "file");
		__iget(file);
		dentry *res = d_materialise_unique(again, file);
		EXPECT_EQ(res, first);
		EXPECT_FALSE(d_unhashed(first));
		EXPECT_EQ(again->d_inode, nullptr);
		EXPECT_EQ(icount(file), 1);  // the caller's reference was dropped
		dput(res);
		dput(again);
	}
	dput(first);
}

TEST_F(MaterialiseTest, DisconnectedDirectoryIsSplicedIntoTheTree)
{
	inode *dir = new_node(S_IFDIR | 0755);
	__iget(dir);
	dentry *anon = d_obtain_alias(dir);
	ASSERT_FALSE(IS_ERR(anon));
	ASSERT_TRUE(anon->d_flags & DCACHE_DISCONNECTED);

	dentry *d = fresh(root, "found");
	dentry *res = d_materialise_unique(d, dir);
	ASSERT_EQ(res, anon);
	EXPECT_EQ(str(anon), "found");
	EXPECT_EQ(anon->d_parent, root);
	EXPECT_FALSE(anon->d_flags & DCACHE_DISCONNECTED);
	EXPECT_EQ(lookup(root, "found"), anon);
	EXPECT_TRUE(hlist_empty(&sb->s_anon));
	// The dentry handed in takes the alias's place as a nameless root.
	EXPECT_TRUE(IS_ROOT(d));
	EXPECT_EQ(str(d), "");
	EXPECT_EQ(icount(dir), 1);
	dput(res);
	dput(anon);
	dput(d);
}

TEST_F(MaterialiseTest, ConnectedDirectoryMovesOrRefuses)
{
	dentry *a = child(root, "a");
	dentry *b = child(root, "b");
	dentry *x = child(a, "x");
	inode *xi = x->d_inode;

	// Same parent: the alias takes the new name.
	dentry *d = fresh(a, "renamed");
	__iget(xi);
	dentry *res = d_materialise_unique(d, xi);
	ASSERT_EQ(res, x);
	EXPECT_EQ(str(x), "renamed");
	EXPECT_EQ(lookup(a, "renamed"), x);
	EXPECT_EQ(lookup(a, "x"), nullptr);
	dput(res);
	dput(d);

	// Another parent: only when the rename locks can be had at once.
	d = fresh(b, "y");
	mutex_lock(&sb->s_vfs_rename_mutex);
	__iget(xi);
	EXPECT_EQ(d_materialise_unique(d, xi), ERR_PTR(-EBUSY));
	mutex_unlock(&sb->s_vfs_rename_mutex);
	EXPECT_EQ(x->d_parent, a);
	__iget(xi);
	res = d_materialise_unique(d, xi);
	ASSERT_EQ(res, x);
	EXPECT_EQ(x->d_parent, b);
	EXPECT_EQ(str(x), "y");
	dput(res);
	dput(d);

	// A directory cannot be moved below itself.
	d = fresh(x, "loop");
	inode *bi = b->d_inode;
	__iget(bi);
	EXPECT_EQ(d_materialise_unique(d, bi), ERR_PTR(-ELOOP));
	EXPECT_EQ(b->d_parent, root);
	EXPECT_EQ(icount(xi), 1);
	EXPECT_EQ(icount(bi), 1);
	dput(d);
	dput(x);
	dput(b);
	dput(a);
}

// A move hands the dentry the target's name and leaves the target with the dentry's old one,
// whichever of the two names lives in the dentry itself and which outside it.
TEST_F(DcacheTest, MoveExchangesInlineAndExternalNamesWithTheirLengths)
{
	const std::string inline_a = "short", inline_b = "tiny-name";
	const std::string external_a(45, 'e'), external_b(50, 'x');
	const struct {
		std::string from, to;
	} cases[] = {
		{inline_a, inline_b},
		{inline_a, external_b},
		{external_a, inline_b},
		{external_a, external_b},
	};
	dentry *a = child(root, "a");
	dentry *b = child(root, "b");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.from + " -> " + c.to);
		dentry *src = child(a, c.from.c_str());
		dentry *target = child(b, c.to.c_str());
		d_move(src, target);
		EXPECT_EQ(str(src), c.to);
		EXPECT_EQ(str(target), c.from);
		qstr q = name_of(c.to.c_str());
		EXPECT_EQ(src->d_name.hash, q.hash);
		dentry *found = d_lookup(b, &q);
		EXPECT_EQ(found, src);
		if (found)
			dput(found);
		dput(target);
		dput(src);
	}
	dput(b);
	dput(a);
}

TEST_F(DcacheTest, ShrinkerIsRegisteredAndReportsUnusedDentriesByPressure)
{
	shrinker *found = nullptr;
	for (shrinker *s : list_entries(&shrinker_list, &shrinker::list))
		if (s->shrink == shrink_dcache_memory)
			found = s;
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->seeks, DEFAULT_SEEKS);

	int before = dentry_stat.nr_unused;
	dentry *kids[200];
	for (int i = 0; i < 200; i++) {
		std::string n = "k" + std::to_string(i);
		kids[i] = child(root, n.c_str(), false);
	}
	for (dentry *k : kids)
		dput(k);
	EXPECT_EQ(dentry_stat.nr_unused, before + 200);
	EXPECT_EQ(found->shrink(0, GFP_KERNEL), (dentry_stat.nr_unused / 100) * sysctl_vfs_cache_pressure);
	EXPECT_EQ(found->shrink(10, GFP_NOFS), -1);
	EXPECT_EQ(dentry_stat.nr_unused, before + 200);
}

}  // namespace
