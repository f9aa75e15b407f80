// Directory cookies through a registered user: one record per path however often it is asked
// for, names given back only to a privileged caller with room for them, and every path released
// with the last user; the NFS control call refuses malformed requests before mounting anything.
#include "capable_host.h"
#include "ramfs_world.h"

#include <quorv/dcache.h>
#include <quorv/dcookies.h>
#include <quorv/errno.h>
#include <quorv/namei.h>
#include <quorv/nfsctl.h>
#include <quorv/path.h>
#include <quorv/syscalls.h>

namespace {

class DcookieTest : public RamfsWorld {};

TEST_F(DcookieTest, OneRecordPerPathNamesForPrivilegedCallersAndReleaseWithTheLastUser)
{
	ASSERT_EQ(sys_mkdir("/dir", 0755), 0);
	ASSERT_EQ(sys_mknod("/dir/file", S_IFREG | 0644, 0), 0);
	path p;
	ASSERT_EQ(kern_path("/dir/file", 0, &p), 0);
	int refs = p.dentry->d_count.counter;
	unsigned long cookie = 0, again = 0;
	EXPECT_EQ(get_dcookie(&p, &cookie), -EINVAL);

	dcookie_user *first = dcookie_register(), *second = dcookie_register();
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	ASSERT_EQ(get_dcookie(&p, &cookie), 0);
	ASSERT_EQ(get_dcookie(&p, &again), 0);
	EXPECT_EQ(cookie, again);
	EXPECT_EQ(cookie, (unsigned long)p.dentry);
	EXPECT_EQ(p.dentry->d_count.counter, refs + 1);

	const char name[] = "/dir/file";
	char buf[64] = {};
	EXPECT_EQ(sys_lookup_dcookie(cookie, buf, sizeof(name) - 1), -ERANGE);
	EXPECT_EQ(sys_lookup_dcookie(cookie | (1ULL << 32), buf, sizeof(name)), (long)sizeof(name));
	EXPECT_STREQ(buf, name);
	EXPECT_EQ(sys_lookup_dcookie(cookie + 32, buf, sizeof(buf)), -EINVAL);
	host_set_capable(false);
	EXPECT_EQ(sys_lookup_dcookie(cookie, buf, sizeof(buf)), -EPERM);
	host_set_capable(true);

	dcookie_unregister(first);
	EXPECT_EQ(sys_lookup_dcookie(cookie, buf, sizeof(buf)), (long)sizeof(name));
	dcookie_unregister(second);
	EXPECT_FALSE(p.dentry->d_flags & DCACHE_COOKIE);
	EXPECT_EQ(p.dentry->d_count.counter, refs);
	EXPECT_EQ(sys_lookup_dcookie(cookie, buf, sizeof(buf)), -EINVAL);
	path_put(&p);
}

TEST_F(DcookieTest, NfsControlRefusesOtherVersionsAndUnknownCommandsAndHasNoServer)
{
	struct {
		int version;
		char body[2064];
	} arg = {};
	char res[132];
	struct {
		int version, cmd;
		long err;
	} cases[] = {
		{0x0200, 0, -EINVAL},
		{0x0201, 5, -EINVAL},
		{0x0201, 6, -EINVAL},
		{0x0201, 9, -EINVAL},
		{0x0201, -1, -EINVAL},
		{0x0201, 0, -ENODEV},
		{0x0201, 8, -ENODEV},
	};
	for (auto &c : cases) {
		arg.version = c.version;
		EXPECT_EQ(sys_nfsservctl(c.cmd, &arg, res), c.err) << c.version << " " << c.cmd;
	}
}

}  // namespace
