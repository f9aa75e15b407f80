// The registry as /proc shows it: the old one-page read interface, seeking, the merged listing
// of the global and local trees, and removal while files are open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/proc_fs.h>
#include <quorv/slab.h>

#include "../../../fs/proc/internal.h"

namespace {

// An open registry file: the inode carries the entry the way the file system sets it up.
struct open_entry {
	proc_inode pi{};
	dentry parent_d{};
	proc_inode parent_pi{};
	dentry d{};
	file f{};
	explicit open_entry(proc_dir_entry *de, proc_dir_entry *lde = nullptr)
	{
		pi.pde = de;
		pi.lpde = lde;
		pi.vfs_inode.i_ino = de->low_ino;
		parent_pi.vfs_inode.i_ino = 77;
		parent_d.d_inode = &parent_pi.vfs_inode;
		d.d_inode = &pi.vfs_inode;
		d.d_parent = &parent_d;
		f.f_path.dentry = &d;
	}
};

// What the file system installs at start-up, with tables of the test's own where the real
// ones need the inode cache and the path walk.
const file_operations test_dir_fops = {};
const inode_operations test_dir_iops = {};
const inode_operations test_link_iops = {};
const inode_operations test_file_iops = {};
const proc_entry_defaults test_defaults = {
	.dir_fops = &test_dir_fops,
	.dir_iops = &test_dir_iops,
	.link_iops = &test_link_iops,
	.file_fops = &proc_file_operations,
	.file_iops = &test_file_iops,
};

class proc_core : public testing::Test {
protected:
	static void SetUpTestSuite() { idr_init_cache(); }
	void SetUp() override { proc_set_default_ops(&test_defaults); }
	void TearDown() override
	{
		proc_set_default_ops(nullptr);
		EXPECT_EQ(proc_root.subdir, nullptr) << "every test removes what it made";
		EXPECT_EQ(glob_proc_root.subdir, nullptr);
	}
};

// read_proc producers the cases choose from.
int produce_5000(char *page, char **, long, int, int *eof, void *)
{
	memset(page, 'x', 4096);
	*eof = 1;
	return 5000;
}

int produce_text(char *page, char **, long, int, int *eof, void *data)
{
	const char *text = static_cast<const char *>(data);
	size_t n = strlen(text);
	memcpy(page, text, n);
	*eof = 1;
	return (int)n;
}

// One three-byte record per call; the position counts records, not bytes.
int produce_records(char *page, char **start, long off, int, int *eof, void *)
{
	if (off >= 3) {
		*eof = 1;
		return 0;
	}
	page[0] = (char)('a' + off);
	page[1] = (char)('a' + off);
	page[2] = '\n';
	*start = (char *)1;
	return 3;
}

std::string read_all(open_entry &e, size_t chunk, ssize_t *last = nullptr)
{
	std::string out;
	std::vector<char> buf(chunk);
	for (int guard = 0; guard < 100; guard++) {
		ssize_t n = proc_file_read(&e.f, buf.data(), chunk, &e.f.f_pos);
		if (last)
			*last = n;
		if (n <= 0)
			break;
		out.append(buf.data(), (size_t)n);
	}
	return out;
}

TEST_F(proc_core, PageReadCutsOverlongOutputToOnePage)
{
	proc_dir_entry *de = create_proc_read_entry("big", 0, nullptr, produce_5000, nullptr);
	ASSERT_NE(de, nullptr);
	open_entry e(de);
	EXPECT_EQ(read_all(e, 8192).size(), 4096u);
	remove_proc_entry("big", nullptr);
}

TEST_F(proc_core, PageReadServesTextInPiecesAndRecordsByCount)
{
	static char text[] = "hello, registry\n";
	proc_dir_entry *t = create_proc_read_entry("text", 0, nullptr, produce_text, text);
	proc_dir_entry *r = create_proc_read_entry("records", 0, nullptr, produce_records, nullptr);
	ASSERT_NE(t, nullptr);
	ASSERT_NE(r, nullptr);
	open_entry et(t);
	EXPECT_EQ(read_all(et, 5), text);
	open_entry er(r);
	EXPECT_EQ(read_all(er, 100), "aa\nbb\ncc\n");
	EXPECT_EQ(er.f.f_pos, 3) << "one position per record";
	remove_proc_entry("text", nullptr);
	remove_proc_entry("records", nullptr);
}

TEST_F(proc_core, PageReadAndSeekBounds)
{
	static char text[] = "abc";
	proc_dir_entry *t = create_proc_read_entry("t", 0, nullptr, produce_text, text);
	ASSERT_NE(t, nullptr);
	open_entry e(t);
	struct Case {
		loff_t offset;
		int whence;
		loff_t result;
	} cases[] = {
		{0x7fffffff, SEEK_SET, 0x7fffffff},
		{0x80000000LL, SEEK_SET, -EINVAL},
		{-1, SEEK_SET, -EINVAL},
		{5, SEEK_SET, 5},
		{2, SEEK_CUR, 7},
		{0, SEEK_END, -EINVAL},
	};
	for (const Case &c : cases)
		EXPECT_EQ(proc_file_lseek(&e.f, c.offset, c.whence), c.result) << c.offset << " " << c.whence;

	e.f.f_pos = 0x80000000LL;
	char buf[8];
	EXPECT_EQ(proc_file_read(&e.f, buf, sizeof(buf), &e.f.f_pos), 0);
	e.f.f_pos = 0;
	EXPECT_EQ(proc_file_read(&e.f, (char *)16, sizeof(buf), &e.f.f_pos), -EFAULT);
	EXPECT_EQ(proc_file_write(&e.f, "x", 1, &e.f.f_pos), -EIO) << "no write_proc";
	remove_proc_entry("t", nullptr);
}

// A reader that is inside read_proc when the entry is removed keeps its file; later reads
// and writes fail.
TEST_F(proc_core, RemovedEntryFailsReadsAndRunsOwedReleaseOnce)
{
	static char text[] = "abc";
	proc_dir_entry *t = create_proc_read_entry("gone", 0, nullptr, produce_text, text);
	ASSERT_NE(t, nullptr);
	de_get(t);  // the inode's reference
	open_entry e(t);

	static int releases;
	releases = 0;
	auto *op = (pde_opener *)kmalloc(sizeof(pde_opener), GFP_KERNEL);
	op->inode = &e.pi.vfs_inode;
	op->file = &e.f;
	op->release = [](inode *, file *) {
		releases++;
		return 0;
	};
	list_add(&op->lh, &t->pde_openers);

	remove_proc_entry("gone", nullptr);
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(list_empty(&t->pde_openers));
	EXPECT_EQ(t->proc_fops, nullptr);
	char buf[8];
	EXPECT_EQ(proc_file_read(&e.f, buf, sizeof(buf), &e.f.f_pos), -EIO);
	EXPECT_FALSE(pde_enter(t));
	de_put(t);
}

struct listing {
	std::vector<std::string> names;
	std::vector<unsigned> types;
	size_t room = 1000;
};

int collect(void *buf, const char *name, int len, loff_t, u64, unsigned type)
{
	auto *l = static_cast<listing *>(buf);
	if (l->names.size() >= l->room)
		return -EINVAL;
	l->names.emplace_back(name, (size_t)len);
	l->types.push_back(type);
	return 0;
}

TEST_F(proc_core, MergedListingShowsGlobalFirstAndShadowedNamesOnce)
{
	// Global: fs, sys (newest first); local: fs (shadowed), kmsg.
	proc_dir_entry *gfs = proc_mkdir("fs", &glob_proc_root);
	proc_dir_entry *gsys = proc_mkdir("sys", &glob_proc_root);
	proc_dir_entry *lfs = proc_mkdir("fs", nullptr);
	proc_dir_entry *kmsg = create_proc_entry("kmsg", 0400, nullptr);
	ASSERT_TRUE(gfs && gsys && lfs && kmsg);

	open_entry root(&glob_proc_root, &proc_root);
	listing all;
	EXPECT_EQ(proc_readdir_de(&glob_proc_root, &proc_root, &root.f, &all, collect), 1);
	std::vector<std::string> want = {".", "..", "sys", "fs", "kmsg"};
	EXPECT_EQ(all.names, want);
	EXPECT_EQ(all.types[2], (unsigned)DT_DIR);
	EXPECT_EQ(all.types[4], (unsigned)DT_REG);
	EXPECT_EQ(root.f.f_pos, 5);

	// A listing that fills its buffer resumes where it stopped.
	root.f.f_pos = 0;
	std::vector<std::string> pieces;
	for (int guard = 0; guard < 10; guard++) {
		listing two;
		two.room = 2;
		int ret = proc_readdir_de(&glob_proc_root, &proc_root, &root.f, &two, collect);
		pieces.insert(pieces.end(), two.names.begin(), two.names.end());
		if (ret == 1)
			break;
	}
	EXPECT_EQ(pieces, want);

	remove_proc_entry("kmsg", nullptr);
	remove_proc_entry("fs", nullptr);
	remove_proc_entry("sys", &glob_proc_root);
	remove_proc_entry("fs", &glob_proc_root);
}

TEST_F(proc_core, DefaultOperationsFollowTheTypeAndReachEarlyEntries)
{
	proc_set_default_ops(nullptr);
	proc_dir_entry *early = create_proc_entry("early", 0, nullptr);
	ASSERT_NE(early, nullptr);
	EXPECT_EQ(early->proc_fops, nullptr) << "nothing to give before the file system starts";
	proc_set_default_ops(&test_defaults);
	EXPECT_EQ(early->proc_fops, &proc_file_operations);
	EXPECT_EQ(early->proc_iops, &test_file_iops);

	static const file_operations own = {};
	proc_dir_entry *dir = proc_mkdir("d", nullptr);
	proc_dir_entry *link = proc_symlink("l", nullptr, "d");
	proc_dir_entry *mine = proc_create("mine", 0, dir, &own);
	ASSERT_TRUE(dir && link && mine);
	EXPECT_EQ(dir->proc_iops, &test_dir_iops);
	EXPECT_EQ(dir->proc_fops, &test_dir_fops);
	EXPECT_EQ(link->proc_iops, &test_link_iops);
	EXPECT_EQ(link->size, 1);
	EXPECT_EQ(mine->proc_fops, &own) << "the creator's operations stay";
	remove_proc_entry("d/mine", nullptr);
	remove_proc_entry("l", nullptr);
	remove_proc_entry("d", nullptr);
	remove_proc_entry("early", nullptr);
}

}  // namespace
