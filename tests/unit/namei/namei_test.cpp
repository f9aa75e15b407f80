// The path walk and the name operations on a ramfs instance: ".", "..", trailing slashes,
// the link limits, the name length, permissions by owner, group and other, the open intent on
// dangling links, and rename and rmdir edge cases.
#include "capable_host.h"
#include "ramfs_world.h"
#include "slab_host.h"

#include <quorv/cgroup.h>
#include <quorv/cred.h>
#include <quorv/device_cgroup.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_struct.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/ve.h>

namespace {

class NameiTest : public RamfsWorld {
protected:
	// 0 and the inode the name resolves to, or the error.
	int resolve(const char *name, unsigned flags, inode **found = nullptr)
	{
		// The walk takes references on the path it finds and path_put drops them. The inode is
		// handed out without a reference, so callers may use it only while the file still exists.
		// On an error *found is left alone.
		path p;
		int err = kern_path(name, flags, &p);
		if (err)
			return err;
		if (found)
			*found = p.dentry->d_inode;
		path_put(&p);
		return 0;
	}
};

TEST_F(NameiTest, DotDotSlashesAndMissingNamesResolveAsTheWalkDefines)
{
	ASSERT_EQ(sys_mkdir("/a", 0755), 0);
	ASSERT_EQ(sys_mkdir("/a/b", 0755), 0);
	ASSERT_EQ(sys_mknod("/a/f", S_IFREG | 0644, 0), 0);
	inode *a = node("/a"), *b = node("/a/b"), *root = mnt->mnt_root->d_inode;
	// Relative names start at the root here, and ".." at the root stays there: "/../../a/.."
	// climbs nowhere, enters a and comes back to the root.
	struct {
		const char *name;
		unsigned flags;
		int err;
		inode *want;
	} cases[] = {
		{"/a/b", 0, 0, b},
		{"//a///b//", 0, 0, b},
		{"a/./b/../b/.", 0, 0, b},
		{"/a/b/..", 0, 0, a},
		{"/..", 0, 0, root},
		{"/../../a/..", 0, 0, root},
		{".", 0, 0, root},
		{"/a/f/", 0, -ENOTDIR, nullptr},
		{"/a/f/x", 0, -ENOTDIR, nullptr},
		{"/a/f", LOOKUP_DIRECTORY, -ENOTDIR, nullptr},
		{"/a/missing", 0, -ENOENT, nullptr},
		{"/missing/b", 0, -ENOENT, nullptr},
	};
	for (auto &c : cases) {
		inode *got = nullptr;
		EXPECT_EQ(resolve(c.name, c.flags, &got), c.err) << c.name;
		// After an error got is still null, so the inode is compared only for names that resolve.
		if (!c.err) {
			EXPECT_EQ(got, c.want) << c.name;
		}
	}
}

TEST_F(NameiTest, ParentWalkReportsTheKindOfTheFinalComponent)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	struct {
		const char *name;
		int type;
	} cases[] = {{"/d/x", LAST_NORM}, {"/d/.", LAST_DOT}, {"/d/..", LAST_DOTDOT}, {"/", LAST_ROOT}};
	for (auto &c : cases) {
		nameidata nd;
		// A parent walk stops before the last component, which is why "/d/x" succeeds although x
		// was never made. On success nd.path holds the parent and must be released.
		ASSERT_EQ(path_lookup(c.name, LOOKUP_PARENT, &nd), 0) << c.name;
		EXPECT_EQ(nd.last_type, c.type) << c.name;
		path_put(&nd.path);
	}
}

TEST_F(NameiTest, NameBuffersTakeAtMost4095Bytes)
{
	// The buffer holds 4096 bytes with the terminator, so 4095 characters fit and 4096 do not.
	std::string ok(4095, 'a'), too_long(4096, 'a');
	char *n = getname(ok.c_str());
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_EQ(strlen(n), 4095u);
	putname(n);
	EXPECT_EQ(PTR_ERR(getname(too_long.c_str())), -ENAMETOOLONG);
	EXPECT_EQ(PTR_ERR(getname("")), -ENOENT);
	// The same limit must come out of a system call unchanged, not only out of getname.
	EXPECT_EQ(sys_mkdir(too_long.c_str(), 0755), -ENAMETOOLONG);
}

TEST_F(NameiTest, NestedLinksStopAtEightAndLinksInOneWalkAtForty)
{
	ASSERT_EQ(sys_mkdir("/t", 0755), 0);
	// l1 -> l2 -> ... -> l9 -> t: following ln nests 10 - n links deep
	for (int i = 1; i <= 9; i++) {
		std::string name = "l" + std::to_string(i);
		std::string target = i == 9 ? "/t" : "/l" + std::to_string(i + 1);
		symlink("/", name.c_str(), target.c_str());
	}
	// From l2 to l9 there are eight links, the deepest nesting allowed; starting at l1 adds the
	// ninth.
	EXPECT_EQ(resolve("/l2", LOOKUP_FOLLOW), 0);  // 8 nested
	EXPECT_EQ(resolve("/l1", LOOKUP_FOLLOW), -ELOOP);  // 9 nested
	// No flag asks for the last link to be followed, so the -ELOOP shows that the slash alone made
	// the walk enter it.
	EXPECT_EQ(resolve("/l1/", 0), -ELOOP);  // a trailing slash follows too

	// "s" leads back to "/t": one link per component, never nested
	symlink("/t", "s", ".");
	// Each "s" points to ".", which is /t itself, so the walk can take another "s" from the same
	// place. The nesting never grows and only the total count of links can stop it.
	std::string forty = "/t", forty_one;
	for (int i = 0; i < 40; i++)
		forty += "/s";
	forty_one = forty + "/s";
	EXPECT_EQ(resolve(forty.c_str(), LOOKUP_FOLLOW), 0);
	EXPECT_EQ(resolve(forty_one.c_str(), LOOKUP_FOLLOW), -ELOOP);
	// Of the 41 links the last is returned as a link, so 40 are followed and the limit is not
	// passed.
	EXPECT_EQ(resolve(forty_one.c_str(), 0), 0);  // the last one is not followed
	// The nesting counter must be back at zero after failed walks too; a leftover would make later
	// walks in this task hit the limit early.
	EXPECT_EQ(current->link_count, 0);
}

TEST_F(NameiTest, FinalLinkIsFollowedOnlyWhenAskedOrWithATrailingSlash)
{
	ASSERT_EQ(sys_mkdir("/dir", 0755), 0);
	symlink("/", "ln", "dir");
	inode *link = nullptr, *dir = node("/dir");
	ASSERT_EQ(resolve("/ln", 0, &link), 0);
	EXPECT_TRUE(S_ISLNK(link->i_mode));
	// older than its change time: following the link records an access
	const timespec stale = {link->i_mtime.tv_sec - 1, 0};
	// With a stale access time on the link, a change after the walk shows that following it was
	// recorded.
	link->i_atime = stale;
	inode *got = nullptr;
	ASSERT_EQ(resolve("/ln", LOOKUP_FOLLOW, &got), 0);
	EXPECT_EQ(got, dir);
	EXPECT_NE(timespec_compare(&link->i_atime, &stale), 0);
	ASSERT_EQ(resolve("/ln/", 0, &got), 0);
	EXPECT_EQ(got, dir);
	char buf[8] = {};
	// readlink returns the length and adds no terminator. The zeroed buffer supplies it for the
	// string comparison.
	EXPECT_EQ(sys_readlink("/ln", buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "dir");
}

TEST_F(NameiTest, PermissionFollowsOwnerThenGroupThenOther)
{
	// Takes the override capabilities away, because with them most of the refusals below would not
	// happen.
	host_set_capable(false);
	inode in{};
	super_block sb{};
	in.i_sb = &sb;
	in.i_uid = 10;
	in.i_gid = 20;
	// One class is picked and its digit alone decides. With mode 0707, uid 11 is not the owner but
	// gid 20 matches the group, so the middle digit 0 refuses the read although others have 7.
	struct {
		umode_t mode;
		u32 fsuid, fsgid;
		int mask;
		int err;
	} cases[] = {
		{S_IFREG | 0644, 10, 0, MAY_READ | MAY_WRITE, 0},
		{S_IFREG | 0077, 10, 20, MAY_READ, -EACCES},  // the owner is refused even if others may
		{S_IFREG | 0640, 11, 20, MAY_READ, 0},
		{S_IFREG | 0640, 11, 20, MAY_WRITE, -EACCES},
		{S_IFREG | 0604, 11, 21, MAY_READ, 0},
		{S_IFREG | 0707, 11, 20, MAY_READ, -EACCES},  // the group is refused even if others may
		{S_IFDIR | 0711, 12, 22, MAY_EXEC, 0},
		{S_IFDIR | 0700, 12, 22, MAY_EXEC, -EACCES},
	};
	for (auto &c : cases) {
		in.i_mode = c.mode;
		cred.fsuid = c.fsuid;
		cred.fsgid = c.fsgid;
		EXPECT_EQ(inode_permission(&in, c.mask), c.err)
			<< std::oct << c.mode << " uid " << c.fsuid << " gid " << c.fsgid << " mask " << c.mask;
	}
	// read-only instances refuse writes to files, not to device nodes
	sb.s_flags = MS_RDONLY;
	// Mode 0666 lets user 10 write, so the -EROFS below can come only from the read-only flag.
	cred.fsuid = 10;
	in.i_mode = S_IFREG | 0666;
	EXPECT_EQ(inode_permission(&in, MAY_WRITE), -EROFS);
	in.i_mode = S_IFCHR | 0666;
	EXPECT_EQ(inode_permission(&in, MAY_WRITE), 0);
}

TEST_F(NameiTest, OverrideCapabilitiesGrantAllButExecOfNonExecutables)
{
	inode in{};
	super_block sb{};
	in.i_sb = &sb;
	in.i_uid = 10;
	cred.fsuid = 11;
	in.i_mode = S_IFREG | 0600;
	EXPECT_EQ(generic_permission(&in, MAY_READ | MAY_WRITE, nullptr), 0);
	// Mode 0600 has no execute bit for anyone, and the capability does not make up for that. With
	// 0100 below, a single execute bit is enough, even though it belongs to the owner and the
	// caller is not the owner.
	EXPECT_EQ(generic_permission(&in, MAY_EXEC, nullptr), -EACCES);
	in.i_mode = S_IFREG | 0100;
	EXPECT_EQ(generic_permission(&in, MAY_EXEC, nullptr), 0);
}

TEST_F(NameiTest, SearchPermissionIsCheckedOnEveryDirectoryPassed)
{
	// The directories are made while the caller still owns them and has its capabilities; only
	// then does the test become an ordinary user.
	ASSERT_EQ(sys_mkdir("/p", 0700), 0);
	ASSERT_EQ(sys_mkdir("/p/q", 0777), 0);
	host_set_capable(false);
	cred.fsuid = 1000;
	cred.fsgid = 1000;
	EXPECT_EQ(resolve("/p/q", 0), -EACCES);
	// Finding /p needs search permission on the root only. Its own mode 0700 matters once the walk
	// has to pass through it.
	EXPECT_EQ(resolve("/p", 0), 0);
	EXPECT_EQ(sys_mkdir("/p/r", 0755), -EACCES);
}

TEST_F(NameiTest, AccessChecksWithTheRealUserAndRestoresTheCaller)
{
	cred_init();
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0604, 0), 0);
	host_set_capable(false);
	// The file belongs to user 0 with mode 0604. For the real ids 1000 the last digit 4 applies:
	// reading is allowed, writing and executing are not. The file-system ids would match the
	// owner's 6 and wrongly allow writing.
	cred.uid = 1000;
	cred.gid = 1000;  // the file-system ids stay the owner's: access must not use them
	// Mode 0 asks only whether the file exists, and 8 lies outside the three permission bits, so
	// it is refused as invalid.
	struct {
		int mode;
		long expect;
	} cases[] = {{0, 0}, {4, 0}, {2, -EACCES}, {1, -EACCES}, {8, -EINVAL}};
	for (const auto &c : cases)
		EXPECT_EQ(sys_access("/f", c.mode), c.expect) << "mode " << c.mode;
	EXPECT_EQ(sys_access("/missing", 0), -ENOENT);
	// The check must leave the caller with the same credentials object and unchanged file-system
	// ids, after refusals and failed lookups as well.
	EXPECT_EQ(current->cred, &cred);
	EXPECT_EQ(cred.fsuid, 0u);
}

TEST_F(NameiTest, DirectoryDescriptorsStartTheWalk)
{
	ASSERT_EQ(sys_mkdir("/w", 0755), 0);
	ASSERT_EQ(sys_mkdir("/w/x", 0755), 0);
	ASSERT_EQ(sys_mknod("/reg", S_IFREG | 0644, 0), 0);
	// Only f_path is filled in, which is what the walk needs of a descriptor's file. The
	// references kern_path took are dropped at the end of the test.
	file dirf{}, regf{};
	ASSERT_EQ(kern_path("/w", 0, &dirf.f_path), 0);
	ASSERT_EQ(kern_path("/reg", 0, &regf.f_path), 0);
	host_namei_set_fd(3, &dirf);
	host_namei_set_fd(4, &regf);
	path p;
	EXPECT_EQ(user_path_at(3, "x", 0, &p), 0);
	path_put(&p);
	// A relative name needs a directory to start from, so a regular file gives -ENOTDIR, while
	// number 5, which was never set, gives -EBADF. On failure p holds nothing to release.
	EXPECT_EQ(user_path_at(4, "x", 0, &p), -ENOTDIR);
	EXPECT_EQ(user_path_at(5, "x", 0, &p), -EBADF);
	EXPECT_EQ(user_path_at(5, "/w", 0, &p), 0);  // absolute names ignore the descriptor
	path_put(&p);
	path_put(&dirf.f_path);
	path_put(&regf.f_path);
}

TEST_F(NameiTest, OpenWithCreateOnDanglingLinks)
{
	ASSERT_EQ(sys_mkdir("/o", 0755), 0);
	symlink("/", "dangling", "o/new");
	// With O_EXCL the link itself counts as an existing name. The lookup that follows shows that
	// the target was not created on the way to the error.
	file *f = do_filp_open(AT_FDCWD, "/dangling", O_CREAT | O_EXCL | O_RDWR, 0644, 0);
	EXPECT_EQ(PTR_ERR(f), -EEXIST);
	EXPECT_EQ(resolve("/o/new", 0), -ENOENT);

	inode *link = nullptr;
	ASSERT_EQ(resolve("/dangling", 0, &link), 0);
	const timespec stale = {link->i_mtime.tv_sec - 1, 0};
	link->i_atime = stale;
	// Without O_EXCL the link is followed and its missing target is created: "o/new" is taken
	// relative to the link's directory, which is the root.
	f = do_filp_open(AT_FDCWD, "/dangling", O_CREAT | O_RDWR, 0666, 0);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_NE(timespec_compare(&link->i_atime, &stale), 0) << "following the link is an access";
	inode *made = node("/o/new");
	EXPECT_EQ(f->f_path.dentry->d_inode, made);
	EXPECT_EQ(made->i_mode, S_IFREG | 0644);  // the umask applied
	fput(f);

	// A trailing slash names a directory, and open cannot create one.
	EXPECT_EQ(PTR_ERR(do_filp_open(AT_FDCWD, "/o/x/", O_CREAT | O_RDWR, 0644, 0)), -EISDIR);
	EXPECT_EQ(PTR_ERR(do_filp_open(AT_FDCWD, "/o", O_RDWR, 0, 0)), -EISDIR);
	// The link's target exists by now, so only O_NOFOLLOW can cause this error; the same open
	// without it succeeds just below.
	EXPECT_EQ(PTR_ERR(do_filp_open(AT_FDCWD, "/dangling", O_RDONLY | O_NOFOLLOW, 0, 0)), -ELOOP);
	f = do_filp_open(AT_FDCWD, "/dangling", O_RDONLY, 0, 0);
	ASSERT_FALSE(IS_ERR(f));
	fput(f);
}

TEST_F(NameiTest, NoatimeOpenIsForTheOwnerOnly)
{
	// Mode 0666 lets everyone read, so the refusal below comes from O_NOATIME and not from the
	// permission bits.
	ASSERT_EQ(sys_mknod("/mine", S_IFREG | 0666, 0), 0);
	host_set_capable(false);
	cred.fsuid = 5;
	EXPECT_EQ(PTR_ERR(do_filp_open(AT_FDCWD, "/mine", O_RDONLY | O_NOATIME, 0, 0)), -EPERM);
	// The capabilities stay off, so this open succeeds through ownership alone.
	cred.fsuid = 0;
	file *f = do_filp_open(AT_FDCWD, "/mine", O_RDONLY | O_NOATIME, 0, 0);
	ASSERT_FALSE(IS_ERR(f));
	fput(f);
}

TEST_F(NameiTest, RenameRefusesMovesIntoItselfAndOntoAncestors)
{
	ASSERT_EQ(sys_mkdir("/r", 0755), 0);
	ASSERT_EQ(sys_mkdir("/r/s", 0755), 0);
	ASSERT_EQ(sys_mkdir("/r/s/t", 0755), 0);
	ASSERT_EQ(sys_mkdir("/e", 0755), 0);
	// Moving /r below its own child would cut the whole subtree off from the root.
	EXPECT_EQ(sys_rename("/r", "/r/s/u"), -EINVAL);
	EXPECT_EQ(sys_rename("/r/s/t", "/r"), -ENOTEMPTY);
	// The empty /e is replaced by the moved directory, so t is found as /e/t afterwards and /r/s
	// is gone.
	EXPECT_EQ(sys_rename("/r/s", "/e/"), 0);  // over an empty directory, across parents
	inode *s = node("/e");
	EXPECT_EQ(node("/e/t") != nullptr, true);
	EXPECT_EQ(resolve("/r/s", 0), -ENOENT);
	EXPECT_TRUE(S_ISDIR(s->i_mode));
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	// A trailing slash on a new name is accepted only when a directory is being moved.
	EXPECT_EQ(sys_rename("/f", "/g/"), -ENOTDIR);
	EXPECT_EQ(sys_rename("/f", "/e"), -EISDIR);
	EXPECT_EQ(sys_rename("/", "/x"), -EBUSY);
	EXPECT_EQ(sys_rename("/r", "/e"), -ENOTEMPTY);  // /e holds t now
}

// Moving a directory to another parent needs write permission on the directory itself; a
// refusal leaves nothing behind, however often it is asked for.
TEST_F(NameiTest, RefusedDirectoryMoveNeedsWriteOnItselfAndKeepsNothing)
{
	// Made with mode 0 and given their modes by chmod, so the umask has no part in the result.
	for (const char *dir : {"/from", "/to", "/from/d"})
		ASSERT_EQ(sys_mkdir(dir, 0), 0);
	ASSERT_EQ(sys_chmod("/from", 0777), 0);
	ASSERT_EQ(sys_chmod("/to", 0777), 0);
	ASSERT_EQ(sys_chmod("/from/d", 0555), 0);
	// User 5 owns d but its mode 0555 gives the owner no write bit. Both parents are open to
	// everyone, so d itself is the only thing that can refuse the move.
	ASSERT_EQ(sys_chown("/from/d", 5, 5), 0);
	host_set_capable(false);
	cred.fsuid = 5;
	rcu_barrier();  // dropped entries are freed after a grace period
	// The count is taken after the barrier, and again after another one below, so entries still
	// waiting to be freed do not look like a leak. Three attempts make a leak on each refusal add
	// up.
	long live = host_kmalloc_live();
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(sys_rename("/from/d", "/to/d"), -EACCES);
	rcu_barrier();
	EXPECT_EQ(host_kmalloc_live(), live);
	EXPECT_EQ(sys_rename("/from/d", "/from/e"), 0) << "the same parent: \"..\" stays";
	cred.fsuid = 0;
}

TEST_F(NameiTest, RemovalOfDotNamesAndNonDirectories)
{
	ASSERT_EQ(sys_mkdir("/k", 0755), 0);
	ASSERT_EQ(sys_mkdir("/k/sub", 0755), 0);
	ASSERT_EQ(sys_mknod("/k/file", S_IFREG | 0644, 0), 0);
	EXPECT_EQ(sys_rmdir("/k/."), -EINVAL);
	// This names the parent of /k, which cannot be empty since it holds /k, so the error differs
	// from that for ".".
	EXPECT_EQ(sys_rmdir("/k/.."), -ENOTEMPTY);
	EXPECT_EQ(sys_rmdir("/"), -EBUSY);
	EXPECT_EQ(sys_rmdir("/k"), -ENOTEMPTY);
	EXPECT_EQ(sys_rmdir("/k/file"), -ENOTDIR);
	EXPECT_EQ(sys_unlink("/k/sub"), -EISDIR);
	EXPECT_EQ(sys_unlink("/k/file/"), -ENOTDIR);
	// 0x100 is not a flag this call accepts. It must refuse before removing anything, as the file
	// is still needed for the unlink below.
	EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/k/file", 0x100), -EINVAL);
	// The removals run from the inside out, because /k can be removed only once both sub and file
	// are gone.
	EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/k/sub", AT_REMOVEDIR), 0);
	EXPECT_EQ(sys_unlink("/k/file"), 0);
	EXPECT_EQ(sys_rmdir("/k"), 0);
	EXPECT_EQ(resolve("/k", 0), -ENOENT);
}

TEST_F(NameiTest, StickyDirectoriesLetUsersRemoveOnlyTheirOwnEntries)
{
	ASSERT_EQ(sys_mkdir("/tmp", 01777), 0);
	sys_umask(0);
	// The mkdir above ran under the old umask, which could take write bits away, so the mode is
	// set directly. The umask is 0 only from here on.
	node("/tmp")->i_mode = S_IFDIR | 01777;
	host_set_capable(false);
	cred.fsuid = cred.fsgid = 100;
	ASSERT_EQ(sys_mknod("/tmp/a", S_IFREG | 0644, 0), 0);
	cred.fsuid = cred.fsgid = 200;
	ASSERT_EQ(sys_mknod("/tmp/b", S_IFREG | 0644, 0), 0);
	// The directory is writable for everyone, but the sticky bit limits removal to the owner of
	// the entry or of the directory, and user 200 is neither for a.
	EXPECT_EQ(sys_unlink("/tmp/a"), -EPERM);
	EXPECT_EQ(sys_unlink("/tmp/b"), 0);
	cred.fsuid = 100;
	EXPECT_EQ(sys_unlink("/tmp/a"), 0);
}

TEST_F(NameiTest, MknodChecksTypesAndDevicePrivilege)
{
	EXPECT_EQ(sys_mknod("/dir", S_IFDIR | 0755, 0), -EPERM);
	// All type bits are set at once, which matches no file type.
	EXPECT_EQ(sys_mknod("/bad", 0170000 | 0644, 0), -EINVAL);
	host_set_capable(false);
	// The first attempt must leave no node behind, or the same call with the capability restored
	// would fail with -EEXIST.
	EXPECT_EQ(sys_mknod("/blk", S_IFBLK | 0600, 0x0801), -EPERM);
	host_set_capable(true);
	ASSERT_EQ(sys_mknod("/blk", S_IFBLK | 0600, 0x0801), 0);
	// In 0x0801 the low byte is the minor number 1 and the byte above it the major number 8.
	EXPECT_EQ(node("/blk")->i_rdev, MKDEV(8u, 1u));
	EXPECT_EQ(sys_mknod("/blk", S_IFBLK | 0600, 0x0801), -EEXIST);
	ASSERT_EQ(sys_link("/blk", "/blk2"), 0);
	// A hard link is a second name for the same inode, so comparing pointers is enough.
	// Directories cannot have one, as the next call shows.
	EXPECT_EQ(node("/blk2"), node("/blk"));
	EXPECT_EQ(sys_link("/", "/rootlink"), -EPERM);
}

TEST_F(NameiTest, DeviceWhitelistOfTheCallersGroupDecidesForDeviceNodes)
{
	// A container group beside the host's, its whitelist copied from the defaults.
	cgroup host_cg{}, ct_cg{};
	ct_cg.parent = &host_cg;
	cgroup_subsys_state *host = devices_subsys.create(&devices_subsys, &host_cg);
	cgroup_subsys_state *ct = devices_subsys.create(&devices_subsys, &ct_cg);
	ASSERT_FALSE(IS_ERR(host));
	ASSERT_FALSE(IS_ERR(ct));
	// The subsystem finds a group's state through this array, so it is filled in by hand for both
	// groups, which were not made by mounting a hierarchy.
	host_cg.subsys[devices_subsys_id] = host;
	ct_cg.subsys[devices_subsys_id] = ct;
	css_set set{};
	set.subsys[devices_subsys_id] = ct;
	css_set *saved = current->cgroups;
	// The current task now points to a set on this function's stack, so the saved pointer must be
	// put back before the test ends.
	current->cgroups = &set;

	ASSERT_EQ(sys_mknod("/null", S_IFCHR | 0666, 0x0103), 0);
	ASSERT_EQ(sys_mknod("/random", S_IFCHR | 0666, 0x0108), 0);
	ASSERT_EQ(sys_mknod("/disk", S_IFBLK | 0666, 0x0800), 0);
	EXPECT_EQ(inode_permission(node("/null"), MAY_READ | MAY_WRITE), 0);
	EXPECT_EQ(inode_permission(node("/random"), MAY_READ), 0);
	EXPECT_EQ(inode_permission(node("/random"), MAY_WRITE), -EPERM);
	// The disk node could be created but not read: the whitelist grants making a node and using it
	// separately.
	EXPECT_EQ(inode_permission(node("/disk"), MAY_READ), -EPERM);
	// Without the mknod item, device nodes cannot be made; other nodes still can.
	auto *dc = container_of(ct, dev_cgroup, css);
	// The first item is the one that permits making device nodes. Clearing only that bit leaves
	// any other access it grants alone.
	list_first_entry(&dc->whitelist, dev_whitelist_item, list)->access &= ~ACC_MKNOD;
	EXPECT_EQ(sys_mknod("/tty", S_IFCHR | 0666, 0x0500), -EPERM);
	EXPECT_EQ(sys_mknod("/fifo", S_IFIFO | 0666, 0), 0);

	current->cgroups = saved;
	// The node refused above is open again under the original group, so the decision follows the
	// caller's group and is not stored in the inode.
	EXPECT_EQ(inode_permission(node("/disk"), MAY_READ | MAY_WRITE), 0);
	// The child goes before its parent, in the reverse order of their creation.
	devices_subsys.destroy(&devices_subsys, &ct_cg);
	devices_subsys.destroy(&devices_subsys, &host_cg);
}

}  // namespace
