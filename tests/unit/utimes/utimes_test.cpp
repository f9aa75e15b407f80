// Setting file times on a ramfs instance: the special nanosecond values, the range checks of
// each call's record, the permission rules for "now" and for explicit times, and whether a
// symbolic link or its target gets the times.
#include "capable_host.h"
#include "ramfs_world.h"

#include <quorv/cred.h>
#include <quorv/dcache.h>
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

// The stand-in's file-system clock.
constexpr timespec now = {1000, 0};

bool same(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Each test starts with /f at mode 0644 and three times that differ from one another and from the
// clock's {1000, 0}, so a time left alone, mixed up with another or set to now can be told apart.
class UtimesTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
		f = node("/f");
		set_times(f, {10, 1}, {20, 2}, {30, 3});
	}
	void TearDown() override
	{
		// The privilege switch lives outside the fixture, so what become_other turned off would
		// otherwise carry over into the next test.
		host_set_capable(true);
		RamfsWorld::TearDown();
	}

	// Writes the inode directly, past the calls under test, which could not plant a chosen change
	// time: they move it to now.
	static void set_times(inode *in, timespec a, timespec m, timespec c)
	{
		in->i_atime = a;
		in->i_mtime = m;
		in->i_ctime = c;
	}
	// Another user, without privilege.
	void become_other()
	{
		cred.fsuid = cred.euid = cred.uid = 1000;
		host_set_capable(false);
	}

	inode *f = nullptr;
};

TEST_F(UtimesTest, BothOmittedReturnsAtOnceEvenForAMissingPath)
{
	// The seconds beside UTIME_OMIT do not count. With both times omitted the call succeeds before
	// the path is looked up; a null record asks for real work, and the missing file shows.
	timespec t[2] = {{1, UTIME_OMIT}, {2, UTIME_OMIT}};
	EXPECT_EQ(sys_utimensat(AT_FDCWD, "/missing", t, 0), 0);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, "/missing", nullptr, 0), -ENOENT);
}

TEST_F(UtimesTest, SpecialValuesChooseWhichTimesChange)
{
	struct Case {
		const char *name;
		timespec a, m;
		timespec want_a, want_m;
	} cases[] = {
		{"access now, modification omitted", {5, UTIME_NOW}, {6, UTIME_OMIT}, now, {20, 2}},
		{"access omitted, modification given", {5, UTIME_OMIT}, {6, 7}, {10, 1}, {6, 7}},
		{"both given", {5, 500}, {6, 999999999}, {5, 500}, {6, 999999999}},
		{"both now", {5, UTIME_NOW}, {6, UTIME_NOW}, now, now},
	};
	for (const Case &c : cases) {
		// Without this reset the change time left at now by the case before would satisfy the last
		// check by itself.
		set_times(f, {10, 1}, {20, 2}, {30, 3});
		timespec t[2] = {c.a, c.m};
		EXPECT_EQ(sys_utimensat(AT_FDCWD, "/f", t, 0), 0) << c.name;
		EXPECT_TRUE(same(f->i_atime, c.want_a)) << c.name;
		EXPECT_TRUE(same(f->i_mtime, c.want_m)) << c.name;
		// The change time always moves.
		EXPECT_TRUE(same(f->i_ctime, now)) << c.name;
	}
}

TEST_F(UtimesTest, OutOfRangeValuesAndFlagsAreRefused)
{
	// One bad value per record, once in the first element and once in the second, so both have to
	// be checked. 1000000000 is the smallest nanosecond count that is too large.
	timespec bad_ns[2] = {{1, 1000000000}, {2, 0}};
	timespec negative_ns[2] = {{1, 0}, {2, -1}};
	EXPECT_EQ(sys_utimensat(AT_FDCWD, "/f", bad_ns, 0), -EINVAL);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, "/f", negative_ns, 0), -EINVAL);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, "/f", nullptr, 0x200), -EINVAL);

	timeval too_many_us[2] = {{1, 1000000}, {2, 0}};
	timeval negative_us[2] = {{1, 0}, {2, -1}};
	EXPECT_EQ(sys_utimes(const_cast<char *>("/f"), too_many_us), -EINVAL);
	EXPECT_EQ(sys_futimesat(AT_FDCWD, "/f", negative_us), -EINVAL);
	EXPECT_TRUE(same(f->i_mtime, {20, 2}));
}

TEST_F(UtimesTest, MicrosecondsAndSecondsConvert)
{
	timeval tv[2] = {{7, 999999}, {8, 1}};
	EXPECT_EQ(sys_utimes(const_cast<char *>("/f"), tv), 0);
	EXPECT_TRUE(same(f->i_atime, {7, 999999000}));
	EXPECT_TRUE(same(f->i_mtime, {8, 1000}));

	// These are whole seconds, so the 999999000 ns left by the call above (999999 us times 1000)
	// must be overwritten with 0.
	utimbuf ub = {11, 12};
	EXPECT_EQ(sys_utime(const_cast<char *>("/f"), &ub), 0);
	EXPECT_TRUE(same(f->i_atime, {11, 0}));
	EXPECT_TRUE(same(f->i_mtime, {12, 0}));
}

TEST_F(UtimesTest, NowNeedsOwnershipOrWritePermission)
{
	struct Case {
		const char *name;
		umode_t mode;
		bool other, capable;
		int err;
	} cases[] = {
		{"owner", 0400, false, true, 0},
		{"other without write permission", 0644, true, false, -EACCES},
		{"other with write permission", 0666, true, false, 0},
		{"other with CAP_FOWNER", 0644, true, true, 0},
	};
	for (const Case &c : cases) {
		cred.fsuid = cred.euid = cred.uid = 0;
		host_set_capable(true);
		f->i_mode = S_IFREG | c.mode;
		set_times(f, {10, 1}, {20, 2}, {30, 3});
		if (c.other) {
			// This drops the privilege, so the case's own setting has to come after it; the other
			// way round, the CAP_FOWNER case would run without its capability.
			become_other();
			host_set_capable(c.capable);
		}
		EXPECT_EQ(sys_utimes(const_cast<char *>("/f"), nullptr), c.err) << c.name;
		EXPECT_EQ(same(f->i_mtime, now), c.err == 0) << c.name;
	}
}

TEST_F(UtimesTest, ImmutableFileRefusesNowEvenToItsOwner)
{
	f->i_flags |= S_IMMUTABLE;
	EXPECT_EQ(sys_utime(const_cast<char *>("/f"), nullptr), -EACCES);
	f->i_flags &= ~S_IMMUTABLE;
	EXPECT_TRUE(same(f->i_mtime, {20, 2}));
}

TEST_F(UtimesTest, ExplicitTimesNeedOwnershipNotJustWritePermission)
{
	f->i_mode = S_IFREG | 0666;
	// With the same user and mode 0666, setting the times to now is allowed; explicit times fail,
	// and with -EPERM rather than -EACCES.
	become_other();
	timespec t[2] = {{5, 0}, {6, 0}};
	EXPECT_EQ(sys_utimensat(AT_FDCWD, "/f", t, 0), -EPERM);
	EXPECT_TRUE(same(f->i_mtime, {20, 2}));
}

TEST_F(UtimesTest, LutimeSetsTheLinkItselfUtimeFollowsIt)
{
	symlink("/", "l", "/f");
	inode *link = nullptr;
	{
		path p;
		// Lookup flags of 0 leave a final symbolic link unfollowed, so this yields the inode of
		// /l. Following it would yield f, and the checks below would compare f with itself.
		ASSERT_EQ(kern_path("/l", 0, &p), 0);
		link = p.dentry->d_inode;
		path_put(&p);
	}
	set_times(link, {1, 0}, {2, 0}, {3, 0});

	utimbuf ub = {40, 41};
	EXPECT_EQ(sys_lutime(const_cast<char *>("/l"), &ub), 0);
	EXPECT_EQ(link->i_mtime.tv_sec, 41);
	EXPECT_EQ(f->i_mtime.tv_sec, 20);

	utimbuf ub2 = {50, 51};
	EXPECT_EQ(sys_utime(const_cast<char *>("/l"), &ub2), 0);
	EXPECT_EQ(f->i_mtime.tv_sec, 51);
	EXPECT_EQ(link->i_mtime.tv_sec, 41);
}

TEST_F(UtimesTest, DescriptorTargetRules)
{
	// No path and a descriptor: not-following makes no sense, an unknown descriptor is EBADF.
	EXPECT_EQ(do_utimes(5, nullptr, nullptr, AT_SYMLINK_NOFOLLOW), -EINVAL);
	EXPECT_EQ(do_utimes(40, nullptr, nullptr, 0), -EBADF);
}

TEST_F(UtimesTest, AccessTimeFollowsTheMountAndRelativeRules)
{
	path p;
	ASSERT_EQ(kern_path("/f", 0, &p), 0);
	struct Case {
		const char *name;
		int mnt_flags;
		unsigned int i_flags;
		timespec a, m, c;
		// Whether the access time must move to now. Under relatime it moves if the modification or
		// change time is equal or later, as with {999, 0} against {999, 0}, or if it is a day old:
		// from 1000 - 86400 to 1000 is exactly 86400 seconds, which is enough.
		bool updated;
	} cases[] = {
		{"plain", 0, 0, {999, 0}, {1, 0}, {1, 0}, true},
		{"already now", 0, 0, now, {1, 0}, {1, 0}, false},
		{"noatime mount", MNT_NOATIME, 0, {999, 0}, {1, 0}, {1, 0}, false},
		{"noatime inode", 0, S_NOATIME, {999, 0}, {1, 0}, {1, 0}, false},
		{"relatime, read since the last change", MNT_RELATIME, 0, {999, 0}, {998, 0}, {998, 0}, false},
		{"relatime, changed since the last read", MNT_RELATIME, 0, {999, 0}, {999, 5}, {998, 0}, true},
		{"relatime, status changed since", MNT_RELATIME, 0, {999, 0}, {998, 0}, {999, 0}, true},
		{"relatime, a day old", MNT_RELATIME, 0, {1000 - 86400, 0}, {1, 0}, {1, 0}, true},
	};
	int saved = mnt->mnt_flags;
	for (const Case &c : cases) {
		// Built from the saved flags, not the current ones, so that MNT_NOATIME or MNT_RELATIME of
		// one case does not leak into the next.
		mnt->mnt_flags = saved | c.mnt_flags;
		f->i_flags = c.i_flags;
		set_times(f, c.a, c.m, c.c);
		touch_atime(mnt, p.dentry);
		// In the "already now" case the access time equals now without any update, hence the
		// second half of the condition.
		EXPECT_EQ(same(f->i_atime, now), c.updated || same(c.a, now)) << c.name;
		EXPECT_EQ(same(f->i_atime, c.a), !c.updated) << c.name;
	}
	mnt->mnt_flags = saved;
	f->i_flags = 0;
	path_put(&p);
}

}  // namespace
