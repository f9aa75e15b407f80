// The /proc entry registry: names with directories, the mode rule, inode numbers, links,
// duplicates and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host_kernel.h"

#include <quorv/idr.h>
#include <quorv/proc_fs.h>

namespace {

// Creates entries in the live /proc tree through the registry calls and checks the records they
// return, the parent's subdir list and the link counts. Entries hang off their parent's list,
// newest first, and are looked up there by name and length. Each test has to remove its entries
// again, children before their directory, because TearDown checks that the root is empty and its
// link count unchanged.
class proc_registry : public testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	unsigned short root_nlink = 0;
	void SetUp() override { root_nlink = proc_root.nlink; }
	void TearDown() override
	{
		EXPECT_EQ(proc_root.subdir, nullptr) << "every test removes what it made";
		EXPECT_EQ(proc_root.nlink, root_nlink);
	}
	static proc_dir_entry *find(proc_dir_entry *dir, const char *name)
	{
		return proc_find_child(dir, name, (unsigned)strlen(name));
	}
};

TEST_F(proc_registry, NestedNamesNeedTheirDirectories)
{
	EXPECT_EQ(create_proc_entry("net/dev", 0, nullptr), nullptr) << "no \"net\" yet";
	proc_dir_entry *net = proc_mkdir("net", nullptr);
	ASSERT_NE(net, nullptr);
	EXPECT_EQ(net->mode, S_IFDIR | 0555);
	EXPECT_EQ(net->nlink, 2);
	EXPECT_EQ(proc_root.nlink, root_nlink + 1) << "a subdirectory counts in its parent";

	// With no parent given, the path is resolved from the root. Only the last component becomes
	// the entry's name, and the directory before it becomes its parent.
	proc_dir_entry *dev = create_proc_entry("net/dev", 0, nullptr);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->parent, net);
	EXPECT_EQ(find(find(&proc_root, "net"), "dev"), dev);
	EXPECT_STREQ(dev->name, "dev");
	EXPECT_EQ(dev->namelen, 3);
	EXPECT_EQ(dev->name, (const char *)(dev + 1)) << "the name lives behind the record";

	proc_dir_entry *snmp = create_proc_entry("snmp", 0, net);
	ASSERT_NE(snmp, nullptr);
	EXPECT_EQ(net->subdir, snmp) << "newest first";

	EXPECT_EQ(create_proc_entry("", 0, nullptr), nullptr);
	EXPECT_EQ(create_proc_entry(nullptr, 0, nullptr), nullptr);
	EXPECT_EQ(create_proc_entry("ne/x", 0, nullptr), nullptr) << "a prefix of a name is no match";

	// An entry can be removed by parent and name or by its path from the root. Both children go
	// before "net", as removing a filled directory warns and leaks.
	remove_proc_entry("snmp", net);
	remove_proc_entry("net/dev", nullptr);
	EXPECT_EQ(net->subdir, nullptr);
	remove_proc_entry("net", nullptr);
}

TEST_F(proc_registry, ModeRule)
{
	// A missing file type becomes a regular file. Missing permission bits become 0444, or 0555 for
	// a directory, while given bits are kept: 0600 turns into S_IFREG | 0600.
	struct {
		umode_t asked, given;
		unsigned short nlink;
	} cases[] = {
		{0, S_IFREG | 0444, 1},
		{0600, S_IFREG | 0600, 1},
		{S_IFREG, S_IFREG | 0444, 1},
		{S_IFDIR, S_IFDIR | 0555, 2},
		{S_IFDIR | 0700, S_IFDIR | 0700, 2},
		{S_IFLNK | 0777, S_IFLNK | 0777, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.asked);
		proc_dir_entry *e = create_proc_entry("entry", c.asked, nullptr);
		ASSERT_NE(e, nullptr);
		EXPECT_EQ(e->mode, c.given);
		EXPECT_EQ(e->nlink, c.nlink);
		EXPECT_EQ(e->count.counter, 1);
		remove_proc_entry("entry", nullptr);
	}
}

TEST_F(proc_registry, InodeNumbersAreDistinctAndGivenBack)
{
	std::set<unsigned int> seen;
	const char *names[] = {"a", "b", "c", "d"};
	for (const char *n : names) {
		proc_dir_entry *e = create_proc_entry(n, 0, nullptr);
		ASSERT_NE(e, nullptr);
		EXPECT_GE(e->low_ino, PROC_DYNAMIC_FIRST);
		EXPECT_TRUE(seen.insert(e->low_ino).second);
	}
	// Read before the removal, which may free the record.
	unsigned int b_ino = find(&proc_root, "b")->low_ino;
	remove_proc_entry("b", nullptr);
	proc_dir_entry *again = create_proc_entry("b", 0, nullptr);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(again->low_ino, b_ino) << "the freed number is used again";
	for (const char *n : names)
		remove_proc_entry(n, nullptr);
}

TEST_F(proc_registry, SymlinkKeepsItsOwnCopyOfTheTarget)
{
	char target[] = "self/net";
	proc_dir_entry *l = proc_symlink("net", nullptr, target);
	ASSERT_NE(l, nullptr);
	// Changing the caller's array after the call shows whether the link points at it or at a copy.
	// The size of 8 is the length of "self/net" without its terminator.
	target[0] = 'X';
	EXPECT_STREQ((const char *)l->data, "self/net");
	EXPECT_EQ(l->size, 8);
	EXPECT_EQ(l->mode, S_IFLNK | 0777);
	remove_proc_entry("net", nullptr);
}

TEST_F(proc_registry, DuplicatesWarnAndTheNewestIsFound)
{
	int data1 = 1, data2 = 2;
	proc_dir_entry *first = proc_create_data("dup", 0, nullptr, nullptr, &data1);
	proc_dir_entry *second = proc_create_data("dup", 0, nullptr, nullptr, &data2);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(host_log().find("proc_dir_entry '/proc/dup' already registered"), std::string::npos);
	EXPECT_EQ(find(&proc_root, "dup"), second);
	// Both entries stay linked under the same name. Removal takes the one a lookup finds, the
	// newest, and so uncovers the older one.
	remove_proc_entry("dup", nullptr);
	EXPECT_EQ(find(&proc_root, "dup"), first);
	remove_proc_entry("dup", nullptr);
	EXPECT_EQ(find(&proc_root, "dup"), nullptr);
	remove_proc_entry("dup", nullptr);  // nothing left: nothing happens
}

TEST_F(proc_registry, ReferencesKeepARemovedEntry)
{
	proc_dir_entry *e = create_proc_entry("held", 0, nullptr);
	ASSERT_NE(e, nullptr);
	// Raises the count from 1 to 2. Removal drops the registry's own reference, so the record can
	// still be read until the de_put below.
	de_get(e);
	e->proc_fops = (const file_operations *)&e;  // any non-null table
	remove_proc_entry("held", nullptr);
	EXPECT_EQ(find(&proc_root, "held"), nullptr);
	EXPECT_EQ(e->proc_fops, nullptr) << "marked removed";
	EXPECT_EQ(e->count.counter, 1) << "still held";
	de_put(e);

	// This record lives on the stack with a count of zero, so de_put may only log the message; the
	// count must stay 0 and not go negative.
	proc_dir_entry gone = {};
	gone.name = "gone";
	gone.low_ino = 1;
	de_put(&gone);
	EXPECT_NE(host_log().find("de_put: entry gone already free!"), std::string::npos);
	EXPECT_EQ(gone.count.counter, 0);
}

TEST_F(proc_registry, RemovingANonEmptyDirectoryWarnsAndLeaksTheChildren)
{
	proc_dir_entry *dir = proc_mkdir("dir", nullptr);
	proc_dir_entry *child = create_proc_entry("dir/child", 0, nullptr);
	ASSERT_NE(child, nullptr);
	de_get(dir);  // looked at after removal
	remove_proc_entry("dir", nullptr);
	EXPECT_NE(host_log().find("remove_proc_entry: removing non-empty directory '/proc/dir', leaking at least 'child'"),
		  std::string::npos);
	EXPECT_EQ(dir->nlink, 0);
	EXPECT_EQ(child->parent, dir);
	// The leaked child is no longer reachable from the root, so the test frees it by hand. The
	// list head is cleared before the last put so that the directory does not keep a pointer to
	// freed memory.
	free_proc_entry(child);
	dir->subdir = nullptr;
	de_put(dir);
}

}  // namespace
