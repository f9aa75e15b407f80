// Mount propagation: copies below peers and slaves, peers bound from a subdirectory, group ids,
// slaves following a peer of their master, and unmounts repeated below peers.
#include "../mount/vfs_world.h"

#include <quorv/errno.h>

namespace {

// Builds small mount trees, changes them through do_mount, sys_umount and mount_on, and checks the
// peer, master and parent links that result. The fixture mounts a on a directory of the root
// mount, with x and y inside it, and leaves b and c as bare directories beside it. String paths
// resolve to whatever bind last gave that name, not by walking the tree. After something is
// mounted on a directory, a test must therefore bind the name again before it can address the new
// mount.
class PnodeTest : public MountTest {
protected:
	void SetUp() override
	{
		MountTest::SetUp();
		a_dir = w.make_dentry(root_sb, root_sb->s_root, "a");
		b_dir = w.make_dentry(root_sb, root_sb->s_root, "b");
		c_dir = w.make_dentry(root_sb, root_sb->s_root, "c");
		a = new_fs_mount("a");
		ASSERT_EQ(mount_on(a, root_mnt, a_dir), 0);
		// Bind mounts of a share its superblock and dentries, so this one x serves to look below
		// every copy of a, and its d_mounted counts the mounts on it in all of them.
		x = w.make_dentry(a->mnt_sb, a->mnt_root, "x");
		y = w.make_dentry(a->mnt_sb, a->mnt_root, "y");
		bind("/a", path{a, a->mnt_root});
		bind("/a/x", path{a, x});
		bind("/a/y", path{a, y});
		// Unlike "/a", which names the root of a mount, these name plain directories of the root
		// mount, ready to be mounted on.
		bind("/b", path{root_mnt, b_dir});
		bind("/c", path{root_mnt, c_dir});
	}

	void bind(const char *name, const path &p) { host_vfs_bind_name(name, p); }

	int mount(const char *src, const char *dst, unsigned long flags)
	{
		return (int)do_mount(const_cast<char *>(src), const_cast<char *>(dst), nullptr, flags, nullptr);
	}

	vfsmount *on(vfsmount *parent, dentry *d)
	{
		path p = {parent, d};
		vfsmount *m = lookup_mnt(&p);
		if (m)
			mntput(m);
		return m;
	}

	int ns_mounts()
	{
		int n = 0;
		// The list is circular and its head is no mount, so the walk starts after the head and
		// stops on reaching it. Tests compare differences, not totals.
		for (list_head *l = ns->list.next; l != &ns->list; l = l->next)
			n++;
		return n;
	}

	dentry *a_dir, *b_dir, *c_dir, *x, *y;
	vfsmount *a;
};

TEST_F(PnodeTest, MountOnSharedMountIsRepeatedBelowEveryPeer)
{
	// Sharing has to come first: a bind copies the group of its source, so b and c join as peers
	// only if a already has one.
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	ASSERT_EQ(mount("/a", "/b", MS_BIND), 0);
	ASSERT_EQ(mount("/a", "/c", MS_BIND), 0);
	vfsmount *b = on(root_mnt, b_dir), *c = on(root_mnt, c_dir);
	ASSERT_TRUE(b && c);
	EXPECT_TRUE(IS_MNT_SHARED(b));
	EXPECT_EQ(b->mnt_group_id, a->mnt_group_id);
	EXPECT_EQ(c->mnt_group_id, a->mnt_group_id);
	int before = ns_mounts();

	vfsmount *m = new_fs_mount("new");
	ASSERT_EQ(mount_on(m, a, x), 0);
	// One for the new mount and one each for the copies below b and c.
	EXPECT_EQ(ns_mounts(), before + 3);
	vfsmount *bx = on(b, x), *cx = on(c, x);
	ASSERT_TRUE(bx && cx);
	EXPECT_EQ(bx->mnt_sb, m->mnt_sb);
	EXPECT_EQ(bx->mnt_ns, ns);
	EXPECT_EQ(cx->mnt_ns, ns);
	EXPECT_EQ(x->d_mounted, 3);
	// The copies are peers of the new mount.
	EXPECT_TRUE(IS_MNT_SHARED(m));
	EXPECT_EQ(bx->mnt_group_id, m->mnt_group_id);
	// The new mount and its copies form a group of their own, apart from that of the mounts they
	// sit on.
	EXPECT_NE(m->mnt_group_id, a->mnt_group_id);

	// Unmounting it removes the counterparts too.
	path p = {m, m->mnt_root};
	// A separate name, because "/a/x" still resolves to the directory underneath and not to the
	// mount on it.
	bind("/a/x/m", p);
	ASSERT_EQ(sys_umount(const_cast<char *>("/a/x/m"), 0), 0);
	EXPECT_EQ(on(b, x), nullptr);
	EXPECT_EQ(on(c, x), nullptr);
	EXPECT_EQ(x->d_mounted, 0);
	EXPECT_EQ(ns_mounts(), before);
}

TEST_F(PnodeTest, PeerBoundFromASubdirectoryWithoutTheMountPointGetsNoCopy)
{
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	// The bind takes y as its root, so x lies outside what b can show and a mount on x has no
	// place there.
	ASSERT_EQ(mount("/a/y", "/b", MS_BIND), 0);
	vfsmount *b = on(root_mnt, b_dir);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->mnt_root, y);
	int before = ns_mounts();
	int sb_active = VfsWorld::active(a->mnt_sb);

	vfsmount *m = new_fs_mount("new");
	super_block *msb = m->mnt_sb;
	ASSERT_EQ(mount_on(m, a, x), 0);
	EXPECT_EQ(ns_mounts(), before + 1);
	EXPECT_EQ(x->d_mounted, 1);
	EXPECT_EQ(VfsWorld::active(msb), 2);  // the world's and the one mount's: the discarded copy is gone
	EXPECT_EQ(VfsWorld::active(a->mnt_sb), sb_active);
}

TEST_F(PnodeTest, SlavesReceiveButDoNotSend)
{
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	ASSERT_EQ(mount("/a", "/b", MS_BIND), 0);
	vfsmount *b = on(root_mnt, b_dir);
	// Without this "/b" would still mean the covered directory, and the change of type needs the
	// root of a mount.
	bind("/b", path{b, b->mnt_root});
	ASSERT_EQ(mount("", "/b", MS_SLAVE), 0);
	EXPECT_EQ(b->mnt_master, a);
	EXPECT_FALSE(IS_MNT_SHARED(b));
	EXPECT_EQ(b->mnt_group_id, 0);

	vfsmount *m = new_fs_mount("to-slave");
	ASSERT_EQ(mount_on(m, a, x), 0);
	vfsmount *bx = on(b, x);
	ASSERT_NE(bx, nullptr);
	EXPECT_EQ(bx->mnt_sb, m->mnt_sb);
	EXPECT_EQ(bx->mnt_master, m);  // a slave of the new mount

	// Mounted on y rather than x, so that the count on y belongs to this mount alone: 1 means that
	// no copy went up to a.
	vfsmount *n = new_fs_mount("from-slave");
	ASSERT_EQ(mount_on(n, b, y), 0);
	EXPECT_EQ(on(a, y), nullptr);
	EXPECT_EQ(y->d_mounted, 1);
}

TEST_F(PnodeTest, LastPeerTurnedSlaveReleasesItsGroupIdForReuse)
{
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	int id = a->mnt_group_id;
	ASSERT_GT(id, 0);
	// a is the only member of its group, so leaving it empties the group and frees the id, which
	// the next mount to be shared then gets.
	ASSERT_EQ(mount("", "/a", MS_SLAVE), 0);
	EXPECT_EQ(a->mnt_group_id, 0);
	EXPECT_EQ(a->mnt_master, nullptr);  // no peer to follow: a private mount

	vfsmount *m = new_fs_mount("next");
	ASSERT_EQ(mount_on(m, root_mnt, b_dir), 0);
	bind("/b", path{m, m->mnt_root});
	ASSERT_EQ(mount("", "/b", MS_SHARED), 0);
	EXPECT_EQ(m->mnt_group_id, id);
}

TEST_F(PnodeTest, SlaveFollowsAPeerWithTheSameRootWhenItsMasterGoesPrivate)
{
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	// c shares the group but is rooted at y. It is there as the wrong choice when a slave looks
	// for a new master.
	ASSERT_EQ(mount("/a/y", "/c", MS_BIND), 0);  // a peer with another root
	ASSERT_EQ(mount("/a", "/b", MS_BIND), 0);  // a peer with the same root
	vfsmount *b = on(root_mnt, b_dir), *c = on(root_mnt, c_dir);
	dentry *s_dir = w.make_dentry(root_sb, root_sb->s_root, "s");
	bind("/s", path{root_mnt, s_dir});
	ASSERT_EQ(mount("/a", "/s", MS_BIND), 0);
	vfsmount *s = on(root_mnt, s_dir);
	bind("/s", path{s, s->mnt_root});
	ASSERT_EQ(mount("", "/s", MS_SLAVE), 0);
	// s followed a peer of its own group with its root: a or b.
	ASSERT_TRUE(s->mnt_master == a || s->mnt_master == b);
	vfsmount *old_master = s->mnt_master;
	// Which of a and b became the master depends on the order of peers, so the test takes either
	// and expects the slave to move to the one left over.
	vfsmount *other = old_master == a ? b : a;

	bind("/old", path{old_master, old_master->mnt_root});
	ASSERT_EQ(mount("", "/old", MS_PRIVATE), 0);
	EXPECT_EQ(s->mnt_master, other);
	EXPECT_NE(s->mnt_master, c);
	EXPECT_EQ(old_master->mnt_master, nullptr);
	EXPECT_FALSE(IS_MNT_SHARED(old_master));
	EXPECT_TRUE(IS_MNT_SHARED(other));
}

TEST_F(PnodeTest, UnmountBelowPeersSparesCounterpartsWithMountsOfTheirOwn)
{
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	ASSERT_EQ(mount("/a", "/b", MS_BIND), 0);
	vfsmount *b = on(root_mnt, b_dir);
	vfsmount *m = new_fs_mount("m");
	ASSERT_EQ(mount_on(m, a, x), 0);
	vfsmount *bx = on(b, x);
	ASSERT_NE(bx, nullptr);
	// Make the counterpart private before mounting on it, so nothing propagates back.
	bind("/b/x", path{bx, bx->mnt_root});
	ASSERT_EQ(mount("", "/b/x", MS_PRIVATE), 0);
	vfsmount *inner = new_fs_mount("inner");
	// This child makes the counterpart busy, and so the unmount that spreads from m has to pass it
	// by.
	ASSERT_EQ(mount_on(inner, bx, bx->mnt_root), 0);

	bind("/a/x/m", path{m, m->mnt_root});
	ASSERT_EQ(sys_umount(const_cast<char *>("/a/x/m"), 0), 0);
	EXPECT_EQ(on(a, x), nullptr);
	EXPECT_EQ(on(b, x), bx);  // it has a mount of its own
	// Down from 2, for m and bx: only bx still sits on x.
	EXPECT_EQ(x->d_mounted, 1);
}

TEST_F(PnodeTest, ChangingPropagationNeedsTheMountRootAndAdministration)
{
	// Here "/a/x" is a directory inside a and not the root of a mount, so there is no mount whose
	// type could change.
	EXPECT_EQ(mount("", "/a/x", MS_SHARED), -EINVAL);
	dentry *r = w.make_dentry(root_sb, root_sb->s_root, "r");
	bind("/r", path{root_mnt, r});
	ASSERT_EQ(mount("", "/a", MS_SHARED | MS_REC), 0);
	vfsmount *m = new_fs_mount("m");
	// Because a is shared by now, m becomes shared on being mounted there. That gives the
	// recursive change to private a second mount to act on.
	ASSERT_EQ(mount_on(m, a, x), 0);
	ASSERT_EQ(mount("", "/a", MS_PRIVATE | MS_REC), 0);
	EXPECT_FALSE(IS_MNT_SHARED(a));
	EXPECT_FALSE(IS_MNT_SHARED(m));
	ASSERT_EQ(mount("", "/a", MS_UNBINDABLE), 0);
	EXPECT_TRUE(IS_MNT_UNBINDABLE(a));
	// "/r" is a plain directory and a valid target, so the refusal comes from the unbindable
	// source.
	EXPECT_EQ(mount("/a", "/r", MS_BIND), -EINVAL);
}

TEST_F(PnodeTest, DominatingIdNeedsAVisibleMasterPeer)
{
	ASSERT_EQ(mount("", "/a", MS_SHARED), 0);
	ASSERT_EQ(mount("/a", "/b", MS_BIND), 0);
	vfsmount *b = on(root_mnt, b_dir);
	bind("/b", path{b, b->mnt_root});
	ASSERT_EQ(mount("", "/b", MS_SLAVE), 0);

	// The second argument is the reader's root. From the top of the tree a is reachable, so its
	// group id may be reported for b.
	path whole = {root_mnt, root_sb->s_root};
	EXPECT_EQ(get_dominating_id(b, &whole), a->mnt_group_id);
	path inside_b = {b, b->mnt_root};  // a reader rooted in b sees none of a's group
	EXPECT_EQ(get_dominating_id(b, &inside_b), 0);
}
}

namespace {
TEST_F(PnodeTest, RecursiveBindSkipsUnbindableSubtreesAndMountsOutsideTheSource)
{
	// a: x holds an unbindable mount with a mount of its own, y holds an ordinary one.
	vfsmount *u = new_fs_mount("unbindable");
	ASSERT_EQ(mount_on(u, a, x), 0);
	dentry *ud = w.make_dentry(u->mnt_sb, u->mnt_root, "deep");
	vfsmount *deep = new_fs_mount("deep");
	ASSERT_EQ(mount_on(deep, u, ud), 0);
	// Points the name at the mount so that MS_UNBINDABLE applies to u. It is pointed back at the
	// directory further down.
	bind("/a/x", path{u, u->mnt_root});
	ASSERT_EQ(mount("", "/a/x", MS_UNBINDABLE), 0);
	vfsmount *ok = new_fs_mount("ok");
	ASSERT_EQ(mount_on(ok, a, y), 0);
	dentry *yz = w.make_dentry(ok->mnt_sb, ok->mnt_root, "z");
	vfsmount *below = new_fs_mount("below");
	ASSERT_EQ(mount_on(below, ok, yz), 0);

	ASSERT_EQ(mount("/a", "/b", MS_BIND | MS_REC), 0);
	vfsmount *b = on(root_mnt, b_dir);
	ASSERT_NE(b, nullptr);
	// u is left out, and deep with it, since a mount below a skipped one has nothing to hang on.
	EXPECT_EQ(on(b, x), nullptr);
	vfsmount *by = on(b, y);
	ASSERT_NE(by, nullptr);
	// Copies are distinct mounts, so they are recognised by the superblock they share with their
	// source.
	EXPECT_EQ(by->mnt_sb, ok->mnt_sb);
	vfsmount *byz = on(by, yz);
	ASSERT_NE(byz, nullptr);
	EXPECT_EQ(byz->mnt_sb, below->mnt_sb);

	// A bind of a subdirectory copies only the mounts at or below it.
	ASSERT_EQ(u->mnt_flags & MNT_UNBINDABLE, MNT_UNBINDABLE);
	bind("/a/x", path{a, x});
	ASSERT_EQ(mount("", "/a/x", 0), -EINVAL);  // not a mount root: no new type either
	ASSERT_EQ(mount("/a/y", "/c", MS_BIND | MS_REC), 0);
	vfsmount *c = on(root_mnt, c_dir);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->mnt_root, y);
	// Only ok sits at y, so c has one direct child. The mount on x lies outside the source subtree
	// and is not considered.
	ASSERT_TRUE(list_is_singular(&c->mnt_mounts));
	EXPECT_EQ(list_first_entry(&c->mnt_mounts, vfsmount, mnt_child)->mnt_sb, ok->mnt_sb);
}
}
