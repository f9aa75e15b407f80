// POSIX access control lists: validation, the permission check with masks and groups, the mode
// conversions and the attribute byte format.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/posix_acl.h>
#include <quorv/sched.h>

namespace {

// Checks the posix_acl functions by their exact return codes and by the permission bits they leave
// behind. Most lists live in an owning wrapper that releases them at scope end, while the
// validation and attribute cases release theirs by hand. Permission checks take the caller from
// current->cred, so a fixture swaps in its own credentials around each test. The mode conversions
// edit a list in place, so their steps depend on order: each starts from what the one before left.
constexpr u32 U = ACL_UNDEFINED_ID;

// An owned list built from entries; released when it goes.
struct Acl {
	posix_acl *p;
	Acl(std::initializer_list<posix_acl_entry> entries)
	{
		p = posix_acl_alloc((int)entries.size(), GFP_KERNEL);
		unsigned i = 0;
		for (const posix_acl_entry &e : entries)
			p->a_entries[i++] = e;
	}
	~Acl() { posix_acl_release(p); }
	// A copy would release the same list twice, once in each destructor.
	Acl(const Acl &) = delete;
	Acl &operator=(const Acl &) = delete;
};

TEST(PosixAcl, Validation)
{
	struct Case {
		const char *what;
		std::vector<posix_acl_entry> entries;
		int result;
	};
	// Named users must be in strictly ascending id order, so 1000 followed by 999 fails and so
	// does 1000 twice. Permissions are three bits, which makes 8 the smallest bad value.
	const Case cases[] = {
		{"minimal", {{ACL_USER_OBJ, 6, U}, {ACL_GROUP_OBJ, 4, U}, {ACL_OTHER, 0, U}}, 0},
		{"named user with mask",
		 {{ACL_USER_OBJ, 6, U}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 4, U}, {ACL_MASK, 4, U}, {ACL_OTHER, 0, U}},
		 0},
		{"named user without mask",
		 {{ACL_USER_OBJ, 6, U}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 4, U}, {ACL_OTHER, 0, U}}, -EINVAL},
		{"users out of order",
		 {{ACL_USER_OBJ, 6, U}, {ACL_USER, 7, 1000}, {ACL_USER, 7, 999}, {ACL_GROUP_OBJ, 4, U},
		  {ACL_MASK, 4, U}, {ACL_OTHER, 0, U}},
		 -EINVAL},
		{"duplicate user",
		 {{ACL_USER_OBJ, 6, U}, {ACL_USER, 7, 1000}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 4, U},
		  {ACL_MASK, 4, U}, {ACL_OTHER, 0, U}},
		 -EINVAL},
		{"undefined named id",
		 {{ACL_USER_OBJ, 6, U}, {ACL_USER, 7, U}, {ACL_GROUP_OBJ, 4, U}, {ACL_MASK, 4, U}, {ACL_OTHER, 0, U}},
		 -EINVAL},
		{"bad permission bit", {{ACL_USER_OBJ, 8, U}, {ACL_GROUP_OBJ, 4, U}, {ACL_OTHER, 0, U}}, -EINVAL},
		{"no other", {{ACL_USER_OBJ, 6, U}, {ACL_GROUP_OBJ, 4, U}}, -EINVAL},
		{"group before owner", {{ACL_GROUP_OBJ, 4, U}, {ACL_USER_OBJ, 6, U}, {ACL_OTHER, 0, U}}, -EINVAL},
		{"entry after other", {{ACL_USER_OBJ, 6, U}, {ACL_GROUP_OBJ, 4, U}, {ACL_OTHER, 0, U}, {ACL_OTHER, 0, U}},
		 -EINVAL},
		{"unknown tag", {{ACL_USER_OBJ, 6, U}, {0x40, 4, U}, {ACL_OTHER, 0, U}}, -EINVAL},
	};
	for (const Case &c : cases) {
		posix_acl *p = posix_acl_alloc((int)c.entries.size(), GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		for (size_t i = 0; i < c.entries.size(); i++)
			p->a_entries[i] = c.entries[i];
		EXPECT_EQ(posix_acl_valid(p), c.result) << c.what;
		posix_acl_release(p);
	}
}

// The caller's credentials for one check: file-system ids and supplementary groups.
class AclPermission : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved = current->cred;
		// The copy keeps every other field of the real credentials. Its group pointer is replaced
		// at once, so the groups changed and released here are the fixture's own.
		c = *saved;
		c.group_info = groups_alloc(1);
		ASSERT_NE(c.group_info, nullptr);
		c.group_info->small_block[0] = 300;
		current->cred = &c;
	}
	void TearDown() override
	{
		// The saved credentials go back first, so current never points at groups that have been
		// released.
		current->cred = saved;
		put_group_info(c.group_info);
	}
	void as(uid_t uid, gid_t gid)
	{
		c.fsuid = uid;
		c.fsgid = gid;
	}
	const cred *saved = nullptr;
	cred c{};
	inode ino{};
};

TEST_F(AclPermission, MasksGroupsAndOwner)
{
	ino.i_uid = 10;
	ino.i_gid = 20;
	// The mask of 4 cuts the named user from 7 to 4 and group 300 from 6 to 4. The owner's 6 and
	// other's 2 are used as they stand.
	Acl named({{ACL_USER_OBJ, 6, U},
		   {ACL_USER, 7, 1000},
		   {ACL_GROUP_OBJ, 4, U},
		   {ACL_GROUP, 6, 300},
		   {ACL_MASK, 4, U},
		   {ACL_OTHER, 2, U}});
	struct Case {
		const char *what;
		uid_t uid;
		gid_t gid;
		int want;
		int result;
	};
	// Once a group entry matches, other is out of reach. Uid 50 with gid 20 matches the owning
	// group (4) and, through the supplementary list, group 300 (6, masked to 4). Neither grants
	// write, so the result is -EACCES although other holds 2.
	const Case cases[] = {
		{"owner reads and writes, the mask does not apply", 10, 99, ACL_READ | ACL_WRITE, 0},
		{"owner may not execute", 10, 99, ACL_EXECUTE, -EACCES},
		{"named user limited to read by the mask", 1000, 99, ACL_READ, 0},
		{"named user write cut by the mask", 1000, 99, ACL_WRITE, -EACCES},
		{"owning group lacks write: other does not help", 50, 20, ACL_WRITE, -EACCES},
		{"named group through supplementary groups, write masked", 50, 99, ACL_WRITE, -EACCES},
		{"named group reads", 50, 99, ACL_READ, 0},
		{"other writes", 51, 98, ACL_WRITE, 0},
		{"other may not read", 51, 98, ACL_READ, -EACCES},
	};
	// a caller outside group 300 for the "other" rows
	for (const Case &k : cases) {
		as(k.uid, k.gid);
		// A count of 0 hides group 300 from the check without freeing the list, which TearDown
		// still releases.
		c.group_info->ngroups = (k.uid == 51) ? 0 : 1;
		EXPECT_EQ(posix_acl_permission(&ino, named.p, k.want), k.result) << k.what;
	}
	Acl broken({{ACL_USER_OBJ, 6, U}, {ACL_GROUP_OBJ, 4, U}});
	as(51, 98);
	c.group_info->ngroups = 0;
	// Uid 51 with gid 98 matches neither entry and there is no other entry to fall back on, so the
	// list itself is reported as bad.
	EXPECT_EQ(posix_acl_permission(&ino, broken.p, ACL_READ), -EIO);
}

TEST(PosixAcl, ModeConversions)
{
	Acl plain({{ACL_USER_OBJ, 7, U}, {ACL_GROUP_OBJ, 5, U}, {ACL_OTHER, 1, U}});
	// The permission bits start at zero, so 0751 can come only from the list, while the file type
	// and set-uid bits must survive.
	umode_t mode = S_IFREG | S_ISUID | 0000;
	EXPECT_EQ(posix_acl_equiv_mode(plain.p, &mode), 0);
	EXPECT_EQ(mode, S_IFREG | S_ISUID | 0751);

	Acl masked({{ACL_USER_OBJ, 7, U}, {ACL_USER, 7, 5}, {ACL_GROUP_OBJ, 7, U}, {ACL_MASK, 5, U}, {ACL_OTHER, 0, U}});
	mode = 0;
	// A result of 1 says the mode cannot express the whole list. The group digit then comes from
	// the mask (5), not from the group entry (7), giving 0750.
	EXPECT_EQ(posix_acl_equiv_mode(masked.p, &mode), 1);
	EXPECT_EQ(mode, 0750);

	// a new file asking for 0640 under that default list
	mode = S_IFREG | 0640;
	// Creation only narrows: owner 7 & 6 = 6, mask 5 & 4 = 4, other 0 & 0 = 0.
	EXPECT_EQ(posix_acl_create_masq(masked.p, &mode), 1);
	EXPECT_EQ(mode, S_IFREG | 0640);
	EXPECT_EQ(masked.p->a_entries[0].e_perm, 6);  // owner limited to rw
	EXPECT_EQ(masked.p->a_entries[3].e_perm, 4);  // mask limited to r
	EXPECT_EQ(masked.p->a_entries[2].e_perm, 7);  // the group entry stays: the mask limits it
	EXPECT_EQ(masked.p->a_entries[4].e_perm, 0);

	// Unlike creation, chmod replaces the bits and can widen them: the mask goes from 4 to 7 and
	// other from 0 to 1.
	EXPECT_EQ(posix_acl_chmod_masq(masked.p, 0571), 0);
	EXPECT_EQ(masked.p->a_entries[0].e_perm, 5);
	EXPECT_EQ(masked.p->a_entries[3].e_perm, 7);
	EXPECT_EQ(masked.p->a_entries[4].e_perm, 1);
	EXPECT_EQ(masked.p->a_entries[2].e_perm, 7);

	// With neither a mask nor an owning-group entry, the group digit of the mode has nowhere to
	// go.
	Acl no_group({{ACL_USER_OBJ, 7, U}, {ACL_OTHER, 0, U}});
	mode = 0777;
	EXPECT_EQ(posix_acl_create_masq(no_group.p, &mode), -EIO);
	EXPECT_EQ(posix_acl_chmod_masq(no_group.p, 0777), -EIO);

	posix_acl *from = posix_acl_from_mode(0754, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(from));
	EXPECT_EQ(from->a_count, 3u);
	EXPECT_EQ(from->a_entries[0].e_perm, 7);
	EXPECT_EQ(from->a_entries[1].e_perm, 5);
	EXPECT_EQ(from->a_entries[2].e_perm, 4);
	EXPECT_EQ(from->a_entries[1].e_id, U);
	posix_acl_release(from);
}

// Lays out the attribute value one byte at a time, low byte first, whatever the host's order: a
// 4-byte version, then 8 bytes per entry for tag, permissions and id. Id 300 becomes 2c 01 00 00.
std::vector<unsigned char> bytes(u32 version, std::initializer_list<std::array<u32, 3>> entries)
{
	std::vector<unsigned char> v;
	auto put = [&](u32 x, int n) {
		for (int i = 0; i < n; i++)
			v.push_back((unsigned char)(x >> (8 * i)));
	};
	put(version, 4);
	for (auto &e : entries) {
		put(e[0], 2);
		put(e[1], 2);
		put(e[2], 4);
	}
	return v;
}

TEST(PosixAcl, AttributeFormat)
{
	auto v = bytes(2, {{ACL_USER_OBJ, 6, 77}, {ACL_GROUP, 5, 300}, {ACL_OTHER, 4, 0}});
	posix_acl *acl = posix_acl_from_xattr(v.data(), v.size());
	ASSERT_FALSE(IS_ERR_OR_NULL(acl));
	ASSERT_EQ(acl->a_count, 3u);
	EXPECT_EQ(acl->a_entries[0].e_id, U);  // ids of unnamed entries are dropped
	EXPECT_EQ(acl->a_entries[1].e_id, 300u);
	EXPECT_EQ(acl->a_entries[1].e_perm, 5);

	// A null buffer asks for the size: 4 + 3 x 8 = 28. One byte less is refused with -ERANGE.
	EXPECT_EQ(posix_acl_to_xattr(acl, nullptr, 0), 28);
	std::vector<unsigned char> out(28);
	EXPECT_EQ(posix_acl_to_xattr(acl, out.data(), 27), -ERANGE);
	EXPECT_EQ(posix_acl_to_xattr(acl, out.data(), out.size()), 28);
	EXPECT_EQ(out, bytes(2, {{ACL_USER_OBJ, 6, U}, {ACL_GROUP, 5, 300}, {ACL_OTHER, 4, U}}));
	posix_acl_release(acl);

	struct Case {
		const char *what;
		std::vector<unsigned char> value;
		long result;  // 0: no list
	};
	auto header_only = bytes(2, {});
	auto version1 = bytes(1, {{ACL_USER_OBJ, 6, 0}});
	auto ragged = bytes(2, {{ACL_USER_OBJ, 6, 0}});
	// Grows the 12-byte value to 16, a header and one and a half entries.
	ragged.resize(4 + 12);
	auto bad_tag = bytes(2, {{0x40, 6, 0}});
	const Case cases[] = {
		{"header only", header_only, 0},
		{"short", {2, 0}, -EINVAL},
		{"version 1", version1, -EOPNOTSUPP},
		{"not a whole entry", ragged, -EINVAL},
		{"unknown tag", bad_tag, -EINVAL},
	};
	for (const Case &c : cases) {
		posix_acl *p = posix_acl_from_xattr(c.value.data(), c.value.size());
		if (c.result == 0) {
			EXPECT_EQ(p, nullptr) << c.what;
		} else {
			// This must be an ASSERT, since PTR_ERR means nothing on a pointer that is not an
			// error.
			ASSERT_TRUE(IS_ERR(p)) << c.what;
			EXPECT_EQ(PTR_ERR(p), c.result) << c.what;
		}
	}
	EXPECT_EQ(posix_acl_from_xattr(nullptr, 0), nullptr);
}

}  // namespace
