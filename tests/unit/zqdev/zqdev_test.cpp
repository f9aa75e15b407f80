// The container control device's handler registry: lookup by type byte, the newest record
// first, the native and compatibility entries and the owner's reference around a call.
#include <gtest/gtest.h>

#include "module_host.h"

#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/zqioctl.h>

namespace {
// What the last handler call saw.
struct seen_call {
	int which;  // 1 native, 2 compat, by the record's tag * 10
	file *filp;
	unsigned int cmd;
	unsigned long arg;
	int refs;  // module references held during the call
};
seen_call seen;

long record_call(int which, file *filp, unsigned int cmd, unsigned long arg)
{
	seen = {which, filp, cmd, arg, host_module_refs};
	return 1000 + which;
}
long native_a(file *f, unsigned int c, unsigned long a) { return record_call(11, f, c, a); }
long compat_a(file *f, unsigned int c, unsigned long a) { return record_call(12, f, c, a); }
long native_b(file *f, unsigned int c, unsigned long a) { return record_call(21, f, c, a); }
long compat_b(file *f, unsigned int c, unsigned long a) { return record_call(22, f, c, a); }

module owner_mod;

class ZqRegistry : public ::testing::Test {
protected:
	zqioctlinfo a{'V', native_a, compat_a, nullptr, {}};
	zqioctlinfo b{'V', native_b, compat_b, nullptr, {}};
	bool a_on = false, b_on = false;

	void SetUp() override { seen = {}; }
	void TearDown() override
	{
		if (a_on)
			zqioctl_unregister(&a);
		if (b_on)
			zqioctl_unregister(&b);
		host_module_set_going(nullptr);
	}
	void add_a() { zqioctl_register(&a), a_on = true; }
	void add_b() { zqioctl_register(&b), b_on = true; }
};

TEST_F(ZqRegistry, UnservedTypeBytesAreRefusedByBothEntries)
{
	add_a();
	for (unsigned int cmd : {0x0000u, 0x5401u, 0x5601u - 0x100u, 0xc0045700u, 0x80000000u}) {
		EXPECT_EQ(zqctl_ioctl(nullptr, cmd, 0), -ENOTTY) << std::hex << cmd;
		EXPECT_EQ(compat_zqctl_ioctl(nullptr, cmd, 0), -515) << std::hex << cmd;
	}
	EXPECT_EQ(seen.which, 0);
}

TEST_F(ZqRegistry, OnlyTheTypeByteSelectsAndArgumentsPassUnchanged)
{
	add_a();
	file *filp = reinterpret_cast<file *>(0x1234);
	// Number, size and direction differ; the type byte is the same.
	for (unsigned int cmd : {0x5600u, 0x56ffu, 0x40085601u, 0x80045602u, 0xc3ff5677u}) {
		EXPECT_EQ(zqctl_ioctl(filp, cmd, 0xdeadbeef), 1011);
		EXPECT_EQ(seen.filp, filp);
		EXPECT_EQ(seen.cmd, cmd);
		EXPECT_EQ(seen.arg, 0xdeadbeefUL);
		EXPECT_EQ(compat_zqctl_ioctl(filp, cmd, 7), 1012);
		EXPECT_EQ(seen.arg, 7UL);
	}
}

TEST_F(ZqRegistry, TheNewestRecordOfATypeByteWinsUntilUnregistered)
{
	add_a();
	add_b();
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), 1021);
	EXPECT_EQ(compat_zqctl_ioctl(nullptr, 0x5601, 0), 1022);
	zqioctl_unregister(&b), b_on = false;
	EXPECT_EQ(b.list.next, &b.list) << "the link is left pointing at itself";
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), 1011);
	zqioctl_unregister(&a), a_on = false;
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), -ENOTTY);
}

TEST_F(ZqRegistry, AMissingEntryGivesTheEntrysRefusal)
{
	a.compat_ioctl = nullptr;
	b.type = 'W';
	b.ioctl = nullptr;
	add_a();
	add_b();
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), 1011);
	EXPECT_EQ(compat_zqctl_ioctl(nullptr, 0x5601, 0), -ENOIOCTLCMD);
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5701, 0), -ENOTTY);
	EXPECT_EQ(compat_zqctl_ioctl(nullptr, 0x5701, 0), 1022);
}

TEST_F(ZqRegistry, TheOwnerIsHeldOnlyWhileItsHandlerRuns)
{
	add_a();
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), 1011);
	EXPECT_EQ(seen.refs, 0) << "a record without owner takes no reference";
	a.owner = &owner_mod;
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), 1011);
	EXPECT_EQ(seen.refs, 1);
	EXPECT_EQ(compat_zqctl_ioctl(nullptr, 0x5601, 0), 1012);
	EXPECT_EQ(seen.refs, 1);
	a.compat_ioctl = nullptr;
	EXPECT_EQ(compat_zqctl_ioctl(nullptr, 0x5601, 0), -ENOIOCTLCMD);
	EXPECT_EQ(host_module_refs, 0) << "every reference is dropped";
}

// An unloading owner's type byte is refused as if unserved, and the registry stays usable:
// the lookup lets its lock go on that path too.
TEST_F(ZqRegistry, AGoingOwnerIsRefusedAndTheRegistryStaysUsable)
{
	a.owner = &owner_mod;
	add_a();
	host_module_set_going(&owner_mod);
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), -ENOTTY);
	EXPECT_EQ(compat_zqctl_ioctl(nullptr, 0x5601, 0), -ENOIOCTLCMD);
	EXPECT_EQ(seen.which, 0);
	add_b();
	EXPECT_EQ(zqctl_ioctl(nullptr, 0x5601, 0), 1021);
	EXPECT_EQ(host_module_refs, 0);
}
}  // namespace
