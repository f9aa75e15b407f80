// The simple file system library: attribute files, transaction files, reading from a buffer,
// a super block from a file table, and disconnected dentries from file handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_kernel.h"
#include "vfs_services_host.h"
#include "vfs_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/libfs.h>
#include <quorv/slab.h>

namespace {

class LibfsTest : public ::testing::Test {
protected:
	void SetUp() override { vfs_world_up(); }
	void TearDown() override { vfs_world_down(); }
};

u64 attr_value;
int get_value(void *, u64 *val)
{
	*val = attr_value;
	return 0;
}
int set_value(void *, u64 val)
{
	attr_value = val;
	return 0;
}

TEST_F(LibfsTest, AttributeFileReadsTheValueOfItsFirstRead)
{
	inode ino = {};
	file f = {};
	attr_value = 1234;
	ASSERT_EQ(simple_attr_open(&ino, &f, get_value, set_value, "%llu\n"), 0);
	char buf[8] = {};
	loff_t pos = 0;
	EXPECT_EQ(simple_attr_read(&f, buf, 2, &pos), 2);
	attr_value = 99;  // a later read continues the text formatted at position 0
	EXPECT_EQ(simple_attr_read(&f, buf + 2, 8, &pos), 3);
	EXPECT_STREQ(buf, "1234\n");

	pos = 0;
	EXPECT_EQ(simple_attr_write(&f, "0x10", 4, &pos), 4);
	EXPECT_EQ(attr_value, 16u);
	std::string longer = "42" + std::string(28, ' ');  // 30 bytes: 23 reach the parser
	EXPECT_EQ(simple_attr_write(&f, longer.c_str(), longer.size(), &pos), 30);
	EXPECT_EQ(attr_value, 42u);
	simple_attr_release(&ino, &f);

	ASSERT_EQ(simple_attr_open(&ino, &f, nullptr, nullptr, "%llu\n"), 0);
	EXPECT_EQ(simple_attr_read(&f, buf, 8, &pos), -EACCES);
	EXPECT_EQ(simple_attr_write(&f, "1", 1, &pos), -EACCES);
	simple_attr_release(&ino, &f);
}

TEST_F(LibfsTest, TransactionFileTakesOneRequest)
{
	file f = {};
	std::string big(4092, 'x');
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, big.c_str(), big.size())), -EFBIG);
	char *data = simple_transaction_get(&f, big.c_str(), 4091);
	ASSERT_FALSE(IS_ERR(data));
	EXPECT_EQ(PTR_ERR(simple_transaction_get(&f, "again", 5)), -EBUSY);
	strcpy(data, "answer");
	simple_transaction_set(&f, 6);
	char out[16] = {};
	loff_t pos = 0;
	EXPECT_EQ(simple_transaction_read(&f, out, sizeof(out), &pos), 6);
	EXPECT_STREQ(out, "answer");
	simple_transaction_release(nullptr, &f);

	file empty = {};
	EXPECT_EQ(simple_transaction_read(&empty, out, sizeof(out), &pos), 0);
}

TEST_F(LibfsTest, ReadFromBufferBoundsEverything)
{
	const char src[] = "abcdef";
	char dst[8] = {};
	struct Case {
		loff_t pos;
		size_t count;
		ssize_t result;
		loff_t end;
	} cases[] = {
		{0, 4, 4, 4}, {4, 10, 2, 6}, {6, 1, 0, 6}, {9, 1, 0, 9}, {2, 0, 0, 2}, {-1, 1, -EINVAL, -1},
	};
	for (const Case &c : cases) {
		loff_t pos = c.pos;
		EXPECT_EQ(simple_read_from_buffer(dst, c.count, &pos, src, 6), c.result) << c.pos;
		EXPECT_EQ(pos, c.end);
	}
}

const file_operations dummy_fops = {};

TEST_F(LibfsTest, FillSuperBuildsTheTable)
{
	file_system_type t = {};
	t.name = "tablefs";
	super_block *sb = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_KERNEL));
	INIT_LIST_HEAD(&sb->s_inodes);
	INIT_LIST_HEAD(&sb->s_dentry_lru);
	sb->s_type = &t;
	const tree_descr files[] = {
		{nullptr, nullptr, 0}, {"one", &dummy_fops, 0644}, {"two", &dummy_fops, 0600}, {"", nullptr, 0},
	};
	host_log_clear();
	ASSERT_EQ(simple_fill_super(sb, 0x1234, files), 0);
	EXPECT_NE(host_log().find("simple_fill_super: tablefs passed in a files arraywith an index of 1!"),
		  std::string::npos);
	EXPECT_EQ(sb->s_root->d_inode->i_ino, 1u);
	qstr q = {full_name_hash(reinterpret_cast<const unsigned char *>("two"), 3), 3,
		  reinterpret_cast<const unsigned char *>("two")};
	dentry *two = d_lookup(sb->s_root, &q);
	ASSERT_NE(two, nullptr);
	EXPECT_EQ(two->d_inode->i_ino, 2u);
	EXPECT_EQ(two->d_inode->i_mode, S_IFREG | 0600);
	dput(two);
	d_genocide(sb->s_root);
	shrink_dcache_parent(sb->s_root);
	dput(sb->s_root);
	rcu_barrier();
	invalidate_inodes_check(sb, 0);
	EXPECT_TRUE(list_empty(&sb->s_inodes));
	kfree(sb);
}

inode *handle_inode;
inode *get_by_handle(super_block *, u64 ino, u32 gen)
{
	if (!handle_inode || handle_inode->i_ino != ino || handle_inode->i_generation != gen)
		return nullptr;
	__atomic_add_fetch(&handle_inode->i_count.counter, 1, __ATOMIC_SEQ_CST);
	return handle_inode;
}

TEST_F(LibfsTest, FileHandlesGiveDisconnectedDentries)
{
	super_block *sb = static_cast<super_block *>(kzalloc(sizeof(super_block), GFP_KERNEL));
	INIT_LIST_HEAD(&sb->s_inodes);
	INIT_LIST_HEAD(&sb->s_dentry_lru);
	static constexpr super_operations none = {};
	sb->s_op = &none;
	handle_inode = new_inode(sb);
	handle_inode->i_generation = 7;
	fid f = {};
	f.i32.ino = (u32)handle_inode->i_ino;
	f.i32.gen = 7;
	EXPECT_EQ(generic_fh_to_dentry(sb, &f, 1, FILEID_INO32_GEN, get_by_handle), nullptr);
	EXPECT_EQ(PTR_ERR(generic_fh_to_dentry(sb, &f, 2, 9, get_by_handle)), -ESTALE);
	dentry *d = generic_fh_to_dentry(sb, &f, 2, FILEID_INO32_GEN, get_by_handle);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_TRUE(IS_ROOT(d));
	EXPECT_TRUE(d->d_flags & DCACHE_DISCONNECTED);
	EXPECT_FALSE(d_unhashed(d));
	EXPECT_EQ(d->d_inode, handle_inode);
	dentry *same = generic_fh_to_dentry(sb, &f, 2, FILEID_INO32_GEN, get_by_handle);
	EXPECT_EQ(same, d);  // the existing alias
	dput(same);
	// the disconnected tree goes at umount
	sb->s_root = nullptr;
	dput(d);
	EXPECT_FALSE(hlist_empty(&sb->s_anon));
	while (!hlist_empty(&sb->s_anon))
		d_drop(container_of_member(sb->s_anon.first, &dentry::d_hash));
	shrink_dcache_sb(sb);
	iput(handle_inode);  // new_inode's reference
	rcu_barrier();
	invalidate_inodes_check(sb, 0);
	EXPECT_TRUE(list_empty(&sb->s_inodes));
	kfree(sb);
	handle_inode = nullptr;
}

}  // namespace
