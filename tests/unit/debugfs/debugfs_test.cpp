// debugfs through the real path walk and open files: entries created, looked up, read and
// written through their typed operations, renamed and removed (one pin each), and charged to
// the host beancounter.
#include "host_kernel.h"
#include "ramfs_world.h"

#include <quorv/beancounter.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>

namespace {

// Each test gets its own directory "/t" in debugfs and reaches it by path through `dbg`, a mount
// separate from the internal one that the entries pin.
class DebugfsTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		// The host's beancounter, which pays for every entry, without limits.
		static bool ub_ready = false;
		// Set up once per process, and before debugfs is first used, since creating an entry
		// already charges the beancounter.
		if (!ub_ready) {
			ub_init_early();
			ub_ready = true;
		}
		if (!debugfs_initialized()) {
			ASSERT_EQ(debugfs_init(), 0);
		}
		root = debugfs_create_dir("t", nullptr);
		ASSERT_NE(root, nullptr);
		// Path names start at the debugfs root.
		dbg = vfs_kern_mount(&debug_fs_type, 0, "debugfs", nullptr);
		ASSERT_FALSE(IS_ERR(dbg));
		// A plain copy that takes no references, so `dbg` has to stay mounted for as long as `fs`
		// points at it.
		fs.root = fs.pwd = {dbg, dbg->mnt_root};
	}

	void TearDown() override
	{
		// Path lookup goes back to the ramfs mount before `dbg` is released; the other order would
		// leave `fs` pointing at a mount already given up.
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		// A test that removes the directory itself sets `root` to nullptr, so that it isn't
		// removed a second time here.
		debugfs_remove_recursive(root);
		mntput(dbg);
		RamfsWorld::TearDown();
	}

	// Makes a single read of at most 64 bytes, so longer contents would be cut. An empty result
	// may mean an empty file or an error; only `ret` tells them apart.
	std::string read(const char *name, ssize_t *ret = nullptr)
	{
		file *f = filp_open(name, O_RDONLY, 0);
		if (IS_ERR(f)) {
			if (ret)
				*ret = PTR_ERR(f);
			return "";
		}
		std::string buf(64, '\0');
		loff_t pos = 0;
		ssize_t r = vfs_read(f, buf.data(), buf.size(), &pos);
		fput(f);
		if (ret)
			*ret = r;
		buf.resize(r > 0 ? (size_t)r : 0);
		return buf;
	}

	// Returns the error of the open or the result of the write, so a caller sees a refusal the
	// same way from either step.
	ssize_t write(const char *name, const std::string &text)
	{
		file *f = filp_open(name, O_WRONLY, 0);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		ssize_t r = vfs_write(f, text.data(), text.size(), &pos);
		fput(f);
		return r;
	}

	bool exists(const char *name)
	{
		path p;
		if (kern_path(name, 0, &p))
			return false;
		// A successful lookup holds references on the mount and the dentry, and they would keep a
		// removed entry in use.
		path_put(&p);
		return true;
	}

	dentry *root = nullptr;
	vfsmount *dbg = nullptr;
};

TEST_F(DebugfsTest, TypedFilesFormatAndParseTheirValues)
{
	u8 x8 = 10;
	u16 u16v = 65535;
	u32 u32v = 7, x32 = 0xbeef;
	// Needs more than 32 bits, so a value cut short on the way would show.
	u64 u64v = 1ULL << 40;
	size_t sz = 12;
	ASSERT_NE(debugfs_create_x8("x8", 0644, root, &x8), nullptr);
	ASSERT_NE(debugfs_create_u16("u16", 0644, root, &u16v), nullptr);
	ASSERT_NE(debugfs_create_u32("u32", 0644, root, &u32v), nullptr);
	ASSERT_NE(debugfs_create_x32("x32", 0644, root, &x32), nullptr);
	ASSERT_NE(debugfs_create_u64("u64", 0644, root, &u64v), nullptr);
	ASSERT_NE(debugfs_create_size_t("size", 0644, root, &sz), nullptr);
	struct Case {
		const char *name, *text;
	} cases[] = {
		{"/t/x8", "0x0a\n"}, {"/t/u16", "65535\n"}, {"/t/u32", "7\n"},
		{"/t/x32", "0x0000beef\n"}, {"/t/u64", "1099511627776\n"}, {"/t/size", "12\n"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(read(c.name), c.text) << c.name;

	// Writes parse any base and store the low bits of the value.
	EXPECT_EQ(write("/t/x8", "0x1ff"), 5);
	// 0x1ff is 511; its low eight bits are 0xff. The 5 returned above is the length of the text,
	// not the size of the variable.
	EXPECT_EQ(x8, 0xff);
	EXPECT_EQ(write("/t/u16", "010"), 3);
	// The leading zero makes the text octal, so "010" is 8.
	EXPECT_EQ(u16v, 8);
	EXPECT_EQ(write("/t/u32", "4294967297"), 10);
	// 4294967297 is 2^32 + 1, which leaves 1 in 32 bits.
	EXPECT_EQ(u32v, 1u);
}

TEST_F(DebugfsTest, ModeChoosesReadOnlyOrWriteOnly)
{
	// Both files stand on the same variable, so the modes are the only difference between them.
	u32 v = 5;
	ASSERT_NE(debugfs_create_u32("ro", 0444, root, &v), nullptr);
	ASSERT_NE(debugfs_create_u32("wo", 0200, root, &v), nullptr);
	EXPECT_EQ(read("/t/ro"), "5\n");
	EXPECT_EQ(write("/t/ro", "1"), -EACCES);
	ssize_t r = 0;
	read("/t/wo", &r);
	EXPECT_EQ(r, -EACCES);
	EXPECT_EQ(write("/t/wo", "9"), 1);
	EXPECT_EQ(v, 9u);
}

TEST_F(DebugfsTest, BoolLooksAtTheFirstByteOnly)
{
	u32 flag = 0;
	ASSERT_NE(debugfs_create_bool("b", 0644, root, &flag), nullptr);
	EXPECT_EQ(read("/t/b"), "N\n");
	// Text that starts with no known letter or digit, such as "maybe", and empty text leave the
	// flag as it was; both rows start from 1 so that a wrong clearing would show.
	struct Case {
		const char *text;
		u32 before, after;
	} cases[] = {
		{"yes", 0, 1}, {"maybe", 1, 1}, {"0", 1, 0}, {"Y", 0, 1}, {"n", 1, 0}, {"1\n", 0, 1}, {"", 1, 1},
	};
	for (const Case &c : cases) {
		flag = c.before;
		// The full length counts as written even when the text was not understood.
		EXPECT_EQ(write("/t/b", c.text), (ssize_t)strlen(c.text)) << c.text;
		EXPECT_EQ(flag, c.after) << c.text;
	}
	EXPECT_EQ(read("/t/b"), "Y\n");
}

TEST_F(DebugfsTest, BlobAndDefaultFiles)
{
	char bytes[] = "blob\0data";
	// The array has ten bytes with its terminator; 9 leaves the terminator out but keeps the NUL
	// in the middle.
	debugfs_blob_wrapper blob = {bytes, 9};
	ASSERT_NE(debugfs_create_blob("blob", 0444, root, &blob), nullptr);
	EXPECT_EQ(read("/t/blob"), std::string("blob\0data", 9));
	ASSERT_NE(debugfs_create_file("plain", 0644, root, nullptr, nullptr), nullptr);
	// Starts at -1 so that the 0 checked below must come from the read.
	ssize_t r = -1;
	EXPECT_EQ(read("/t/plain", &r), "");
	EXPECT_EQ(r, 0);
	EXPECT_EQ(write("/t/plain", "discarded"), 9);
}

// Every entry pins the internal mount; it goes (and with it its hold on the shared super
// block) only when the last pin is given back, so a leaked or doubled release shows here.
int internal_holds(vfsmount *seen) { return seen->mnt_sb->s_active.counter - 1; }

TEST_F(DebugfsTest, DuplicateNameFailsAndReleasesItsPin)
{
	ASSERT_NE(debugfs_create_file("dup", 0644, root, nullptr, nullptr), nullptr);
	EXPECT_EQ(debugfs_create_file("dup", 0644, root, nullptr, nullptr), nullptr);
	EXPECT_EQ(debugfs_create_dir("dup", root), nullptr);
	debugfs_remove_recursive(root);
	root = nullptr;
	// Had either failed creation kept its pin, the internal mount would still be there and this
	// would be 1.
	EXPECT_EQ(internal_holds(dbg), 0);
}

TEST_F(DebugfsTest, RecursiveRemovalGivesBackOnePinPerEntry)
{
	dentry *a = debugfs_create_dir("a", root);
	dentry *b = debugfs_create_dir("b", a);
	dentry *c = debugfs_create_dir("c", b);
	ASSERT_NE(c, nullptr);
	ASSERT_NE(debugfs_create_file("f1", 0644, a, nullptr, nullptr), nullptr);
	ASSERT_NE(debugfs_create_file("f2", 0644, c, nullptr, nullptr), nullptr);
	ASSERT_NE(debugfs_create_file("f3", 0644, b, nullptr, nullptr), nullptr);
	ASSERT_NE(debugfs_create_symlink("l", b, "../f1"), nullptr);
	EXPECT_TRUE(exists("/t/a/b/c/f2"));
	// Eight entries exist by now, "t" included, and still there is one hold.
	EXPECT_EQ(internal_holds(dbg), 1);

	debugfs_remove_recursive(a);
	EXPECT_FALSE(exists("/t/a"));
	EXPECT_TRUE(exists("/t"));
	// Seven entries went with "a"; the pin of "t" alone keeps the mount. One release too many
	// would already give 0 here.
	EXPECT_EQ(internal_holds(dbg), 1);
	debugfs_remove_recursive(root);
	root = nullptr;
	EXPECT_FALSE(exists("/t"));
	EXPECT_EQ(internal_holds(dbg), 0);
}

TEST_F(DebugfsTest, LinksAndRenames)
{
	dentry *d = debugfs_create_dir("d", root);
	dentry *f = debugfs_create_file("old", 0600, d, nullptr, nullptr);
	ASSERT_NE(f, nullptr);
	// The target does not exist yet; a link only stores its text.
	ASSERT_NE(debugfs_create_symlink("link", root, "d/new"), nullptr);
	EXPECT_EQ(node("/t/link", 0)->i_mode, S_IFLNK | 0777);
	EXPECT_EQ(node("/t/d", 0)->i_mode, S_IFDIR | 0755);
	EXPECT_EQ(node("/t/d/old", 0)->i_mode, S_IFREG | 0600);
	EXPECT_EQ(debugfs_rename(d, f, root, "d"), nullptr);  // the target name exists
	// The failed rename above must leave `f` usable, and a successful one returns the same dentry
	// under its new name.
	EXPECT_EQ(debugfs_rename(d, f, d, "new"), f);
	EXPECT_TRUE(exists("/t/link"));  // follows to d/new
	EXPECT_FALSE(exists("/t/d/old"));
}

TEST_F(DebugfsTest, EntriesAreChargedToTheHost)
{
	// A caller that charges nothing still makes entries charged to ub0.
	user_beancounter *saved = current->exec_ub;
	current->exec_ub = nullptr;
	dentry *d = debugfs_create_file("charged", 0644, root, nullptr, nullptr);
	// The caller's own setting, here none, must be back after the call and not replaced by ub0.
	EXPECT_EQ(current->exec_ub, nullptr);
	// Restored before the ASSERT, which returns on failure and would leave the task without its
	// beancounter for later tests.
	current->exec_ub = saved;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->dentry_bc.d_ub, &ub0);
}

}  // namespace
